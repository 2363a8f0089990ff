/*
 * Checks how the linear solver setting turns into a solver code for each of the AUG and KKT
 * systems, and how a code and the options turn into that solver's control values. The control
 * tests run from a table: each row changes options on the context, calls setSolverControls on a
 * local system, then inspects the result. Marker values planted beforehand show which fields the
 * call wrote and which it left alone. A separate loop covers the Pardiso tolerance, whose control
 * value is computed rather than copied.
 */
#include <cmath>

#include "linsys_fixture.h"

namespace {

// Tests both sides of the switch: size 10000 itself already belongs to MA57.
TEST(LinsysChoice, HybridRuleBySize) {
    EXPECT_EQ(hybridSolverRule(9999), kSolverMa27);
    EXPECT_EQ(hybridSolverRule(10000), kSolverMa57);
}

struct ChoiceCase {
    int32_t linsolver;
    bool hostRoutine;
    int32_t n, m;
    int32_t aug, kkt;
};

// Only its address is used, to make the routine pointer non-null. It is cast to an unrelated
// signature, so it must not be called through that pointer.
int hostRoutine() { return 0; }

TEST_F(LinsysFixture, SolverCodesOfBothSystems) {
    // The first two rows straddle the size rule: 5000 + 4999 = 9999 gives MA27 for AUG, while 5000
    // + 5000 gives MA57; KKT gets MA57 in both. A registered routine overrides even setting 6,
    // which otherwise selects Pardiso. Setting 4 stays with MA27 at n + m = 90010, so size plays
    // no part there.
    const ChoiceCase cases[] = {
        {2, false, 5000, 4999, kSolverMa27, kSolverMa57},
        {2, false, 5000, 5000, kSolverMa57, kSolverMa57},
        {2, true, 10, 10, kSolverHostCallback, kSolverHostCallback},
        {6, true, 10, 10, kSolverHostCallback, kSolverHostCallback},
        {3, false, 10, 10, kSolverDenseQr, kSolverDenseQr},
        {4, false, 90000, 10, kSolverMa27, kSolverMa27},
        {6, false, 10, 10, kSolverPardiso, kSolverPardiso},
        {8, false, 10, 10, kSolverMa86, kSolverMa86},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "linsolver " << c.linsolver << " host " << c.hostRoutine << " n+m "
                                        << c.n + c.m);
        ctx->effectiveLinsolver = c.linsolver;
        // The context is shared by all rows, so the pointer is also reset to null; otherwise a
        // routine from an earlier row would decide the later ones.
        ctx->linsolverRoutine = c.hostRoutine ? reinterpret_cast<void (*)(void)>(&hostRoutine) : nullptr;
        int32_t aug = 0, kkt = 0;
        chooseLinearSolverCodes(ctx, c.n, c.m, &aug, &kkt);
        EXPECT_EQ(aug, c.aug);
        EXPECT_EQ(kkt, c.kkt);
    }
}

// ---- controls per code -----------------------------------------------------

struct ControlCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and made of
    // identifier characters.
    const char* name;
    int32_t code;
    bool kkt;
    bool lpOrQp;
    // Runs after the markers are planted and just before setSolverControls.
    void (*options)(TX_context*);
    void (*check)(const TX_context*, const LinearSystem&);
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// struct would appear as raw bytes.
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

constexpr int64_t kMark = 77;  // a value only the test writes

void noOptions(TX_context*) {}

