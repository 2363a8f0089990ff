// Netlib LPs read by the library's MPS reader and solved by the interior
// point with default options and with opttol 1e-8, each instance standing for
// a way the method has gone wrong on real LPs: a duality gap left open behind
// a small largest complementarity product (scrs8, scsd1), a stop while the
// objective still moved (e226), rows violated on an "optimal" point (brandy),
// failed steps (share2b, beaconfd), and a free variable written as the
// difference of two columns whose members grow together until the rows lose
// their digits (lotfi, scfxm1). The host checks the answer itself: the
// objective against the known optimum and the returned point against the
// rows and bounds, from the Jacobian the library reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "public_data.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

struct Result {
    int rc = 0;
    double objective = NAN;
    double violation = INFINITY;  // rows and bounds, over max(1, |bound|)
    int iterations = 0;
};

Result solveNetlib(const std::string& name, double opttol) {
    Result r;
    TX_context_ptr ctx = nullptr;
    EXPECT_EQ(TX_new(&ctx), 0);
    EXPECT_EQ(TX_load_mps_file(ctx, publicDataFile("netlib", name).c_str()), TX_MPS_READ);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
    if (opttol > 0.0) EXPECT_EQ(TX_set_double_param(ctx, TX_PARAM_OPTTOL, opttol), 0);
    r.rc = TX_solve(ctx);
    EXPECT_EQ(TX_get_obj_value(ctx, &r.objective), 0);
    EXPECT_EQ(TX_get_number_iters(ctx, &r.iterations), 0);

    int n = 0, m = 0;
    int64_t nnz = 0;
    EXPECT_EQ(TX_get_number_vars(ctx, &n), 0);
    EXPECT_EQ(TX_get_number_cons(ctx, &m), 0);
    EXPECT_EQ(TX_get_jacobian_nnz(ctx, &nnz), 0);
    std::vector<double> x(n), xLo(n), xUp(n), cLo(m), cUp(m), values(nnz), c(m, 0.0);
    std::vector<int> rows(nnz), cols(nnz);
    EXPECT_EQ(TX_get_var_primal_values_all(ctx, x.data()), 0);
    EXPECT_EQ(TX_get_var_lobnds_all(ctx, xLo.data()), 0);
    EXPECT_EQ(TX_get_var_upbnds_all(ctx, xUp.data()), 0);
    EXPECT_EQ(TX_get_con_lobnds_all(ctx, cLo.data()), 0);
    EXPECT_EQ(TX_get_con_upbnds_all(ctx, cUp.data()), 0);
    EXPECT_EQ(TX_get_jacobian_values(ctx, rows.data(), cols.data(), values.data()), 0);
    EXPECT_EQ(TX_free(&ctx), 0);

    for (int64_t k = 0; k < nnz; ++k) c[rows[k]] += values[k] * x[cols[k]];
    double worst = 0.0;
    auto check = [&worst](double v, double lo, double up) {
        if (!std::isfinite(v)) worst = INFINITY;
        if (lo > -1e20) worst = std::max(worst, (lo - v) / std::max(1.0, std::fabs(lo)));
        if (up < 1e20) worst = std::max(worst, (v - up) / std::max(1.0, std::fabs(up)));
    };
    for (int j = 0; j < n; ++j) check(x[j], xLo[j], xUp[j]);
    for (int i = 0; i < m; ++i) check(c[i], cLo[i], cUp[i]);
    r.violation = worst;
    return r;
}

TEST(BarrierNetlib, SmallLpsEndOptimalAtTheKnownOptimumOnAFeasiblePoint) {
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder";
    const auto optima = publicDataOptima("netlib");
    struct Case {
        double opttol;  // 0: the default
        double objectiveTol;
    };
    for (const char* name :
         {"afiro", "adlittle", "share2b", "beaconfd", "scsd1", "e226", "brandy", "lotfi", "scfxm1", "scrs8"}) {
        for (const Case& k : {Case{0.0, 1e-4}, Case{1e-8, 1e-6}}) {
            SCOPED_TRACE(std::string(name) + (k.opttol > 0.0 ? " opttol 1e-8" : " default options"));
            const double known = optima.at(name);
            const Result r = solveNetlib(name, k.opttol);
            EXPECT_EQ(r.rc, 0);
            EXPECT_NEAR(r.objective, known, k.objectiveTol * std::max(1.0, std::fabs(known)));
            EXPECT_LE(r.violation, 1e-6);
        }
    }
}

// greenbea's optima form a face along which some variables far from their
// bounds move with no curvature to hold them; under a Hessian perturbation
// of 1e-5 or so the steps crawled along it, the dual residual of those
// variables stayed at 1e-5 and opttol 1e-8 took 226 iterations (with other
// perturbation schedules the run ended -200, an infeasible point, on this
// feasible LP). forplan needs the perturbation against a singular system.
TEST(BarrierNetlib, LpsWithSingularSystemsEndOptimalUnderOpttol1e8) {
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder";
    const auto optima = publicDataOptima("netlib");
    struct Case {
        const char* name;
        int iterations;  // at most
    };
    for (const Case& k : {Case{"greenbea", 60}, Case{"forplan", 80}}) {
        SCOPED_TRACE(k.name);
        const double known = optima.at(k.name);
        const Result r = solveNetlib(k.name, 1e-8);
        EXPECT_EQ(r.rc, 0);
        EXPECT_NEAR(r.objective, known, 1e-6 * std::max(1.0, std::fabs(known)));
        EXPECT_LE(r.violation, 1e-6);
        EXPECT_LE(r.iterations, k.iterations);
    }
}

}  // namespace
