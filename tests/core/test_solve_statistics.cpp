// The banner, the problem characteristics table with its counters, the CSV
// solve file and the JSON model objects.
#include <cJSON.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/banner.h"
#include "core/memory.h"
#include "core/problem_characteristics.h"
#include "core/services.h"
#include "core/stats_files.h"
#include "golden_file.h"
#include "puts_capture.h"

namespace {

void expectGolden(const std::string& name, const std::string& actual) {
    golden::expectFile(TX_GOLDEN_DIR, name, actual);
}

// The fields of one line (its line end dropped).
std::vector<std::string> splitFields(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::vector<std::string> fields;
    size_t start = 0;
    // Each ';' closes a field, so "a;b;" gives a and b and leaves start at 4, the size of the
    // line. For "a;b" the loop ends with start at 2 and size 3: the check below fails and b is not
    // returned.
    for (size_t end = line.find(';'); end != std::string::npos; end = line.find(';', start)) {
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(start, line.size()) << "every field ends in ';': " << line;
    return fields;
}

// The line of text that begins with prefix, without its line end.
std::string lineOf(const std::string& text, const std::string& prefix) {
    // The line end in front ties the prefix to the start of a line, so the very first line of text
    // is not found.
    const size_t at = text.find("\n" + prefix);
    if (at == std::string::npos) return "";
    // If the matched line has no line end, find returns npos; the length is then huge and substr
    // stops at the end of text.
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An absent bound is written as the largest finite double, not as IEEE infinity. The
// classification also takes 1e20 as infinite, as variable 5 of the fixture shows.
constexpr double kInf = DBL_MAX;

// Variables of every bound kind, constraints of every structure and bound
// kind, two of them integer.
struct ModelFixture : ::testing::Test {
    TX_context* ctx = nullptr;
    // The callback holds this object's address, so it has to outlive the context; TearDown frees
    // the context while the fixture still exists.
    PutsCapture puts;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        // below only, above only, both, fixed, free, and -1e20 counted as free
        const double lo[] = {0, -kInf, -1, 2, -kInf, -1e20, 0};
        // Read together with lo: variables 2 and 6 are [-1, 1] and [0, 1], so two count as bounded
        // on both sides, and variables 4 and 5 both count as free.
        const double up[] = {kInf, 5, 1, 2, kInf, 1e20, 1};
        ASSERT_EQ(TX_add_vars(ctx, 7, nullptr), 0);
        ASSERT_EQ(TX_set_var_lobnds_all(ctx, lo), 0);
        ASSERT_EQ(TX_set_var_upbnds_all(ctx, up), 0);
        // Per structure (linear, quadratic, general): equality, lower only,
        // upper only, two-sided, no finite bound.
        const double clo[] = {1, 0, -kInf, -1, -kInf};
        const double cup[] = {1, kInf, 3, 1, kInf};
        const int types[] = {1, 2, 0};
        ASSERT_EQ(TX_add_cons(ctx, 15, nullptr), 0);
        for (int s = 0; s < 3; ++s) {
            for (int b = 0; b < 5; ++b) {
                // Constraints come in blocks of five per structure: i = 7 is s = 1 and b = 2, the
                // quadratic one with only the upper bound 3.
                const int i = 5 * s + b;
                ASSERT_EQ(TX_set_con_lobnd(ctx, i, clo[b]), 0);
                ASSERT_EQ(TX_set_con_upbnd(ctx, i, cup[b]), 0);
                // The structure, and the nonzero counts further down, are written straight into
                // the context, since the fixture adds no terms from which they could come.
                ctx->conType[i] = types[s];
            }
        }
        ASSERT_EQ(TX_set_var_type(ctx, 2, TX_VARTYPE_INTEGER), 0);
        ASSERT_EQ(TX_set_var_type(ctx, 6, TX_VARTYPE_BINARY), 0);
        ctx->objectiveType = 2;
        ctx->app_nnzJ = 31;
        ctx->app_nnzH = 9;
        ctx->options.presolve = 0;
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
};

// The release macro is joined to the string literals around it, so it must be a literal itself,
// and the expected text follows a new release without an edit.
TEST(Banner, NamesTheMakerAndTheRelease) {
    TX_context* ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    PutsCapture puts;
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    printBanner(ctx);
    const std::string rule = "=======================================\n";
    EXPECT_EQ(puts.take(), "\n" + rule + "         Dovenal Tarvex " TARVEX_RELEASE "\n" + rule + "\n");
    EXPECT_EQ(TX_free(&ctx), 0);
}

TEST_F(ModelFixture, CountersClassifyBoundsAndStructures) {
    printProblemCharacteristics(ctx);
    const ProblemStats& s = ctx->problemStats;
    // These are the counters as read; counts holds the values they must have, in the same order.
    // Each structure has one equality and four inequalities, because the constraint without finite
    // bounds also counts as an inequality. The nonlinear totals add the quadratic and general
    // ones: 1 + 1 = 2 equalities and 4 + 4 = 8 inequalities.
    const int expected[] = {s.varsLowerOnly,     s.varsUpperOnly, s.varsBoth,       s.varsFixed, s.varsFree,
                            s.linearEqs,         s.linearIneqs,   s.quadEqs,        s.quadIneqs, s.generalEqs,
                            s.generalIneqs,      s.nonlinearEqs,  s.nonlinearIneqs, s.allEqs,    s.twoSidedIneqs,
                            s.nonlinearTwoSided, s.intVars,       s.binVars};
    // Integer counts only for a mixed-integer model.
    const int counts[] = {1, 1, 2, 1, 2, 1, 4, 1, 4, 1, 4, 2, 8, 3, 3, 2, 0, 0};
    for (size_t k = 0; k < std::size(counts); ++k) EXPECT_EQ(expected[k], counts[k]) << "counter " << k + 1;
    // As a mixed-integer model it has one integer and one binary variable: variable 6 is not
    // counted a second time as an integer.
    ctx->isMip = 1;
    printProblemCharacteristics(ctx);
    EXPECT_EQ(ctx->problemStats.intVars, 1);
    EXPECT_EQ(ctx->problemStats.binVars, 1);
}

TEST_F(ModelFixture, EqualityWithinTheRelativeToleranceAndStrictBndrange) {
    ASSERT_EQ(TX_set_con_lobnd(ctx, 3, 3.0), 0);
    ASSERT_EQ(TX_set_con_upbnd(ctx, 3, 3.0 * (1 + 1e-16)), 0);
    classifyProblem(ctx);
    // Constraint 3 was the linear two-sided one. As an equality it raises the linear equalities
    // from 1 to 2 and lowers the two-sided count from 3 to 2.
    EXPECT_EQ(ctx->problemStats.linearEqs, 2);
    EXPECT_EQ(ctx->problemStats.twoSidedIneqs, 2);
    // A bound of exactly bndrange is infinite: the fixed variable at 2 is
    // bounded below only and the one bounded above by 5 is free.
    ctx->options.bndrange = 2.0;
    // Only the limit moves, the bounds stay, and the second call counts again from zero:
    // lower-only is now variables 0 and 3, and free is 1, 4 and 5.
    classifyProblem(ctx);
    EXPECT_EQ(ctx->problemStats.varsFixed, 0);
    EXPECT_EQ(ctx->problemStats.varsLowerOnly, 2);
    EXPECT_EQ(ctx->problemStats.varsFree, 3);
}

TEST_F(ModelFixture, GoldenOneColumnTable) {
    printProblemCharacteristics(ctx);
    expectGolden("characteristics_one_column.txt", puts.take());
}

TEST_F(ModelFixture, GoldenTwoColumnTableWithPresolvedModel) {
    // Presolve removed variable 6 (the binary one) and kept three constraints.
    const double lo[] = {0, -kInf, -1, 2, -kInf, -kInf};
    const double up[] = {kInf, 5, 1, 2, kInf, kInf};
    const double clo[] = {1, -1, -kInf};
    const double cup[] = {1, 1, 3};
    const int types[] = {1, 2, 0};
    // Indexed by the seven original variables, while the bound arrays above hold only the six that
    // remain.
    const int32_t removed[] = {0, 0, 0, 0, 0, 0, 1};
    // The pointers set below borrow the local arrays, which must live until the last print call
    // that gets p.
    PresolvedModel p{};
    p.objectiveGoal = 0;
    p.objectiveType = 2;
    p.n = 6;
    p.m = 3;
    p.xLoBnds = lo;
    p.xUpBnds = up;
    p.cLoBnds = clo;
    p.cUpBnds = cup;
    p.conTypes = types;
    p.nnzJ = 7;
    p.nnzH = 4;
    p.varRemoved = removed;
    p.numCompPairs = 1;
    ctx->options.presolve = 1;
    ctx->isMip = 1;
    ctx->options.mip_method = 1;
    ctx->objectiveGoal = 1;
    printProblemCharacteristicsWith(ctx, &p);
    expectGolden("characteristics_two_columns.txt", puts.take());

    // Method 2 shows no presolved column, with the integer lines.
    ctx->options.mip_method = 2;
    // Presolve is still on and the same p is passed, so the method alone drops the column. The
    // earlier take() emptied the capture, so the text holds this print only.
    printProblemCharacteristicsWith(ctx, &p);
    const std::string text = puts.take();
    EXPECT_EQ(text.find("Presolved"), std::string::npos);
    EXPECT_EQ(lineOf(text, "Number of binary"), "Number of binary variables:                           1");
}

// Neither the quiet flag nor output level 0 may skip the counting.
TEST_F(ModelFixture, QuietAndSilentStillCount) {
    ctx->quietCharacteristics = 1;
    printProblemCharacteristics(ctx);
    EXPECT_EQ(puts.take(), "");
    EXPECT_EQ(ctx->problemStats.varsBoth, 2);
    ctx->quietCharacteristics = 0;
    ctx->options.outlev = 0;
    // Cleared because the 2 left by the first call would hide a second call that counts nothing.
    ctx->problemStats = ProblemStats{};
    printProblemCharacteristics(ctx);
    EXPECT_EQ(ctx->problemStats.varsBoth, 2);
}

TEST(Characteristics, LeastSquaresLinesAndEqualityWarning) {
    TX_context* ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    PutsCapture puts;
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    // n = 2, one fixed variable, two equalities: more equalities than variables.
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_set_var_fxbnd(ctx, 0, 1.0), 0);
    ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
    const double eq[] = {0.0, 1.0};
    ASSERT_EQ(TX_set_con_eqbnds_all(ctx, eq), 0);
    ctx->isLinearProblem = 1;
    ctx->app_nnzH = 3;  // a linear program shows no Hessian entries
    printProblemCharacteristics(ctx);
    std::string text = puts.take();
    EXPECT_EQ(lineOf(text, "Number of nonzeros in Hessian"), "Number of nonzeros in Hessian:                        0");
    const std::string warning = "\nWARNING: Problem has more equality constraints than variables.\n";
    // Two equalities against two variables, one of them fixed, already bring the warning. It has
    // to be the last text printed, hence the comparison with the tail.
    EXPECT_EQ(text.substr(text.size() - warning.size()), warning);

    ctx->isLeastSquares = 1;
    ctx->app_nR = 4;
    printProblemCharacteristics(ctx);
    text = puts.take();
    EXPECT_EQ(lineOf(text, "Number of residuals"), "Number of residuals:                                  4");
    EXPECT_EQ(text.find("Number of constraints"), std::string::npos);
    EXPECT_EQ(TX_free(&ctx), 0);
}

// ---- CSV solve file ----

struct CsvFile : ModelFixture {
    std::string dir;

    // The base SetUp comes first because it creates ctx. The fields written after it supply what a
    // solve would leave behind, as these tests run none, and classifyProblem fills the problem
    // counters.
    void SetUp() override {
        ModelFixture::SetUp();
        std::string tmpl = testing::TempDir() + "txcsvXXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl + "/";
        ctx->options.outdir = duplicateString(ctx, dir.c_str());
        ctx->options.out_csvinfo = 1;
        ctx->effectiveAlgorithm = 2;
        ctx->effectiveMaxit = 77;  // an automatic limit as the run resolved it
        ctx->counters.iterations = 17;
        ctx->finalFeasible = 1;
        classifyProblem(ctx);
    }
    void TearDown() override {
        ModelFixture::TearDown();
        EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }
    // Goes through the file calls of one solve. Opening comes first; when it fails, the three
    // later calls still run with csvFile null and must cope, which the test of a file that cannot
    // be opened depends on. ctx fills both context parameters of writeCsvRow.
    void solveCycle(int code) {
        openCsvFile(ctx);
        writeCsvHeader(ctx);
        writeCsvRow(ctx, ctx, code, 1.25, 1e-9, 5e-10, 2e-7, 1e-7);
        closeCsvFile(ctx);
    }
};

TEST_F(CsvFile, HeaderAndRowMatchFieldForFieldAndParseBack) {
    const std::string headerText = csvHeaderLine();
    const std::string rowText = csvDataRow(ctx, -400, 1.25, 1e-9, 5e-10, 2e-7, 1e-7);
    ASSERT_EQ(headerText.back(), '\n');
    ASSERT_EQ(rowText.back(), '\n');
    const std::vector<std::string> header = splitFields(headerText);
    const std::vector<std::string> row = splitFields(rowText);
    ASSERT_EQ(header.size(), row.size());
    // 46 solve columns and one per integer or double option from 1001 to 3005.
    EXPECT_EQ(header.size(), 46u + 200u);
    EXPECT_EQ(std::set<std::string>(header.begin(), header.end()).size(), header.size()) << "duplicate column";

    std::map<std::string, std::string> field;
    for (size_t k = 0; k < header.size(); ++k) field[header[k]] = row[k];
    EXPECT_EQ(field["txr_version"], TARVEX_RELEASE);
    EXPECT_FALSE(field["os"].empty());
    EXPECT_EQ(field["minimize"], "1");
    EXPECT_EQ(field["pb_type"], "nlp");
    // Every other field reads back as a number.
    for (size_t k = 0; k < header.size(); ++k) {
        if (header[k] == "txr_version" || header[k] == "os" || header[k] == "pb_type") continue;
        char* end = nullptr;
        std::strtod(row[k].c_str(), &end);
        // The end pointer must have moved, which rejects an empty field, and must stand at the
        // terminator, which rejects trailing text as in 12x. strtod also accepts inf and nan.
        EXPECT_TRUE(end && *end == '\0' && end != row[k].c_str()) << header[k] << " = '" << row[k] << "'";
    }
    struct Expect {
        const char* column;
        double value;
    };
    // The counts follow from the fixture: pb_size 22 equals 7 variables plus 15 constraints, and
    // pb_mrange 3 is one two-sided constraint per structure. Of the arguments handed to
    // csvDataRow, the fourth, 1e-9, comes back as slv_absfeas and the last, 1e-7, as slv_relopt.
    const Expect expected[] = {
        {"pb_obj", 2},        {"pb_n", 7},       {"pb_m", 15},          {"pb_nbb", 1},        {"pb_nba", 1},
        {"pb_nbba", 2},       {"pb_nfixed", 1},  {"pb_nfree", 2},       {"pb_mleq", 1},       {"pb_mqeq", 1},
        {"pb_mnleq", 1},      {"pb_mlineq", 4},  {"pb_qineq", 4},       {"pb_mnlineq", 4},    {"pb_mrange", 3},
        {"pb_nnzJ", 31},      {"pb_nnzH", 9},    {"pb_nres", 0},        {"pb_size", 22},      {"slv_rc", -400},
        {"slv_obj", 1.25},    {"slv_feas", 1},   {"slv_absfeas", 1e-9}, {"slv_relopt", 1e-7}, {"slv_niter", 17},
        {"opt_algorithm", 2}, {"opt_maxit", 77}, {"opt_feastol", 1e-6}, {"opt_outlev", 2},
    };
    for (const Expect& e : expected)
        EXPECT_DOUBLE_EQ(std::strtod(field[e.column].c_str(), nullptr), e.value) << e.column;
    // 31 nonzeros over 15 times 7 places is about 0.295; the wide tolerance leaves room for a
    // field written with few digits.
    EXPECT_NEAR(std::strtod(field["pb_densJ"].c_str(), nullptr), 31.0 / 105.0, 1e-3);
}

TEST_F(CsvFile, EachSolveWritesHeaderAndRowAndAppendingKeepsThePairs) {
    const std::string path = dir + kDefaultCsvName;
    const std::string header = csvHeaderLine();
    ctx->options.outappend = 1;
    solveCycle(0);
    ctx->app_m = 0;  // the Jacobian density divides by zero and still fills its field
    solveCycle(-202);
    EXPECT_EQ(ctx->csvFile, nullptr);
    const std::string text = readFile(path);
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the line end; it is put back so that a line can equal csvHeaderLine(), which
    // ends in one.
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], header);
    EXPECT_EQ(lines[2], header);
    EXPECT_EQ(splitFields(lines[1]).size(), splitFields(lines[3]).size());
    // Index 29 is the thirtieth column, here the return code; a column inserted before it shifts
    // this index.
    EXPECT_EQ(splitFields(lines[3])[29], "-202");

