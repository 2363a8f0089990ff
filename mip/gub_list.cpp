// GUB detection over the linear constraints, the list's cursors and its dump.
#include "mip/gub_list.h"

#include <cmath>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/memory.h"

namespace {

// Reads the Jacobian once to find linear rows over binaries whose coefficients are all +1 or all
// -1, then keeps those whose bounds make the sum equal to one or at most one. A second pass files
// the members of the kept rows in one flat array cut up by start offsets, and an index array ranks
// the rows by length. The cursor functions only read the finished list, and their position lives
// with the caller, so several walks can run over one list at the same time.
size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Sign states of a row while its nonzeros are read: 0 none yet, 1 all +1,
// -1 all -1 over binaries, kNotGub anything else.
constexpr int32_t kNotGub = -5;

}  // namespace

// Coefficients are judged nonzero by nonzero, so the Jacobian may list its rows in any order.
// Without conType no row counts as linear and the list comes back empty. The caller releases the
// result with GUBfree.
GubList* GUBdetect(TX_context* ctx) {
    const int32_t m = ctx->app_m;
    const int64_t nnz = ctx->app_nnzJ;
    const double range = ctx->options.bndrange;
    std::vector<int32_t> sign(countOf(m), 0), members(countOf(m), 0);
    for (int64_t k = 0; k < nnz; ++k) {
        const int32_t r = ctx->jacIndexCons[k];
        if (!ctx->conType || ctx->conType[r] != 1) continue;
        const int32_t v = ctx->jacIndexVars[k];
        const double a = ctx->jacValues[k];
        int32_t& s = sign[r];
        if (ctx->varTypes[v] == TX_VARTYPE_BINARY && (a == 1.0 || a == -1.0)) {
            // kNotGub has to stick: without this test a later +1 would set the state back to 1 and
            // readmit a row already ruled out.
            if (s == kNotGub) continue;
            if ((a == 1.0 && s == -1) || (a == -1.0 && s == 1)) {
                s = kNotGub;
                continue;
            }
            s = a == 1.0 ? 1 : -1;
            ++members[r];
        } else {
            // One non-binary variable, or a coefficient other than exactly 1 or -1, an explicit
            // zero included, rules the row out.
            s = kNotGub;
        }
    }

    std::vector<int32_t> inequality, row, length, gubOfRow(countOf(m), -1);
    for (int32_t r = 0; r < m; ++r) {
        const double constant = ctx->conConstants ? ctx->conConstants[r] : 0.0;
        double lo = ctx->app_cLoBnds[r];
        double up = ctx->app_cUpBnds[r];
        // Moves the row's constant into finite bounds only, so that infinite ones still pass the
        // range tests below. With constant 1, x1 + x2 + 1 <= 2 gets up = 2 - 1 = 1 and qualifies
        // as an inequality.
        if (lo > -range) lo -= constant;
        if (up < range) up -= constant;
        int32_t kind = -1;  // 0 equality, 1 inequality
        if (sign[r] == 1) {
            if (lo == 1.0 && up == 1.0)
                kind = 0;
            else if (up == 1.0 && (lo == 0.0 || lo <= -range))
                kind = 1;
        } else if (sign[r] == -1) {
            // With -1 coefficients the bounds swap roles: -x1 - x2 >= -1 says x1 + x2 <= 1, so the
            // lower bound must be -1, and an upper bound of 0 adds nothing for binaries.
            if (lo == -1.0 && up == -1.0)
                kind = 0;
            else if (lo == -1.0 && (up == 0.0 || up >= range))
                kind = 1;
        }
        if (kind < 0 || members[r] < 2) continue;
        gubOfRow[r] = static_cast<int32_t>(row.size());
        inequality.push_back(kind);
        row.push_back(r);
        length.push_back(members[r]);
    }

    const int32_t count = static_cast<int32_t>(row.size());
    GubList* list = nullptr;
    resizeByteArray(ctx, &list, sizeof(GubList));
    try {
        // Never empty arrays, so that a list of no GUBs still has a start.
        const size_t slots = countOf(count) + 1;
        resizeIntArray(ctx, &list->inequality, slots);
        resizeIntArray(ctx, &list->row, slots);
        resizeIntArray(ctx, &list->length, slots);
        resizeIntArray(ctx, &list->order, slots);
        resizeIntArray(ctx, &list->start, slots);
        list->count = count;
        for (int32_t g = 0; g < count; ++g) {
            list->inequality[g] = inequality[g];
            list->row[g] = row[g];
            list->length[g] = length[g];
            // Running sum: lengths 3 and 2 give starts 0, 3, 5. start[0] is not written here, so
            // this relies on the array arriving zeroed.
            list->start[g + 1] = list->start[g] + length[g];
            list->order[g] = g;
        }
        resizeIntArray(ctx, &list->members, countOf(list->start[count]) + 1);
        std::vector<int32_t> placed(countOf(count), 0);
        for (int64_t k = 0; k < nnz; ++k) {
            const int32_t g = gubOfRow[ctx->jacIndexCons[k]];
            if (g < 0) continue;
            list->members[list->start[g] + placed[g]++] = ctx->jacIndexVars[k];
        }
    } catch (...) {
        // The list is a raw pointer, so a failed allocation has to release the part built so far
        // before the exception goes on.
        GUBfree(list);
        throw;
    }
    // Exchange sort by decreasing length; equal lengths keep their order only
    // as far as the exchanges leave it.
    int32_t* order = list->order;
    // Only the indices move, the GUBs stay in row order. Lengths 2, 4, 3 turn order 0, 1, 2 into
    // 1, 2, 0.
    for (int32_t k = 0; k < count; ++k)
        for (int32_t l = k + 1; l < count; ++l)
            if (list->length[order[k]] < list->length[order[l]]) std::swap(order[k], order[l]);
    return list;
}

