/*
 * Checks how the solver code of the AUG and KKT systems is chosen, and which control words each
 * code receives from the options. The choice tests compare a size rule and a table of requests,
 * with and without a host routine, against the expected pair of codes. The control tests run one
 * table row at a time: marks are planted in the words, the row's options are applied,
 * setSolverControls fills the words, and the row's check reads them. A mark that survives shows
 * that the words of another code were left alone.
 */
#include <cmath>

#include "linsys_fixture.h"

namespace {

// The limit belongs to the larger side: 9999 still gives MA27 and 10000 already gives MA57.
TEST(LinsysChoice, HybridRuleBySize) {
    EXPECT_EQ(hybridSolverRule(9999), kSolverMa27);
    EXPECT_EQ(hybridSolverRule(10000), kSolverMa57);
}

// One request and the pair of codes expected for it; n and m matter to the size rule through their
// sum.
struct ChoiceCase {
    int32_t linsolver;
    bool hostRoutine;
    int32_t n, m;
    int32_t aug, kkt;
};

// Does nothing and reports success; the choice test needs a non-null callback to register.
int hostRoutine(TX_context*, TX_linsolver_request*, TX_linsolver_result*, void*) { return 0; }

TEST_F(LinsysFixture, SolverCodesOfBothSystems) {
    // With linsolver 2 the size rule moves only the AUG code: 5000 + 4999 = 9999 gives MA27, 5000
    // + 5000 = 10000 gives MA57, and the KKT code is MA57 both times. Linsolver 4 keeps MA27 even
    // at 90010. A registered host routine takes both systems, also from linsolver 6, which
    // otherwise means PARDISO.
    const ChoiceCase cases[] = {
        {2, false, 5000, 4999, kSolverMa27, kSolverMa57},
        {2, false, 5000, 5000, kSolverMa57, kSolverMa57},
        {2, true, 10, 10, kSolverHostRoutine, kSolverHostRoutine},
        {6, true, 10, 10, kSolverHostRoutine, kSolverHostRoutine},
        {3, false, 10, 10, kSolverDenseQr, kSolverDenseQr},
        {4, false, 90000, 10, kSolverMa27, kSolverMa27},
        {6, false, 10, 10, kSolverPardiso, kSolverPardiso},
        {8, false, 10, 10, kSolverMa86, kSolverMa86},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "linsolver " << c.linsolver << " host " << c.hostRoutine << " n+m "
                                        << c.n + c.m);
        ctx->effectiveLinsolver = c.linsolver;
        // The context is shared by the cases, so null has to be passed to drop the routine an
        // earlier case registered.
        ASSERT_EQ(TX_set_linsolver_callback(ctx, c.hostRoutine ? &hostRoutine : nullptr, nullptr), 0);
        int32_t aug = 0, kkt = 0;
        chooseLinearSolverCodes(ctx, c.n, c.m, &aug, &kkt);
        EXPECT_EQ(aug, c.aug);
        EXPECT_EQ(kkt, c.kkt);
    }
}

// ---- controls per code -----------------------------------------------------
// Each option reaches the words of the system's code; other codes' words stay.