    // Without appending the next solve starts the file again.
    ctx->options.outappend = 0;
    // app_m is still 0 and the code is the same, so the row has the length of lines[3] and the
    // file must measure one header plus one row.
    solveCycle(-202);
    EXPECT_EQ(readFile(path).size(), header.size() + lines[3].size());
}

TEST_F(CsvFile, FileThatCannotBeOpenedIsReportedAndSkipped) {
    // The option gets an allocated copy because freePointer releases it further down. The new
    // directory has no subdirectory of that name, so opening fails, and the message shows the name
    // as set, without outdir.
    ctx->options.out_csvname = duplicateString(ctx, "missing/stats.csv");
    solveCycle(0);
    EXPECT_EQ(puts.take(), "*** Could not open 'missing/stats.csv' for output.\n");
    EXPECT_EQ(ctx->csvFile, nullptr);
    // Switched off: no file is opened, the name is not looked at.
    ctx->options.out_csvinfo = 0;
    freePointer(&ctx->options.out_csvname);
    openCsvFile(ctx);
    EXPECT_EQ(ctx->csvFile, nullptr);
    EXPECT_EQ(puts.take(), "");
}

// ---- JSON model objects ----

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Follows the sibling list, so the keys come in their order within the object. A null object gives
// no keys, which turns a missing section into a failed comparison instead of a crash. Array items
// carry no key, so an array must not be passed.
std::vector<std::string> keys(const cJSON* object) {
    std::vector<std::string> out;
    for (const cJSON* item = object ? object->child : nullptr; item; item = item->next) out.emplace_back(item->string);
    return out;
}

