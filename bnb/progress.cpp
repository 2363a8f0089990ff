// The progress output of the branch and bound, run at every stamp pass under
// the machine's mutex: the incumbent, bound, gaps and statistics into the
// context, the log in three phases (root relaxation, root cutting planes, tree
// search), the JSON intermediary outputs, the host's node routine, and the
// stopping rules.
#include <cjson/cJSON.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "bnb/global_data.h"
#include "bnb/node.h"
#include "core/host_routine.h"
#include "core/print.h"
#include "core/results_lock.h"
#include "core/services.h"
#include "core/shared_values.h"
#include "core/timers.h"

namespace tarvex {

namespace {

// An infinite bound or gap means none is known yet. The context, the JSON output and the log each
// write it in their own form.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The phase indexes both tables and must be 1 to 3: slot 0 is a placeholder whose lines are null
// pointers. The second string of each header line belongs to the time column and is printed only
// with times.
void printHeader(TX_context* ctx, int phase, bool times) {
    static const char* const kTitles[] = {"", "\nRoot node relaxation\n--------------------\n\n",
                                          "\nRoot node cutting planes\n------------------------\n\n",
                                          "\nTree search\n-----------\n\n"};
    static const char* const kLines[][3][2] = {
        {},
        {{" Iter      Objective      Feasibility        Optimality", "       Time "},
         {"                             error              error   ", "     (secs)"},
         {" ----      ---------      -----------        ----------", "      ------"}},
        {{" Iter     Cuts      Best solution   Best bound      Gap  ", "     Time "},
         {"                        value         value              ", "    (secs)"},
         {" ----     ----      -------------   ----------      ---  ", "    ------"}},
        {{"       Nodes        Best solution   Best bound      Gap  ", "     Time "},
         {"   Expl  |  Unexpl      value         value              ", "    (secs)"},
         {"   ---------------  -------------   ----------      ---  ", "    ------"}},
    };
    printMessage(ctx, "%s", kTitles[phase]);
    for (const auto& line : kLines[phase]) printMessage(ctx, "%s%s\n", line[0], times ? line[1] : "");
}

// JSON has no literal for infinity, so infinite values are written as the strings +inf and -inf.
// The array takes ownership of the entry; when the entry cannot be allocated, the point is left
// out.
void addJsonEntry(cJSON* array, const char* key, double value, double seconds) {
    cJSON* entry = cJSON_CreateObject();
    if (!entry) return;
    if (std::isinf(value))
        cJSON_AddStringToObject(entry, key, value > 0 ? "+inf" : "-inf");
    else
        cJSON_AddNumberToObject(entry, key, value);
    cJSON_AddNumberToObject(entry, "Time", seconds);
    cJSON_AddItemToArray(array, entry);
}

}  // namespace

// What is new in a pass comes from comparing the stamp's data with members that outlive the call,
// such as shown_solution, best_bound and progress_phase. Each must be compared before it is
// overwritten, which fixes much of the order below.
void MachineGlobalData::print_progress() {
    TX_context* P = context;
    const OptionsBlock& o = P->options;
    const auto& R = static_cast<const TimeStampData&>(get_time_stamp_data());
    const bool max = P->objectiveGoal == TX_OBJGOAL_MAXIMIZE;

    ++progress_calls;
    // Only the change from 0 to -1 prints the message, so later passes that still read -1 stay
    // quiet.
    if (last_convexity_status == 0 && R.convexity_status == -1)
        printMessage(P, "\nTarvex deduced that the problem is non-convex.\n\n");
    last_convexity_status = R.convexity_status;

    // Without timers both clocks read 0, so a positive time limit is not reached.
    const double real = P->timers ? static_cast<double>(elapsedTime(P->timers, kTimerMipSolve)) : 0.0;
    const double cpu = P->timers ? static_cast<double>(elapsedCpuTime(P->timers, kCpuTimerMip)) : 0.0;

    // Only a feasible best is an incumbent.
    auto best = std::dynamic_pointer_cast<Solution>(R.solution_pool->get_best());
    if (best && !best->feasible()) best = nullptr;
    bool new_incumbent = false;
    // Solutions are compared by pointer: another object counts as a new incumbent even when its
    // objective is the same.
    if (best && best != shown_solution) {
        shown_solution = best;
        new_incumbent = true;
    }
    const Solution* incumbent = best.get();

    const int64_t explored = R.processed_nodes;
    const int64_t unexplored = R.open_nodes + (o.mip_restart == 1 && R.restart_count == 1 ? 1 : 0);

    // Starts from the weakest bound, and the loop keeps the strongest root bound that may be used.
    // fmin and fmax return the other operand when one is NaN, so a NaN bound does not spread.
    double v = max ? kInf : -kInf;
    if (R.restart_count >= 0) {
        for (int64_t k = 0; k <= R.restart_count && k < static_cast<int64_t>(nodes.size()); ++k) {
            // The first root's bound counts only once convexity is established or no node is open;
            // later roots count unless non-convexity was seen. Minimizing with status 0 and root
            // bounds 10 and 8, v is 8 while nodes are open and 10 once none is.
            const bool used = R.convexity_status != -1 &&
                              (k >= 1 || R.convexity_status == 1 || R.open_nodes <= 0);
            if (!used || !nodes[static_cast<size_t>(k)]) continue;
            const double b = nodes[static_cast<size_t>(k)]->bound;
            v = max ? std::fmin(v, b) : std::fmax(v, b);
        }
    }
    v = gridRoundBound(objective_grid, v, max);
    // Merging with the last pass's bound keeps it from weakening, and keeps it at all when no root
    // counted. Only the incumbent can then pull it back: minimizing with a last bound of 11, a
    // root bound of 12 and an incumbent of 11.5, v becomes 12 and then 11.5.
    v = max ? std::fmin(v, best_bound) : std::fmax(v, best_bound);
    // Node multistart widens bounds past the incumbent; the gap never goes
    // negative.
    if (incumbent) v = max ? std::fmax(v, incumbent->objective()) : std::fmin(v, incumbent->objective());

    const double abs_gap = absolute_gap(P, incumbent, v);
    const double rel_gap = relative_gap(P, incumbent, v);

    // Leaves before anything is published, so the context keeps the results of the pass before.
    if (R.out_of_memory || R.method_unavailable) {
        stopped_ = true;
        return;
    }
    // A host routine asked to stop: in a sub-solve, or in an evaluation on
    // the context itself (which then holds -504).
    const bool evaluationStop = code_at_start != TX_RC_USER_STOP && loadShared(P->work.returnCode) == TX_RC_USER_STOP;
    // There is no return here: the incumbent, bound and statistics of this pass still reach the
    // context.
    if (R.host_stop || evaluationStop) {
        saved_return_code = TX_RC_USER_STOP;
        stopped_ = true;
    }

    // Workers copy these into the children they build, and the host's
    // routines read them on their threads: published whole, under one lock.
    if (incumbent) Solution::reserve_incumbent(P);
    {
        MipResultsLock held;
        if (incumbent) incumbent->write_incumbent(P);
        // The context holds finite numbers for the bound: minimizing with none known, -infinity is
        // stored as -DBL_MAX.
        P->mipRelaxationBound = v == kInf ? DBL_MAX : v == -kInf ? -DBL_MAX : v;
        P->mipAbsGap = abs_gap;
        P->mipRelGap = rel_gap;
        if (R.has_last_node_value) P->mipLastNodeObj = R.last_node_value;
        // The 64-bit count is capped, so 3000000000 nodes are stored as 2147483647 instead of
        // wrapping.
        P->mipNodeCount = static_cast<int32_t>(std::min<int64_t>(explored, INT32_MAX));
    }
    if (P->timers) setTimerSeconds(P->timers, kMipTimerStrongBranching, static_cast<float>(R.strong_branching_time));
    R.statistics.store_in_context(P);

    // Judged once, at the first pass with an explored node, whether or not the warning prints.
    if (!expensive_warning_done && explored > 0) {
        const int64_t threads = team;
        if (threads > 1 && o.concurrent_evals == 0 && P->timers) {
            const double S = static_cast<double>(timerSeconds(P->timers, kSubproblemTimeSlot));
            const double E = static_cast<double>(timerSeconds(P->timers, kTimerEvalAll));
            // With 8 threads, S = 80 and E = 10, the limit is 5, so the warning prints and
            // recommends 0.5 * 80 / 10 = 4 threads. The condition itself makes the recommended
            // number smaller than the current one.
            if (E > 0.5 * S / static_cast<double>(threads))
                printMessage(P,
                             "\nWARNING: Evaluations seem expensive and concurrent evaluations are disabled,\n"
                             "         please consider reducing the number of threads for the branch-and-bound\n"
                             "         using option 'mip_numthreads'.\n"
                             "         Recommended value: 'mip_numthreads=%i'\n\n",
                             std::max(1, static_cast<int>(0.5 * S / E)));
        }
        expensive_warning_done = true;
    }

    if (o.out_jsoninfo == 1 && P->solveJson) {
        if (cJSON* outputs = cJSON_GetObjectItemCaseSensitive(P->solveJson, "IntermediaryOutputs")) {
            // Needs best_bound from the last pass, so it must stay ahead of the assignment below.
            if (v != best_bound) addJsonEntry(outputs, "Bound", v, real);
            if (new_incumbent) addJsonEntry(outputs, "Value", incumbent->objective(), real);
        }
    }
    if (new_incumbent && (o.newpoint == 1 || o.newpoint == 2)) saveNewPoint(P, 1);

    bool print_line = new_incumbent;
    const char* marker = new_incumbent ? incumbent->source().c_str() : "";
    // The first finite bound gets a line of its own, whatever the print interval.
    if (std::isinf(best_bound) && v != best_bound) print_line = true;
    best_bound = v;

    // Called after publication, so the host finds this pass's incumbent and bound in the context.
    // Return codes other than the user stop are ignored.
    if (P->mipNodeRoutine) {
        HostRoutineScope inRoutine(P);
        if (P->mipNodeRoutine(P, nullptr, nullptr, P->mipNodeUserParams) == TX_RC_USER_STOP) {
            saved_return_code = TX_RC_USER_STOP;
            stopped_ = true;
        }
    }

    const bool times = o.mip_outlevel == 2 || o.mip_outlevel == 3;
    const bool logging = o.mip_outlevel >= 1 && o.mip_outlevel <= 3;
    // Phase 3 is final: once the tree search was shown, the log does not return to a root phase.
    const int32_t phase = explored > 0 || progress_phase == 3 ? 3 : R.root_cut_rounds > 0 ? 2 : 1;
    // One thread counts explored nodes, several count passes, including those of the root phases.
    // The threshold moves one interval per pass: with interval 10, threshold 10 and 35 nodes,
    // three passes in a row print.
    const auto interval = [&] {
        if (get_parameters().threads == 1) {
            if (explored >= next_print_node) {
                next_print_node += output_interval;
                print_line = true;
            }
        } else if (progress_calls >= next_print_call) {
            next_print_call += output_interval;
            print_line = true;
        }
    };
    // This phase prints its header but no result lines, since the output at the end handles phases
    // 2 and 3 only.
    if (phase == 1) {
        if (progress_phase == 0 && logging) printHeader(P, 1, times);
        progress_phase = 1;
    } else if (phase == 2) {
        if (progress_phase == 1 && logging) printHeader(P, 2, times);
        progress_phase = 2;
        print_line = true;
    } else {
        if (progress_phase == 1 || progress_phase == 2) {
            if (logging) printHeader(P, 3, times);
            print_line = true;
        }
        progress_phase = 3;
        interval();
    }

    // Under mip_terminate an incumbent ends the run at once when mip_cutoff is at least objrange,
    // else only when it beats the cutoff: minimizing with cutoff 100, 120 goes on and 95 ends it.
    const bool better_than_cutoff =
        incumbent && (max ? incumbent->objective() > o.mip_cutoff : incumbent->objective() < o.mip_cutoff);
    // What the stamps' data decides ends the run the same way at every
    // thread count: the tasks still running finish undisturbed. The clocks
    // stop them at once.
    const bool decided = ((o.mip_terminate == 1 || o.mip_terminate == 2) && incumbent &&
                          (o.mip_cutoff >= o.objrange || better_than_cutoff)) ||
                         (o.mip_maxnodes > 0 && explored >= o.mip_maxnodes) ||
                         (incumbent && (o.mip_opt_gap_rel >= rel_gap || o.mip_opt_gap_abs >= abs_gap));
    const bool timed_out = cpu >= o.mip_maxtime_cpu || real >= o.mip_maxtime_real;
    if (decided) no_more_starts_ = true;
    if (timed_out) stopped_ = true;
    if (decided || timed_out) print_line = true;

    // Silent passes leave only here, because the publication, the phase and the stopping rules
    // must be updated without a log too.
    if (!print_line || !logging) return;
    // Formatted only for a line: the pass runs under the machine's mutex.
    char solution_text[kNumberBufferSize] = " ";
    if (incumbent) format_number(incumbent->objective(), solution_text);
    char bound_text[kNumberBufferSize];
    format_number(v, bound_text);
    char gap_text[32] = "         ";
    // A relative gap of 0.0123 prints as 1.23%; an infinite one leaves the column blank.
    if (rel_gap != kInf) std::snprintf(gap_text, sizeof gap_text, "%7.2f%%", 100.0 * rel_gap);
    if (progress_phase == 2) {
        // Rows count from 0, and the cut count shown is the one stored when the previous row was
        // printed.
        printMessage(P, "  %3d    %5d", static_cast<int>(R.root_cut_rounds - 1), static_cast<int>(last_cut_count));
        printMessage(P, "  %12s %4s %12s %10s", solution_text, marker, bound_text, gap_text);
        if (times) printMessage(P, "%10.3f", real);
        printMessage(P, "\n");
        last_cut_count = 0;
        // Stores the size of the current root's newest cut round for the next row. It stays 0 when
        // there is no such root or it has no cuts.
        const int64_t root = R.restart_count;
        if (root >= 0 && root < static_cast<int64_t>(nodes.size()) && nodes[static_cast<size_t>(root)] &&
            !nodes[static_cast<size_t>(root)]->cuts.empty())
            last_cut_count = static_cast<int64_t>(nodes[static_cast<size_t>(root)]->cuts.back().size());
    } else if (progress_phase == 3) {
        printMessage(P, "%7d %7d", static_cast<int>(explored), static_cast<int>(unexplored));
        printMessage(P, " %12s %4s %12s %10s", solution_text, marker, bound_text, gap_text);
        if (times) printMessage(P, "%10.3f", real);
        printMessage(P, "\n");
    }
}

}  // namespace tarvex