const ControlCase kControlCases[] = {
    {"ma27", kSolverMa27, false, false, [](TX_context* c) { c->options.linsolver_pivottol = 1e-6; },
     [](const TX_context*, const LinearSystem& s) {
         EXPECT_EQ(s.hsl.icntl[0], 0);
         EXPECT_EQ(s.hsl.icntl[1], 0);
         EXPECT_EQ(s.hsl.cntl[0], 1e-6);
         EXPECT_EQ(s.pardiso.iparm[0], kMark);  // another solver's controls stay
     }},
    {"ma27_zero_pivot_tolerance", kSolverMa27, false, false,
     [](TX_context* c) { c->options.linsolver_pivottol = 0.0; },
     [](const TX_context*, const LinearSystem& s) { EXPECT_EQ(s.hsl.cntl[0], 0x1p-52); }},
    {"ma57_aug", kSolverMa57, false, false, noOptions,
     [](const TX_context*, const LinearSystem& s) {
         const int64_t expected[16] = {-1, -1, 6, -1, 2, 2, 1, 1, 10, 0, 16, 16, 10, 100, 0, 0};
         // The array counts from 0 but the message uses MA57's own numbering from 1, so
         // expected[8] is reported as ICNTL(9).
         for (int k = 0; k < 16; ++k) EXPECT_EQ(s.hsl.icntl[k], expected[k]) << "ICNTL(" << k + 1 << ")";
         EXPECT_EQ(s.hsl.cntl[0], 1e-8);
         // The test sets this to 9 first, so 0 proves a reset.
         EXPECT_EQ(s.ma57RetryCount, 0);
         EXPECT_EQ(s.pardiso.iparm[0], kMark);
     }},
    {"ma57_kkt_lp_scaled", kSolverMa57, true, true,
     [](TX_context* c) {
         c->options.linsolver_scaling = 1;
         c->options.linsolver_nodeamalg = 4;
     },
     [](const TX_context*, const LinearSystem& s) {
         // Against the ma57_aug row, icntl[6] goes from 1 to 3 and icntl[8] from 10 to 3, while
         // the node amalgamation option replaces the 16 in icntl[11].
         EXPECT_EQ(s.hsl.icntl[6], 3);
         EXPECT_EQ(s.hsl.icntl[8], 3);
         EXPECT_EQ(s.hsl.icntl[11], 4);
         EXPECT_EQ(s.hsl.icntl[14], 1);
     }},
    {"pardiso_aug", kSolverPardiso, false, false, [](TX_context* c) { c->options.linsolver_ooc = 2; },
     [](const TX_context* c, const LinearSystem& s) {
         const PardisoState& p = s.pardiso;
         // Every entry not listed must be 0. Entry 18 held the marker before the call, so this
         // also shows that old contents are cleared.
         for (int k = 0; k < 64; ++k) {
             int64_t expected = 0;
             switch (k) {
                 case 0: expected = 1; break;
                 case 1: expected = 2; break;
                 case 9: expected = 12; break;
                 case 12: expected = 1; break;
                 case 20: expected = 3; break;
                 case 24: expected = 1; break;
                 case 59: expected = 2; break;
                 default: break;
             }
             EXPECT_EQ(p.iparm[k], expected) << "iparm[" << k << "]";
         }
         EXPECT_EQ(p.phase, 11);
         EXPECT_EQ(p.memoryHeld, 1);
         // PARDISO needs its handle zeroed before the first call; the marker planted here must be
         // gone.
         EXPECT_EQ(p.pt[3], 0);
         EXPECT_EQ(p.trialPt[1][3], kMark);  // trials are kept for the best ordering only
         const PardisoShared& sh = c->linsysShared->pardiso;
         EXPECT_EQ(sh.mtype, -2);
         EXPECT_EQ(sh.nrhs, 1);
         EXPECT_EQ(sh.maxfct, 1);
         EXPECT_EQ(sh.mnum, 1);
         EXPECT_EQ(sh.msglvl, 0);
         EXPECT_EQ(s.hsl.icntl[0], kMark);
     }},
    {"pardiso_kkt_amd_scaled", kSolverPardiso, true, false,
     [](TX_context* c) {
         c->options.linsolver_ordering = 1;
         c->options.linsolver_scaling = 1;
     },
     [](const TX_context*, const LinearSystem& s) {
         EXPECT_EQ(s.pardiso.iparm[1], 0);
         EXPECT_EQ(s.pardiso.iparm[9], 8);
         EXPECT_EQ(s.pardiso.iparm[10], 1);
     }},
    {"pardiso_best_ordering", kSolverPardiso, false, false, [](TX_context* c) { c->options.linsolver_ordering = 0; },
     [](const TX_context*, const LinearSystem& s) {
         EXPECT_EQ(s.pardiso.iparm[1], 2);
         // Ordering 0 clears both trial handles, whereas pardiso_aug leaves the marker in them.
         EXPECT_EQ(s.pardiso.trialPt[0][3], 0);
         EXPECT_EQ(s.pardiso.trialPt[1][3], 0);
     }},
    {"pardiso_metis", kSolverPardiso, false, false, [](TX_context* c) { c->options.linsolver_ordering = 2; },
     [](const TX_context*, const LinearSystem& s) { EXPECT_EQ(s.pardiso.iparm[1], 2); }},
    {"ma97_auto_one_thread", kSolverMa97, false, false, [](TX_context* c) { c->threadCount = 1; },
     [](const TX_context*, const LinearSystem& s) {
         const Ma97Control& m = s.ma97Control;
         // Under automatic ordering the thread count decides: 6 for one thread, 5 for the four
         // threads of the next row.
         EXPECT_EQ(m.ordering, 6);
         EXPECT_EQ(m.f_arrays, 1);
         EXPECT_EQ(m.solve_blas3, 1);
         EXPECT_EQ(m.u, 1e-8);
         EXPECT_EQ(m.scaling, 0);
         EXPECT_EQ(m.nemin, 8);
         EXPECT_EQ(m.print_level, -1);
         EXPECT_EQ(m.action, 1);
     }},
    {"ma97_auto_threads", kSolverMa97, false, false, [](TX_context* c) { c->threadCount = 4; },
     [](const TX_context*, const LinearSystem& s) { EXPECT_EQ(s.ma97Control.ordering, 5); }},
    {"ma97_amd_scaled", kSolverMa97, true, false,
     [](TX_context* c) {
         c->options.linsolver_ordering = 1;
         c->options.linsolver_scaling = 1;
         c->options.linsolver_nodeamalg = 12;
     },
     [](const TX_context*, const LinearSystem& s) {
         EXPECT_EQ(s.ma97Control.ordering, 1);
         // The same scaling option, 1, becomes 2 for MA97 but stays 1 for MA86.
         EXPECT_EQ(s.ma97Control.scaling, 2);
         EXPECT_EQ(s.ma97Control.nemin, 12);
     }},
    {"ma97_metis", kSolverMa97, false, false, [](TX_context* c) { c->options.linsolver_ordering = 2; },
     [](const TX_context*, const LinearSystem& s) { EXPECT_EQ(s.ma97Control.ordering, 3); }},
    {"ma86_auto", kSolverMa86, false, false, noOptions,
     [](const TX_context*, const LinearSystem& s) {
         // MA86 gets its ordering from MC68, so the choice is kept on the system and not in
         // ma86Control. Automatic and METIS both give 3.
         EXPECT_EQ(s.mc68Ordering, 3);
         EXPECT_EQ(s.ma86Control.f_arrays, 1);
         EXPECT_EQ(s.ma86Control.diagnostics_level, -1);
         EXPECT_EQ(s.ma86Control.u, 1e-8);
         EXPECT_EQ(s.ma86Control.nemin, 32);
         EXPECT_EQ(s.ma86Control.scaling, 0);
         EXPECT_EQ(s.mc68Control.f_array_in, 1);
         EXPECT_EQ(s.mc68Control.f_array_out, 1);
     }},
    {"ma86_amd_scaled", kSolverMa86, true, false,
     [](TX_context* c) {
         c->options.linsolver_ordering = 1;
         c->options.linsolver_scaling = 1;
     },
     [](const TX_context*, const LinearSystem& s) {
         EXPECT_EQ(s.mc68Ordering, 1);
         EXPECT_EQ(s.ma86Control.scaling, 1);
     }},
    {"ma86_metis", kSolverMa86, false, false, [](TX_context* c) { c->options.linsolver_ordering = 2; },
     [](const TX_context*, const LinearSystem& s) { EXPECT_EQ(s.mc68Ordering, 3); }},
    {"host_routine_takes_none", kSolverHostCallback, true, false, noOptions,
     [](const TX_context*, const LinearSystem& s) {
         // Both markers survive, since the host's routine has no built-in controls to fill.
         EXPECT_EQ(s.hsl.icntl[0], kMark);
         EXPECT_EQ(s.pardiso.iparm[0], kMark);
     }},
};

