// A task machine for tests: tasks whose work is a function, a machine that
// records its passes instead of printing them, and readers of its trace.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "treesearch/task.h"
#include "treesearch/task_manager.h"

namespace fixture {

using treesearch::AbstractMachineGlobalData;
using treesearch::AbstractTask;
using treesearch::MachineParameters;

class TestMachine;

// A task whose work, offset, priority and restart record are given.
class FnTask : public AbstractTask {
public:
    using Body = std::function<void(FnTask&)>;
    FnTask(AbstractMachineGlobalData* machine, int64_t offset, Body body, std::vector<double> priority = {},
           std::string record = "")
        : AbstractTask(machine),
          offset_(offset),
          body_(std::move(body)),
          priority_(std::move(priority)),
          record_(std::move(record)) {}

    int64_t get_targeted_time_stamp_offset() const override { return offset_; }
    std::vector<double> get_priority() const override { return priority_; }
    std::string get_restart_record(const treesearch::TaskDynamicData&) const override { return record_; }
    void process() override {
        if (body_) body_(*this);
    }
    // Adds a child task with this task as father.
    FnTask* add_child(int64_t offset, Body body, std::vector<double> priority = {}, std::string record = "") {
        auto child = std::make_unique<FnTask>(machine_, offset, std::move(body), std::move(priority), std::move(record));
        FnTask* raw = child.get();
        machine_->add_task(this, std::move(child));
        return raw;
    }
    // For order tests: a tree position made by hand.
    void set_node(std::shared_ptr<TaskNode> node) { node_ = std::move(node); }

private:
    int64_t offset_;
    Body body_;
    std::vector<double> priority_;
    std::string record_;
};

// A solution ranked by objective, then key; equal in both is the same solution.
struct KeyedSolution : treesearch::AbstractSolution {
    double objective;
    int64_t key;
    KeyedSolution(double o, int64_t k) : objective(o), key(k) {}
    bool is_better_than(const AbstractSolution& other) const override {
        const auto& o = static_cast<const KeyedSolution&>(other);
        return objective < o.objective || (objective == o.objective && key < o.key);
    }
};

// Records every pass (the new current stamp) instead of printing.
class TestMachine : public AbstractMachineGlobalData {
public:
    explicit TestMachine(const MachineParameters& parameters) : AbstractMachineGlobalData(parameters) {}

    FnTask* add_root(int64_t offset, FnTask::Body body, std::vector<double> priority = {}, std::string record = "") {
        auto task = std::make_unique<FnTask>(this, offset, std::move(body), std::move(priority), std::move(record));
        FnTask* raw = task.get();
        add_task(nullptr, std::move(task));
        return raw;
    }
    void print_progress() override { passes.push_back(current_time_stamp_); }

    // After run, or from a task under `locked`.
    const std::vector<treesearch::TaskTraceEntry>& trace() const { return task_trace_; }
    const std::vector<treesearch::TimeStampChange>& changes() const { return time_stamp_changes_; }
    treesearch::WaitingTaskData& waiting(const AbstractTask& task) { return get_waiting_task_data(task); }
    size_t waiting_count() const { return not_yet_available_tasks_.size(); }
    // Runs `f` under the machine's mutex, as the machine's own operations do.
    template <class F>
    auto locked(F&& f) {
        std::lock_guard<std::mutex> held(mutex_);
        return f();
    }

    std::vector<int64_t> passes;
};

// A temporary directory, removed with its content.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() / ("tx_treesearch_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string prefix(const std::string& name) const { return (path / name).string(); }
};

inline std::string read_file(const std::string& name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::vector<std::string>> read_rows(const std::string& name) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream text(read_file(name));
    std::string line;
    while (std::getline(text, line)) {
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream fields(line);
        while (std::getline(fields, cell, ';')) cells.push_back(cell);
        if (!line.empty() && line.back() == ';') cells.emplace_back();
        rows.push_back(cells);
    }
    return rows;
}

}  // namespace fixture
