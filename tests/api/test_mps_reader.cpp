// The MPS reader on small files written for these tests: what it builds, the
// conventions of bounds, ranges and quadratic terms, fixed columns, gzip, and
// the malformed files it refuses with their status and message.
#include <zlib.h>

#include <cstring>

#include "core/memory.h"
#include "mps_fixture.h"

namespace {

// read() puts the text in the temporary folder and loads it into the fixture's context. It returns
// the status unchecked, so tests of refused files can compare it. A context that already holds a
// model is refused, so loops over cases call renew() before each read.
struct MpsRead : MpsFixture {
    int read(const std::string& text, const std::string& name = "model.mps") {
        return TX_load_mps_file(ctx, dir.write(name, text).c_str());
    }
};

// Every kind of line once: a second N row, a marker block, RHS on the
// objective and on an unknown row, a range, bounds, quadratic objective terms.
const char* const kSample =
    "* a comment before the name\n"
    "NAME          SAMPLE\n"
    "OBJSENSE\n"
    "    MAX\n"
    "ROWS\n"
    " N  COST\n"
    " E  BAL\n"
    " L  CAP\n"
    " G  DEM\n"
    " N  FREE\n"
    "COLUMNS\n"
    "    X         COST         1.5   BAL          1.0\n"
    "    X         CAP          2.0\n"
    "    MARKER                 'MARKER'                 'INTORG'\n"
    "    K         COST        -1.0   DEM          3.0\n"
    "    MARKER                 'MARKER'                 'INTEND'\n"
    "    Y         BAL         -1.0   FREE         4.0\n"
    "RHS\n"
    "    RHS       COST        -2.5   BAL          1.0\n"
    "    RHS       CAP          8.0   DEM          2.0\n"
    "    RHS       ELSEWHERE    9.0\n"
    "RANGES\n"
    "    RNG       CAP          3.0\n"
    "BOUNDS\n"
    " UP BND       X            6.0\n"
    " FR BND       Y\n"
    "QUADOBJ\n"
    "    X         X            4.0\n"
    "    X         Y            1.0\n"
    "ENDATA\n";

TEST_F(MpsRead, BuildsEveryPartOfTheModelThroughTheModelFunctions) {
    ASSERT_EQ(read(kSample), TX_MPS_READ) << puts.text;
    EXPECT_EQ(puts.take(), "");
    const ModelSnapshot s = snapshot(ctx);
    EXPECT_EQ(s.goal, TX_OBJGOAL_MAXIMIZE);
    // An RHS entry on the objective row is the negated constant: -2.5 in the file becomes 2.5. The
    // entry on the unknown row ELSEWHERE is passed over without a message.
    EXPECT_EQ(s.objConstant, 2.5);
    EXPECT_EQ(s.varNames, (std::vector<std::string>{"X", "K", "Y"}));
    EXPECT_EQ(s.conNames, (std::vector<std::string>{"BAL", "CAP", "DEM", "FREE"}));
    EXPECT_EQ(s.varTypes, (std::vector<int>{0, 1, 0}));
    // K stands in the marker block and has no bound line, so it gets [0, 1]. X keeps the default
    // lower bound 0, and FR opens both sides of Y.
    EXPECT_EQ(s.varLo, (std::vector<double>{0, 0, -kMpsInf}));
    EXPECT_EQ(s.varUp, (std::vector<double>{6, 1, kMpsInf}));
    // The second N row is a free constraint, not a second objective.
    EXPECT_EQ(s.conLo, (std::vector<double>{1, 5, 2, -kMpsInf}));
    // CAP is an L row with right-hand side 8 and range 3, so it becomes [5, 8].
    EXPECT_EQ(s.conUp, (std::vector<double>{1, 8, kMpsInf, kMpsInf}));
    // A term is {owner, var1, var2, value}: owner -1 is the objective, and var2 -1 marks a linear
    // term. The vectors are compared in order, so the list has to be sorted by owner, then var1,
    // then var2. {-1, 0, 2, 1.0} is the QUADOBJ entry for X and Y.
    const std::vector<ModelTerm> terms = {
        {-1, 0, -1, 1.5}, {-1, 0, 0, 4.0}, {-1, 0, 2, 1.0}, {-1, 1, -1, -1.0}, {0, 0, -1, 1.0},
        {0, 2, -1, -1.0}, {1, 0, -1, 2.0}, {2, 1, -1, 3.0},  {3, 2, -1, 4.0},
    };
    EXPECT_EQ(s.terms, terms);
}

TEST_F(MpsRead, AGzipFileGivesTheModelOfItsText) {
    const std::string gzPath = dir.file("model.mps.gz");
    gzFile gz = gzopen(gzPath.c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    // gzputs() returns the number of uncompressed bytes it took, so this proves that the whole
    // sample went in.
    ASSERT_EQ(gzputs(gz, kSample), static_cast<int>(std::strlen(kSample)));
    // Closing writes out what zlib still buffers and the gzip trailer. Loading before this would
    // meet a cut-off stream.
    ASSERT_EQ(gzclose(gz), Z_OK);
    ASSERT_EQ(TX_load_mps_file(ctx, gzPath.c_str()), TX_MPS_READ) << puts.text;
    const ModelSnapshot fromGzip = snapshot(ctx);

    // The plain copy needs its own context, because the first one now holds a model and would be
    // refused.
    TX_context* plain = nullptr;
    ASSERT_EQ(TX_new(&plain), 0);
    ASSERT_EQ(TX_load_mps_file(plain, dir.write("plain.mps", kSample).c_str()), TX_MPS_READ);
    EXPECT_EQ(fromGzip, snapshot(plain));
    TX_free(&plain);
}

// ---- bounds ----

struct BoundCase {
    const char* title;
    bool integerBlock;  // the column stands in an INTORG marker block
    const char* bounds; // BOUNDS lines
    double lo, up;
    int type;
};

// Builds a model whose one column is X, so its bounds and type stand at index 0 of the snapshot.
// The BOUNDS header is written even when there are no bound lines.
std::string oneColumn(bool integerBlock, const std::string& bounds) {
    std::string text = "ROWS\n N  COST\n L  LIM\nCOLUMNS\n";
    if (integerBlock) text += "    M1  'MARKER'  'INTORG'\n";
    text += "    X  COST  1.0  LIM  1.0\n";
    if (integerBlock) text += "    M2  'MARKER'  'INTEND'\n";
    return text + "BOUNDS\n" + bounds + "ENDATA\n";
}

TEST_F(MpsRead, BoundsAndTheirDefaults) {
    const double inf = kMpsInf;
    // The defaults are [0, inf] for a continuous column and [0, 1] for an integer block column
    // without bounds. Any bound line on such a column lifts the default 1: LO 2 gives [2, inf],
    // not [2, 1]. MI alone leaves the upper bound at 0. A negative UP does not move the lower
    // bound, so UP -4 is kept as [0, -4]. BV, LI and UI turn the column into an integer one
    // outside a marker block too.
    const BoundCase cases[] = {
        {"no bound", false, "", 0, inf, 0},
        {"UP 4 alone", false, " UP BND X 4\n", 0, 4, 0},
        {"UP -4 alone keeps the lower bound 0", false, " UP BND X -4\n", 0, -4, 0},
        {"LO alone", false, " LO BND X -3\n", -3, inf, 0},
        {"MI alone", false, " MI BND X\n", -inf, 0, 0},
        {"MI and UP", false, " MI BND X\n UP BND X 3\n", -inf, 3, 0},
        {"PL alone", false, " PL BND X\n", 0, inf, 0},
        {"FX", false, " FX BND X 2.5\n", 2.5, 2.5, 0},
        {"FR", false, " FR BND X\n", -inf, inf, 0},
        {"BV makes an integer column", false, " BV BND X\n", 0, 1, 1},
        {"LI alone", false, " LI BND X 2\n", 2, inf, 1},
        {"UI alone", false, " UI BND X 7\n", 0, 7, 1},
        {"a type is known by its first two letters", false, " UPPER BND X 4\n", 0, 4, 0},
        {"INTORG without bounds", true, "", 0, 1, 1},
        {"INTORG with LO 2 only", true, " LO BND X 2\n", 2, inf, 1},
        {"INTORG with UP 5 only", true, " UP BND X 5\n", 0, 5, 1},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.title);
        renew();
        ASSERT_EQ(read(oneColumn(c.integerBlock, c.bounds)), TX_MPS_READ) << puts.take();
        const ModelSnapshot s = snapshot(ctx);
        EXPECT_EQ(s.varLo[0], c.lo);
        EXPECT_EQ(s.varUp[0], c.up);
        EXPECT_EQ(s.varTypes[0], c.type);
    }
}

TEST_F(MpsRead, RangesWidenARowFromItsRightHandSide) {
    struct Case {
        const char* type;
        const char* range;
        double lo, up;
    };
    // With right-hand side 5 the sign of the range matters for E rows alone: -2 gives [5 - 2, 5]
    // and 2 gives [5, 5 + 2]. L rows take [5 - |R|, 5] and G rows [5, 5 + |R|]. An N row stays
    // free whatever its range.
    const Case cases[] = {
        {"E", "-2", 3, 5}, {"E", "2", 5, 7}, {"L", "-2", 3, 5}, {"L", "2", 3, 5},
        {"G", "-2", 5, 7}, {"G", "2", 5, 7}, {"N", "2", -kMpsInf, kMpsInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.range);
        renew();
        const std::string text = std::string("ROWS\n N  COST\n ") + c.type +
                                 "  R\nCOLUMNS\n    X  R  1.0\nRHS\n    RHS  R  5\nRANGES\n    RNG  R  " + c.range +
                                 "\nENDATA\n";
        ASSERT_EQ(read(text), TX_MPS_READ);
        const ModelSnapshot s = snapshot(ctx);
        // COST is the first N row and becomes the objective, so R is constraint 0 even when its
        // own type is N.
        EXPECT_EQ(s.conLo[0], c.lo);
        EXPECT_EQ(s.conUp[0], c.up);
    }
}

// ---- objective sense ----

TEST_F(MpsRead, ObjectiveSenseInItsForms) {
    struct Case {
        const char* title;
        const char* head;
        int goal;
    };
    // The case with three header fields tells the two rules apart: taking MAX from the header
    // would give goal 1, while reading the next line gives 0.
    const Case cases[] = {
        {"value on the next line", "OBJSENSE\n    MAX\n", 1},
        {"value on the header line", "OBJSENSE    MAX\n", 1},
        {"MAXIMIZE", "OBJSENSE\n    MAXIMIZE\n", 1},
        {"MIN leaves the goal", "OBJSENSE\n    MIN\n", 0},
        {"a header of three fields takes the next line", "OBJSENSE MAX TOO\n    MIN\n", 0},
        {"a comment between header and value", "OBJSENSE\n* the sense\n    MAX\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        renew();
        ASSERT_EQ(read(std::string(c.head) + "ROWS\n N  COST\nCOLUMNS\n    X  COST  1\nENDATA\n"), TX_MPS_READ);
        EXPECT_EQ(snapshot(ctx).goal, c.goal);
    }
}

// ---- quadratic terms ----

TEST_F(MpsRead, QuadraticObjectiveAndConstraintTerms) {
    const std::string head = "ROWS\n N  COST\n L  Q1\n L  Q2\nCOLUMNS\n    X  COST  1  Q1  1\n    Y  COST  1  Q2  1\n";
    struct Case {
        const char* title;
        const char* sections;
        std::vector<ModelTerm> quadratic;  // as stored: 2c for c x^2
    };
    // The stored value is the second derivative of a square and the plain coefficient of a
    // product. QUADOBJ values are stored as written. QMATRIX lists x y twice, so each entry is
    // halved: 4 and 4 become 2.0 and 2.0, together 4 x y, and (Y, X) is stored with the lower
    // index first. QCMATRIX gives plain coefficients, so X X 3 is stored as 6.0 and X Y 2 as 2.0.
    const Case cases[] = {
        {"QUADOBJ (x, x) 4 is 2 x^2", "QUADOBJ\n    X  X  4\n", {{-1, 0, 0, 4.0}}},
        {"QUADOBJ (x, y) 4 is 4 x y", "QUADOBJ\n    X  Y  4\n", {{-1, 0, 1, 4.0}}},
        {"QMATRIX lists both triangles of Q", "QMATRIX\n    X  X  4\n    X  Y  4\n    Y  X  4\n",
         {{-1, 0, 0, 4.0}, {-1, 0, 1, 2.0}, {-1, 0, 1, 2.0}}},
        {"QCMATRIX values as they stand, in contiguous blocks",
         "QCMATRIX   Q1\n    X  X  3\n    X  Y  2\nQCMATRIX   Q2\n\n    Y  Y  1\n",
         {{0, 0, 0, 6.0}, {0, 0, 1, 2.0}, {1, 1, 1, 2.0}}},
        {"an empty QCMATRIX block", "QCMATRIX   Q1\nQCMATRIX   Q2\n    Y  Y  1\n", {{1, 1, 1, 2.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        renew();
        ASSERT_EQ(read(head + c.sections + "ENDATA\n"), TX_MPS_READ) << puts.take();
        std::vector<ModelTerm> quadratic;
        // The loop binds to a member of the temporary snapshot, which keeps the whole snapshot
        // alive until the loop ends. Calling a member function that returns a reference would not
        // extend it.
        for (const ModelTerm& t : snapshot(ctx).terms)
            if (t.var2 >= 0) quadratic.push_back(t);
        EXPECT_EQ(quadratic, c.quadratic);
    }
}

TEST_F(MpsRead, AQuadraticBlockOfAnUnknownRowFailsInTheAdderAfterEveryBlock) {
    const std::string text =
        "ROWS\n N  COST\n L  Q1\nCOLUMNS\n    X  COST  1  Q1  1\n"
        "QCMATRIX   NOPE\n    X  X  1\nQCMATRIX   Q1\n    X  X  1\nENDATA\n";
    // The reader does not refuse the unknown row itself. It passes index -1 on and the constraint
    // adder rejects it, so the status is that of a failed model call and errorState is set. An
    // unknown column in the same kind of block is refused by the reader and leaves errorState at
    // 0.
    EXPECT_EQ(read(text), TX_MPS_MODEL_FAILED);
    EXPECT_NE(puts.take().find("ERROR: Constraint index -1"), std::string::npos);
    EXPECT_EQ(ctx->errorState, 1);
}

// ---- layout ----

TEST_F(MpsRead, CommentsAndEmptyLinesInsideSectionsArePassedOver) {
    // Both comment signs, '*' and '#', and a line holding nothing but a carriage return have to be
    // skipped without ending the section around them.
    const std::string text =
        "ROWS\n N  COST\n\n L  LIM\nCOLUMNS\n    X  COST  1  LIM  1\n* between columns\n\r\n"
        "    Y  COST  2  LIM  1\n# another comment\nRHS\n    RHS  LIM  4\nENDATA\n";
    ASSERT_EQ(read(text), TX_MPS_READ) << puts.text;
    const ModelSnapshot s = snapshot(ctx);
    EXPECT_EQ(s.n, 2);
    EXPECT_EQ(s.m, 1);
    EXPECT_EQ(s.conUp[0], 4.0);
}

TEST_F(MpsRead, CarriageReturnLineEndsAndSectionsInAnyOrder) {
    // BOUNDS and RHS name a column and a row that are defined further down, so names cannot be
    // resolved in file order. The carriage return must not become part of the last field either: a
    // row stored as "LIM\r" would not match the LIM in COLUMNS.
    const std::string text =
        "NAME CRLF\r\nBOUNDS\r\n UP BND X 3\r\nRHS\r\n    RHS  LIM  4\r\nCOLUMNS\r\n    X  COST  1  LIM  1\r\n"
        "ROWS\r\n N  COST\r\n L  LIM\r\nENDATA\r\n";
    ASSERT_EQ(read(text), TX_MPS_READ) << puts.text;
    const ModelSnapshot s = snapshot(ctx);
    EXPECT_EQ(s.varNames, (std::vector<std::string>{"X"}));
    EXPECT_EQ(s.varUp[0], 3.0);
    EXPECT_EQ(s.conUp[0], 4.0);
}

TEST_F(MpsRead, ALaterSectionHeaderReplacesTheEarlierOne) {
    const std::string text =
        "ROWS\n N  OLD\n L  GONE\nROWS\n N  COST\n G  KEPT\nCOLUMNS\n    X  COST  1  KEPT  1\nENDATA\n";
    ASSERT_EQ(read(text), TX_MPS_READ) << puts.text;
    // Had the second ROWS section been appended to the first, OLD would be the objective and the
    // constraints would be GONE, COST and KEPT.
    EXPECT_EQ(snapshot(ctx).conNames, (std::vector<std::string>{"KEPT"}));
}

TEST_F(MpsRead, AColumnWhoseLinesAreApartBecomesTwoVariablesAndBoundsFindTheLater) {
    const std::string text =
        "ROWS\n N  COST\n L  A\n L  B\nCOLUMNS\n    X  A  1\n    Y  A  1\n    X  B  1\n"
        "BOUNDS\n UP BND X 9\nENDATA\n";
    ASSERT_EQ(read(text), TX_MPS_READ);
    const ModelSnapshot s = snapshot(ctx);
    // A column ends when the name on the next line differs, so the second run of X lines opens a
    // third variable. The name lookup for the bound gives index 2, and the first X keeps its
    // infinite upper bound.
    EXPECT_EQ(s.varNames, (std::vector<std::string>{"X", "Y", "X"}));
    EXPECT_EQ(s.varUp, (std::vector<double>{kMpsInf, kMpsInf, 9}));
}

TEST_F(MpsRead, AnEmptyFileGivesAnEmptyModelWithItsItemsMarkedAdded) {
    ASSERT_EQ(read(""), TX_MPS_READ);
    EXPECT_EQ(ctx->app_n, 0);
    EXPECT_EQ(ctx->app_m, 0);
    EXPECT_EQ(ctx->modelInstance->varsAdded, 1);
    EXPECT_EQ(ctx->modelInstance->consAdded, 1);
}

// A line of the fixed columns 2-3, 5-12, 15-22, 25-36, 40-47, 50-61.
std::string fixedLine(std::initializer_list<const char*> fields) {
    // Zero-based starts of the six fields, so a line takes at most six. An empty string leaves a
    // field blank: {"UP", "", "X 1", "5."} puts UP at offset 1, X 1 at 14 and 5. at 24.
    static const size_t begins[] = {1, 4, 14, 24, 39, 49};
    std::string line;
    size_t k = 0;
    for (const char* f : fields) {
        // This pads up to the field's start, but it would also cut off the end of an earlier field
        // that reaches past it. Fields must fit their columns.
        line.resize(begins[k], ' ');
        line += f;
        ++k;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line + "\n";
}

// Names with blanks, and RHS and BOUNDS lines without set names.
std::string fixedSample() {
    // Splitting at blanks turns "X 1" into two fields, which is why the free layout cannot read
    // this text. The damaged file test uses it as its second sample.
    return "NAME          FIXED\nROWS\n" + fixedLine({"N", "COST"}) + fixedLine({"L", "LIM 1"}) +
           fixedLine({"G", "LIM 2"}) + "COLUMNS\n" +
           fixedLine({"", "X 1", "COST", "1.", "LIM 1", "2."}) +
           fixedLine({"", "X 1", "LIM 2", "1."}) +
           fixedLine({"", "MARKER", "'MARKER'", "", "'INTORG'"}) +
           fixedLine({"", "Y", "COST", "3.", "LIM 2", "1."}) +
           fixedLine({"", "MARKER", "'MARKER'", "", "'INTEND'"}) + "RHS\n" +
           fixedLine({"", "", "LIM 1", "8.", "LIM 2", "1."}) + "RANGES\n" +
           fixedLine({"", "RNG", "LIM 1", "2."}) + "BOUNDS\n" + fixedLine({"UP", "", "X 1", "5."}) +
           fixedLine({"UP", "BND", "Y", "4"}) + "ENDATA\n";
}

TEST_F(MpsRead, AFileThatOnlyFitsTheFixedColumnsIsReadByThem) {
    const std::string text = fixedSample();
    ASSERT_EQ(read(text), TX_MPS_READ) << puts.text;
    const ModelSnapshot s = snapshot(ctx);
    EXPECT_EQ(s.varNames, (std::vector<std::string>{"X 1", "Y"}));
    EXPECT_EQ(s.conNames, (std::vector<std::string>{"LIM 1", "LIM 2"}));
    // LIM 1 is an L row with right-hand side 8 and range 2, giving [6, 8]. LIM 2 is a G row with
    // 1, giving [1, inf].
    EXPECT_EQ(s.conLo, (std::vector<double>{6, 1}));
    EXPECT_EQ(s.conUp, (std::vector<double>{8, kMpsInf}));
    EXPECT_EQ(s.varUp, (std::vector<double>{5, 4}));
    EXPECT_EQ(s.varTypes, (std::vector<int>{0, 1}));
    const std::vector<ModelTerm> terms = {{-1, 0, -1, 1.0}, {-1, 1, -1, 3.0}, {0, 0, -1, 2.0},
                                          {1, 0, -1, 1.0},  {1, 1, -1, 1.0}};
    EXPECT_EQ(s.terms, terms);
}

TEST_F(MpsRead, AFileThatFitsNeitherLayoutGetsTheFreeFormatError) {
    // The RHS line lacks its set name, and the COLUMNS line is off the columns.
    const std::string rhs = fixedLine({"", "", "LIM", "8."});
    // X starts at offset 3 instead of 4, which rules out the fixed columns.
    const std::string text = "ROWS\n N  COST\n L  LIM\nCOLUMNS\n   X  COST  1.0  LIM  1.0\nRHS\n" + rhs + "ENDATA\n";
    EXPECT_EQ(read(text), TX_MPS_BAD_FILE);
    // The message quotes the line with its own line end and then adds another, so two newlines are
    // expected.
    EXPECT_EQ(puts.take(), "ERROR: Incorrect RHS in MPS file: " + rhs + "\n");
}

// ---- refusals ----

TEST_F(MpsRead, AContextThatHoldsAModelIsRefusedBeforeTheFileIsOpened) {
    ASSERT_EQ(read("ROWS\n N  COST\n L  LIM\nCOLUMNS\n    X  COST  1  LIM  1\nRHS\n    RHS  LIM  4\nENDATA\n"),
              TX_MPS_READ);
    // Output is turned off for the solve and on again afterwards. The take() that follows drops
    // whatever was captured so far, so the comparison below sees the refusal alone.
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
    ASSERT_EQ(TX_solve(ctx), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 1), 0);
    puts.take();
    // absent.mps does not exist, so getting this status instead of TX_MPS_BAD_FILE shows that the
    // context is checked before the file.
    EXPECT_EQ(TX_load_mps_file(ctx, dir.file("absent.mps").c_str()), TX_MPS_NOT_EMPTY);
    EXPECT_EQ(puts.take(), "ERROR: Problem tc should be empty");

    // Variables added by the host would take the indices of the file's columns.
    TX_context* other = nullptr;
    ASSERT_EQ(TX_new(&other), 0);
    ASSERT_EQ(TX_set_puts_callback(other, &PutsCapture::routine, &puts), 0);
    ASSERT_EQ(TX_add_var(other, nullptr), 0);
    // model.mps was written by the first read and is a good file, so the refusal comes from the
    // one variable added by hand. app_n staying 1 shows that nothing was added.
    EXPECT_EQ(TX_load_mps_file(other, dir.file("model.mps").c_str()), TX_MPS_NOT_EMPTY);
    EXPECT_EQ(puts.take(), "ERROR: Problem tc should be empty");
    EXPECT_EQ(other->app_n, 1);
    TX_free(&other);
}

TEST_F(MpsRead, AnOlderInterfaceContextFailsAtTheFirstAdder) {
    TX_context* older = TXR_new();
    ASSERT_NE(older, nullptr);
    ASSERT_EQ(TXR_set_puts_callback(older, &PutsCapture::routine), 0);
    // The callback setter of this interface takes no user pointer, so the capture object is stored
    // in the context directly. Without it the callback would not get the object that collects the
    // text.
    older->putsUserParams = &puts;
    // The file sets MAX so that the objective goal is the first model call the read makes.
    // Although the message speaks of a fallback to MINIMIZE, the read still ends as failed.
    EXPECT_EQ(TX_load_mps_file(older, dir.write("max.mps", "OBJSENSE MAX\nROWS\n N  COST\nENDATA\n").c_str()),
              TX_MPS_MODEL_FAILED);
    EXPECT_EQ(puts.take(),
              "ERROR: TX_new*() must be called before calling TX_set_obj_goal().\n"
              "WARNING: fail to load objective sense. Set as MINIMIZE");
    TXR_free(&older);
}

TEST_F(MpsRead, ABadContextOrAMissingPath) {
    // A null context has no callback to print through, so the message goes to stderr and has to be
    // captured there.
    testing::internal::CaptureStderr();
    EXPECT_EQ(TX_load_mps_file(nullptr, "x.mps"), TX_RC_BAD_CONTEXT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Fatal: TX_load_mps_file() passed NULL for tarvex context pointer.\n");
    EXPECT_EQ(TX_load_mps_file(ctx, nullptr), TX_MPS_BAD_FILE);
    EXPECT_EQ(puts.take(), "ERROR: Parameter fileName passed to TX_load_mps_file() is NULL.\n");
    EXPECT_EQ(ctx->errorState, 0);
}

struct BadFile {
    const char* title;
    std::string text;
    int status;
    // A text that is empty or starts with "ERROR" must equal the whole output; any other text has
    // to occur somewhere in it.
    std::string message;
};

std::string longLine() {
    // 511 characters fill one read; the rest of the line is read as a line of its own.
    std::string line = "    X  COST  1.0";
    // ZZZ has to start exactly at offset 511. It then opens the second read without indentation
    // and is taken for a section header. With 510 the first Z would still belong to the first
    // read, and the flag in the message would be ZZ.
    line.resize(511, ' ');
    return line + "ZZZ\n";
}

TEST_F(MpsRead, MalformedFilesAreRefusedWithTheirStatusAndMessage) {
    const std::string rows = "ROWS\n N  COST\n L  LIM\n";
    const std::string columns = "COLUMNS\n    X  COST  1.0  LIM  1.0\n";
    // A line that does not begin with a blank is taken for a header, which is why a tab-indented
    // row is reported as the flag L. Line numbers in the messages count from 1. The gzip text is
    // built with an explicit length because a conversion from a plain literal would stop at its
    // zero byte.
    const BadFile cases[] = {
        {"an unknown header", "NAME  T\nFOO\n", 32, "ERROR: MPS flag FOO is not supported by Tarvex.\n"},
        {"an unindented sense", "OBJSENSE\nMAX\n" + rows, 32, "ERROR: MPS flag MAX is not supported by Tarvex.\n"},
        {"a tab-indented data line", "ROWS\n N  COST\n\tL  LIM\n", 32,
         "ERROR: MPS flag L is not supported by Tarvex.\n"},
        {"a line longer than 511 characters", rows + "COLUMNS\n" + longLine(), 32,
         "ERROR: MPS flag ZZZ is not supported by Tarvex.\n"},
        {"QCMATRIX blocks apart", rows + "QCMATRIX LIM\n    X  X  1\n" + columns + "QCMATRIX COST\n", 32,
         "ERROR: Quadratic constraints must be contiguously specified\n"
         "       in MPS file for the Tarvex MPS reader.\n"},
        {"the sense line missing", "ROWS\n N  COST\nOBJSENSE\n", 32, ""},
        {"a row without its name", "ROWS\n N  COST\n L\n", 32, "ERROR: line 3, missing field in MPS file:  L\n"},
        {"a COLUMNS line of four fields", rows + "COLUMNS\n    X  COST  1.0  LIM\n", 32,
         "ERROR: invalid number of columns in MPS file:     X  COST  1.0  LIM\n"},
        {"a COLUMNS line whose count hides a field", rows + "COLUMNS\n    X  COST \v\n", 32,
         "ERROR: invalid number of columns in MPS file:     X  COST \v\n"},
        {"an RHS line of two fields", rows + columns + "RHS\n    LIM  4.0\n", 32,
         "ERROR: Incorrect RHS in MPS file:     LIM  4.0\n\n"},
        {"an unknown row in COLUMNS", rows + "COLUMNS\n    X  COST  1.0\n    X  NOPE  1.0\n", 32,
         "ERROR: line 6, invalid row name: NOPE\n"},
        {"an unknown bound type", rows + columns + "BOUNDS\n XX BND  X  1\n", 32,
         "ERROR: parsing MPS file: XX is not a valid identifier for bounds"},
        {"a bound on an unknown column", rows + columns + "BOUNDS\n UP BND  Z  1\n", 32,
         "ERROR: parsing MPS file: UP is not a valid identifier for bounds"},
        {"a bound without its column", rows + columns + "BOUNDS\n UP BND\n", 32,
         "ERROR: parsing MPS file: UP is not a valid identifier for bounds"},
        {"a valued bound without its value", rows + columns + "BOUNDS\n FR BND  X\n UP BND  X\n", 32,
         "ERROR: line 8, bound UP of column X has no value.\n"},
        {"a range on an unknown row", rows + columns + "RANGES\n    RNG  NOPE  1.0\n", 32,
         "ERROR: Uncorrect RANGE in MPS file     RNG  NOPE  1.0\n.\n"},
        {"a range on the objective", rows + columns + "RANGES\n    RNG  COST  1.0\n", 32,
         "ERROR: Uncorrect RANGE in MPS file     RNG  COST  1.0\n.\n"},
        {"an unknown column in QUADOBJ", rows + columns + "QUADOBJ\n    X  X  1\n    X  Z  1\n", 32,
         "ERROR: line 8, invalid column name: Z\n"},
        {"a QUADOBJ line of two fields", rows + columns + "QUADOBJ\n    X  X\n", 32,
         "ERROR: line 7, missing field in MPS file:     X  X\n"},
        {"an unknown column in QCMATRIX", rows + columns + "QCMATRIX LIM\n    Z  X  1\n", 32,
         "ERROR: line 7, invalid column name: Z\n"},
        {"a field of 128 characters", rows + "COLUMNS\n    " + std::string(128, 'X') + "  COST  1\n", 32,
         "ERROR: line 5, field longer than 127 characters in MPS file.\n"},
        {"a damaged gzip stream", std::string("\x1f\x8b\x08\x00garbage", 12), 32, "could not be read.\n"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.title);
        renew();
        EXPECT_EQ(read(c.text), c.status);
        const std::string printed = puts.take();
        if (c.message.rfind("ERROR", 0) == 0 || c.message.empty())
            EXPECT_EQ(printed, c.message);
        else
            EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        // Refusing a file does not mark the context as failed, unlike an error raised inside a
        // model call.
        EXPECT_EQ(ctx->errorState, 0);
    }
    // The context is not renewed here, so this relies on the last case of the table leaving it
    // empty. A last case that adds variables first would turn the status into TX_MPS_NOT_EMPTY.
    EXPECT_EQ(TX_load_mps_file(ctx, dir.file("absent.mps").c_str()), TX_MPS_BAD_FILE);
    EXPECT_EQ(puts.take(), "ERROR: file " + dir.file("absent.mps") + " not found.\n");
}

TEST_F(MpsRead, AFailurePartWayLeavesTheItemsAddedBeforeIt) {
    ASSERT_EQ(read("ROWS\n N  COST\n L  LIM\nCOLUMNS\n    X  COST  1.0  LIM  1.0\n    Y  NOPE  1.0\nENDATA\n"),
              TX_MPS_BAD_FILE);
    const ModelSnapshot s = snapshot(ctx);
    // Nothing is rolled back: Y is counted although its line names an unknown row. X's good
    // coefficients are missing too, so terms are not added while the columns are being scanned.
    EXPECT_EQ(s.n, 2);
    EXPECT_EQ(s.m, 1);
    EXPECT_TRUE(s.terms.empty());
}

TEST_F(MpsRead, AModelCallThatFailsOnTheWayEndsTheReadWith16) {
    // strtod reads "nan": the bound setter refuses it and the read goes on.
    ASSERT_EQ(read("ROWS\n N  COST\nCOLUMNS\n    X  COST  1\n    Y  COST  1\nBOUNDS\n UP BND X nan\n"
                   " UP BND Y 2\nENDATA\n"),
              TX_MPS_MODEL_FAILED);
    EXPECT_EQ(puts.take(), "ERROR: The upper bound specified for variable index 0 is undefined.\n");
    // The stored code is that of the refused setter, and the valid bound on Y that follows does
    // not reset it.
    EXPECT_EQ(ctx->work.returnCode, TX_RC_VAR_BOUND_UNDEFINED);
}

// Damaged copies of the sample: bytes changed, removed, repeated or cut off,
// control characters and long runs put in. Every read ends with a status, the
// model stays usable for freeing, and (in the sanitizer build) no byte is
// touched outside its buffer.
TEST_F(MpsRead, DamagedFilesNeverBreakTheRead) {
    std::string quadratic = kSample;
    // The quadratic blocks go in before ENDATA so that damage can hit them as well. The two
    // samples alternate, which exercises both the free and the fixed layout.
    quadratic.insert(quadratic.find("ENDATA"), "QCMATRIX   CAP\n    X  X  1\n    X  K  2\nQCMATRIX   DEM\n    K  K  1\n");
    const std::string samples[] = {quadratic, fixedSample()};
    // 0x1f and 0x8b are the two bytes that open a gzip stream. The array has no terminator, so
    // sizeof gives the number of its entries.
    const char inserts[] = {'\t', '\0', '\r', '\n', ' ', '*', '\x1f', '\x8b', '\xff', 'E'};
    uint64_t state = 2024;
    auto next = [&state](uint64_t bound) {
        // A linear congruential generator modulo 2^64; the unsigned product is meant to wrap. The
        // result comes from the high bits because the low bits of such a generator repeat after
        // short periods. The seed is fixed, and bound must not be 0.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % bound;
    };
    for (int trial = 0; trial < 400; ++trial) {
        std::string text = samples[trial % 2];
        // One to four edits per trial. The check for empty text ends the loop early, since next(0)
        // would divide by zero.
        for (int edit = 1 + static_cast<int>(next(4)); edit > 0 && !text.empty(); --edit) {
            const size_t at = next(text.size());
            switch (next(5)) {
                case 0: text[at] = inserts[next(sizeof inserts)]; break;
                // erase() and substr() clip a count that runs past the end, so these lengths need
                // no check against the position.
                case 1: text.erase(at, 1 + next(20)); break;
                case 2: text.insert(at, text.substr(at, 1 + next(60))); break;
                // Runs of up to 700 characters exceed both the 511 characters of one read and the
                // 127 allowed in a field.
                case 3: text.insert(at, std::string(1 + next(700), next(2) ? ' ' : 'Q')); break;
                default: text.resize(at); break;
            }
        }
        renew();
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
        const int status = read(text);
        EXPECT_TRUE(status == TX_MPS_READ || status == TX_MPS_MODEL_FAILED || status == TX_MPS_BAD_FILE)
            << trial << ": " << status;
    }
}

// Every allocation of a read, in turn, runs out: the read ends with 16 and
// -503 stored, the file closed and nothing leaked (the sanitizer build checks).
TEST_F(MpsRead, RunningOutOfMemoryAnywhereEndsTheReadCleanly) {
    const std::string path = dir.write("sample.mps", kSample);
    // Each round lets one more allocation succeed than the round before, so the failure moves
    // through the read step by step. The first read that completes ends the loop.
    for (long successes = 0;; ++successes) {
        TX_context* c = nullptr;
        ASSERT_EQ(TX_new(&c), 0);
        ASSERT_EQ(TX_set_int_param(c, TX_PARAM_OUTLEV, 0), 0);
        // Armed after the context has been created, so that the allocations of TX_new() are not
        // counted, and switched off with -1 right after the read so that snapshot(), TX_free() and
        // the next TX_new() can allocate.
        memorySetFailAfter(successes);
        const int status = TX_load_mps_file(c, path.c_str());
        memorySetFailAfter(-1);
        if (status == TX_MPS_READ) {
            EXPECT_EQ(snapshot(c).n, 3);
            // Guards against a test that passes without testing much: if the read succeeded at
            // once, no failure would have been tried.
            EXPECT_GT(successes, 20) << "the read takes its storage in many pieces";
            TX_free(&c);
            break;
        }
        EXPECT_EQ(status, TX_MPS_MODEL_FAILED) << successes;
        EXPECT_EQ(c->work.returnCode, TX_RC_NO_MEMORY) << successes;
        TX_free(&c);
        // Stops the loop if a read keeps failing however many allocations it is granted.
        ASSERT_LT(successes, 10000);
    }
}

}  // namespace
