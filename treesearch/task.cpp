/*
 * Supplies the default behaviour of tasks and search-tree nodes, and the order in which tasks are
 * served. The three overloads of less all end in one comparison, which looks at the priorities
 * first and at the tasks' places in the tree only when these are equal. A tie therefore
 * dereferences both tasks' nodes, so they must be set before tasks are compared.
 */
#include "treesearch/task.h"

#include <algorithm>
#include <cstddef>

namespace treesearch {

TaskDynamicData::~TaskDynamicData() = default;

AbstractTask::AbstractTaskInfo::~AbstractTaskInfo() = default;

// Recurses up to the root, so the cost grows with depth: under root 7, child 2 of child 0 is named
// 7_0_2.
std::string AbstractTask::TaskNode::get_name() const {
    if (!parent) return std::to_string(id);
    return parent->get_name() + "_" + std::to_string(index);
}

std::shared_ptr<AbstractTask::TaskNode> AbstractTask::make_task_node() {
    return std::allocate_shared<TaskNode>(RecordAllocator<TaskNode>(current_record_pool()));
}

AbstractTask::AbstractTask(AbstractMachineGlobalData* machine) : machine_(machine) {}

AbstractTask::~AbstractTask() = default;

std::unique_ptr<TaskDynamicData> AbstractTask::create_dynamic_data() { return std::make_unique<TaskDynamicData>(); }

std::unique_ptr<AbstractTask::AbstractTaskInfo> AbstractTask::create_task_info() {
    return std::make_unique<AbstractTaskInfo>();
}

std::vector<double> AbstractTask::get_priority() const { return {}; }

double AbstractTask::get_task_value() const { return -1.0; }

std::string AbstractTask::get_name() const { return node_ ? node_->get_name() : std::string(); }

std::string AbstractTask::get_restart_record(const TaskDynamicData&) const { return std::string(); }

void AbstractTask::add_predecessor(AbstractTask& other) {
    // The count and the successor entry go in pairs, so adding the same predecessor twice stays
    // balanced.
    ++pending_predecessors_;
    other.successors_.push_back(this);
}

namespace {

bool samePriority(const double* pa, size_t na, const double* pb, size_t nb) {
    if (na != nb) return false;
    for (size_t i = 0; i < na; ++i)
        if (!(pa[i] == pb[i])) return false;
    return true;
}

// Served after by tree position; the two nodes are distinct.
bool servedAfterByPosition(const AbstractTask::TaskNode& na, const AbstractTask::TaskNode& nb) {
    // The climb below moves both chains one step at a time, so it relies on equal depths to avoid
    // passing a root.
    if (na.depth != nb.depth) return na.depth < nb.depth;
    const AbstractTask::TaskNode* a = &na;
    const AbstractTask::TaskNode* b = &nb;
    // Equal depths: both chains reach their roots together.
    while (a->parent != b->parent) {
        a = a->parent.get();
        b = b->parent.get();
    }
    // For 0_1_5 and 0_2_0 the climb stops at 0_1 and 0_2, and index 1 is served before 2. Without
    // a common ancestor, the smaller root id goes first.
    if (a->parent) return b->index < a->index;
    return b->id < a->id;
}

bool servedAfter(const double* pa, size_t na, const AbstractTask& a, const double* pb, size_t nb,
                 const AbstractTask& b) {
    if (samePriority(pa, na, pb, nb)) return servedAfterByPosition(*a.get_node(), *b.get_node());
    const size_t common = na < nb ? na : nb;
    for (size_t i = 0; i < common; ++i) {
        if (pb[i] < pa[i]) return true;
        if (pb[i] > pa[i]) return false;
        // A NaN decides nothing.
    }
    // No shared position decided, so the longer list is served after: {1, 2} goes before {1, 2,
    // 5}.
    return nb < na;
}

}  // namespace

PriorityKey::PriorityKey(const std::vector<double>& values) : size_(values.size()) {
    // This test must match the one in data(), which picks the array to read by size alone.
    if (size_ <= kInline)
        std::copy(values.begin(), values.end(), inline_);
    else
        spill_ = values;
}

bool less(const PriorityKey& pa, const AbstractTask& a, const PriorityKey& pb, const AbstractTask& b) {
    return servedAfter(pa.data(), pa.size(), a, pb.data(), pb.size(), b);
}

bool less(const double* pa, size_t na, const AbstractTask& a, const double* pb, size_t nb, const AbstractTask& b) {
    return servedAfter(pa, na, a, pb, nb, b);
}

bool less(const AbstractTask& a, const AbstractTask& b) {
    const std::vector<double> pa = a.get_priority();
    const std::vector<double> pb = b.get_priority();
    return servedAfter(pa.data(), pa.size(), a, pb.data(), pb.size(), b);
}

AbstractNode::~AbstractNode() = default;

double AbstractNode::get_value() const { return 0.0; }

std::string AbstractNode::get_name() const {
    if (!parent) return "0";
    return parent->get_name() + "," + std::to_string(index);
}

}  // namespace treesearch