// A missing entry records a failure and returns -1, which no count can equal, and the test goes
// on.
double number(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    EXPECT_TRUE(cJSON_IsNumber(item)) << key;
    return item ? item->valuedouble : -1;
}

TEST_F(ModelFixture, ModelObjectsCarryCurrentCountsInOrder) {
    ctx->options.out_jsoninfo = 1;
    ctx->solveJson = cJSON_CreateObject();
    // These differ from the application's 7 and 15, so the presolved object cannot pass with the
    // wrong model's counts.
    ctx->pre_n = 5;
    ctx->pre_m = 4;
    // Nothing has classified the model yet, so the two variables bounded on both sides that are
    // expected below have to be counted inside this call.
    addModelJson(ctx);
    addPresolvedModelJson(ctx);
    // The tree passes to root, which deletes it at the end of the test body. The context's pointer
    // is cleared next so that TX_free in TearDown cannot reach it.
    Json root(ctx->solveJson, &cJSON_Delete);
    ctx->solveJson = nullptr;
    ASSERT_TRUE(root);
    EXPECT_EQ(keys(root.get()), (std::vector<std::string>{"ApplicationModel", "PresolvedModel"}));
    const cJSON* app = cJSON_GetObjectItem(root.get(), "ApplicationModel");
    EXPECT_EQ(keys(app), (std::vector<std::string>{"ObjectiveGoal", "ObjectiveType", "Variables", "Constraints"}));
    const cJSON* vars = cJSON_GetObjectItem(app, "Variables");
    EXPECT_EQ(keys(vars), (std::vector<std::string>{"NumberOfVariables", "BoundedBelowOnly", "BoundedAboveOnly",
                                                    "BoundedBelowAndAbove", "Fixed", "Free", "NumberOfBinaryVariables",
                                                    "NumberOfIntegerVariables"}));
    EXPECT_EQ(number(vars, "BoundedBelowAndAbove"), 2);
    const cJSON* cons = cJSON_GetObjectItem(app, "Constraints");
    EXPECT_EQ(keys(cons), (std::vector<std::string>{"NumberOfConstraints", "LinearEqualities", "QuadraticEqualities",
                                                    "GeneralNonlinearEqualities", "NumberOfComplementarities",
                                                    "NumberOfNonZerosInJacobian", "NumberOfNonZerosInHessian"}));
    EXPECT_EQ(number(cons, "NumberOfNonZerosInJacobian"), 31);
    const cJSON* pre = cJSON_GetObjectItem(root.get(), "PresolvedModel");
    EXPECT_EQ(keys(pre), (std::vector<std::string>{"ObjectiveGoal", "ObjectiveType", "Variables", "Constraints"}));
    EXPECT_EQ(number(cJSON_GetObjectItem(pre, "Variables"), "NumberOfVariables"), 5);
    EXPECT_EQ(number(cJSON_GetObjectItem(pre, "Constraints"), "NumberOfConstraints"), 4);
}

