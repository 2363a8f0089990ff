// The driver of the parallel branch and bound: thread counts, one run of the
// task machine, the return code, the best solution into the context, the exit
// line and the final statistics.
#include "bnb/nlpbb.h"

#include <cjson/cJSON.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "bnb/global_data.h"
#include "bnb/node_task.h"
#include "core/final_report.h"
#include "core/print.h"
#include "core/timers.h"

namespace tarvex {

namespace {

// At most one of the two counts exceeds 1, so parallel tree workers are not multiplied by parallel
// multistarts inside their nodes.
struct ThreadCounts {
    int64_t team;      // T: the tree search's workers
    int64_t node_ms;   // M: threads of a node sub-solve's own multistart
};

// An explicit numthreads is taken as it is; only the processor count is clamped, so a machine with
// 32 processors gets 8 threads.
int64_t defaultThreads(const OptionsBlock& o) {
    if (o.numthreads > 0) return o.numthreads;
    return std::clamp<int64_t>(omp_get_num_procs(), 1, 8);
}

// The order is the precedence: mip_numthreads wins even when multistart is on, then multistart
// takes the threads for the node sub-solves and leaves the tree one worker, and otherwise the tree
// gets the default.
ThreadCounts choose_thread_counts(const TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    if (o.mip_numthreads >= 1) return {o.mip_numthreads, 1};
    if (o.ms_enable == 1) return {1, o.ms_numthreads > 0 ? o.ms_numthreads : defaultThreads(o)};
    return {defaultThreads(o), 1};
}

// Without timers the elapsed time reads as 0, so a positive time limit is not reached through this
// clock.
double realSeconds(const TX_context* ctx) {
    return ctx->timers ? static_cast<double>(elapsedTime(ctx->timers, kTimerMipSolve)) : 0.0;
}
double cpuSeconds(const TX_context* ctx) {
    return ctx->timers ? static_cast<double>(elapsedCpuTime(ctx->timers, kCpuTimerMip)) : 0.0;
}

// Expects the final code, after run_branch_and_bound has weakened claims the search did not prove.
// For an optimum and for infeasibility the convexity status picks the wording: 1 states the
// result, 0 states it under the assumption of convexity, and -1 claims only what was found, since
// local solutions of non-convex relaxations prove no bound.
void printExitLine(TX_context* ctx, int code, int32_t convexity) {
    switch (code) {
        case 0:
            printMessage(ctx, convexity == 1   ? "EXIT: Optimal solution found.\n"
                              : convexity == 0 ? "EXIT: Optimal solution found (assuming convexity).\n"
                                               : "EXIT: Satisfactory solution found.\n");
            return;
        case TX_RC_LOCALLY_INFEASIBLE:
            printMessage(ctx, convexity == 1   ? "EXIT: Problem appears to be infeasible.\n"
                              : convexity == 0 ? "EXIT: Problem appears to be infeasible (assuming convexity).\n"
                                               : "EXIT: No integer feasible point found.\n");
            return;
        case TX_RC_MIP_EXPLORED_FEAS:
            printMessage(ctx, "EXIT: All nodes have been explored. Integer feasible point found.\n");
            return;
        case TX_RC_MIP_EXPLORED_INFEAS:
            printMessage(ctx, "EXIT: All nodes have been explored. No integer feasible point found.\n");
            return;
        case TX_RC_TIMELIMIT_FEAS: printMessage(ctx, "EXIT: Time limit reached. Integer feasible point found.\n"); return;
        case TX_RC_MIP_FIRST_FEAS: printMessage(ctx, "EXIT: Terminating at first integer feasible point.\n"); return;
        case TX_RC_NODELIMIT_FEAS: printMessage(ctx, "EXIT: Node limit reached. Integer feasible point found.\n"); return;
        case TX_RC_TIMELIMIT_INFEAS:
            printMessage(ctx, "EXIT: Time limit reached. No integer feasible point found.\n");
            return;
        case TX_RC_NODELIMIT_INFEAS:
            printMessage(ctx, "EXIT: Node limit reached. No integer feasible point found.\n");
            return;
        case TX_RC_NO_MEMORY: printMessage(ctx, "EXIT: Not enough memory available to solve problem.\n"); return;
        case TX_RC_USER_STOP: printMessage(ctx, "EXIT: Termination by user.\n"); return;
        case TX_RC_CALL_NOT_ALLOWED:
            printMessage(ctx, "ERROR: A node relaxation needs a method that is not available in this build.\n");
            return;
        // Takes TX_RC_INTERNAL_ERROR together with any code that has no line above.
        default: printMessage(ctx, "EXIT: Internal Error.  Please notify %s.\n", supportContact()); return;
    }
}

// The option is a pointer to member, so one loop can read the switch of each family from the
// options block. A null option marks a family without a switch; the JSON name is null in the
// printed table, which takes its labels from cut_type_name.
struct CutFamilyRow {
    CutType type;
    const char* json;
    int32_t OptionsBlock::*option;
};

// The order here is the order of the JSON members and differs from the printed table, where Gomory
// comes before ZeroHalf. User cuts have no JSON entry.
const CutFamilyRow kJsonFamilies[] = {
    {kCutKnapsack, "Knapsack", &OptionsBlock::mip_knapsack},
    {kCutClique, "Clique", &OptionsBlock::mip_clique},
    {kCutMixedIntegerRounding, "MIR", &OptionsBlock::mip_mir},
    {kCutZeroHalf, "ZeroHalf", &OptionsBlock::mip_zerohalf},
    {kCutGomory, "Gomory", &OptionsBlock::mip_gomory},
    {kCutLiftAndProject, "LiftAndProject", &OptionsBlock::mip_liftproject},
    {kCutFlowCover, "FlowCover", &OptionsBlock::mip_cut_flowcover},
    {kCutProbing, "Probing", &OptionsBlock::mip_cut_probing},
};

// Adds to the "NLPBB" object already in the context's document and writes nothing when that object
// is absent. It reads the node count from the context and the other search counters from the
// stamp, so it must run after the search has ended.
void fillJson(TX_context* ctx, const MachineGlobalData::TimeStampData& r, int code, int64_t restarts) {
    if (ctx->options.out_jsoninfo != 1 || !ctx->solveJson) return;
    cJSON* nlpbb = cJSON_GetObjectItemCaseSensitive(ctx->solveJson, "NLPBB");
    if (!nlpbb) return;
    cJSON_AddNumberToObject(nlpbb, "Status", code);
    cJSON_AddNumberToObject(nlpbb, "NumberOfNodes", ctx->mipNodeCount);
    cJSON_AddNumberToObject(nlpbb, "HighestNodeDepth", static_cast<double>(r.max_node_depth));
    cJSON_AddNumberToObject(nlpbb, "NumberOfRestarts", static_cast<double>(restarts));
    cJSON* cuts = cJSON_AddObjectToObject(nlpbb, "Cuts");
    // cJSON returns null when it cannot allocate; the report then stays partial and the solve's
    // result is unaffected.
    if (!cuts) return;
    for (const CutFamilyRow& f : kJsonFamilies) {
        // A family switched off is left out rather than written with zeros, so a reader must
        // accept absent members.
        if (ctx->options.*f.option == 0) continue;
        const CutFamilyCounters& k = r.cut_counters[static_cast<size_t>(f.type)];
        cJSON* family = cJSON_AddObjectToObject(cuts, f.json);
        if (!family) return;
        cJSON_AddNumberToObject(family, "RootGenerated", static_cast<double>(k.root_generated));
        cJSON_AddNumberToObject(family, "RootAdded", static_cast<double>(k.root_added));
        // The active counts go out as sums over all samples, whereas the detailed printed table
        // divides them by the number of samples.
        cJSON_AddNumberToObject(family, "RootActive", static_cast<double>(k.root_active));
        cJSON_AddNumberToObject(family, "RootActiveEnd", static_cast<double>(k.root_active_end));
        cJSON_AddNumberToObject(family, "TreeGenerated", static_cast<double>(k.tree_generated));
        cJSON_AddNumberToObject(family, "TreeAdded", static_cast<double>(k.tree_added));
        cJSON_AddNumberToObject(family, "TreeActive", static_cast<double>(k.tree_active));
    }
}

// An average over no samples prints as 0.
double average(int64_t count, int64_t samples) {
    return samples > 0 ? static_cast<double>(count) / static_cast<double>(samples) : 0.0;
}

// An output level above 3 selects the detailed form, with a root line and a tree line per family
// and averages per sample. Both forms walk the same rows, so a new family needs one entry in the
// table below and, for the JSON report, one in kJsonFamilies.
void printCutTable(TX_context* ctx, const MachineGlobalData::TimeStampData& r) {
    const OptionsBlock& o = ctx->options;
    const bool detailed = o.outlev > 3;
    if (detailed) {
        printMessage(ctx, "Cuts statistics   - root: gen / add / in / act / end\n");
        printMessage(ctx, "---------------   - tree: gen / add / in / act \n");
        printMessage(ctx, "\n");
    } else {
        printMessage(ctx, "Cuts statistics (gen / add)\n");
        printMessage(ctx, "---------------------------\n");
    }
    const CutFamilyRow rows[] = {
        {kCutKnapsack, nullptr, &OptionsBlock::mip_knapsack},
        {kCutClique, nullptr, &OptionsBlock::mip_clique},
        {kCutMixedIntegerRounding, nullptr, &OptionsBlock::mip_mir},
        {kCutGomory, nullptr, &OptionsBlock::mip_gomory},
        {kCutZeroHalf, nullptr, &OptionsBlock::mip_zerohalf},
        {kCutLiftAndProject, nullptr, &OptionsBlock::mip_liftproject},
        {kCutFlowCover, nullptr, &OptionsBlock::mip_cut_flowcover},
        {kCutProbing, nullptr, &OptionsBlock::mip_cut_probing},
        {kCutUser, nullptr, nullptr},
    };
    for (const CutFamilyRow& f : rows) {
        // User cuts have no option of their own: their row appears when the host has registered a
        // cut routine.
        if (f.option ? o.*f.option == 0 : !ctx->userCutsRoutine) continue;
        const CutFamilyCounters& k = r.cut_counters[static_cast<size_t>(f.type)];
        const std::string label = std::string(cut_type_name(f.type)) + " cuts";
        char tree[256];
        if (!detailed) {
            std::snprintf(tree, sizeof tree, "%lld / %lld", static_cast<long long>(k.tree_generated),
                          static_cast<long long>(k.tree_added));
            printMessage(ctx, "%-35s =  %s\n", label.c_str(), tree);
            continue;
        }
        char root[256];
        // Generated and added are totals, the other three are averages over the root samples: a
        // root_in of 10 over 4 samples prints as 2.500000.
        std::snprintf(root, sizeof root, "%lld / %lld / %f / %f / %f", static_cast<long long>(k.root_generated),
                      static_cast<long long>(k.root_added), average(k.root_in, r.root_cut_samples),
                      average(k.root_active, r.root_cut_samples), average(k.root_active_end, r.root_cut_samples));
        std::snprintf(tree, sizeof tree, "%lld / %lld / %f / %f", static_cast<long long>(k.tree_generated),
                      static_cast<long long>(k.tree_added), average(k.tree_in, r.tree_cut_samples),
                      average(k.tree_active, r.tree_cut_samples));
        // The blanks on the second line stand in for the padded label and the equals sign, so that
        // the tree counts sit beneath the root counts.
        printMessage(ctx, "%-35s =  %s\n                                       %s\n", label.c_str(), root, tree);
    }
}

// The options alone decide which rows appear, so an enabled heuristic that was not called still
// shows 0 / 0.
void printHeuristicTable(TX_context* ctx, const MachineGlobalData::TimeStampData& r) {
    const OptionsBlock& o = ctx->options;
    printMessage(ctx, "\n");
    printMessage(ctx, "Heuristics statistics (calls / successes / time)\n");
    printMessage(ctx, "------------------------------------------------\n");
    // Each format passed in must take two ints and a double in that order; the 64-bit counters are
    // narrowed to match its %i fields.
    const auto row = [&](bool shown, const char* format, HeuristicKind kind) {
        if (!shown) return;
        const HeuristicStatistics& h = r.heuristic_counters[static_cast<size_t>(kind)];
        printMessage(ctx, format, static_cast<int>(h.calls), static_cast<int>(h.successes), h.seconds);
    };
    row(o.mip_heuristic_feaspump == 1, "Feasibility pump                    =  %i / %i / %.3fs\n",
        kHeuristicFeasibilityPump);
    row(o.mip_rounding != 0, "Rounding heuristic                  =  %i / %i / %.3fs\n", kHeuristicRounding);
    row(o.mip_heuristic_mpec == 1, "MPEC heuristic                      =  %i / %i / %.3fs\n", kHeuristicMpec);
    row(o.mip_heuristic_misqp == 1, "MISQP heuristic                     =  %i / %i / %.3fs\n", kHeuristicMisqp);
    // The mask is read bit by bit, so 5 shows the fractional and the coefficient row. The sign
    // test is needed because a negative value such as -1 has all bits set and would show every
    // row.
    const int diving = o.mip_heuristic_diving;
    row(diving > 0 && (diving & 1), "Fractional diving heuristic         =  %i / %i / %.3fs\n",
        kHeuristicFractionalDiving);
    row(diving > 0 && (diving & 2), "Vectorlength diving heuristic       =  %i / %i / %.3fs\n",
        kHeuristicVectorlengthDiving);
    row(diving > 0 && (diving & 4), "Coefficient diving heuristic        =  %i / %i / %.3fs\n",
        kHeuristicCoefficientDiving);
    row(diving > 0 && (diving & 8), "Guided diving heuristic             =  %i / %i / %.3fs\n",
        kHeuristicGuidedDiving);
    row(diving > 0 && (diving & 16), "Line search diving heuristic        =  %i / %i / %.3fs\n",
        kHeuristicLineSearchDiving);
    // The same scheme as for diving: 3 shows RENS and RINS, 16 only crossover.
    const int lns = o.mip_heuristic_lns;
    row(lns > 0 && (lns & 1), "RENS heuristic                      =  %i / %i / %.3fs\n", kHeuristicRens);
    row(lns > 0 && (lns & 2), "RINS heuristic                      =  %i / %i / %.3fs\n", kHeuristicRins);
    row(lns > 0 && (lns & 4), "Local Branching heuristic           =  %i / %i / %.3fs\n", kHeuristicLocalBranching);
    row(lns > 0 && (lns & 8), "Mutation heuristic                  =  %i / %i / %.3fs\n", kHeuristicMutation);
    row(lns > 0 && (lns & 16), "Crossover heuristic                 =  %i / %i / %.3fs\n", kHeuristicCrossover);
    row(o.mip_heuristic_localsearch == 1, "Local search heuristic              =  %i / %i / %.3fs\n",
        kHeuristicLocalSearch);
    printMessage(ctx, "\n");
}

// Tests for exact output levels: 5 prints the variables, 6 the constraints and the variables, and
// other levels print neither. The values come from the context, so the best solution has to be
// copied there first.
void printVectors(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    if (o.outlev == 6 && ctx->app_m > 0 && ctx->app_c) {
        printMessage(ctx, "Constraint Vector\n");
        printMessage(ctx, "-----------------\n");
        for (int32_t i = 0; i < ctx->app_m; ++i) {
            // The name is tested per entry, so a partly filled name table falls back to the index
            // just where a name is missing.
            if (ctx->conNames && ctx->conNames[i])
                printMessage(ctx, "%25s = %19.11e\n", ctx->conNames[i], ctx->app_c[i]);
            else
                printMessage(ctx, "c[%8d] = %19.11e\n", i, ctx->app_c[i]);
        }
        printMessage(ctx, "\n");
    }
    if (o.outlev == 5 || o.outlev == 6) {
        printMessage(ctx, "Solution Vector\n");
        printMessage(ctx, "---------------\n");
        for (int32_t j = 0; j < ctx->app_n; ++j) {
            // Without a type table the variables print as continuous, that is, without a suffix.
            const int32_t type = ctx->varTypes ? ctx->varTypes[j] : TX_VARTYPE_CONTINUOUS;
            const char* tail = type == TX_VARTYPE_INTEGER  ? "  (integer variable)"
                               : type == TX_VARTYPE_BINARY ? "  (binary variable)"
                                                           : "";
            if (ctx->varNames && ctx->varNames[j])
                printMessage(ctx, "%25s = %19.11e%s\n", ctx->varNames[j], ctx->app_x[j], tail);
            else
                printMessage(ctx, "x[%8d] = %19.11e%s\n", j, ctx->app_x[j], tail);
        }
        printMessage(ctx, "\n");
    }
}

// Mixes two sources: objective, bound, gaps and evaluation counts come from the context, while
// cut, heuristic and node statistics come from the last stamp. The caller must have copied the
// best solution into the context before this.
void printFinalStatistics(TX_context* ctx, const MachineGlobalData::TimeStampData& r, int64_t restarts) {
    const OptionsBlock& o = ctx->options;
    const bool incumbent = ctx->mipHasIncumbent != 0;
    const float* wall = ctx->timers ? ctx->timers->wallSeconds : nullptr;
    // Slots read as 0 when the context has no timers, so the timed rows still print.
    const auto seconds = [&](int slot) { return wall ? static_cast<double>(wall[slot]) : 0.0; };
    printMessage(ctx, "\n");
    printMessage(ctx, "Final Statistics for MIP\n");
    printMessage(ctx, "------------------------\n");
    printMessage(ctx, "Final objective value               =");
    // The label above has no line end, so both branches must finish the line. The bound below
    // prints with or without an incumbent, but a gap needs one.
    if (incumbent)
        printMessage(ctx, "  %.14e\n", ctx->objValue);
    else
        printMessage(ctx, "\n");
    printMessage(ctx, "Final bound value                   =  %.14e\n", ctx->mipRelaxationBound);
    printMessage(ctx, "Final optimality gap (abs / rel)    =");
    if (incumbent) {
        printMessage(ctx, "  %.2e / %.2e", ctx->mipAbsGap, ctx->mipRelGap);
        const double percent = 100.0 * ctx->mipRelGap;
        // Keeps the line short for huge gaps: a relative gap of 0.0123 prints as 1.23%, one of
        // 20000 as 2.00e+06%. An infinite or NaN gap fails the comparison and takes the exponent
        // form too.
        if (std::fabs(percent) <= 1e6)
            printMessage(ctx, " (%.2f%%)\n", percent);
        else
            printMessage(ctx, " (%.2e%%)\n", percent);
    } else {
        printMessage(ctx, "  Infinity\n");
    }
    printMessage(ctx, "# of root cutting plane rounds      =  %d\n", static_cast<int>(r.root_cut_rounds));
    printMessage(ctx, "# of restarts                       =  %d\n", static_cast<int>(restarts));
    printMessage(ctx, "# of nodes processed                =  %d (%.3fs)\n", ctx->mipNodeCount, r.node_time);
    // Rows for branching rules other than 2 and 3 would carry no information, so they are left
    // out.
    if (o.mip_branchrule == 2 || o.mip_branchrule == 3)
        printMessage(ctx, "# of strong branching evaluations   =  %d (%.3fs)\n",
                     static_cast<int>(r.strong_branching_evaluations), r.strong_branching_time);
    // This is the size of the cumulative set, which holds equal cuts once: a constraint returned
    // twice by the host counts once.
    if (ctx->lazyConstraintsRoutine)
        printMessage(ctx, "# of lazy constraints               =  %d (%.3fs)\n", static_cast<int>(r.lazy_cuts.size()),
                     r.lazy_time);
    const SolveCounters& k = ctx->counters;
    printMessage(ctx, "# of function evaluations           =  %d (%.3fs)\n", static_cast<int>(k.funcEvals),
                 seconds(kTimerEvalFC));
    printMessage(ctx, "# of gradient evaluations           =  %d (%.3fs)\n", static_cast<int>(k.gradEvals),
                 seconds(kTimerEvalGA));
    printMessage(ctx, "# of hessian evaluations            =  %d (%.3fs)\n", static_cast<int>(k.hessEvals),
                 seconds(kTimerEvalH));
    printMessage(ctx, "# of hessian-vector evaluations     =  %d\n", static_cast<int>(k.hessVecEvals));
    // Adds the LP solves to the context's own count of sub-problem solves, so the row covers both
    // kinds.
    printMessage(ctx, "# of subproblems processed          =  %d (%.3fs)\n",
                 ctx->mipSolveCount + static_cast<int>(k.lpSolves), seconds(kSubproblemTimeSlot));
    printMessage(ctx, "Total program time (secs)           =  %.3f (%.3f CPU time)\n", realSeconds(ctx),
                 cpuSeconds(ctx));
    printMessage(ctx, "Time spent in evaluations (secs)    =  %.3f\n", seconds(kTimerEvalAll));
    printMessage(ctx, "\n");
    printCutTable(ctx, r);
    printHeuristicTable(ctx, r);
    printVectors(ctx);
    printMessage(ctx, "===========================================================================\n");
    printMessage(ctx, "\n");
}

}  // namespace

// Runs one search from thread choice to final report and returns the code nlpbbSolve passes on.
// The order matters: the machine has to finish and any leftover first solve has to stop before the
// context is written, the code is settled before it is reported, and the best solution is copied
// before the statistics print it.
int run_branch_and_bound(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    const ThreadCounts counts = choose_thread_counts(ctx);
    // The schedule width decides the results: a solve on the host's context
    // runs 16 worker numbers whatever the team, so that 1 to 16 threads give
    // the same answer; a nested search on a child stays at one.
    const bool nested = ctx->role != 0;
    const int64_t team = nested ? 1 : counts.team;
    // A team above 16 widens the schedule itself: 4 threads run a width of 16, 24 threads a width
    // of 24.
    const int64_t width = nested ? 1 : std::max<int64_t>(16, team);

    MachineParameters parameters;
    parameters.tasks_per_time_stamp = width;
    // The machine gets what is left of the limit: with 1000 seconds allowed and 12 already on the
    // timer it receives 988. The result can be zero or negative when the time was used up before
    // the search.
    parameters.time_limit = o.mip_maxtime_real - realSeconds(ctx);
    // This is the number of worker numbers in the schedule; the threads that really run are the
    // team passed to run below.
    parameters.threads = width;
    parameters.trace_prefix = o.mip_debug == 1 ? "tdbg_mip_gantt" : "";
    parameters.node_ms_threads = counts.node_ms;

    // Since at most one count exceeds 1, the larger is the one the options chose.
    const int64_t shown = std::max(counts.team, counts.node_ms);
    if (shown == 1)
        printMessage(ctx, "Tarvex using Branch and Bound method with 1 thread.\n");
    else
        printMessage(ctx, "Tarvex using Branch and Bound method with %i threads.\n", static_cast<int>(shown));

    // Built outside the try block below: an unreadable reference solution throws here, before
    // there is any run outcome to keep, and ends in nlpbbSolve's handler.
    auto machine = std::make_unique<MachineGlobalData>(ctx, parameters);
    // Set before the run, because the root's generator helpers depend on it and a team of one gets
    // none.
    machine->team = team;
    machine->add_task(nullptr, std::make_unique<InitialTask>(machine.get()));
    // Cleared before the run, so that a flag left by an earlier solve is not taken below for an
    // incumbent of this one.
    ctx->mipHasIncumbent = 0;
    int32_t result = 0;
    try {
        result = machine->run(team);
    } catch (const std::runtime_error& e) {
        // Only the trace files fail after the run: its outcome stands.
        printMessage(ctx, "ERROR: %s\n", e.what());
        // The assignment from run did not happen when it threw, so the outcome is fetched from the
        // machine, which keeps it. Exceptions other than runtime_error leave this function.
        result = machine->run_result();
    }
    // A run that ended before the restart root ran (a node limit, a first
    // feasible point, a stop) may leave that root's first solve running, and
    // it reads the host's context, which is written below.
    if (machine->nodes.size() > 1)
        if (const std::shared_ptr<NodeNLPBB>& next = machine->nodes[1]; next && next->first_solve)
            next->first_solve->stop();
    // All three conditions are needed: memory running out after a first stamp exists falls
    // through, and the usual report is made from that stamp's data.
    if (result == 1 && machine->ran_out_of_memory() &&
        machine->get_current_time_stamp() < 0) {
        // The run ran out of memory before its first stamp: there are no
        // results to report.
        printMessage(ctx, "\n");
        printExitLine(ctx, TX_RC_NO_MEMORY, 0);
        return TX_RC_NO_MEMORY;
    }
    // A reference into the machine's data, so the machine must stay alive until the last report is
    // printed. The static cast relies on create_time_stamp_data making this type.
    const auto& r = static_cast<const MachineGlobalData::TimeStampData&>(machine->get_time_stamp_data());

    const bool has = ctx->mipHasIncumbent != 0;
    // A mip_maxnodes of 0 or less sets no node limit.
    const bool nodeLimit = o.mip_maxnodes > 0 && r.processed_nodes >= o.mip_maxnodes;
    // Either clock is enough. The limits are measured again here instead of being asked from the
    // machine.
    const bool timeLimit = cpuSeconds(ctx) >= o.mip_maxtime_cpu || realSeconds(ctx) >= o.mip_maxtime_real;
    int code = 0;
    // The order of the tests is the precedence of the codes. Failures and stops come before any
    // claim about the solution, and the first-feasible code before the limits: with an incumbent
    // and both limits reached the answer is TX_RC_NODELIMIT_FEAS. The last two outcomes, 0 and
    // TX_RC_LOCALLY_INFEASIBLE, stand for a tree explored to its end and are checked again below.
    if (result == 1)
        code = machine->ran_out_of_memory() ? TX_RC_NO_MEMORY : TX_RC_INTERNAL_ERROR;
    else if (machine->is_interrupted() || machine->saved_return_code == TX_RC_USER_STOP)
        code = TX_RC_USER_STOP;
    else if (r.out_of_memory)
        code = TX_RC_NO_MEMORY;
    else if (r.method_unavailable)
        code = TX_RC_CALL_NOT_ALLOWED;
    else if (has && o.mip_terminate == 1)
        code = TX_RC_MIP_FIRST_FEAS;
    else if (has && nodeLimit)
        code = TX_RC_NODELIMIT_FEAS;
    else if (has && timeLimit)
        code = TX_RC_TIMELIMIT_FEAS;
    else if (has)
        code = 0;
    else if (nodeLimit)
        code = TX_RC_NODELIMIT_INFEAS;
    else if (timeLimit)
        code = TX_RC_TIMELIMIT_INFEAS;
    else
        code = TX_RC_LOCALLY_INFEASIBLE;
    // A tree explored to its end proves an optimum only when the bound met
    // the incumbent, and infeasibility only when every node was closed by a
    // proof: nodes closed without one (their relaxations proved nothing)
    // leave the honest codes of an explored tree.
    const bool gapClosed = o.mip_opt_gap_rel >= ctx->mipRelGap || o.mip_opt_gap_abs >= ctx->mipAbsGap;
    // restart_count starts at -1, which must not index the two-entry array; the clamp maps it to
    // phase 0.
    const int64_t phase = std::clamp<int64_t>(r.restart_count, 0, 1);
    // Only a claimed optimum is weakened; limit and stop codes already claim none. Meeting one of
    // the two gap tolerances is enough to keep it.
    if (code == 0 && !gapClosed) code = TX_RC_MIP_EXPLORED_FEAS;
    // Looks only at the phase the search ended in, so unproven nodes from before a restart do not
    // weaken the answer of the tree built after it.
    if (code == TX_RC_LOCALLY_INFEASIBLE && r.unproven_nodes[static_cast<size_t>(phase)] > 0)
        code = TX_RC_MIP_EXPLORED_INFEAS;

    // The cast gives null for an empty pool entry or another solution type, and an infeasible best
    // is not copied. This has to come before printFinalStatistics, which prints the objective and
    // the vectors from the context.
    if (const auto best = std::dynamic_pointer_cast<Solution>(r.solution_pool->get_best()); best && best->feasible())
        best->copy_to_context(ctx, true);
    // A count still at its initial -1 is reported as 0, as is any count while the restart option
    // is off.
    const int64_t restarts = o.mip_restart == 1 ? std::max<int64_t>(r.restart_count, 0) : 0;
    fillJson(ctx, r, code, restarts);
    printMessage(ctx, "\n");
    printExitLine(ctx, code, r.convexity_status);
    if (o.out_hints == 1) printHints(ctx);
    printFinalStatistics(ctx, r, restarts);
    return code;
}

}  // namespace tarvex

// The boundary where exceptions become return codes, so that failures derived from std::exception
// do not reach the caller. The machine is owned inside run_branch_and_bound and is destroyed
// before a handler here runs.
int nlpbbSolve(TX_context* ctx) {
    try {
        // The bad_alloc handler must stand first, because that type derives from std::exception
        // and would otherwise be reported as an internal error. It returns without printing.
        return tarvex::run_branch_and_bound(ctx);
    } catch (const std::bad_alloc&) {
        return TX_RC_NO_MEMORY;
    } catch (const std::exception& e) {
        printMessage(ctx, "ERROR: %s\n", e.what());
        printMessage(ctx, "EXIT: Internal Error.  Please notify %s.\n", supportContact());
        return TX_RC_INTERNAL_ERROR;
    }
}
