/*
 * Represents a cutting plane as a sparse row with a lower and an upper bound, measures it against
 * a point or another row, and adds it to a context. Each constructor ends in measure, which caches
 * the norm, the index range and the ascending order that later calls depend on. CutPool keeps the
 * cuts that its context's current point violates and numbers their distinct supports through a
 * hash table with linear probing. cuts_after then merges two pools into one list grouped by
 * support, as if a single pool had received both. Cuts are shared as pointers to const, so the
 * pool can refer to their index vectors without copying them.
 */
#include "bnb/cut.h"

#include <OsiRowCut.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <limits>
#include <new>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "bnb/kept_columns.h"
#include "bnb/number_text.h"
#include "core/error_measures.h"

namespace tarvex {

namespace {

// A name's position is the numeric value of its cut type, so the order here must follow the
// enumeration.
constexpr const char* kCutTypeNames[] = {
    "Knapsack", "Clique", "Mixed-integer rounding", "Zero-half", "Gomory", "Lift-and-project",
    "Flow-cover", "Probing", "Lazy constraint", "User",
};

constexpr const char* kFromConstraint = "Failed in 'Cut::Cut(TX_context*, ConstraintId, CutType)'";
constexpr const char* kFromPool = "Failed in 'CutPool::add'";

// A failed getter while a cut reads a context: out of memory stays
// bad_alloc, anything else names where it failed and the getter.
void checkGetter(int code, const char* where, const char* getter) {
    if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
    if (code != 0)
        throw std::runtime_error(std::string(where) + " (" + getter + "); tarvex_return_code: '" +
                                 std::to_string(code) + "'.'");
}


// The common hash-combine with the 32-bit golden-ratio constant, in 32-bit
// signed arithmetic with arithmetic right shifts (wrapping, as the unsigned
// sums do).
int32_t supportHash(const std::vector<int>& support) {
    // The hash depends on the order of the indices as well as on their values. For the support {0}
    // the seed starts at 1, the term is 0x9e3779b9 + 64 + 0 = 0x9e3779f9, and the result is
    // 0x9e3779f8.
    int32_t seed = static_cast<int32_t>(support.size());
    for (int v : support) {
        const uint32_t term = static_cast<uint32_t>(v) + 0x9e3779b9u + (static_cast<uint32_t>(seed) << 6) +
                              static_cast<uint32_t>(seed >> 2);
        seed = static_cast<int32_t>(static_cast<uint32_t>(seed) ^ term);
    }
    return seed;
}

}  // namespace

// An unknown type gives an empty string rather than null, so the result can be streamed or
// appended directly.
const char* cut_type_name(int32_t type) {
    const int32_t count = static_cast<int32_t>(std::size(kCutTypeNames));
    return type >= 0 && type < count ? kCutTypeNames[type] : "";
}

// ---- construction ----

Cut::Cut(CutType type, double lower, double upper, std::vector<int> variable_indices, std::vector<double> values)
    : type_(type),
      lower_(lower),
      upper_(upper),
      variable_indices_(std::move(variable_indices)),
      values_(std::move(values)) {
    // The checks read the members because the parameters have already been moved from. An empty
    // row is refused here, while the other constructors accept one.
    if (variable_indices_.size() != values_.size())
        throw std::invalid_argument("In Cut constructor, vector 'variable_indices' is of size " +
                                    std::to_string(variable_indices_.size()) + " and vector 'values' is of size " +
                                    std::to_string(values_.size()) + " while they should be of the same size.");
    if (variable_indices_.empty()) throw std::invalid_argument("Try to construct an empty cut.");
    measure();
}

// The bounds and the row are copied out of the context, so the cut does not depend on that
// constraint afterwards. The range check precedes the narrowing to int, so a large id cannot wrap
// into a valid one.
Cut::Cut(TX_context* ctx, ConstraintId id, CutType type) : type_(type), lower_(0.0), upper_(0.0) {
    if (id < 0 || id >= ctx->app_m)
        throw std::invalid_argument(std::string(kFromConstraint) + "; constraint_id: " + std::to_string(id) +
                                    "; number_of_constraints(kc): " + std::to_string(ctx->app_m) + ".");
    const int con = static_cast<int>(id);
    checkGetter(TX_get_con_lobnd(ctx, con, &lower_), kFromConstraint, "TX_get_con_lobnd");
    checkGetter(TX_get_con_upbnd(ctx, con, &upper_), kFromConstraint, "TX_get_con_upbnd");
    int nnz = 0;
    checkGetter(TX_get_jacobian_nnz_one(ctx, con, &nnz), kFromConstraint, "TX_get_jacobian_nnz_one");
    // Both arrays get their full length before the getter fills them; a negative count is treated
    // as an empty row.
    variable_indices_.assign(static_cast<size_t>(std::max(nnz, 0)), -1);
    values_.assign(variable_indices_.size(), 0.0);
    checkGetter(TX_get_jacobian_values_one(ctx, con, variable_indices_.data(), values_.data()),
                kFromConstraint, "TX_get_jacobian_values_one");
    measure();
}

// kept_variables is called anew for each cut built this way. With many cuts from one context, the
// overload that takes the columns lets the caller reuse one list.
Cut::Cut(TX_context* ctx, const OsiRowCut& cut, CutType type) : Cut(kept_variables(ctx), cut, type) {}

// A missing side is stored as plus or minus DBL_MAX, the values that apply and apply_cuts later
// recognize and skip.
Cut::Cut(const std::vector<int>& columns, const OsiRowCut& cut, CutType type) : type_(type) {
    const char sense = cut.sense();
    const double rhs = cut.rhs();
    switch (sense) {
        case 'E':
            lower_ = upper_ = rhs;
            break;
        case 'L':
            lower_ = -DBL_MAX;
            upper_ = rhs;
            break;
        case 'G':
            lower_ = rhs;
            upper_ = DBL_MAX;
            break;
        case 'R':
            // A range row reaches down from its right-hand side: rhs 10 with range 4 gives [6,
            // 10].
            lower_ = rhs - cut.range();
            upper_ = rhs;
            break;
        default:
            throw std::runtime_error(std::string("Unknown OSI cut sense: ") + sense + ".");
    }
    // A negative range ends up here: rhs 10 with range -1 would give the bounds 11 and 10.
    if (lower_ > upper_)
        throw std::runtime_error("lower_bound " + fixed_text(lower_) + " > upper_bound " + fixed_text(upper_) +
                                 "; osi_cut.sense(): " + sense + "; cut_type: " + cut_type_name(type) + ".");
    const CoinPackedVector& row = cut.row();
    const int count = row.getNumElements();
    variable_indices_.reserve(static_cast<size_t>(std::max(count, 0)));
    values_.reserve(variable_indices_.capacity());
    for (int k = 0; k < count; ++k) {
        // The generator numbers its own columns, so each index is translated to the context's
        // variable before it is stored.
        variable_indices_.push_back(kept_variable(columns, row.getIndices()[k]));
        values_.push_back(row.getElements()[k]);
    }
    measure();
}

// Must run after the indices and values are final, because nothing refreshes the cached figures
// later.
void Cut::measure() {
    double squares = 0.0;
    for (double v : values_) squares += v * v;
    norm_ = std::sqrt(squares);
    // The smallest and largest index let reads_in_place check a whole row with two comparisons.
    if (!variable_indices_.empty()) {
        const auto [low, high] = std::minmax_element(variable_indices_.begin(), variable_indices_.end());
        lowest_ = *low;
        highest_ = *high;
    }
    // An empty order means that the row is already ascending, which saves the memory in that case.
    // The indices {7, 2, 5} give the order {1, 2, 0}: positions into the row, not variable
    // indices.
    ascending_.clear();
    if (std::is_sorted(variable_indices_.begin(), variable_indices_.end())) return;
    // Stable: entries of one index keep their order, as the products below
    // are summed in this order.
    ascending_.resize(variable_indices_.size());
    std::iota(ascending_.begin(), ascending_.end(), uint32_t{0});
    std::stable_sort(ascending_.begin(), ascending_.end(),
                     [&](uint32_t a, uint32_t b) { return variable_indices_[a] < variable_indices_[b]; });
}

// ---- measures ----

double Cut::violation_at(double activity) const {
    // For the bounds [2, 5] an activity of 6.5 gives 1.5 and one of 1 gives 1. A NaN activity
    // fails both comparisons and yields 0.
    if (activity > upper_) return activity - upper_;
    if (activity < lower_) return lower_ - activity;
    return 0.0;
}

// x is indexed by variable, not by position in the row, so it must reach at least to the row's
// largest index.
double Cut::activity(const double* x) const {
    double sum = 0.0;
    for (size_t k = 0; k < values_.size(); ++k) sum += values_[k] * x[variable_indices_[k]];
    return sum;
}

double Cut::violation(const double* x) const { return violation_at(activity(x)); }

// This is the distance from x to the violated side. For 3x + 4y <= 5 at the point (3, 4) the
// activity is 25, the violation 20 and the norm 5, so the result is 4.
double Cut::efficacy(const double* x) const {
    const double v = violation(x);
    const double length = norm();
    // A row without coefficients that is violated can never hold.
    if (length == 0.0) return v > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;
    return v / length;
}

// The result is the cosine of the angle between the two rows: 1 for the same direction, -1 for
// opposite ones, 0 without a common variable. The rows (1, 1) and (1, 0) give about 0.71. The
// bounds do not enter, and a row of zero norm gives 0 instead of a division by zero.
double Cut::parallelism(const Cut& other) const {
    const double lengths = norm() * other.norm();
    if (lengths == 0.0) return 0.0;
    // The rows are walked together by ascending index; rows made from a
    // generator's cut need not list them in that order.
    const size_t na = variable_indices_.size();
    const size_t nb = other.variable_indices_.size();
    // Translates a rank in ascending order into a position in the row, which is the rank itself
    // when no order was stored.
    const auto place = [](const std::vector<uint32_t>& order, size_t k) {
        return order.empty() ? k : static_cast<size_t>(order[k]);
    };
    double product = 0.0;
    size_t i = 0;
    size_t j = 0;
    while (i < na && j < nb) {
        const size_t p = place(ascending_, i);
        const size_t q = place(other.ascending_, j);
        const int u = variable_indices_[p];
        const int w = other.variable_indices_[q];
        // The side with the smaller index advances alone, because the other row has no entry for
        // that variable. This takes one pass over both rows.
        if (u < w) {
            ++i;
        } else if (w < u) {
            ++j;
        } else {
            product += values_[p] * other.values_[q];
            ++i;
            ++j;
        }
    }
    return product / lengths;
}

// ---- into a context ----

namespace {

// A failed call of the C API while cuts go into a context: out of memory
// stays bad_alloc, anything else names the call.
void checkApply(int code, const char* what, const char* call) {
    if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
    if (code != 0)
        throw std::runtime_error(std::string("Failed to apply ") + what + "; " + call + "; return code: " +
                                 std::to_string(code) + ".");
}

}  // namespace

// The row has to exist before its entries and bounds can be set, since TX_add_con supplies the
// index that the later calls use.
void Cut::apply(TX_context* ctx) const {
    const auto check = [](int code, const char* call) { checkApply(code, "cut", call); };
    int con = -1;
    check(TX_add_con(ctx, &con), "TX_add_con");
    check(TX_add_con_linear_struct_one(ctx, static_cast<int64_t>(variable_indices_.size()), con,
                                       variable_indices_.data(), values_.data()),
          "TX_add_con_linear_struct_one");
    // An absent side is not written, so it stays as TX_add_con left it.
    if (lower_ > -DBL_MAX) check(TX_set_con_lobnd(ctx, con, lower_), "TX_set_con_lobnd");
    if (upper_ < DBL_MAX) check(TX_set_con_upbnd(ctx, con, upper_), "TX_set_con_upbnd");
}

// Adds the rows with one call and their entries with another, instead of two calls per cut. Only
// the bounds are still set row by row.
void apply_cuts(TX_context* ctx, std::span<const CutPtr> cuts) {
    if (cuts.empty()) return;
    // A single cut gains nothing from the merged arrays and takes the direct way, where a failure
    // message says "cut" instead of "cuts".
    if (cuts.size() == 1) return cuts.front()->apply(ctx);
    const auto check = [](int code, const char* call) { checkApply(code, "cuts", call); };
    const int count = static_cast<int>(cuts.size());
    std::vector<int> cons(cuts.size());
    check(TX_add_cons(ctx, count, cons.data()), "TX_add_cons");
    size_t terms = 0;
    for (const CutPtr& cut : cuts) terms += cut->variable_indices().size();
    std::vector<int> rows, columns;
    std::vector<double> values;
    rows.reserve(terms);
    columns.reserve(terms);
    values.reserve(terms);
    for (size_t k = 0; k < cuts.size(); ++k) {
        const Cut& cut = *cuts[k];
        // The entries are passed as triplets, so a row's index is repeated once per entry. Two
        // cuts with two and three entries give the rows c0, c0, c1, c1, c1, where cons[k] belongs
        // to cuts[k].
        rows.insert(rows.end(), cut.variable_indices().size(), cons[k]);
        columns.insert(columns.end(), cut.variable_indices().begin(), cut.variable_indices().end());
        values.insert(values.end(), cut.values().begin(), cut.values().end());
    }
    check(TX_add_con_linear_struct(ctx, static_cast<int64_t>(terms), rows.data(), columns.data(), values.data()),
          "TX_add_con_linear_struct");
    for (size_t k = 0; k < cuts.size(); ++k) {
        const Cut& cut = *cuts[k];
        if (cut.lower() > -DBL_MAX) check(TX_set_con_lobnd(ctx, cons[k], cut.lower()), "TX_set_con_lobnd");
        if (cut.upper() < DBL_MAX) check(TX_set_con_upbnd(ctx, cons[k], cut.upper()), "TX_set_con_upbnd");
    }
}

std::ostream& operator<<(std::ostream& out, const Cut& cut) {
    out << "Type: " << cut_type_name(cut.type()) << "\n";
    out << "Lower bound " << cut.lower() << " Upper bound " << cut.upper() << "\n";
    out << "Indices:";
    for (int index : cut.variable_indices()) out << " " << index;
    out << "\n";
    out << "Values:";
    for (double value : cut.values()) out << " " << value;
    out << "\n";
    return out;
}

// ---- the order of cut sets ----

namespace {

// kUndecided stands for a comparison that involves NaN, where neither less, greater nor equal
// holds.
enum class Order { kBefore, kAfter, kTie, kUndecided };

Order compare(double x, double y) {
    if (x < y) return Order::kBefore;
    if (y < x) return Order::kAfter;
    return x == y ? Order::kTie : Order::kUndecided;
}

}  // namespace

// Longer rows come first, then the smaller lower bound, then the smaller upper bound, then the
// entries position by position. The type is not compared, so cuts that differ only in type count
// as equivalent, whereas the same row with its entries listed in another order does not.
bool CutLess::operator()(const CutPtr& a, const CutPtr& b) const {
    const std::vector<int>& ia = a->variable_indices();
    const std::vector<int>& ib = b->variable_indices();
    if (ia.size() != ib.size()) return ia.size() > ib.size();
    // An undecided pair ends the comparison with false, whichever cut comes first.
    for (Order o : {compare(a->lower(), b->lower()), compare(a->upper(), b->upper())})
        if (o != Order::kTie) return o == Order::kBefore;
    const std::vector<double>& va = a->values();
    const std::vector<double>& vb = b->values();
    for (size_t k = 0; k < ia.size(); ++k) {
        // The sizes were found equal above, so k is valid in both rows. The index at a position is
        // compared before its value.
        if (ia[k] != ib[k]) return ia[k] < ib[k];
        const Order o = compare(va[k], vb[k]);
        if (o != Order::kTie) return o == Order::kBefore;
    }
    return false;
}

// ---- the pool of a round ----

namespace {

// Room for one more element, growing geometrically: the push that follows
// cannot fail, so the pool's lists never disagree in length.
template <class T>
void reserveOneMore(std::vector<T>& list) {
    if (list.size() == list.capacity()) list.reserve(std::max<size_t>(16, 2 * list.capacity()));
}

}  // namespace

// The context is not owned and is read again by each add, so it must outlive the pool, and its
// point should stay the same while one round is collected.
CutPool::CutPool(TX_context* ctx) : context_(ctx) {}

CutPool::~CutPool() = default;

// Returns the number of a support and assigns the next one if it is new. Memory is obtained before
// anything is recorded, so a failed allocation leaves the entries as they were.
uint32_t CutPool::entry_of(const std::vector<int>& support) {
    const uint32_t hash = static_cast<uint32_t>(supportHash(support));
    reserveOneMore(supports_);
    reserveOneMore(hashes_);
    // The table stays at most half full, so a probe always meets a free slot. The first 64 slots
    // serve 32 supports, and the 33rd doubles them. Sizes are powers of two, which the mask relies
    // on.
    if (2 * (supports_.size() + 1) > slots_.size()) {
        std::vector<uint32_t> grown(std::max<size_t>(64, 2 * slots_.size()), 0);
        const size_t mask = grown.size() - 1;
        for (uint32_t e = 0; e < supports_.size(); ++e) {
            // The stored hashes are enough for the move to the larger table; the supports are
            // known to differ and need no comparison.
            size_t at = hashes_[e] & mask;
            while (grown[at] != 0) at = (at + 1) & mask;
            grown[at] = e + 1;
        }
        slots_.swap(grown);
    }
    const size_t at = slot_of(support, hash);
    if (slots_[at] != 0) return slots_[at] - 1;
    const uint32_t e = static_cast<uint32_t>(supports_.size());
    // Only the address is kept. It stays valid because keep_if_violated stores the cut that owns
    // this vector right afterwards, and the pool holds that cut from then on.
    supports_.push_back(&support);
    hashes_.push_back(hash);
    // Slots hold the entry number plus one, so that 0 can mean free.
    slots_[at] = e + 1;
    return e;
}

// Returns the slot that holds the support or, failing that, the free slot where it would go. The
// table must not be empty, or the mask would be meaningless.
size_t CutPool::slot_of(const std::vector<int>& support, uint32_t hash) const {
    const size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    for (; slots_[at] != 0; at = (at + 1) & mask) {
        const uint32_t e = slots_[at] - 1;
        // The hash is compared first, so the vectors are rarely compared in full. The full
        // comparison is still needed, as different supports can share a hash.
        if (hashes_[e] == hash && *supports_[e] == support) break;
    }
    return at;
}

// Looks up without inserting, which lets cuts_after query a const pool. The result is -1 for an
// unknown support and for a pool that has no table yet.
int64_t CutPool::find(const std::vector<int>& support, uint32_t hash) const {
    if (slots_.empty()) return -1;
    const size_t at = slot_of(support, hash);
    return slots_[at] != 0 ? static_cast<int64_t>(slots_[at] - 1) : -1;
}

// Returns 0 when the cut was kept and -1 when the point does not violate it beyond the tolerance.
// A failed read throws.
int CutPool::add(const std::shared_ptr<const Cut>& cut) {
    const std::vector<int>& support = cut->variable_indices_;
    const std::vector<double>& values = cut->values_;
    double activity = 0.0;
    // Only the support's values are read: the row's activity needs no more.
    // The first cut reads them through the getter, which checks the
    // context's state; later ones read the same values in place while their
    // indices lie within the variables (a root round offers thousands of
    // cuts, and the getter's per-call checks were half the pool's time).
    const double* primal = context_->app_x;
    if (reads_in_place(*cut)) {
        for (size_t k = 0; k < support.size(); ++k) activity += values[k] * primal[support[k]];
    } else {
        support_values_.resize(support.size());
        double* x = support_values_.data();
        checkGetter(TX_get_var_primal_values(context_, static_cast<int>(support.size()), support.data(), x),
                    kFromPool, "TX_get_var_primal_values");
        // Reached only after a successful read, since checkGetter throws otherwise; from here on
        // cuts may be read in place.
        checked_ = true;
        for (size_t k = 0; k < support.size(); ++k) activity += values[k] * x[k];
    }
    return keep_if_violated(cut, activity);
}

// Called before add_batch, this lets the very first batch use the side-by-side sums. With no
// variables nothing is read, and the answer depends on what earlier adds established.
bool CutPool::check_context() {
    if (!checked_ && context_->app_n > 0) {
        // One value through the getter, as the first add reads its cut's.
        const int first = 0;
        support_values_.resize(1);
        checkGetter(TX_get_var_primal_values(context_, 1, &first, support_values_.data()), kFromPool,
                    "TX_get_var_primal_values");
        checked_ = true;
    }
    return checked_ && context_->app_x;
}

bool CutPool::reads_in_place(const Cut& cut) const {
    return checked_ && context_->app_x && cut.lowest_ >= 0 && cut.highest_ < context_->app_n;
}

// The fast way needs a full batch whose rows can all be read in place. A single row that fails
// this sends the whole batch through add, one cut at a time and in the same order.
void CutPool::add_batch(const std::shared_ptr<const Cut>* const* batch, size_t count) {
    const double* primal = context_->app_x;
    bool all = count == kBatch;
    for (size_t b = 0; b < count && all; ++b) all = reads_in_place(**batch[b]);
    if (!all) {
        for (size_t b = 0; b < count; ++b) add(*batch[b]);
        return;
    }
    // Four sums side by side over the entries the rows have in common, then
    // each row's rest: every sum adds its products in its row's order, as
    // add does, so each activity is the same number.
    const Cut& c0 = **batch[0];
    const Cut& c1 = **batch[1];
    const Cut& c2 = **batch[2];
    const Cut& c3 = **batch[3];
    // With rows of 3, 5, 4 and 3 entries the shared loop covers three positions, and the loop
    // after it adds two more products for the second row and one for the third.
    const size_t common =
        std::min({c0.values_.size(), c1.values_.size(), c2.values_.size(), c3.values_.size()});
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    {
        const int *i0 = c0.variable_indices_.data(), *i1 = c1.variable_indices_.data(),
                  *i2 = c2.variable_indices_.data(), *i3 = c3.variable_indices_.data();
        const double *v0 = c0.values_.data(), *v1 = c1.values_.data(), *v2 = c2.values_.data(),
                     *v3 = c3.values_.data();
        for (size_t k = 0; k < common; ++k) {
            s0 += v0[k] * primal[i0[k]];
            s1 += v1[k] * primal[i1[k]];
            s2 += v2[k] * primal[i2[k]];
            s3 += v3[k] * primal[i3[k]];
        }
    }
    // The four named rows tie this code to a batch size of four; changing kBatch means changing
    // the sums as well.
    double sums[kBatch] = {s0, s1, s2, s3};
    for (size_t b = 0; b < kBatch; ++b) {
        const Cut& c = **batch[b];
        double& sum = sums[b];
        for (size_t k = common; k < c.values_.size(); ++k) sum += c.values_[k] * primal[c.variable_indices_[k]];
    }
    // Keeping starts once the sums are complete and follows the batch order, so entries are
    // numbered as separate adds would number them.
    for (size_t b = 0; b < kBatch; ++b) keep_if_violated(*batch[b], sums[b]);
}

// The tolerance is strict: a violation exactly equal to it does not keep the cut. Duplicates are
// not filtered, so the same cut offered twice is stored twice under one entry.
int CutPool::keep_if_violated(const std::shared_ptr<const Cut>& cut, double activity) {
    const std::vector<int>& support = cut->variable_indices_;
    const double v = cut->violation_at(activity);
    // A NaN violation is not one either.
    if (!(std::fabs(v) > optionsFeasTol(context_))) return -1;

    // Room for the cut first: once its entry exists, keeping it cannot fail.
    reserveOneMore(stored_);
    const uint32_t entry = entry_of(support);
    stored_.emplace_back(entry, cut);
    return 0;
}

// Merging onto an empty pool leaves just the grouping: supports in the order they first came, and
// the cuts of one support in the order they were added.
std::vector<std::shared_ptr<const Cut>> CutPool::cuts() const { return cuts_after(CutPool(context_)); }

std::vector<std::shared_ptr<const Cut>> CutPool::cuts_after(const CutPool& earlier) const {
    // This pool's entries as one pool would number them: an earlier support
    // keeps the earlier pool's entry, a new one follows all of those in the
    // order it came here.
    std::vector<size_t> entry(supports_.size());
    size_t entries = earlier.supports_.size();
    for (size_t e = 0; e < supports_.size(); ++e) {
        const int64_t found = earlier.find(*supports_[e], hashes_[e]);
        // The post-increment hands out the next unused number, so `entries` ends up as the count
        // of distinct supports in both pools.
        entry[e] = found >= 0 ? static_cast<size_t>(found) : entries++;
    }
    // Counting sort by entry, the earlier pool's cuts first within each.
    std::vector<size_t> start(entries + 1, 0);
    // Counts are stored one place to the right, so that the running sum turns start[e] into the
    // first position of entry e. If the earlier pool holds A, B, A and this one B, C, the sums are
    // 0, 2, 4, 5 and the result is A, A, B, B, C.
    for (const auto& s : earlier.stored_) ++start[s.first + 1];
    for (const auto& s : stored_) ++start[entry[s.first] + 1];
    for (size_t e = 0; e < entries; ++e) start[e + 1] += start[e];
    std::vector<std::shared_ptr<const Cut>> all(earlier.stored_.size() + stored_.size());
    // start[e] advances with each cut placed and so points to the next free position of its entry.
    // The earlier pool must be placed first to come first within each support.
    for (const auto& s : earlier.stored_) all[start[s.first]++] = s.second;
    for (const auto& s : stored_) all[start[entry[s.first]]++] = s.second;
    return all;
}

}  // namespace tarvex
