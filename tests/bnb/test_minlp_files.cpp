// Convex MINLPs read from AMPL .nl files and solved by the default
// mixed-integer method through the C API: a small model written here, and
// the quick instances of the shared data folder (skipped without it), each to
// its known optimum with the point checked against the model, identical at
// every thread count. Also the reader's own refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nl_model.h"
#include "public_data.h"
#include "tarvex.h"
#include "tarvex_params.h"
#include "temp_folder.h"

namespace {

using nlfile::NlModel;

// min (x - 1.5)^2 + y  s.t.  x^2 <= 3,  x + y >= 1,  -3 <= x <= 3,  y integer in [-5, 5].
// The relaxation ends at x = sqrt(3), y = 1 - sqrt(3); the optimum is x = 1.5, y = 0.
constexpr const char* kSmallModel =
    "g3 1 1 0\t# problem small\n"
    " 2 2 1 0 0\t# vars, constraints, objectives, ranges, eqns\n"
    " 1 1\t# nonlinear constraints, objectives\n"
    " 0 0\t# network constraints: nonlinear, linear\n"
    " 1 1 1\t# nonlinear vars in constraints, objectives, both\n"
    " 0 0 0 1\t# linear network variables; functions; arith, flags\n"
    " 0 1 0 0 0\t# discrete variables: binary, integer, nonlinear (b,c,o)\n"
    " 3 2\t# nonzeros in Jacobian, gradients\n"
    " 0 0\t# max name lengths: constraints, variables\n"
    " 0 0 0 0 0\t# common exprs: b,c,o,c1,o1\n"
    "C0\no5\nv0\nn2\n"
    "C1\nn0\n"
    "O0 0\no5\no0\nv0\nn-1.5\nn2\n"
    "r\n1 3\n2 1\n"
    "b\n0 -3 3\n0 -5 5\n"
    "k1\n2\n"
    "J0 1\n0 0\n"
    "J1 2\n0 1\n1 1\n"
    "G0 2\n0 0\n1 1\n";

std::unique_ptr<NlModel> readOrFail(const std::string& path) {
    std::string error;
    auto model = NlModel::read(path, error);
    EXPECT_TRUE(model) << error;
    return model;
}

struct Outcome {
    int code = 1;
    double objective = NAN;
    int nodes = -1;
    std::vector<double> x;
};

Outcome solve(const NlModel& model, int threads) {
    Outcome out;
    TX_context* ctx = nullptr;
    if (TX_new(&ctx) != 0) return out;
    std::string error;
    EXPECT_EQ(model.load(ctx, error), 0) << error;
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, threads);
    out.code = TX_solve(ctx);
    out.x.resize(model.numVars());
    TX_get_mip_incumbent_x(ctx, out.x.data());
    TX_get_mip_incumbent_obj(ctx, &out.objective);
    TX_get_mip_number_nodes(ctx, &out.nodes);
    TX_free(&ctx);
    return out;
}

void expectOptimal(const NlModel& model, const Outcome& out, double optimum, double tol) {
    ASSERT_EQ(out.code, TX_RC_SOLVED) << model.name();
    EXPECT_NEAR(out.objective, optimum, tol * std::max(1.0, std::fabs(optimum))) << model.name();
    const auto check = model.check(out.x.data(), out.objective);
    EXPECT_TRUE(check.ok) << model.name() << ": " << check.why;
}

TEST(NlReader, ReadsBoundsTypesRowsAndDerivatives) {
    TempFolder folder("tx_nl_");
    auto model = readOrFail(folder.write("small.nl", kSmallModel));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->numVars(), 2);
    EXPECT_EQ(model->numCons(), 2);
    EXPECT_EQ(model->isInteger(), (std::vector<char>{0, 1}));
    EXPECT_EQ(model->varLo(), (std::vector<double>{-3, -5}));
    EXPECT_EQ(model->conUp()[0], 3.0);
    EXPECT_EQ(model->conLo()[1], 1.0);
    EXPECT_EQ(model->conUp()[1], TX_INFBOUND);
    const double x[2] = {0.5, 2.0};
    double f = 0.0, c[2], g[2];
    ASSERT_TRUE(model->objective(x, f));
    EXPECT_DOUBLE_EQ(f, 1.0 + 2.0);
    ASSERT_TRUE(model->constraints(x, c));
    EXPECT_DOUBLE_EQ(c[0], 0.25);
    EXPECT_DOUBLE_EQ(c[1], 2.5);
    ASSERT_TRUE(model->objGradient(x, g));
    EXPECT_DOUBLE_EQ(g[0], -2.0);
    EXPECT_DOUBLE_EQ(g[1], 1.0);
    // 2 sigma + 2 lambda_0 on the one nonlinear variable.
    ASSERT_EQ(model->hessRows().size(), 1u);
    const double lambda[2] = {0.5, 7.0};
    double h = 0.0;
    ASSERT_TRUE(model->hessian(x, 3.0, lambda, &h));
    EXPECT_DOUBLE_EQ(h, 2.0 * 3.0 + 2.0 * 0.5);
}

