#include "heuristics/search_tasks.h"

#include <omp.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "bnb/branching_rules.h"
#include "bnb/node_task.h"
#include "bnb/rounding.h"
#include "core/memory.h"
#include "heuristics/neighbourhoods.h"
#include "tarvex.h"
#include "treesearch/subsolve.h"

namespace tarvex {

namespace {

using IntSetting = std::pair<int, int>;

// Option settings of a sub-solve child; their codes are not examined.
void setOptions(TX_context* child, std::initializer_list<IntSetting> settings) {
    for (const IntSetting& s : settings) TX_set_int_param(child, s.first, s.second);
}

// The pool's best solution at the task's start, or null.
const Solution* startBest(const TarvexTask::DynamicData& data) {
    const MachineGlobalData::TimeStampData* start = data.start_data();
    if (!start || !start->solution_pool) return nullptr;
    const std::shared_ptr<treesearch::AbstractSolution> best = start->solution_pool->get_best();
    return static_cast<const Solution*>(best.get());
}

void applyCutoff(TX_context* child, const Solution* best, const char* text) {
    if (best) tighten_cutoff(child, best->objective(), text);
}

// The solution of a finished mixed-integer child, when it has an incumbent.
void keepIncumbent(TarvexTask::DynamicData& data, TX_context* root, TX_context* child, const char* source) {
    if (child && child->mipHasIncumbent) data.solutions.push_back(std::make_shared<Solution>(root, child, source));
}

std::string restartRecord(const HeuristicTask& task, const treesearch::TaskDynamicData& dynamic_data,
                          const std::string& name, bool blank = false) {
    const int64_t id = task.task_info().restart_id;
    return heuristic_restart_record(&id, task.best_objective(static_cast<const TarvexTask::DynamicData&>(dynamic_data)),
                                    name, blank);
}

// "<restart id>_<node name>_<round>_<suffix>".
std::string nodeTaskName(const HeuristicTask& task, const char* suffix) {
    return std::to_string(task.task_info().restart_id) + "_" + (task.node ? task.node->get_name() : std::string()) +
           "_" + std::to_string(task.cutting_plane_round) + "_" + suffix;
}

// A task whose child runs a branch-and-bound of its own: the inner search
// reports its iterates from its own workers, so they do not move the task's
// targeted stamp, which stays where the start put it at every thread count.
void nestSearch(TarvexTask::DynamicData& data) { data.keep_target = true; }

// Whether a mixed-integer solve's code leaves a point: the relaxation codes
// and the codes of a search that stopped at a limit with a point.
bool searchHasPoint(int rc) {
    if (rc <= -400 && rc > -410) return true;  // a limit with a feasible point
    if (rc <= -410 && rc > -420) return false;  // a limit without one
    return relaxation_has_point(rc);
}

std::vector<double> contextPoint(TX_context* root, TX_context* context) {
    return context ? copy_primal_point(root, context->app_x) : std::vector<double>{};
}

}  // namespace

// ---- diving ----

const char* DivingTask::code_of(int32_t kind) {
    switch (kind) {
        case 4: return "FDIV";
        case 5: return "VDIV";
        case 6: return "CDIV";
        case 7: return "GDIV";
        case 8: return "LDIV";
        default: return "";
    }
}

DivingTask::DivingTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node_, int64_t round, TX_context* node_context,
                       int32_t kind_, const double* guide_point)
    : AbstractTask(&father->machine()),
      HeuristicTask(father, std::move(node_), round),
      code(code_of(kind_)),
      point(contextPoint(father->machine().context, node_context)),
      guide(copy_primal_point(father->machine().context, guide_point)),
      kind(kind_) {}

DivingTask::~DivingTask() = default;

std::string DivingTask::get_name() const { return nodeTaskName(*this, code.c_str()); }

std::string DivingTask::get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const {
    return restartRecord(*this, dynamic_data, code);
}

