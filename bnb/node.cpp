/*
 * Allocates search nodes from the current thread's record pool and builds their names by recursing
 * up the parent chain.
 */
#include "bnb/node.h"

namespace tarvex {

NodeNLPBB::~NodeNLPBB() = default;

std::shared_ptr<NodeNLPBB> NodeNLPBB::make() {
    return std::allocate_shared<NodeNLPBB>(treesearch::RecordAllocator<NodeNLPBB>(treesearch::current_record_pool()));
}

std::string NodeNLPBB::get_name() const {
    if (!parent) return "root";
    const std::string own = decision ? decision->to_string() : std::string();
    const NodeNLPBB* up = parent_node();
    // A parent of another kind makes `up` null, so the name starts here just as it does below a
    // root.
    if (!up || !up->parent) return own;
    return up->get_name() + "_" + own;
}

}  // namespace tarvex