TEST(NlReader, RefusesMissingAndMalformedFilesNamingThem) {
    TempFolder folder("tx_nl_");
    std::string body = kSmallModel;
    const struct {
        const char* file;
        std::string text;  // empty: the file is not written
        const char* message;
    } cases[] = {
        {"absent.nl", "", "no such .nl file"},
        {"empty.nl", "\n", "not an AMPL .nl file"},
        {"words.nl", "hello world\n", "not an AMPL .nl file"},
        {"binary.nl", "b3 1 1 0\n", "binary .nl file"},
        {"short.nl", body.substr(0, body.find(" 0 0\t# network")), "ends inside its header"},
        {"header.nl", "g3 1 1 0\n two 2 1 0 0\n", "malformed header"},
        {"body.nl", body.substr(0, body.find("O0 0")) + "O0 0\no999\n", "malformed .nl file"},
        {"cut.nl", body.substr(0, body.find("k1")), "malformed .nl file"},
    };
    for (const auto& c : cases) {
        const std::string path = c.text.empty() ? folder.file(c.file) : folder.write(c.file, c.text);
        std::string error;
        EXPECT_EQ(NlModel::read(path, error), nullptr) << c.file;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.file << ": " << error;
    }
}

TEST(NlReader, DerivativesPassTheLibrarysCheck) {
    TempFolder folder("tx_nl_");
    std::vector<std::string> paths = {folder.write("small.nl", kSmallModel)};
    if (publicDataPresent())
        for (const char* name : {"synthes2", "batch_nlobj", "FLay02M", "ex1223", "nvs03"})
            paths.push_back(publicDataSet("minlp") + "/" + name + ".nl");
    for (const auto& path : paths) {
        auto model = readOrFail(path);
        ASSERT_TRUE(model);
        TX_context* ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        std::string error;
        ASSERT_EQ(model->load(ctx, error), 0) << error;
        TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
        TX_set_param_by_name(ctx, "derivcheck", 3);
        TX_set_param_by_name(ctx, "derivcheck_terminate", 2);
        TX_set_param_by_name(ctx, "mip_method", 1);
        EXPECT_EQ(TX_solve(ctx), TX_RC_DERIVCHECK_DONE) << path;
        TX_free(&ctx);
    }
}

TEST(NlMinlp, SmallModelReachesItsOptimum) {
    TempFolder folder("tx_nl_");
    auto model = readOrFail(folder.write("small.nl", kSmallModel));
    ASSERT_TRUE(model);
    const Outcome out = solve(*model, 1);
    expectOptimal(*model, out, 0.0, 1e-6);
    EXPECT_NEAR(out.x[0], 1.5, 1e-4);
    EXPECT_EQ(out.x[1], 0.0);
}

// The shared instances that solve in a second or two, at one and several
// threads: the optimum of OPTIMA.tsv within the run's relative gap, a point
// that passes the model's own check, and the same run at every count. One
// test per instance, so that ctest runs them side by side.
class SharedInstance : public ::testing::TestWithParam<const char*> {};

TEST_P(SharedInstance, ReachesItsOptimumAtEveryThreadCount) {
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    const std::string name = GetParam();
    std::map<std::string, double> optima;
    {
        std::ifstream in(publicDataSet("minlp") + "/OPTIMA.tsv");
        std::string file, sense, value;
        while (in >> file >> sense >> value)
            if (file != "name") optima[file] = std::stod(value);
    }
    auto model = readOrFail(publicDataSet("minlp") + "/" + name + ".nl");
    ASSERT_TRUE(model);
    ASSERT_TRUE(optima.count(name));
    const Outcome one = solve(*model, 1);
    expectOptimal(*model, one, optima[name], 1e-4);
    const Outcome four = solve(*model, 4);
    EXPECT_EQ(four.code, one.code);
    EXPECT_EQ(four.objective, one.objective);
    EXPECT_EQ(four.nodes, one.nodes);
    EXPECT_EQ(four.x, one.x);
}

// synthes2: node relaxations that the interior point leaves stalled are
// solved again, not pruned; fac1: its relaxations (objective near 1e8)
// converge only presolved, and some that the active set and SQP both call
// infeasible have points; alan: leaves whose interior point stalls on linear
// rows without a point; batch_nlobj: relaxations that the aggressive
// feasibility phase left creeping.
INSTANTIATE_TEST_SUITE_P(NlMinlp, SharedInstance,
                         ::testing::Values("nvs03", "gbd", "alan", "synthes1", "ex1223", "synthes2", "Syn05M",
                                           "FLay02M", "fac1", "batch_nlobj"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
