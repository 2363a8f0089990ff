// The branch-and-bound's machine for tests: tasks whose work is a function,
// a machine that exposes its stamps and running tasks, and a mixed-integer
// context in the state the driver hands to the search.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bnb/global_data.h"
#include "bnb/node.h"
#include "bnb/tarvex_task.h"
#include "mip/mip_models.h"
#include "treesearch/subsolve.h"

namespace bnbfixture {

using tarvex::MachineGlobalData;
using tarvex::TarvexTask;
using TimeStampData = tarvex::MachineGlobalData::TimeStampData;

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

// The parameters of a machine of width `threads`, at most 8 tasks a stamp.
inline tarvex::MachineParameters parameters(int64_t threads, int64_t tasks_per_stamp = 8) {
    tarvex::MachineParameters p;
    p.tasks_per_time_stamp = tasks_per_stamp;
    p.time_limit = kNoLimit;
    p.threads = threads;
    return p;
}

// A task whose work, offset and priority are given; its node and round are
// those of a branch-and-bound task.
class FnTask : public TarvexTask {
public:
    using Body = std::function<void(FnTask&, DynamicData&)>;
    FnTask(MachineGlobalData* machine, Body body, std::shared_ptr<tarvex::NodeNLPBB> node = nullptr,
           int64_t round = -1, int64_t offset = 1, std::vector<double> priority = {},
           const TarvexTask* father = nullptr)
        : AbstractTask(machine),
          TarvexTask(machine, std::move(node), round, father),
          body_(std::move(body)),
          offset_(offset),
          priority_(std::move(priority)) {}

    int64_t get_targeted_time_stamp_offset() const override { return offset_; }
    std::vector<double> get_priority() const override { return priority_; }
    void process_task() override {
        if (!body_) return;
        // The machine made this task's dynamic data before starting it.
        body_(*this, static_cast<DynamicData&>(machine().get_task_dynamic_data(*this)));
    }
    FnTask* add_child(Body body, std::shared_ptr<tarvex::NodeNLPBB> child_node = nullptr, int64_t round = -1,
                      int64_t offset = 1) {
        auto child = std::make_unique<FnTask>(&machine(), std::move(body), std::move(child_node), round, offset,
                                              std::vector<double>{}, this);
        FnTask* raw = child.get();
        machine().add_task(this, std::move(child));
        return raw;
    }
    // For tests of the manager: a tree position made by hand.
    void set_tree_node(int64_t id) {
        node_ = std::make_shared<TaskNode>();
        node_->id = id;
    }

private:
    Body body_;
    int64_t offset_;
    std::vector<double> priority_;
};

class TestMachine : public MachineGlobalData {
public:
    TestMachine(TX_context* ctx, const tarvex::MachineParameters& p) : MachineGlobalData(ctx, p) {}

    FnTask* add_root(FnTask::Body body, std::shared_ptr<tarvex::NodeNLPBB> node = nullptr, int64_t round = -1,
                     int64_t offset = 1, std::vector<double> priority = {}) {
        auto task = std::make_unique<FnTask>(this, std::move(body), std::move(node), round, offset,
                                             std::move(priority));
        FnTask* raw = task.get();
        add_task(nullptr, std::move(task));
        return raw;
    }
    // The data of stamp t, made when missing (outside a run).
    TimeStampData& stamp(int64_t t) {
        auto& slot = time_stamp_datas_[t];
        if (!slot) slot = create_time_stamp_data();
        return static_cast<TimeStampData&>(*slot);
    }
    // Sets the current stamp outside a run, as a pass would.
    void set_current(int64_t t) { current_time_stamp_ = t; }
    // The stamp a running task targets now.
    int64_t target_of(const treesearch::AbstractTask& task) {
        std::lock_guard<std::mutex> held(mutex_);
        return get_running_task_data(task).targeted_time_stamp;
    }
    TimeStampData& last() { return static_cast<TimeStampData&>(get_time_stamp_data()); }
};

// Runs the scope in a new temporary folder, removed afterwards: the debug
// files of a run go to the working folder.
struct InTempDir {
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::path path;
    InTempDir() {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() / ("tx_bnb_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path);
        std::filesystem::current_path(path);
    }
    ~InTempDir() {
        std::error_code ignored;
        std::filesystem::current_path(previous, ignored);
        std::filesystem::remove_all(path, ignored);
    }
};

// The model `name` of the mixed-integer fixture taken through the
// mixed-integer entry, presolve and the automatic options with mip_method 1,
// as the driver hands it to the search. Node sub-problems run the interior
// point (the active-set method is not part of this build).
inline tarvex::ContextPtr mipContext(const std::string& name) {
    tarvex::ContextPtr ctx(mipmodels::newContext(name));
    EXPECT_NE(ctx, nullptr) << name;
    if (!ctx) return ctx;
    TX_context* c = ctx.get();
    EXPECT_EQ(TX_set_int_param(c, TX_PARAM_OUTLEV, 0), 0);
    EXPECT_EQ(TX_set_int_param(c, TX_PARAM_MIP_METHOD, 1), 0);
    EXPECT_EQ(TX_set_int_param(c, TX_PARAM_MIP_LPALG, 1), 0);
    EXPECT_EQ(TX_set_int_param(c, TX_PARAM_MIP_NODEALG, 1), 0);
    EXPECT_EQ(TX_set_int_param(c, TX_PARAM_MIP_ROOTALG, 1), 0);
    TX_solve(c);
    EXPECT_EQ(c->feasScaleSet, 1) << name;
    return ctx;
}

struct SolveResult {
    int code = 1;
    double objective = 0.0;
    std::vector<double> x;
};

// Solves a child as a node task does: integrality relaxed for the solve.
// Without crossover: it runs the active-set method, which this build lacks
// (its solves end with -515).
inline SolveResult solveRelaxation(TX_context* child) {
    EXPECT_EQ(TX_set_int_param(child, TX_PARAM_BAR_MAXCROSSIT, 0), 0);
    tarvex::relax_integrality(child);
    SolveResult r;
    r.code = TX_solve(child);
    tarvex::restore_variable_types(child);
    r.x.resize(static_cast<size_t>(child->app_n));
    TX_get_obj_value(child, &r.objective);
    TX_get_var_primal_values_all(child, r.x.data());
    return r;
}

}  // namespace bnbfixture
