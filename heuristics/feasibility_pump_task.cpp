/*
 * Searches for an integer assignment that extends to a feasible point by alternating two
 * continuous solves. Each pass fixes the integer variables at the current rounding and solves for
 * the rest; if that gives no point, a second solve minimises the distance to the rounding, and its
 * rounded solution becomes the next candidate. A history of candidates detects stalls and cycles,
 * which are answered by moves or end the loop. After the loop, one update publishes the outcome,
 * with or without a solution.
 */
#include <algorithm>
#include <new>
#include <random>
#include <stdexcept>
#include <string>

#include "bnb/rounding.h"
#include "core/memory.h"
#include "core/services.h"
#include "heuristics/neighbourhoods.h"
#include "heuristics/search_tasks.h"
#include "tarvex.h"
#include "treesearch/subsolve.h"

namespace tarvex {

namespace {

constexpr int kTimeLimitCodes[] = {-411, -401};

bool isTimeLimit(int rc) { return rc == kTimeLimitCodes[0] || rc == kTimeLimitCodes[1]; }

void checkCall(int code, const char* text) {
    if (code != 0) throw std::runtime_error(text);
}

// Compares with every earlier rounding, not just the last, so a cycle of any length is noticed.
bool inHistory(const TX_context* root, const std::vector<std::vector<double>>& history,
               const std::vector<double>& rounded) {
    for (const std::vector<double>& seen : history)
        if (integer_values_equal(root, seen.data(), rounded.data())) return true;
    return false;
}

}  // namespace

// The start point is copied because the caller's array belongs to another context, and the task
// runs later.
FeasibilityPumpTask::FeasibilityPumpTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node_, int64_t round,
                                         const double* start_point)
    : AbstractTask(&father->machine()),
      HeuristicTask(father, std::move(node_), round),
      name(father->get_name() + "_feaspump"),
      start(copy_primal_point(father->machine().context, start_point)) {}

FeasibilityPumpTask::~FeasibilityPumpTask() = default;

std::unique_ptr<treesearch::TaskDynamicData> FeasibilityPumpTask::create_dynamic_data() {
    return std::make_unique<DynamicData>(this);
}

// With 4 iterations the record ends in "NAME": "FEASIBILITY_PUMP", "NUMBER_OF_ITERATIONS": 4}.
std::string FeasibilityPumpTask::get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const {
    const auto& data = static_cast<const DynamicData&>(dynamic_data);
    const int64_t id = task_info().restart_id;
    std::string record = heuristic_restart_record(&id, best_objective(data), "FEASIBILITY_PUMP");
    record.pop_back();  // the closing brace: one more member follows
    return record + ", \"NUMBER_OF_ITERATIONS\": " + std::to_string(data.iterations) + "}";
}

