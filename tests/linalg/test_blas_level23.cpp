/*
 * Checks the matrix-vector and matrix-matrix wrappers, first by comparing the built-in loops with
 * the platform CBLAS and then against hand-worked values. level2Cases and level3Cases build lists
 * of closures that own their random inputs; the comparison test copies each closure, runs one copy
 * after usePath(0) and the other after usePath(1), and compares the arrays they return. The path
 * has to be chosen before the call it is meant for. captured() holds the message text printed so
 * far, which shows that valid calls are silent and that a bad argument gives its warning.
 */
#include <cblas.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "blas_test_util.h"
#include "linalg/blas.h"

namespace {

using blastest::captured;
using blastest::ContextFixture;
using blastest::span;
using Vec = std::vector<double>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class BlasLevel23 : public ContextFixture {};

// One call of a wrapper on fixed inputs; returns every output array it wrote.
struct Case {
    // Routine name and parameters, printed on failure so that the failing call can be rebuilt.
    std::string name;
    // Holds its inputs by value, so it outlives the builder's loop variables. A run changes the
    // arrays it holds, so running the same object twice would start the second run from the first
    // one's output.
    std::function<Vec(TX_context*)> run;
};

// Takes doubles so that integer codes and scalars fit one list; callers need the double(...) casts
// because a braced list refuses the narrowing from a variable int32_t. An empty routine name gives
// a string with a leading space, ready to be appended to a name.
std::string label(std::initializer_list<double> parts, const char* routine) {
    std::ostringstream s;
    s << routine;
    for (double p : parts) s << ' ' << p;
    return s.str();
}

// Triangular matrices with a dominant diagonal keep the solves well conditioned.
Vec triangularish(blastest::Random& rnd, int32_t ld, int32_t n) {
    // Fills the whole ld by n block, so the unused triangle and the padding rows hold random
    // values too. A loop that strays into them gets a result that differs from the other path.
    Vec a = rnd.vec(static_cast<size_t>(ld) * n);
    // Column j starts at j * ld, so with ld 5 the diagonal entry of column 2 is slot 12. The cast
    // comes before the product so that it is formed in size_t.
    for (int32_t j = 0; j < n; ++j) a[j + static_cast<size_t>(j) * ld] = 3.0 + rnd.next();
    return a;
}

// Covers gemv in both forms, tpsv, trmv, spmv, sbmv and ger. The inputs are drawn from one
// generator in loop order, so a case inserted in the middle changes the inputs of the later ones.
std::vector<Case> level2Cases() {
    blastest::Random rnd(2024);
    std::vector<Case> cases;
    const int32_t incs[][2] = {{1, 1}, {2, -1}, {-3, 2}};
    // Pairs of alpha and beta: beta 0 overwrites y, beta 1 adds to it, and alpha 0 leaves only the
    // scaling of y.
    const double scalars[][2] = {{1.5, 0.0}, {-1.0, 1.0}, {0.5, 2.0}, {0.0, 0.5}};
    const int32_t shapes[][2] = {{1, 1}, {4, 3}, {3, 5}};

    for (int32_t trans : {1, 2, 3}) {
        for (const auto& mn : shapes) {
            for (const auto& inc : incs) {
                for (const auto& ab : scalars) {
                    // Two padding rows per column make lda differ from m, so a loop that steps by
                    // the wrong one shows up.
                    const int32_t m = mn[0], n = mn[1], lda = m + 2;
                    // A transposed product swaps the vector lengths: for a 4 by 3 matrix, trans 1
                    // reads 3 entries of x and writes 4 of y, while 2 and 3 read 4 and write 3.
                    const int32_t lx = trans == 1 ? n : m, ly = trans == 1 ? m : n;
                    Vec a = rnd.vec(static_cast<size_t>(lda) * n), x = rnd.vec(span(lx, inc[0])),
                        y = rnd.vec(span(ly, inc[1]));
                    const double alpha = ab[0], beta = ab[1];
                    const int32_t ix = inc[0], iy = inc[1];
                    // The wrapper takes sizes and scalars by address. The addresses point at the
                    // closure's own copies, since the loop variables are gone by the time the case
                    // runs.
                    cases.push_back(
                        {label({double(trans), double(m), double(n), double(ix), double(iy), alpha, beta}, "dgemvRef"),
                         [=](TX_context* ctx) mutable {
                             blasDgemvRef(ctx, trans, &m, &n, &alpha, a.data(), &lda, x.data(), &ix, &beta, y.data(),
                                          &iy);
                             return y;
                         }});
                    // The row form has no case for 3: blasDgemv reports it as bad parameter 1, as
                    // BadArgumentsWarnAndWriteNothing checks.
                    if (trans == 3) continue;
                    // The row form: A by rows with lda >= n.
                    const int32_t ldr = n + 1;
                    // Now m rows of ldr entries: 4 by 3 gives ldr 4 and 16 values. x and y still
                    // hold the drawn values, as the first closure changes only its own copies.
                    Vec ar = rnd.vec(static_cast<size_t>(ldr) * m);
                    cases.push_back(
                        {label({double(trans), double(m), double(n), double(ix), double(iy), alpha, beta}, "dgemv"),
                         [=](TX_context* ctx) mutable {
                             blasDgemv(ctx, trans, m, n, alpha, ar.data(), m, ldr, x.data(), ix, beta, y.data(), iy);
                             return y;
                         }});
                }
            }
        }
    }

    for (int32_t uplo : {1, 2}) {
        for (int32_t trans : {1, 2, 3}) {
            // 1 means a unit diagonal, whose stored entries are not read, and 2 uses the stored
            // diagonal.
            for (int32_t diag : {1, 2}) {
                for (int32_t n : {1, 4, 6}) {
                    for (int32_t incx : {1, -2}) {
                        const int32_t lda = n + 1;
                        Vec a = triangularish(rnd, lda, n);
                        // Packed copy of the uplo triangle, column by column.
                        Vec ap;
                        // Column j gives rows 0 to j for uplo 1 and rows j to n - 1 for uplo 2.
                        // Both make n 4 into 1 + 2 + 3 + 4 = 10 entries.
                        for (int32_t j = 0; j < n; ++j) {
                            for (int32_t i = uplo == 1 ? 0 : j; i <= (uplo == 1 ? j : n - 1); ++i)
                                ap.push_back(a[i + static_cast<size_t>(j) * lda]);
                        }
                        Vec x = rnd.vec(span(n, incx));
                        const std::string tag =
                            label({double(uplo), double(trans), double(diag), double(n), double(incx)}, "");
                        // The solve overwrites x, so x is input and output at once. The dtrmv case
                        // after it still starts from the same x and uses the same triangle in full
                        // storage.
                        cases.push_back({"dtpsv" + tag, [=](TX_context* ctx) mutable {
                                             blasDtpsv(ctx, uplo, trans, diag, &n, ap.data(), x.data(), &incx);
                                             return x;
                                         }});
                        cases.push_back({"dtrmv" + tag, [=](TX_context* ctx) mutable {
                                             blasDtrmv(ctx, uplo, trans, diag, &n, a.data(), &lda, x.data(), &incx);
                                             return x;
                                         }});
                    }
                }
            }
        }
        for (int32_t n : {1, 5, 8}) {
            for (const auto& inc : incs) {
                for (const auto& ab : scalars) {
                    const double alpha = ab[0], beta = ab[1];
                    const int32_t ix = inc[0], iy = inc[1];
                    // A packed triangle holds n(n + 1) / 2 entries, 15 for n 5.
                    Vec ap = rnd.vec(static_cast<size_t>(n) * (n + 1) / 2), x = rnd.vec(span(n, ix)),
                        y = rnd.vec(span(n, iy));
                    cases.push_back({label({double(uplo), double(n), double(ix), double(iy), alpha, beta}, "dspmv"),
                                     [=](TX_context* ctx) mutable {
                                         blasDspmv(ctx, uplo, &n, &alpha, ap.data(), x.data(), &ix, &beta, y.data(),
                                                   &iy);
                                         return y;
                                     }});
                    // Width 9 is more than n - 1 for each n here, so the loops have to clip the
                    // band at the matrix edge. Width 0 leaves just the diagonal.
                    for (int32_t k : {0, 1, 3, 9}) {
                        // A band of width k needs k + 1 rows; one more is added as padding.
                        const int32_t lda = k + 2;
                        Vec band = rnd.vec(static_cast<size_t>(lda) * n);
                        cases.push_back(
                            {label({double(uplo), double(n), double(k), double(ix), double(iy), alpha, beta}, "dsbmv"),
                             [=](TX_context* ctx) mutable {
                                 blasDsbmv(ctx, uplo, &n, &k, &alpha, band.data(), &lda, x.data(), &ix, &beta, y.data(),
                                           &iy);
                                 return y;
                             }});
                    }
                }
            }
        }
    }

    for (const auto& mn : shapes) {
        for (const auto& inc : incs) {
            for (double alpha : {1.25, -0.5}) {
                const int32_t m = mn[0], n = mn[1], lda = m + 1, ix = inc[0], iy = inc[1];
                Vec a = rnd.vec(static_cast<size_t>(lda) * n), x = rnd.vec(span(m, ix)), y = rnd.vec(span(n, iy));
                // The rank-one update writes the matrix, so this case returns a, padding row
                // included, and not a vector.
                cases.push_back({label({double(m), double(n), double(ix), double(iy), alpha}, "dger"),
                                 [=](TX_context* ctx) mutable {
                                     blasDger(ctx, &m, &n, &alpha, x.data(), &ix, y.data(), &iy, a.data(), &lda);
                                     return a;
                                 }});
            }
        }
    }
    return cases;
}

// Covers gemm, trmm, trsm and syrk, built the same way as the level-2 list but with a generator of
// its own, so changing one list leaves the inputs of the other as they were.
std::vector<Case> level3Cases() {
    blastest::Random rnd(77);
    std::vector<Case> cases;
    const double scalars[][2] = {{1.5, 0.0}, {-1.0, 1.0}, {0.5, -2.0}, {0.0, 0.5}};
    // Rows are m, n, k. With k 0 the product is empty and only beta * C is left.
    const int32_t shapes[][3] = {{1, 1, 1}, {4, 3, 5}, {3, 5, 2}, {2, 3, 0}};

    for (int32_t ta : {1, 2}) {
        for (int32_t tb : {1, 2}) {
            for (const auto& s : shapes) {
                for (const auto& ab : scalars) {
                    const int32_t m = s[0], n = s[1], k = s[2];
                    // Stored A is m by k for ta 1 and k by m for ta 2, and B likewise with k and
                    // n. For the shape {4, 3, 5} lda is 5 or 6. max(k, 1) keeps the leading
                    // dimensions valid and the arrays non-empty when k is 0.
                    const int32_t lda = (ta == 1 ? m : std::max(k, 1)) + 1, ldb = (tb == 1 ? std::max(k, 1) : n) + 2,
                                  ldc = m + 1;
                    const double alpha = ab[0], beta = ab[1];
                    Vec a = rnd.vec(static_cast<size_t>(lda) * (ta == 1 ? std::max(k, 1) : m)),
                        b = rnd.vec(static_cast<size_t>(ldb) * (tb == 1 ? n : std::max(k, 1))),
                        c = rnd.vec(static_cast<size_t>(ldc) * n);
                    cases.push_back(
                        {label({double(ta), double(tb), double(m), double(n), double(k), alpha, beta}, "dgemm"),
                         [=](TX_context* ctx) mutable {
                             blasDgemm(ctx, ta, tb, &m, &n, &k, &alpha, a.data(), &lda, b.data(), &ldb, &beta, c.data(),
                                       &ldc);
                             return c;
                         }});
                }
            }
        }
    }

    for (int32_t side : {1, 2}) {
        for (int32_t uplo : {1, 2}) {
            for (int32_t ta : {1, 2, 3}) {
                for (int32_t diag : {1, 2}) {
                    for (const auto& s : shapes) {
                        // These routines take no k, so s[2] serves only to drop the last shape.
                        if (s[2] == 0) continue;
                        for (double alpha : {1.0, -0.5, 0.0}) {
                            // The triangle multiplies from the left for side 1 and must then be m
                            // by m; from the right it is n by n. For 4 by 3 that gives order 4 or
                            // 3.
                            const int32_t m = s[0], n = s[1], order = side == 1 ? m : n;
                            const int32_t lda = order + 2, ldb = m + 1;
                            Vec a = triangularish(rnd, lda, order), b = rnd.vec(static_cast<size_t>(ldb) * n);
                            const std::string tag = label(
                                {double(side), double(uplo), double(ta), double(diag), double(m), double(n), alpha},
                                "");
                            // Both routines overwrite b. Each closure has its own copy, so the
                            // solve below starts from the drawn b and not from this product.
                            cases.push_back({"dtrmm" + tag, [=](TX_context* ctx) mutable {
                                                 blasDtrmm(ctx, side, uplo, ta, diag, &m, &n, &alpha, a.data(), &lda,
                                                           b.data(), &ldb);
                                                 return b;
                                             }});
                            cases.push_back({"dtrsm" + tag, [=](TX_context* ctx) mutable {
                                                 blasDtrsm(ctx, side, uplo, ta, diag, &m, &n, &alpha, a.data(), &lda,
                                                           b.data(), &ldb);
                                                 return b;
                                             }});
                        }
                    }
                }
            }
        }
    }

    for (int32_t uplo : {1, 2}) {
        for (int32_t trans : {1, 2, 3}) {
            for (const auto& s : shapes) {
                for (const auto& ab : scalars) {
                    // Gives n and k as 2 and 1, 5 and 5, 4 and 2, 3 and 0, so k below and equal to
                    // n both occur, as does the empty update.
                    const int32_t n = s[0] + 1, k = s[2];
                    const int32_t lda = (trans == 1 ? n : std::max(k, 1)) + 1, ldc = n + 2;
                    const double alpha = ab[0], beta = ab[1];
                    Vec a = rnd.vec(static_cast<size_t>(lda) * (trans == 1 ? std::max(k, 1) : n)),
                        c = rnd.vec(static_cast<size_t>(ldc) * n);
                    // Returns all of c, with the triangle that syrk must leave alone and the
                    // padding rows, so a stray write on one path counts as a difference.
                    cases.push_back({label({double(uplo), double(trans), double(n), double(k), alpha, beta}, "dsyrk"),
                                     [=](TX_context* ctx) mutable {
                                         blasDsyrk(ctx, uplo, trans, &n, &k, &alpha, a.data(), &lda, &beta, c.data(),
                                                   &ldc);
                                         return c;
                                     }});
                }
            }
        }
    }
    return cases;
}

// Every level-2/3 wrapper: the built-in loop and the platform CBLAS agree over
// shapes, transposes, triangles, sides and strides, and the built-in path
// prints nothing for valid arguments.
TEST_F(BlasLevel23, BuiltInMatchesPlatform) {
    std::vector<Case> cases = level2Cases();
    for (auto& c : level3Cases()) cases.push_back(std::move(c));
    // An empty list would let the loop below pass without checking a thing. The builders now give
    // 702 and 592 cases, so the limit leaves room for removing some but not a whole loop nest by
    // accident.
    ASSERT_GT(cases.size(), 500u);
    for (const auto& c : cases) {
        // Each run works on its own copy of the inputs the case holds.
        auto first = c.run, second = c.run;
        usePath(0);
        const Vec builtin = first(ctx);
        usePath(1);
        const Vec platform = second(ctx);
        // Rounding may differ between the paths because sums can be formed in another order, so
        // the results need only be close. The diagonal band test below asks for equal bits
        // instead.
        EXPECT_LE(blastest::relDiff(builtin, platform), 1e-12) << c.name;
    }
    // The text is not cleared between cases, so this one check covers the messages of the whole
    // loop.
    EXPECT_EQ(captured(), "");
}

// A band of width 0 (a diagonal scaling) on the platform path is computed
// here rather than by the library; the bits must stay the library's, NaNs,
// signed zeros and beta = 0 over NaN included, at sizes the library runs in
// several threads too.
TEST_F(BlasLevel23, DiagonalBandKeepsThePlatformLibrarysBits) {
    usePath(1);
    blastest::Random rnd(77);
    const double scalars[][2] = {{1.0, 1.0}, {-2.5, 0.0}, {0.0, 0.5}, {3e-7, -1.0}, {1.0, 0.0}, {0.0, 1.0}};
    for (int32_t n : {1, 7, 5000}) {
        // The diagonal lies in the first row of the band array, so lda 3 puts its entries in slots
        // 0, 3, 6 and on, while lda 1 packs them without gaps.
        for (int32_t lda : {1, 3}) {
            Vec d = rnd.vec(static_cast<size_t>(lda) * n), x = rnd.vec(static_cast<size_t>(n)),
                y0 = rnd.vec(static_cast<size_t>(n));
            // Zeros go to x at 0, 5, 10, negative zeros to y0 at 1, 8, 15 and NaNs to y0 at 2, 13,
            // 24. The order matters where the sets meet: slot 57 first gets -0.0 and then NaN.
            for (int32_t i = 0; i < n; i += 5) x[static_cast<size_t>(i)] = 0.0;
            for (int32_t i = 1; i < n; i += 7) y0[static_cast<size_t>(i)] = -0.0;
            for (int32_t i = 2; i < n; i += 11) y0[static_cast<size_t>(i)] = kNaN;
            for (const auto& ab : scalars) {
                SCOPED_TRACE(label({double(n), double(lda), ab[0], ab[1]}, "dsbmv"));
                const int32_t k = 0, one = 1;
                Vec ours = y0, library = y0;
                blasDsbmv(ctx, 1, &n, &k, &ab[0], d.data(), &lda, x.data(), &one, &ab[1], ours.data(), &one);
                // Calls the library directly, past the wrapper, with the same inputs and its own
                // copy of y0.
                cblas_dsbmv(CblasColMajor, CblasUpper, n, 0, ab[0], d.data(), lda, x.data(), 1, ab[1], library.data(),
                            1);
                for (size_t i = 0; i < ours.size(); ++i) {
                    // Two NaNs count as equal whatever their bits. A NaN on one side only still
                    // goes on to the comparison and fails.
                    if (std::isnan(ours[i]) && std::isnan(library[i])) continue;
                    // Compares bytes because == takes 0.0 and -0.0 as equal, which would hide a
                    // lost sign. ASSERT stops at the first difference instead of printing up to
                    // 5000 of them.
                    ASSERT_EQ(0, std::memcmp(&ours[i], &library[i], sizeof(double))) << i;
                }
            }
        }
    }
}

TEST_F(BlasLevel23, Transpose3IsTranspose2) {
    blastest::Random rnd(5);
    const int32_t m = 3, n = 4, lda = 3, one = 1;
    const double alpha = 1.0, beta = 0.5;
    // The product is transposed, so x has m = 3 entries and y has n = 4; a holds 3 * 4 = 12.
    const Vec a = rnd.vec(12), x = rnd.vec(3), y0 = rnd.vec(4);
    for (int path : {0, 1}) {
        usePath(path);
        Vec y2 = y0, y3 = y0;
        blasDgemvRef(ctx, 2, &m, &n, &alpha, a.data(), &lda, x.data(), &one, &beta, y2.data(), &one);
        blasDgemvRef(ctx, 3, &m, &n, &alpha, a.data(), &lda, x.data(), &one, &beta, y3.data(), &one);
        // Exact equality, as codes 2 and 3 should lead to the same operations in the same order on
        // either path.
        EXPECT_EQ(y2, y3) << "path " << path;
    }
}

TEST_F(BlasLevel23, ReferenceSpecialCases) {
    usePath(0);
    const int32_t one = 1, two = 2, three = 3;
    const double a23[] = {1, 2, 3, 4, 5, 6};  // [1 2 3; 4 5 6] by rows

    // Row-major product and its transpose.
    const double ones[] = {1, 1, 1};
    // Starts as NaN because beta 0 has to overwrite y: multiplying would keep the NaN. The results
    // are the row sums 1 + 2 + 3 = 6 and 4 + 5 + 6 = 15, and the transposed call gives the column
    // sums 5, 7 and 9.
    double y2[] = {kNaN, kNaN};
    blasDgemv(ctx, 1, 2, 3, 1.0, a23, 2, 3, ones, 1, 0.0, y2, 1);
    EXPECT_EQ(Vec(y2, y2 + 2), (Vec{6, 15}));
    double y3[] = {0, 0, 0};
    blasDgemv(ctx, 2, 2, 3, 1.0, a23, 2, 3, ones, 1, 0.0, y3, 1);
    EXPECT_EQ(Vec(y3, y3 + 3), (Vec{5, 7, 9}));

    // alpha 0, beta 1: untouched; alpha 0, beta 0: zeros over NaNs.
    const double zero = 0.0, unit = 1.0;
    double y[] = {kNaN, 7};
    blasDgemvRef(ctx, 1, &two, &three, &zero, a23, &two, ones, &one, &unit, y, &one);
    EXPECT_TRUE(std::isnan(y[0]));
    EXPECT_EQ(y[1], 7);
    blasDgemvRef(ctx, 1, &two, &three, &zero, a23, &two, ones, &one, &zero, y, &one);
    EXPECT_EQ(Vec(y, y + 2), (Vec{0, 0}));

    // k = 0 band: elementwise alpha d x + beta y.
    const double d[] = {2, 3, 4};
    const double x[] = {1, 2, 3};
    double yb[] = {1, 1, 1};
    const int32_t k0 = 0;
    const double alpha = 2.0, beta = -1.0;
    // Gives 2 * 2 * 1 - 1 = 3, 2 * 3 * 2 - 1 = 11 and 2 * 4 * 3 - 1 = 23.
    blasDsbmv(ctx, 1, &three, &k0, &alpha, d, &one, x, &one, &beta, yb, &one);
    EXPECT_EQ(Vec(yb, yb + 3), (Vec{3, 11, 23}));

    // Unit diagonal never read.
    const double ap[] = {kNaN, 2, kNaN};  // upper packed 2x2: a11, a12, a22
    double xs[] = {5, 1};
    // Back substitution: the last unknown stays 1 and the first is 5 - 2 * 1 = 3. Dividing by a
    // stored diagonal entry would turn both into NaN.
    blasDtpsv(ctx, 1, 1, 1, &two, ap, xs, &one);
    EXPECT_EQ(Vec(xs, xs + 2), (Vec{3, 1}));

    // A zero y(j) leaves column j alone, NaN in x included.
    double am[] = {1, 2, 3, 4};
    const double xn[] = {kNaN, 1};
    const double yz[] = {0, 1};
    // am is stored by columns, {1, 2} and {3, 4}. The second column gets 3 + NaN and 4 + 1 * 1 =
    // 5; the first would become NaN if 0 * NaN were added.
    blasDger(ctx, &two, &two, &unit, xn, &one, yz, &one, am, &two);
    EXPECT_EQ(am[0], 1);
    EXPECT_EQ(am[1], 2);
    EXPECT_TRUE(std::isnan(am[2]));
    EXPECT_EQ(am[3], 5);

    // Upper syrk leaves the strictly lower triangle alone.
    const double as[] = {1, 2, 3, 4};
    // Slot 1 is the entry below the diagonal. as holds the columns {1, 2} and {3, 4}, so the rows
    // entering the products are 1, 3 and 2, 4, and c becomes 20, 34 and 50 in slots 0, 2 and 3.
    double c[] = {10, kNaN, 20, 30};
    blasDsyrk(ctx, 1, 1, &two, &two, &unit, as, &two, &unit, c, &two);
    EXPECT_TRUE(std::isnan(c[1]));
    EXPECT_EQ(c[0], 10 + 1 * 1 + 3 * 3);
    EXPECT_EQ(c[2], 20 + 1 * 2 + 3 * 4);
    EXPECT_EQ(c[3], 30 + 2 * 2 + 4 * 4);
    EXPECT_EQ(captured(), "");
}

// A bad argument on the built-in path: the routine's warning with the number of
// the first bad argument, and no output written. A zero dimension returns
// silently whatever the rest.
TEST_F(BlasLevel23, BadArgumentsWarnAndWriteNothing) {
    usePath(0);
    struct BadCase {
        const char* expected;
        std::function<void(TX_context*, double*)> call;  // writes into out (16 doubles)
    };
    // Static, so that the lambdas below can use these names without capturing them, and their
    // addresses stay valid for each call.
    static const double in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static const int32_t m0 = 0, one = 1, two = 2, three = 3, neg = -1, zero = 0;
    static const double alpha = 1.0, beta = 0.5;
    // The expected number is the position in the standard BLAS argument list, counted from 1
    // without the context. The first row passes transpose code 5 but m 0, so it must stay silent.
    // dtrsm reports 9 because side 2 makes the triangle n by n, and an lda of 2 is too small for n
    // 3.
    const BadCase cases[] = {
        {"", [](TX_context* c,
                double* o) { blasDgemm(c, 5, 1, &m0, &two, &two, &alpha, in, &two, in, &two, &beta, o, &two); }},
        {"WARNING:  Bad parameter for dgemm: 1\n",
         [](TX_context* c, double* o) {
             // The same code 5 as in the row above, but with no zero dimension it is now reported.
             blasDgemm(c, 5, 1, &two, &two, &two, &alpha, in, &two, in, &two, &beta, o, &two);
         }},
        {"WARNING:  Bad parameter for dgemm: 2\n",
         [](TX_context* c, double* o) {
             // dgemm refuses code 3, although the triangular routines and dsyrk take it in
             // level3Cases.
             blasDgemm(c, 1, 3, &two, &two, &two, &alpha, in, &two, in, &two, &beta, o, &two);
         }},
        {"WARNING:  Bad parameter for dgemm: 13\n",
         [](TX_context* c, double* o) {
             // With m 3, ldc must be at least 3 but is 2. The arguments before it are valid, so 13
             // is the first bad one.
             blasDgemm(c, 1, 1, &three, &two, &two, &alpha, in, &three, in, &two, &beta, o, &two);
         }},
        {"WARNING:  Bad parameter for dgemv: 1\n",
         [](TX_context* c, double* o) { blasDgemv(c, 3, 2, 2, 1.0, in, 2, 2, in, 1, 0.0, o, 1); }},
        {"WARNING:  Bad parameter for dgemv: 6\n",
         [](TX_context* c, double* o) { blasDgemv(c, 1, 3, 2, 1.0, in, 2, 2, in, 1, 0.0, o, 1); }},
        {"WARNING:  Bad parameter for dgemv: 11\n",
         [](TX_context* c, double* o) { blasDgemvRef(c, 1, &two, &two, &alpha, in, &two, in, &one, &beta, o, &zero); }},
        {"WARNING:  Bad parameter for dgemv: 2\n",
         [](TX_context* c, double* o) { blasDgemvRef(c, 1, &neg, &two, &alpha, in, &two, in, &one, &beta, o, &one); }},
        {"WARNING:  Bad parameter for dtpsv: 7\n",
         [](TX_context* c, double* o) { blasDtpsv(c, 1, 1, 2, &two, in, o, &zero); }},
        {"WARNING:  Bad parameter for dtpsv: 3\n",
         [](TX_context* c, double* o) { blasDtpsv(c, 1, 1, 0, &two, in, o, &one); }},
        {"WARNING:  Bad parameter for dtrmv: 6\n",
         [](TX_context* c, double* o) { blasDtrmv(c, 2, 1, 2, &three, in, &two, o, &one); }},
        {"WARNING:  Bad parameter for dtrmv: 1\n",
         [](TX_context* c, double* o) { blasDtrmv(c, 0, 1, 2, &two, in, &two, o, &one); }},
        {"WARNING:  Bad parameter for dger: 9\n",
         [](TX_context* c, double* o) { blasDger(c, &three, &two, &alpha, in, &one, in, &one, o, &two); }},
        {"WARNING:  Bad parameter for dspmv: 1\n",
         [](TX_context* c, double* o) { blasDspmv(c, 3, &two, &alpha, in, in, &one, &beta, o, &one); }},
        {"WARNING:  Bad parameter for dsbmv: 6\n",
         [](TX_context* c, double* o) { blasDsbmv(c, 1, &three, &two, &alpha, in, &two, in, &one, &beta, o, &one); }},
        {"WARNING:  Bad parameter for dtrmm: 1\n",
         [](TX_context* c, double* o) { blasDtrmm(c, 0, 1, 1, 2, &two, &two, &alpha, in, &two, o, &two); }},
        {"WARNING:  Bad parameter for dtrsm: 9\n",
         [](TX_context* c, double* o) { blasDtrsm(c, 2, 1, 1, 2, &two, &three, &alpha, in, &two, o, &two); }},
        {"WARNING:  Bad parameter for dtrsm: 11\n",
         [](TX_context* c, double* o) { blasDtrsm(c, 1, 1, 1, 2, &three, &two, &alpha, in, &three, o, &two); }},
        {"WARNING:  Bad parameter for dsyrk: 10\n",
         [](TX_context* c, double* o) { blasDsyrk(c, 1, 1, &three, &two, &alpha, in, &three, &beta, o, &two); }},
        {"WARNING:  Bad parameter for dsyrk: 2\n",
         [](TX_context* c, double* o) { blasDsyrk(c, 1, 4, &two, &two, &alpha, in, &two, &beta, o, &two); }},
    };
    for (const auto& bc : cases) {
        // Drops the text of the previous row, so the comparison sees this call's message alone.
        captured().clear();
        double out[16];
        // A marker that none of the inputs holds, so a single written entry among the 16 would be
        // noticed.
        for (double& v : out) v = -7.0;
        bc.call(ctx, out);
        EXPECT_EQ(captured(), bc.expected);
        for (double v : out) EXPECT_EQ(v, -7.0) << bc.expected;
    }
}

}  // namespace
