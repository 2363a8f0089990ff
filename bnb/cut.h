// The linear inequalities the parallel branch-and-bound adds to node
// sub-problems (cutting planes of every generator, the host's lazy
// constraints and user cuts), and the pool of one cutting-plane round.
//
// A cut is immutable once made and shared by pointer between nodes, cut sets
// and stamp data; failures to make or apply one are exceptions.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/context.h"

class OsiRowCut;

namespace tarvex {

// The family of a cut, and the index of its statistics counters.
enum CutType : int32_t {
    kCutKnapsack = 0,
    kCutClique = 1,
    kCutMixedIntegerRounding = 2,
    kCutZeroHalf = 3,
    kCutGomory = 4,
    kCutLiftAndProject = 5,
    kCutFlowCover = 6,
    kCutProbing = 7,
    kCutLazyConstraint = 8,
    kCutUser = 9,
};
constexpr int32_t kCutTypeCount = 10;
// The printed name of a family; the empty text for any other value.
const char* cut_type_name(int32_t type);

// Index of a constraint of a context.
using ConstraintId = int64_t;

// lower <= sum values[k] x[variable_indices[k]] <= upper over the variables of
// the host's problem; an absent bound is -/+ the largest finite double.
class Cut {
public:
    // std::invalid_argument for index and value lists of different sizes,
    // and for a cut without any index.
    Cut(CutType type, double lower, double upper, std::vector<int> variable_indices, std::vector<double> values);
    // Constraint `id` of the context with its bounds and linear coefficients
    // as its last assembly holds them; std::invalid_argument for an index
    // outside the constraints, std::runtime_error naming a getter that failed.
    Cut(TX_context* ctx, ConstraintId id, CutType type);
    // A cut of the cut generators, whose columns are the variables presolve
    // kept, in order; std::runtime_error for a sense other than E, L, G and R,
    // for a lower bound above the upper one and for a column beyond the kept
    // variables.
    Cut(TX_context* ctx, const OsiRowCut& cut, CutType type);
    // The same for a model whose column k is variable columns[k].
    Cut(const std::vector<int>& columns, const OsiRowCut& cut, CutType type);

    // The row's value at x (all variables of the problem).
    double activity(const double* x) const;
    // How far the row misses its bounds at x.
    double violation(const double* x) const;
    // The violation over the norm of the coefficients; for a row without
    // coefficients, +infinity when violated and 0 otherwise.
    double efficacy(const double* x) const;
    // The cosine of the angle between the two rows; 0 when either has no
    // coefficients.
    double parallelism(const Cut& other) const;
    // Adds the cut to the context as a new linear constraint (only its finite
    // bounds are set); std::runtime_error naming the call that failed.
    void apply(TX_context* ctx) const;

    CutType type() const { return type_; }
    double lower() const { return lower_; }
    double upper() const { return upper_; }
    const std::vector<int>& variable_indices() const { return variable_indices_; }
    const std::vector<double>& values() const { return values_; }

private:
    // How far an activity of the row misses its bounds.
    double violation_at(double activity) const;
    double norm() const { return norm_; }
    // What the measures read on every call, made once with the row: the
    // norm, and the places of the entries by ascending index when the row
    // does not list them so (select_cuts compares every candidate with every
    // kept cut, and sorting both rows at each comparison took a third of a
    // root round).
    void measure();

    friend class CutPool;

    CutType type_;
    double lower_;
    double upper_;
    std::vector<int> variable_indices_;
    std::vector<double> values_;
    double norm_ = 0.0;
    std::vector<uint32_t> ascending_;  // empty when the indices ascend
    // The smallest and largest variable index of the row.
    int lowest_ = 0;
    int highest_ = -1;
};

// Four lines: the family, the bounds, the indices and the coefficients.
std::ostream& operator<<(std::ostream& out, const Cut& cut);

using CutPtr = std::shared_ptr<const Cut>;

// Adds the cuts to the context as new linear constraints, in order, as
// Cut::apply one after another would, but growing the context's constraint
// and term arrays once for all of them.
void apply_cuts(TX_context* ctx, std::span<const CutPtr> cuts);

// The order of the cut sets that stamps share: more non-zeros first, then the
// smaller lower bound, the smaller upper bound, and position by position the
// smaller variable index and the smaller coefficient. Cuts equal in all of
// these are one cut to a set, whatever their family. A NaN decides nothing and
// ends the comparison there (neither cut comes first).
struct CutLess {
    bool operator()(const CutPtr& a, const CutPtr& b) const;
};
using CutSet = std::set<CutPtr, CutLess>;

// The cuts of one cutting-plane round that are violated at the node's solved
// point, grouped by support (the exact list of variable indices).
class CutPool {
public:
    explicit CutPool(TX_context* ctx);
    virtual ~CutPool();
    CutPool(const CutPool&) = delete;
    CutPool& operator=(const CutPool&) = delete;