void FeasibilityPumpTask::process_task() {
    MachineGlobalData& m = machine();
    TX_context* root = m.context;
    auto& data = static_cast<DynamicData&>(m.get_task_dynamic_data(*this));
    const int64_t n = root->app_n;
    if (static_cast<int64_t>(start.size()) != n) {
        // Nothing to pump from; the call still counts.
        publish_heuristic(data, kHeuristicFeasibilityPump);
        return;
    }
    // The constant seed makes the random cycle moves repeatable from run to run.
    std::mt19937_64 generator(0);
    std::vector<double> rounded = round_point_nearest(root, start.data());
    std::vector<std::vector<double>> history{rounded};

    // The distance problem's record: the evaluation replaces its objective by
    // the distance to the rounded point.
    MipSubsolveRecord record{};
    record.slackObjective = 0;
    record.distanceObjective = 1;
    record.parentN = static_cast<int32_t>(n);
    record.parentM = root->app_m;
    record.subN = static_cast<int32_t>(n);
    record.parent = root;

    ContextPtr fixed;
    int fixedCode = 0;
    // Counts passes completed without a break: a point found at the first rounding reports 0, one
    // found at the third reports 2. The counter lives in data so that the restart record can read
    // it.
    for (data.iterations = 0; data.iterations < iteration_limit; ++data.iterations) {
        fixedCode = sub_solve(data, fixed, [&](TX_context* ch) {
            relax_integrality(ch);
            ch->restartMode = 1;
            // Equal bounds freeze a variable: a rounded value of 3 gives the range 3 to 3.
            // Variables of other types keep their bounds and are what this solve decides.
            for (int64_t i = 0; i < n; ++i) {
                const int32_t type = root->varTypes[i];
                if (type != 1 && type != 2) continue;
                const int j = static_cast<int>(i);
                const double v = rounded[static_cast<size_t>(i)];
                checkCall(TX_set_var_lobnd(ch, j, v), "Failed in feasibility pump (TX_set_var_lobnd)");
                checkCall(TX_set_var_upbnd(ch, j, v), "Failed in feasibility pump (TX_set_var_upbnd)");
            }
            // Every pass starts from the task's original point, not from the previous solve's
            // result.
            checkCall(TX_set_var_primal_init_values_all(ch, start.data()),
                      "Failed in feasibility pump (TX_set_var_primal_init_values_all)");
        });
        // A point ends the loop even if time has also run out, and it is still stored after the
        // loop.
        if (relaxation_has_point(fixedCode) || m.is_out_of_time() || isTimeLimit(fixedCode)) break;

        // The record borrows the storage of rounded, which the assignment after the solve can
        // replace, so the pointer is taken again in each pass. The vector must stay unchanged
        // while the distance problem is solved.
        record.binaryReference = rounded.data();
        ContextPtr distance;
        int distanceCode = 0;
        // Rebuilds and solves the distance problem again while the lazy-constraint check adds
        // rows. The time tests come first, so after a time limit that check is not run.
        do {
            reset_context(distance, build_context(data, {&record, nullptr}).release());
            TX_context* ch = distance.get();
            relax_integrality(ch);
            ch->restartMode = 1;
            ch->role = kRoleMipSubsolve8;
            // Set explicitly because the distance must shrink even when the model itself
            // maximises.
            if (const int code = TX_set_obj_goal(ch, TX_OBJGOAL_MINIMIZE)) {
                if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
                throw std::runtime_error(
                    "Failed to set Feasibility Pump objective goal; function: 'TX_set_obj_goal'; tarvex_return_code: '" +
                    std::to_string(code) + "'.'");
            }
            // The returned count replaces n in the record, since the distance rows can bring extra
            // variables.
            record.subN = add_pump_distance_rows(ch, root, rounded.data());
            // The distance terms go to the variables marked binary; the
            // extra variables are continuous.
            resizeIntArray(ch, &ch->varIntegrality, static_cast<size_t>(ch->app_n));
            // With n = 5 and 3 extra variables, entries 5 to 7 stay 0 and entries 0 to 4 take the
            // model's types.
            std::fill(ch->varIntegrality, ch->varIntegrality + ch->app_n, 0);
            std::copy(root->varTypes, root->varTypes + n, ch->varIntegrality);
            for (int64_t i = 0; i < n; ++i)
                checkCall(TX_set_var_primal_init_value(ch, static_cast<int>(i), start[static_cast<size_t>(i)]),
                          "Failed in feasibility pump (TX_set_var_primal_init_value)");
            distanceCode = TX_solve(ch);
            add_solve_statistics(data, ch);
        } while (!m.is_out_of_time() && !isTimeLimit(distanceCode) &&
                 !check_lazy_constraints(root, distance.get(), distanceCode, data));

        // This points into the distance context, which therefore has to stay alive until the moves
        // below are done.
        const double* x = distance->app_x;
        rounded = round_point_nearest(root, x);
        // From the second pass on, a repeated rounding is treated. The last history entry is the
        // rounding this solve aimed at, so equality with it means a stall. The moved rounding is
        // then tested against the whole history, because a stall move can land on an older
        // candidate.
        if (data.iterations > 0) {
            const PumpMoveRange range = pump_move_range(distance.get(), root);
            if (integer_values_equal(root, history.back().data(), rounded.data()))
                pump_stall_move(root, range, x, rounded);
            if (inHistory(root, history, rounded)) {
                // Random moves only at the root: below it a cycle ends the pump.
                bool escaped = false;
                if (node && !node->parent_node()) {
                    // Tries at most 100 moves and stops at the first rounding not seen before.
                    for (int move = 0; move < 100 && !escaped; ++move) {
                        pump_cycle_move(root, range, x, rounded, generator);
                        escaped = !inHistory(root, history, rounded);
                    }
                }
                if (!escaped) {
                    reset_context(distance);
                    break;
                }
            }
        }
        reset_context(distance);
        // Keeps the last history entry equal to the rounding that the next pass fixes.
        history.push_back(rounded);
    }

    // The pointer is still null when time ran out before the first solve, and the code tells
    // whether the last solve gave a point.
    if (fixed && relaxation_has_point(fixedCode))
        data.solutions.push_back(std::make_shared<Solution>(root, fixed.get(), node ? "FP" : "RFP"));
    const int64_t iterations = data.iterations;
    publish_heuristic(data, kHeuristicFeasibilityPump, "FeasibilityPump",
                      [iterations](cJSON* entry) {
                          // The count goes before the success flag.
                          cJSON* improved = cJSON_DetachItemFromObjectCaseSensitive(entry, "HasImprovedBestSolution");
                          // cJSON appends at the end, so detaching the flag and adding it back
                          // gives the order Name, Time, NumberOfIterations,
                          // HasImprovedBestSolution.
                          cJSON_AddNumberToObject(entry, "NumberOfIterations", static_cast<double>(iterations));
                          if (improved) cJSON_AddItemToObject(entry, "HasImprovedBestSolution", improved);
                      });
    reset_context(fixed);
}

}  // namespace tarvex