struct ControlCase {
    const char* name;
    int32_t code;
    bool kkt;
    bool lpOrQp;
    // Plain function pointers, so the lambdas in the table cannot capture: options reach the test
    // through the context, results through the words.
    void (*options)(TX_context*);
    void (*check)(const ldlt::SolverWords&);
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ControlCase; failures then print the name instead of raw bytes.
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

constexpr int64_t kMark = 77;  // a value only the test writes

void noOptions(TX_context*) {}

const ControlCase kControlCases[] = {
    {"ma27", kSolverMa27, false, false, [](TX_context* c) { c->options.linsolver_pivottol = 1e-6; },
     [](const ldlt::SolverWords& w) {
         EXPECT_EQ(w.ma27.icntl[0], 0);
         EXPECT_EQ(w.ma27.icntl[1], 0);
         // A positive tolerance is taken as it is; the next case shows 0 replaced by 2^-52, the
         // double epsilon.
         EXPECT_EQ(w.ma27.cntl[0], 1e-6);
         EXPECT_EQ(w.pardiso.iparm[0], kMark);
     }},
    {"ma27_zero_pivot_tolerance", kSolverMa27, false, false,
     [](TX_context* c) { c->options.linsolver_pivottol = 0.0; },
     [](const ldlt::SolverWords& w) { EXPECT_EQ(w.ma27.cntl[0], 0x1p-52); }},
    {"ma57_aug", kSolverMa57, false, false, noOptions,
     [](const ldlt::SolverWords& w) {
         EXPECT_EQ(w.ma57.icntl[0], -1);
         EXPECT_EQ(w.ma57.icntl[1], -1);
         // Indices are zero-based, so icntl[6] is MA57's ICNTL(7), where 1 selects threshold
         // pivoting.
         EXPECT_EQ(w.ma57.icntl[5], 2);
         EXPECT_EQ(w.ma57.icntl[6], 1);
         EXPECT_EQ(w.ma57.icntl[7], 1);
         EXPECT_EQ(w.ma57.icntl[8], 10);
         EXPECT_EQ(w.ma57.icntl[11], 16);
         EXPECT_EQ(w.ma57.icntl[14], 0);
         EXPECT_EQ(w.ma57.icntl[15], 0);
         EXPECT_EQ(w.ma57.cntl[0], 1e-8);
         // The test body presets 9, so 0 proves that the count is reset.
         EXPECT_EQ(w.ma57.retryCount, 0);
         EXPECT_EQ(w.pardiso.iparm[0], kMark);
     }},
    {"ma57_kkt_lp_scaled", kSolverMa57, true, true,
     [](TX_context* c) {
         c->options.linsolver_scaling = 1;
         c->options.linsolver_nodeamalg = 4;
     },
     [](const ldlt::SolverWords& w) {
         // Against ma57_aug, icntl[6] goes from 1 to 3 and icntl[8] from 10 to 3; icntl[11]
         // follows linsolver_nodeamalg and icntl[14] the scaling option.
         EXPECT_EQ(w.ma57.icntl[6], 3);
         EXPECT_EQ(w.ma57.icntl[8], 3);
         EXPECT_EQ(w.ma57.icntl[11], 4);
         EXPECT_EQ(w.ma57.icntl[14], 1);
     }},
    {"pardiso_aug", kSolverPardiso, false, false, [](TX_context* c) { c->options.linsolver_ooc = 2; },
     [](const ldlt::SolverWords& w) {
         const ldlt::PardisoWords& p = w.pardiso;
         // Comparing the whole array also catches stray values: iparm[18] enters with a mark and
         // must come out 0.
         for (int k = 0; k < 64; ++k) {
             int64_t expected = 0;
             switch (k) {
                 case 0: expected = 1; break;
                 case 1: expected = 2; break;
                 // Exponent of the pivot perturbation, 1e-12 here; the KKT case below expects 8,
                 // that is 1e-8.
                 case 9: expected = 12; break;
                 case 12: expected = 1; break;
                 case 20: expected = 3; break;
                 case 24: expected = 1; break;
                 case 59: expected = 2; break;
                 default: break;
             }
             EXPECT_EQ(p.iparm[k], expected) << "iparm[" << k << "]";
         }
         // Phase 11 is PARDISO's analysis step, and mtype -2 a real symmetric indefinite matrix.
         EXPECT_EQ(p.phase, 11);
         EXPECT_EQ(p.memoryHeld, 1);
         EXPECT_EQ(p.mtype, -2);
         EXPECT_EQ(p.nrhs, 1);
         EXPECT_EQ(p.maxfct, 1);
         EXPECT_EQ(p.mnum, 1);
         EXPECT_EQ(p.msglvl, 0);
         EXPECT_EQ(w.ma27.icntl[0], kMark);
     }},
    {"pardiso_kkt_amd_scaled", kSolverPardiso, true, false,
     [](TX_context* c) {
         c->options.linsolver_ordering = 1;
         c->options.linsolver_scaling = 1;
     },
     [](const ldlt::SolverWords& w) {
         EXPECT_EQ(w.pardiso.iparm[1], 0);
         EXPECT_EQ(w.pardiso.iparm[9], 8);
         EXPECT_EQ(w.pardiso.iparm[10], 1);
     }},
    {"pardiso_inexact", kSolverPardiso, false, false,
     [](TX_context* c) {
         c->options.linsolver_inexact = 1;
         c->options.linsolver_inexacttol = 0.05;
     },
     [](const ldlt::SolverWords& w) {
         // Reads as 10 * 2 + 2, the tens giving the exponent of the tolerance: 0.05 lies between
         // 1e-1 and 1e-2, and the stricter 1e-2 is used.
         EXPECT_EQ(w.pardiso.iparm[3], 22);
         EXPECT_EQ(w.pardiso.iparm[33], 1);
         EXPECT_EQ(w.inexact, 1);
     }},
    {"pardiso_best_ordering", kSolverPardiso, false, false, [](TX_context* c) { c->options.linsolver_ordering = 0; },
     [](const ldlt::SolverWords& w) {
         // The ordering word is the same 2 that pardiso_aug expects, so the request for the best
         // ordering shows in the separate flag.
         EXPECT_EQ(w.pardiso.iparm[1], 2);
         EXPECT_EQ(w.bestOrdering, 1);
     }},
    {"ma97_auto_one_thread", kSolverMa97, false, false, [](TX_context* c) { c->threadCount = 1; },
     [](const ldlt::SolverWords& w) {
         // Automatic ordering depends on the thread count: 6 for one thread, 5 for four in the
         // next case.
         EXPECT_EQ(w.ma97.ordering, 6);
         EXPECT_EQ(w.ma97.f_arrays, 1);
         EXPECT_EQ(w.ma97.solve_blas3, 1);
         EXPECT_EQ(w.ma97.u, 1e-8);
         EXPECT_EQ(w.ma97.scaling, 0);
         EXPECT_EQ(w.ma97.print_level, -1);
     }},
    {"ma97_auto_threads", kSolverMa97, false, false, [](TX_context* c) { c->threadCount = 4; },
     [](const ldlt::SolverWords& w) { EXPECT_EQ(w.ma97.ordering, 5); }},
    {"ma97_amd_scaled", kSolverMa97, true, false,
     [](TX_context* c) {
         c->options.linsolver_ordering = 1;
         c->options.linsolver_scaling = 1;
         c->options.linsolver_nodeamalg = 12;
     },
     [](const ldlt::SolverWords& w) {
         EXPECT_EQ(w.ma97.ordering, 1);
         // The same scaling option becomes 2 for MA97 but 1 for MA86.
         EXPECT_EQ(w.ma97.scaling, 2);
         EXPECT_EQ(w.ma97.nemin, 12);
     }},
    {"ma97_metis", kSolverMa97, false, false, [](TX_context* c) { c->options.linsolver_ordering = 2; },
     [](const ldlt::SolverWords& w) { EXPECT_EQ(w.ma97.ordering, 3); }},
    {"ma86_auto", kSolverMa86, false, false, noOptions,
     [](const ldlt::SolverWords& w) {
         EXPECT_EQ(w.ma86.mc68Ordering, 3);
         EXPECT_EQ(w.ma86.f_arrays, 1);
         EXPECT_EQ(w.ma86.diagnostics_level, -1);
         EXPECT_EQ(w.ma86.u, 1e-8);
         EXPECT_EQ(w.ma86.scaling, 0);
         // Both directions of the ordering call use 1-based indices, matching f_arrays.
         EXPECT_EQ(w.ma86.mc68_f_array_in, 1);
         EXPECT_EQ(w.ma86.mc68_f_array_out, 1);
     }},
    {"ma86_amd_scaled", kSolverMa86, true, false,
     [](TX_context* c) {
         c->options.linsolver_ordering = 1;
         c->options.linsolver_scaling = 1;
     },
     [](const ldlt::SolverWords& w) {
         EXPECT_EQ(w.ma86.mc68Ordering, 1);
         EXPECT_EQ(w.ma86.scaling, 1);
     }},
    {"host_routine_takes_none", kSolverHostRoutine, true, false, noOptions,
     [](const ldlt::SolverWords& w) {
         EXPECT_EQ(w.ma27.icntl[0], kMark);
         EXPECT_EQ(w.pardiso.iparm[0], kMark);
     }},
};

class SolverControls : public LinsysFixture, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(SolverControls, SetFromOptions) {
    const ControlCase& c = GetParam();
    // Value-initialisation zeroes the words, so the marks must be nonzero to be told from
    // untouched memory.
    KKTSystem sys{};
    sys.code = c.code;
    sys.words.ma57.retryCount = 9;
    sys.words.ma27.icntl[0] = kMark;
    sys.words.pardiso.iparm[0] = kMark;
    sys.words.pardiso.iparm[18] = kMark;
    // Options have to be in the context before setSolverControls reads them.
    c.options(ctx);
    setSolverControls(ctx, &sys, c.kkt, c.lpOrQp);
    c.check(sys.words);
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Codes, SolverControls, ::testing::ValuesIn(kControlCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