TEST_F(ModelFixture, LeastSquaresModelObjectHasNoConstraints) {
    ctx->options.out_jsoninfo = 1;
    ctx->isLeastSquares = 1;
    ctx->app_nR = 3;
    ctx->solveJson = cJSON_CreateObject();
    addModelJson(ctx);
    const cJSON* app = cJSON_GetObjectItem(ctx->solveJson, "ApplicationModel");
    EXPECT_EQ(keys(app), (std::vector<std::string>{"ObjectiveGoal", "ObjectiveType", "Variables"}));
    const std::vector<std::string> varKeys = keys(cJSON_GetObjectItem(app, "Variables"));
    // The ordinary object has eight variable keys; this one has eleven, with the residual count at
    // index 8. The check is fatal because that index is read next.
    ASSERT_EQ(varKeys.size(), 11u);
    EXPECT_EQ(varKeys[8], "NumberOfResiduals");
    EXPECT_EQ(number(cJSON_GetObjectItem(app, "Variables"), "NumberOfResiduals"), 3);
    freeSolveJson(ctx);

    // Without out_jsoninfo nothing is added.
    ctx->options.out_jsoninfo = 0;
    ctx->solveJson = cJSON_CreateObject();
    addModelJson(ctx);
    EXPECT_EQ(ctx->solveJson->child, nullptr);
    freeSolveJson(ctx);
}

}  // namespace