    // 0 when the cut is stored; -1 when its violation at the context's primal
    // values is not above the feasibility tolerance (nothing is stored).
    // Cuts are not merged: one support may hold several, equal ones too.
    int add(const std::shared_ptr<const Cut>& cut);
    // add for each cut in turn, with the same outcome; the activities of
    // neighbouring cuts are summed side by side (each in its own order), as
    // a round offers thousands of long shared cuts and one sum at a time
    // waits on every addition.
    template <class Range>
    void add_all(const Range& cuts) {
        const std::shared_ptr<const Cut>* batch[kBatch];
        size_t count = 0;
        for (const std::shared_ptr<const Cut>& cut : cuts) {
            batch[count++] = &cut;
            if (count == kBatch) {
                add_batch(batch, count);
                count = 0;
            }
        }
        if (count > 0) add_batch(batch, count);
    }
    // Every stored cut: supports in the order they first arrived, cuts of one
    // support in the order they were added.
    std::vector<std::shared_ptr<const Cut>> cuts() const;
    // What cuts() of one pool would give had this pool's cuts been offered to
    // it after `earlier`'s (a pool of the same point and tolerance): a round's
    // shared cuts are measured in their own pool, beside the generators.
    std::vector<std::shared_ptr<const Cut>> cuts_after(const CutPool& earlier) const;
    // Whether add_all(cuts) reads every value of the point in place. The
    // context is asked once first, as the first add would ask it; after a
    // true answer those offers ask the context nothing, so they may run on
    // another thread while nothing changes the point.
    template <class Range>
    bool reads_all_in_place(const Range& cuts) {
        if (!check_context()) return false;
        for (const std::shared_ptr<const Cut>& cut : cuts)
            if (!reads_in_place(*cut)) return false;
        return true;
    }

private:
    static constexpr size_t kBatch = 4;
    // add of each, in order.
    void add_batch(const std::shared_ptr<const Cut>* const* batch, size_t count);
    // Stores the cut when `activity` violates it; add's tail.
    int keep_if_violated(const std::shared_ptr<const Cut>& cut, double activity);
    // Whether the cut's activity may be read from the point in place.
    bool reads_in_place(const Cut& cut) const;
    // The getter's check of the context, once: false without a point to read.
    bool check_context();
    // The entry of a support with the given hash; -1 when none has it.
    int64_t find(const std::vector<int>& support, uint32_t hash) const;
    // The slot holding the entry of a support with the given hash, or the
    // free slot it would take; the table must not be empty.
    size_t slot_of(const std::vector<int>& support, uint32_t hash) const;
    // The entry of `support`, made when it is new.
    uint32_t entry_of(const std::vector<int>& support);

    TX_context* context_;  // the node's solved child context; not owned
    bool checked_ = false;  // the getter accepted the context once
    // A round offers hundreds of cuts: the lists below only grow, so that
    // storing one costs no allocation of its own.
    std::vector<double> support_values_;  // the primal values of the cut being added
    // Open-addressed table of entries (entry + 1; 0 is free), a power of two
    // long and at most half full.
    std::vector<uint32_t> slots_;
    // Per entry, in the order the supports first came: the support of its
    // first cut (which the pool keeps) and its hash.
    std::vector<const std::vector<int>*> supports_;
    std::vector<uint32_t> hashes_;
    // Every stored cut with its entry, in the order added.
    std::vector<std::pair<uint32_t, std::shared_ptr<const Cut>>> stored_;
};

}  // namespace tarvex