void DivingTask::process_task() {
    TX_context* root = machine().context;
    auto& data = static_cast<DynamicData&>(machine().get_task_dynamic_data(*this));
    nestSearch(data);
    const Solution* best = startBest(data);
    ContextPtr child;
    sub_solve(data, child, [&](TX_context* ch) {
        if ((kind == 7 || kind == 8) && !guide.empty()) set_guide_point(ch, guide.data());
        TX_set_var_primal_init_values_all(ch, point.data());
        setOptions(ch, {{TX_PARAM_MIP_MAXNODES, 10000},
                        {TX_PARAM_MIP_RESTART, 0},
                        {TX_PARAM_MIP_CLIQUE, 0},
                        {TX_PARAM_MIP_KNAPSACK, 0},
                        {TX_PARAM_MIP_MIR, 0},
                        {TX_PARAM_MIP_ZEROHALF, 0},
                        {TX_PARAM_MIP_GOMORY, 0},
                        {TX_PARAM_MIP_CUT_FLOWCOVER, 0},
                        {TX_PARAM_MIP_CUT_PROBING, 0},
                        {TX_PARAM_MIP_HEUR_FEASPUMP, 0},
                        {TX_PARAM_MIP_HEUR_MPEC, 0},
                        {TX_PARAM_MIP_HEUR_MISQP, 0},
                        {TX_PARAM_MIP_HEUR_LNS, 0},
                        {TX_PARAM_MIP_HEUR_DIVING, 0},
                        {TX_PARAM_MIP_ROUNDING, 4},
                        {TX_PARAM_MIP_BRANCHRULE, kind},
                        {TX_PARAM_MIP_SELECTRULE, 1},
                        {TX_PARAM_MIP_TERMINATE, 2},
                        {TX_PARAM_MIP_ROOTALG, root->options.mip_nodealg}});
        applyCutoff(ch, best, "Failed to set cutoff in Diving.");
    }, true);
    keepIncumbent(data, root, child.get(), code.c_str());
    publish_heuristic(data, kHeuristicFractionalDiving + (kind - 4));
    reset_context(child);
}

// ---- RENS and RINS ----

RensTask::RensTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node_, int64_t round, TX_context* node_context)
    : AbstractTask(&father->machine()),
      HeuristicTask(father, std::move(node_), round),
      name(father->get_name() + "_rens"),
      point(contextPoint(father->machine().context, node_context)) {
    task_info().rens_reserved = true;
}

RensTask::~RensTask() = default;

std::string RensTask::get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const {
    return restartRecord(*this, dynamic_data, "RENS");
}

namespace {

// The options of a RENS or RINS child.
void setNeighbourhoodOptions(TX_context* child, const TX_context* root, int64_t node_limit) {
    setOptions(child, {{TX_PARAM_MIP_BRANCHRULE, 1},
                       {TX_PARAM_MIP_RESTART, 0},
                       {TX_PARAM_MIP_HEUR_FEASPUMP, 0},
                       {TX_PARAM_MIP_HEUR_MISQP, 0},
                       {TX_PARAM_MIP_MAXNODES, static_cast<int>(node_limit)},
                       {TX_PARAM_MIP_TERMINATE, 1},
                       {TX_PARAM_MIP_ROOTALG, root->options.mip_nodealg}});
}

}  // namespace

void RensTask::process_task() {
    TX_context* root = machine().context;
    auto& data = static_cast<DynamicData&>(machine().get_task_dynamic_data(*this));
    nestSearch(data);
    const Solution* best = startBest(data);
    ContextPtr child;
    sub_solve(data, child, [&](TX_context* ch) {
        fix_integral_values(ch, root, point.data());
        TX_set_var_primal_init_values_all(ch, point.data());
        setNeighbourhoodOptions(ch, root, node_limit);
        applyCutoff(ch, best, "Failed to set cutoff in RENS.");
    }, true);
    keepIncumbent(data, root, child.get(), "RENS");
    publish_heuristic(data, kHeuristicRens);
    reset_context(child);
}

RinsTask::RinsTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node_, int64_t round, TX_context* node_context,
                   const double* guide_point)
    : AbstractTask(&father->machine()),
      HeuristicTask(father, std::move(node_), round),
      name(father->get_name() + "_rins"),
      guide(copy_primal_point(father->machine().context, guide_point)),
      point(contextPoint(father->machine().context, node_context)) {
    task_info().rins_reserved = true;
}

RinsTask::~RinsTask() = default;

std::string RinsTask::get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const {
    return restartRecord(*this, dynamic_data, "RINS");
}

void RinsTask::process_task() {
    TX_context* root = machine().context;
    auto& data = static_cast<DynamicData&>(machine().get_task_dynamic_data(*this));
    nestSearch(data);
    ContextPtr child;
    sub_solve(data, child, [&](TX_context* ch) {
        if (!guide.empty()) fix_agreeing_values(ch, root, guide.data());
        TX_set_var_primal_init_values_all(ch, point.data());
        setNeighbourhoodOptions(ch, root, node_limit);
        applyCutoff(ch, startBest(data), "Failed to set cutoff in RINS.");
    }, true);
    keepIncumbent(data, root, child.get(), "RINS");
    publish_heuristic(data, kHeuristicRins);
    reset_context(child);
}