void GUBfree(GubList* list) {
    if (!list) return;
    freeArray(&list->inequality);
    freeArray(&list->row);
    freeArray(&list->length);
    freeArray(&list->order);
    freeArray(&list->start);
    freeArray(&list->members);
    freePointer(&list);
}

int32_t GUBcount(const GubList* list) { return list ? list->count : 0; }

int32_t GUBrow(const GubList* list, int32_t g) { return list->row[g]; }

int GUBisEquality(const GubList* list, int32_t g) { return list->inequality[g] == 0 ? 1 : 0; }

int32_t GUBnextInOrder(const GubList* list, int32_t* pos) {
    *pos += 1;
    return *pos < list->count ? list->order[*pos] : -1;
}

int32_t GUBnextContaining(const GubList* list, int32_t var, int32_t* pos) {
    // Resumes one place after the last hit, so repeated calls with the same pos visit each GUB
    // holding var once.
    for (*pos += 1; *pos < list->count; *pos += 1) {
        const int32_t g = list->order[*pos];
        for (int32_t k = list->start[g]; k < list->start[g + 1]; ++k)
            if (list->members[k] == var) return g;
    }
    return -1;
}

// The cursor is a place in the whole members array, not an offset within g, so it must go back to
// -1 for another GUB. With starts 0, 3, 5, a walk of GUB 1 passes 3 and 4 and returns -1 at 5.
int32_t GUBnextMember(const GubList* list, int32_t g, int32_t* cursor) {
    *cursor = *cursor == -1 ? list->start[g] : *cursor + 1;
    return *cursor < list->start[g + 1] ? list->members[*cursor] : -1;
}

void GUBdump(FILE* stream, const GubList* list, const char* title) {
    if (!stream || !list) return;
    std::fputs("--- BEGIN DUMP of MINLP GUB -------------------------\n", stream);
    if (title && title[0]) std::fprintf(stream, "%s\n", title);
    std::fprintf(stream, "  Number of GUB constraints = %d\n", list->count);
    for (int32_t g = 0; g < list->count; ++g) {
        const char* format = list->inequality[g] == 0   ? "  [%2d] (ordered as [%2d]) is constraint %d, EQ\n"
                             : list->inequality[g] == 1 ? "  [%2d] (ordered as [%2d]) is constraint %d, INEQ\n"
                                                        : "  [%2d] (ordered as [%2d]) is constraint %d, unknown type!\n";
        std::fprintf(stream, format, g, list->order[g], list->row[g]);
        std::fprintf(stream, "    num vars = %d, stored internally from %d thru %d\n", list->length[g],
                     list->start[g], list->start[g + 1] - 1);
        for (int32_t k = list->start[g]; k < list->start[g + 1]; ++k)
            std::fprintf(stream, "    [%2d] contains var %4d\n", k, list->members[k]);
    }
    std::fputs("---   END DUMP of MINLP GUB -------------------------\n", stream);
    std::fflush(stream);
}
