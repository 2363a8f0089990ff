/*
 * Gives heuristic tasks their repeated child solves and their single closing update. A task calls
 * sub_solve as often as it needs, collects solutions in its data, then calls publish_heuristic,
 * which posts the data with counters and an optional JSON entry.
 */
#include "heuristics/heuristic_task.h"

#include <new>

#include "bnb/number_text.h"

namespace tarvex {

// AbstractTask is a virtual base, so a derived task must initialise it again, as
// FeasibilityPumpTask does.
HeuristicTask::HeuristicTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node_, int64_t round)
    : AbstractTask(&father->machine()), TarvexTask(&father->machine(), std::move(node_), round, father) {}

HeuristicTask::~HeuristicTask() = default;

std::vector<double> HeuristicTask::get_priority() const {
    return {static_cast<double>(task_info().restart_id), -1.0};
}

int HeuristicTask::sub_solve(DynamicData& data, ContextPtr& child, const Settings& settings, bool search) {
    TX_context* ctx = machine().context;
    // A heuristic makes many sub-solves: past the limit it starts no more.
    if (machine().is_out_of_time()) return TX_RC_TIMELIMIT_INFEAS;
    int rc = 0;
    // Each repeat starts from a new context, so settings must be repeatable and must not rely on
    // changes made to an earlier child.
    do {
        ContextPtr next = build_context(data);
        reset_context(child, next.release());
        if (settings) settings(child.get());
        rc = TX_solve(child.get());
        add_solve_statistics(data, child.get());
    } while (!check_lazy_constraints(ctx, child.get(), search ? 0 : rc, data));
    return rc;
}

void HeuristicTask::publish_heuristic(DynamicData& data, int32_t kind, const char* json_array,
                                      std::function<void(cJSON*)> json_keys) {
    TX_context* ctx = machine().context;
    const double seconds = elapsed_seconds(data);
    const bool improved = has_improved_best_solution(data);
    const std::string name = get_name();
    // The update captures its values by copy and does not read data itself. json_array is copied
    // only as a pointer, so it must outlive the update, as a literal does.
    publish(data, [=, keys = std::move(json_keys)](MachineGlobalData::TimeStampData& stamp) {
        // A kind outside the range skips the counters but can still write JSON.
        if (kind >= 0 && kind < kHeuristicCount) {
            HeuristicStatistics& record = stamp.heuristic_counters[static_cast<size_t>(kind)];
            record.calls += 1;
            record.seconds += seconds;
            if (improved) record.successes += 1;
        }
        if (!json_array || ctx->options.out_jsoninfo != 1 || !ctx->solveJson) return;
        cJSON* nlpbb = cJSON_GetObjectItemCaseSensitive(ctx->solveJson, "NLPBB");
        cJSON* heuristics = nlpbb ? cJSON_GetObjectItemCaseSensitive(nlpbb, "Heuristics") : nullptr;
        cJSON* array = heuristics ? cJSON_GetObjectItemCaseSensitive(heuristics, json_array) : nullptr;
        if (!array) return;
        cJSON* entry = cJSON_CreateObject();
        if (!entry) throw std::bad_alloc();
        // Attached before it is filled, so the array owns the entry if a later step throws.
        cJSON_AddItemToArray(array, entry);
        cJSON_AddStringToObject(entry, "Name", name.c_str());
        cJSON_AddNumberToObject(entry, "Time", seconds);
        cJSON_AddNumberToObject(entry, "HasImprovedBestSolution", improved ? 1 : 0);
        // Runs last, so added keys follow the standard ones unless the callback reorders them.
        if (keys) keys(entry);
    });
}

// The name is written unescaped and must hold no quotes or backslashes. The text must end in a
// brace, which FeasibilityPumpTask removes to append its count.
std::string heuristic_restart_record(const int64_t* restart_id, double best_value, const std::string& name,
                                     bool blank_name) {
    std::string text = "{";
    if (restart_id) text += "\"RESTART_ID\": " + std::to_string(*restart_id) + ", ";
    text += "\"SOLUTION_VALUE\": \"" + fixed_text(best_value) + "\", \"TYPE\": \"HEURISTIC\", \"NAME\": \"";
    if (blank_name) text += " ";
    return text + name + "\"}";
}

}  // namespace tarvex