// ---- MISQP and MPEC ----

MisqpTask::MisqpTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node_, int64_t round, TX_context* context)
    : AbstractTask(&father->machine()),
      HeuristicTask(father, std::move(node_), round),
      name(father->get_name() + "_misqp"),
      point(contextPoint(father->machine().context, context)) {}

MisqpTask::~MisqpTask() = default;

std::string MisqpTask::get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const {
    return restartRecord(*this, dynamic_data, "MISQP");
}

void MisqpTask::process_task() {
    TX_context* root = machine().context;
    auto& data = static_cast<DynamicData&>(machine().get_task_dynamic_data(*this));
    nestSearch(data);
    ContextPtr child;
    sub_solve(data, child, [&](TX_context* ch) {
        ch->restartMode = 1;  // a cold start
        if (!point.empty()) TX_set_var_primal_init_values_all(ch, point.data());
        setOptions(ch, {{TX_PARAM_MIP_METHOD, 3}, {TX_PARAM_MIP_HEUR_MISQP, 0}});
    }, true);
    // A limit that ends the method with an incumbent still counts.
    keepIncumbent(data, root, child.get(), "MISQ");
    publish_heuristic(data, kHeuristicMisqp);
    reset_context(child);
}

MpecTask::MpecTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node_, int64_t round, TX_context* context)
    : AbstractTask(&father->machine()),
      HeuristicTask(father, std::move(node_), round),
      name(father->get_name() + "_mpec"),
      point(contextPoint(father->machine().context, context)) {}

MpecTask::~MpecTask() = default;

std::string MpecTask::get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const {
    return restartRecord(*this, dynamic_data, "MPEC");
}

void MpecTask::process_task() {
    TX_context* root = machine().context;
    auto& data = static_cast<DynamicData&>(machine().get_task_dynamic_data(*this));
    ContextPtr child;
    const int rc = sub_solve(data, child, [&](TX_context* ch) {
        ch->restartMode = 1;  // a cold start
        TX_set_var_primal_init_values_all(ch, point.data());
        freePointer(&ch->varIntegrality);
        setOptions(ch, {{TX_PARAM_MIP_INTVAR_STRATEGY, 2}, {TX_PARAM_ALGORITHM, 1}});
    }, true);
    if (searchHasPoint(rc)) data.solutions.push_back(std::make_shared<Solution>(root, child.get(), "MPEC"));
    publish_heuristic(data, kHeuristicMpec, "MPEC");
    reset_context(child);
}

// ---- dichotomic rounding ----

DichotomicRoundingTask::DichotomicRoundingTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node_, int64_t round,
                                               TX_context* node_context, int32_t direction_)
    : AbstractTask(&father->machine()),
      HeuristicTask(father, std::move(node_), round),
      point(contextPoint(father->machine().context, node_context)),
      direction(direction_) {}

DichotomicRoundingTask::~DichotomicRoundingTask() = default;

std::string DichotomicRoundingTask::get_name() const {
    return nodeTaskName(*this, direction == 0 ? "dichotomic_up_rounding" : "dichotomic_down_rounding");
}

std::string DichotomicRoundingTask::get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const {
    return restartRecord(*this, dynamic_data, source(), true);
}

bool DichotomicRoundingTask::solve_rounded_point(DynamicData& data, const std::vector<double>& rounded) {
    ContextPtr child;
    const int rc = sub_solve(data, child, [&](TX_context* ch) {
        fix_integer_variables(ch, rounded.data());
        relax_integrality(ch);
    });
    const bool found = relaxation_has_point(rc);
    if (found) data.solutions.push_back(std::make_shared<Solution>(machine().context, child.get(), source()));
    reset_context(child);
    return found;
}

void DichotomicRoundingTask::process_task() {
    TX_context* root = machine().context;
    auto& data = static_cast<DynamicData&>(machine().get_task_dynamic_data(*this));
    auto round = [&](double t) {
        return direction == 0 ? round_point_up(root, point.data(), t) : round_point_down(root, point.data(), t);
    };
    dichotomic_bisection(
        round, [&](const Rounding& v) { return solve_rounded_point(data, v); },
        [&](const Rounding& a, const Rounding& b) { return integer_values_equal(root, a.data(), b.data()); });
    publish_heuristic(data, kHeuristicCount);
}

