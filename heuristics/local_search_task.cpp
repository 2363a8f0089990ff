#include "heuristics/local_search_task.h"

#include <cjson/cJSON.h>

#include <cfloat>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "bnb/number_text.h"
#include "core/print.h"
#include "heuristics/heuristic_task.h"

namespace tarvex {

namespace {

// Local searches run side by side and each judges its point on the one
// mixed-integer context, whose evaluation writes the context's counters and
// work arrays: one judgement at a time.
std::mutex gJudgeMutex;

}  // namespace

LocalSearchTask::LocalSearchTask(TarvexTask* father, FeasibilityJumpConfig config_)
    : AbstractTask(&father->machine()),
      TarvexTask(&father->machine(), nullptr, -1, father),
      name(father->get_name() + "_local_search_" + config_.name),
      config(std::move(config_)) {}

LocalSearchTask::~LocalSearchTask() = default;

void LocalSearchTask::add(TarvexTask* father, FeasibilityJumpConfig config_) {
    father->machine().add_task(father, std::make_unique<LocalSearchTask>(father, std::move(config_)));
}

void LocalSearchTask::add_from_point(TarvexTask* father, std::vector<double> rounded_point) {
    FeasibilityJumpConfig node_config;
    node_config.start_values = std::move(rounded_point);
    add(father, std::move(node_config));
}

std::vector<double> LocalSearchTask::get_priority() const {
    return {static_cast<double>(task_info().restart_id), -1.0};
}

std::string LocalSearchTask::get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const {
    const auto& data = static_cast<const DynamicData&>(dynamic_data);
    const int64_t restart_id = task_info().restart_id;
    return heuristic_restart_record(&restart_id, best_objective(data), "LOCAL_SEARCH");
}

LocalSearchResult LocalSearchTask::solve_local_search(DynamicData& data, TX_context* child,
                                                      FeasibilityJumpConfig run_config,
                                                      std::shared_ptr<Solution>* evaluated) {
    MachineGlobalData& m = machine();
    const double start = m.get_elapsed_seconds();
    LocalSearchResult result;

    // Only an incumbent cuts: an infeasible point of the pool bounds nothing.
    double cutoff = DBL_MAX;
    if (const MachineGlobalData::TimeStampData* stamp = data.start_data()) {
        const auto best = std::dynamic_pointer_cast<const Solution>(stamp->solution_pool->get_best());
        if (best && best->feasible()) cutoff = best->objective();
    }
    FeasibilityJumpProblem problem;
    problem.build(run_config, child, m.context, cutoff);
    FeasibilityJumpSolver solver(problem, run_config);
    if (run_config.verbosity > 0) std::printf("Starting solve: %g\n", m.get_elapsed_seconds());
    solver.solve(m, start, result);
    result.time = m.get_elapsed_seconds() - start;
    result.feasibility_error = -1.0;
    if (!result.x.empty()) {
        std::shared_ptr<Solution> point;
        {
            std::lock_guard<std::mutex> held(gJudgeMutex);
            point = std::make_shared<Solution>(m.context, result.x.data(), "LS");
        }
        result.feasibility_error = point->feasibility_error();
        if (point->feasible()) result.objective = point->objective();
        if (evaluated) *evaluated = std::move(point);
    }
    return result;
}

namespace {

// The run's object of the "LocalSearch" array.
void addJsonObject(cJSON* root, const std::string& task, const LocalSearchResult& r) {
    cJSON* nlpbb = cJSON_GetObjectItemCaseSensitive(root, "NLPBB");
    cJSON* heuristics = nlpbb ? cJSON_GetObjectItemCaseSensitive(nlpbb, "Heuristics") : nullptr;
    cJSON* array = heuristics ? cJSON_GetObjectItemCaseSensitive(heuristics, "LocalSearch") : nullptr;
    if (!cJSON_IsArray(array)) return;
    cJSON* item = cJSON_CreateObject();
    if (!item) throw std::bad_alloc();
    const bool found = !r.x.empty();
    cJSON_AddStringToObject(item, "Name", task.c_str());
    cJSON_AddStringToObject(item, "Status", found ? "Found feasible solution" : "No feasible solution");
    if (found)
        cJSON_AddNumberToObject(item, "ObjectiveValue", r.objective);
    else
        cJSON_AddStringToObject(item, "TerminationReason", r.termination_reason.c_str());
    cJSON_AddNumberToObject(item, "NumberOfIterations", static_cast<double>(r.iterations));
    cJSON_AddNumberToObject(item, "TotalEffort", static_cast<double>(r.total_effort));
    cJSON_AddNumberToObject(item, "Time", r.time);
    cJSON_AddNumberToObject(item, "InitialNumberViolatedConstraint", r.initial_violated);
    cJSON_AddNumberToObject(item, "FinalNumberViolatedConstraint", r.final_violated);
    cJSON_AddNumberToObject(item, "FeasibilityError", r.feasibility_error);
    cJSON_AddItemToArray(array, item);
}

}  // namespace

void LocalSearchTask::process_task() {
    MachineGlobalData& m = machine();
    auto& data = static_cast<DynamicData&>(m.get_task_dynamic_data(*this));
    ContextPtr child = build_context(data);
    TX_update(child.get());  // assembles the term stores the model is read from; a refusal leaves them empty

    std::shared_ptr<Solution> point;
    auto result = std::make_shared<LocalSearchResult>(solve_local_search(data, child.get(), config, &point));
    // The search sees only linear and quadratic rows and tolerates each row's
    // own tolerance, so a point it calls feasible may still fail the model's
    // test; it is dropped then, never an error of the run.
    bool dropped = false;
    if (point) {
        if (point->feasible())
            data.solutions.push_back(point);
        else
            dropped = true;
    }

    const bool improved = has_improved_best_solution(data);
    const double seconds = elapsed_seconds(data);
    TX_context* ctx = m.context;
    const std::string task = name;
    const double error = point ? point->feasibility_error() : 0.0;
    // Written by the update, which runs under the machine's mutex in a fixed
    // order: the log and the JSON document are the same at every thread count.
    publish(data, [ctx, task, result, improved, seconds, dropped, error](MachineGlobalData::TimeStampData& stamp) {
        HeuristicStatistics& h = stamp.heuristic_counters[kHeuristicLocalSearch];
        h.calls += 1;
        h.seconds += seconds;
        if (improved) h.successes += 1;
        if (dropped && ctx->options.debug >= 1)
            printMessage(ctx, "--- Debug: %s: the local-search point violates the model (feasibility error %e); dropped.\n",
                         task.c_str(), error);
        if (ctx->options.out_jsoninfo == 1 && ctx->solveJson) addJsonObject(ctx->solveJson, task, *result);
    });
    reset_context(child);
}

}  // namespace tarvex