class SolverControls : public LinsysFixture, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(SolverControls, SetFromOptions) {
    const ControlCase& c = GetParam();
    ensureLinearSystems(ctx);
    KKTSystem sys{};
    sys.code = c.code;
    // The system starts zeroed, so a field that should end as 0 needs a non-zero value here;
    // otherwise an untouched field would pass.
    sys.ma57RetryCount = 9;
    sys.hsl.icntl[0] = kMark;
    sys.pardiso.iparm[0] = kMark;
    sys.pardiso.pt[3] = kMark;
    sys.pardiso.trialPt[0][3] = sys.pardiso.trialPt[1][3] = kMark;
    sys.pardiso.iparm[18] = kMark;
    c.options(ctx);
    setSolverControls(ctx, &sys, c.kkt, c.lpOrQp);
    c.check(ctx, sys);
}

INSTANTIATE_TEST_SUITE_P(Codes, SolverControls, ::testing::ValuesIn(kControlCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinsysFixture, PardisoInexactTolerance) {
    struct Case {
        double tol;
        // Holds the whole expected iparm[3], not just the exponent.
        int64_t exponent;
    };
    // The expected value is 10 * digits + 2, with digits = -log10(tol) rounded up and at least 1.
    // For 0.05, 1.3 rounds up to 2 and gives 22; 1.0 and 2.0 are raised to 1 and give 12. A
    // tolerance of 0 acts like 0.001.
    const Case cases[] = {{0.001, 32}, {0.05, 22}, {1.0, 12}, {0.0, 32}, {1e-6, 62}, {2.0, 12}};
    ensureLinearSystems(ctx);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tol);
        // A new system for each tolerance keeps an earlier result from satisfying a later check.
        KKTSystem sys{};
        sys.code = kSolverPardiso;
        ctx->options.linsolver_inexact = 1;
        ctx->options.linsolver_inexacttol = c.tol;
        setSolverControls(ctx, &sys, false, false);
        EXPECT_EQ(sys.pardiso.iparm[3], c.exponent);
        EXPECT_EQ(sys.pardiso.iparm[33], 1);
    }
}

}  // namespace