namespace {

std::vector<double> plainRounding(TX_context* root, const double* x, int32_t direction) {
    return direction == 0 ? round_point_up(root, x, 0.0) : round_point_down(root, x, 0.0);
}

// The sub-problem of the test: the node's, cold. A warm child of a linear
// problem keeps the stored problem's reductions and only refreshes its
// bounds: its presolve would never look at the fixed rows, and the test
// would pass every rounding.
ContextPtr presolveTestChild(NodeTask& task, NodeTaskDynamicData& data) {
    BuildContextExtras extras;
    extras.cold_start = true;
    return task.build_context(data, extras);
}

// Both directions' tests of a root's cut round, run beside the round: the
// root's chain of rounds is the serial part of a parallel run, and the tests
// (a cold child and its presolve each) were a tenth of it. The children are
// built when the round starts; a test's answer is taken at the launch only
// when it tested what the launch would: the same rounded point and the same
// reduced-cost fixings (a round's probing adds some, and a fixing that the
// rounding crosses changes the sub-problem). Otherwise the launch tests again
// itself, so the tasks made are those of a test made at the launch.
class DichotomicPresolveTests final : public PreparedLaunch {
public:
    DichotomicPresolveTests(NodeTask& task, NodeTaskDynamicData& data, const TX_context* child)
        : fixings_(task.node->reduced_cost_fixings.size()) {
        TX_context* root = task.machine().context;
        for (int32_t d = 0; d < 2; ++d) {
            tests_[d].rounded = plainRounding(root, child->app_x, d);
            tests_[d].child = presolveTestChild(task, data);
        }
        helper_ = std::thread([this] {
            // The sub-solves of a task run on one thread.
            omp_set_num_threads(1);
            try {
                for (Test& t : tests_) t.passes = fixed_rounding_passes_presolve(t.child.get(), t.rounded.data());
            } catch (...) {
                failed_ = true;  // the launch tests again, and meets the failure itself
            }
        });
    }
    // The children go with their owners, which never throw (the destructor
    // may run while an exception unwinds the task).
    ~DichotomicPresolveTests() override {
        if (helper_.joinable()) helper_.join();
    }

    // The answer for the direction when the test holds for a launch with
    // these fixings and this rounded point.
    std::optional<bool> answer(int32_t direction, size_t fixings, const std::vector<double>& rounded) {
        if (helper_.joinable()) helper_.join();
        if (failed_ || direction < 0 || direction > 1 || fixings != fixings_) return std::nullopt;
        const Test& t = tests_[direction];
        // Bit for bit: the test fixed exactly these values.
        if (t.rounded.size() != rounded.size() ||
            (!rounded.empty() && std::memcmp(t.rounded.data(), rounded.data(), rounded.size() * sizeof(double)) != 0))
            return std::nullopt;
        return t.passes;
    }

private:
    struct Test {
        ContextPtr child;
        std::vector<double> rounded;
        bool passes = false;
    };
    Test tests_[2];
    size_t fixings_;
    bool failed_ = false;
    std::thread helper_;
};

}  // namespace

void prepare_dichotomic_presolve_tests(NodeTask& task, NodeTaskDynamicData& data, TX_context* child) {
    data.prepared_launch.reset();
    const MachineGlobalData& m = task.machine();
    const OptionsBlock& o = m.context->options;
    // Only where the launch makes both directions (a root with the dichotomic
    // rounding on) and where another thread is the run's to take; a
    // sub-solve log is written by the task's own thread.
    if (task.node->parent || o.mip_rounding != 3 || o.mip_outsub == 1 || m.team <= 1 ||
        !child || !child->app_x || child->app_n <= 0)
        return;
    try {
        data.prepared_launch = std::make_unique<DichotomicPresolveTests>(task, data, child);
    } catch (const std::system_error&) {
        // No thread to be had: the launch tests itself.
    }
}

bool dichotomic_rounding_passes_presolve(NodeTask& task, NodeTaskDynamicData& data, TX_context* node_context,
                                         int32_t direction) {
    TX_context* root = task.machine().context;
    const std::vector<double> rounded = plainRounding(root, node_context->app_x, direction);
    if (auto* tests = dynamic_cast<DichotomicPresolveTests*>(data.prepared_launch.get()))
        if (const std::optional<bool> known =
                tests->answer(direction, task.node->reduced_cost_fixings.size(), rounded))
            return *known;
    ContextPtr child = presolveTestChild(task, data);
    const bool passes = fixed_rounding_passes_presolve(child.get(), rounded.data());
    reset_context(child);
    return passes;
}

// ---- local branching and mutation ----

LocalBranchingTask::LocalBranchingTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node_, int64_t round,
                                       const double* reference_point)
    : AbstractTask(&father->machine()),
      HeuristicTask(father, std::move(node_), round),
      name(father->get_name() + "_localbranching"),
      reference(copy_primal_point(father->machine().context, reference_point)) {}

LocalBranchingTask::~LocalBranchingTask() = default;

std::string LocalBranchingTask::get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const {
    return restartRecord(*this, dynamic_data, "LOCAL_BRANCHING");
}

namespace {

void setImprovementOptions(TX_context* child, int64_t node_limit) {
    setOptions(child, {{TX_PARAM_MIP_BRANCHRULE, 1},
                       {TX_PARAM_MIP_RESTART, 0},
                       {TX_PARAM_MIP_CLIQUE, 0},
                       {TX_PARAM_MIP_KNAPSACK, 0},
                       {TX_PARAM_MIP_MIR, 0},
                       {TX_PARAM_MIP_ZEROHALF, 0},
                       {TX_PARAM_MIP_HEUR_FEASPUMP, 0},
                       {TX_PARAM_MIP_HEUR_MISQP, 0},
                       {TX_PARAM_MIP_HEUR_LNS, 0},
                       {TX_PARAM_MIP_MAXNODES, static_cast<int>(node_limit)}});
}

}  // namespace

void LocalBranchingTask::process_task() {
    TX_context* root = machine().context;
    auto& data = static_cast<DynamicData&>(machine().get_task_dynamic_data(*this));
    nestSearch(data);
    const Solution* best = startBest(data);
    ContextPtr child;
    sub_solve(data, child, [&](TX_context* ch) {
        add_local_branching_constraint(ch, root, reference, k, general_integers);
        TX_set_var_primal_init_values_all(ch, reference.data());
        setImprovementOptions(ch, node_limit);
        applyCutoff(ch, best, "Failed to set cutoff in Local Branching.");
    }, true);
    keepIncumbent(data, root, child.get(), "LB");
    publish_heuristic(data, kHeuristicLocalBranching);
    reset_context(child);
}

MutationTask::MutationTask(TarvexTask* father, std::shared_ptr<Solution> solution_)
    : AbstractTask(&father->machine()),
      HeuristicTask(father, nullptr, -1),
      name(father->get_name() + "_mutation"),
      solution(std::move(solution_)) {}

MutationTask::~MutationTask() = default;

std::string MutationTask::get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const {
    return restartRecord(*this, dynamic_data, "MUTATION");
}

void MutationTask::process_task() {
    TX_context* root = machine().context;
    auto& data = static_cast<DynamicData&>(machine().get_task_dynamic_data(*this));
    nestSearch(data);
    const Solution* best = startBest(data);
    const auto seed = static_cast<uint64_t>(machine().get_task_position(*this));
    ContextPtr child;
    sub_solve(data, child, [&](TX_context* ch) {
        fix_random_half(ch, root, solution->x().data(), seed);
        TX_set_var_primal_init_values_all(ch, solution->x().data());
        setImprovementOptions(ch, node_limit);
        applyCutoff(ch, best, "Failed to set cutoff in Mutation.");
    }, true);
    keepIncumbent(data, root, child.get(), "MUT");
    publish_heuristic(data, kHeuristicMutation);
    reset_context(child);
}

std::vector<std::unique_ptr<treesearch::AbstractTask>> create_improvement_tasks(TarvexTask* father,
                                                                                std::shared_ptr<Solution> solution) {
    std::vector<std::unique_ptr<treesearch::AbstractTask>> tasks;
    const int32_t lns = father->machine().context->options.mip_heuristic_lns;
    if (lns & 4) tasks.push_back(std::make_unique<LocalBranchingTask>(father, nullptr, 0, solution->x().data()));
    if (lns & 8) tasks.push_back(std::make_unique<MutationTask>(father, std::move(solution)));
    return tasks;
}

}  // namespace tarvex
