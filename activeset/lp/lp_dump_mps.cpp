// The developer's dump of each LP subproblem (act_lpdumpmps): the LP layer's
// arrays as they go to the solver, written in fixed-column MPS format so that
// the same LP can be solved outside the library. Rows are named C0, C1, ...,
// columns X0, X1, ...; infinite values are printed as the numbers that stand
// for them.
#include <algorithm>
#include <cstdio>
#include <string>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "activeset/lp/lp_subproblem.h"
#include "core/print.h"

namespace {

struct NameField {
    char text[kMpsNameFieldSize];
    NameField(char letter, int32_t index) { mpsNameField(letter, index, text); }
};

void writeMps(FILE* f, const char* fileName, const ActiveSetState& s) {
    const int32_t columns = s.lpColumnCount;
    const int32_t rows = s.lpRowCount;
    const int32_t n = s.sizes.n;
    const int32_t E = s.sizes.equalities;
    std::fprintf(f, "*   DUMP LP SUBPROBLEM IN MPS FORMAT\n");
    std::fprintf(f, "*   5         15        25             40        50\n");
    std::fprintf(f, "NAME          %s\n", fileName);
    std::fprintf(f, "ROWS\n");
    std::fprintf(f, " N  OBJ\n");
    for (int32_t i = 0; i < rows; ++i) std::fprintf(f, " %c  C%d\n", i < E ? 'E' : 'G', i);

    std::fprintf(f, "COLUMNS\n");
    for (int32_t j = 0; j < columns; ++j) {
        const NameField column('X', j);
        std::fprintf(f, "    %sOBJ       %12g", column.text, s.lpObjective[j]);
        // Two (row, value) pairs per line; the OBJ pair is the first.
        bool lineHasRoom = true;
        for (int64_t k = s.lpColumnStarts[j]; k < s.lpColumnStarts[j + 1]; ++k) {
            const NameField row('C', s.lpRowIndex[k]);
            if (lineHasRoom)
                std::fprintf(f, "   %s%12g\n", row.text, s.lpValues[k]);
            else
                std::fprintf(f, "    %s%s%12g", column.text, row.text, s.lpValues[k]);
            lineHasRoom = !lineHasRoom;
        }
        if (lineHasRoom) std::fprintf(f, "\n");
    }

    std::fprintf(f, "RHS\n");
    for (int32_t i = 0; i < rows; ++i) {
        const NameField row('C', i);
        if (i % 2 == 0)
            std::fprintf(f, "    RHS       %s%12g", row.text, s.lpRowLower[i]);
        else
            std::fprintf(f, "   %s%12g\n", row.text, s.lpRowLower[i]);
    }
    if (rows % 2 == 1) std::fprintf(f, "\n");

    std::fprintf(f, "BOUNDS\n");
    for (int32_t j = 0; j < columns; ++j) {
        const NameField column('X', j);
        std::fprintf(f, " LO BND       %s%12g\n", column.text, s.lpColumnLower[j]);
        // Elastic columns keep the format's default upper bound.
        if (j < n) std::fprintf(f, " UP BND       %s%12g\n", column.text, s.lpColumnUpper[j]);
    }
    std::fprintf(f, "ENDATA\n");
}

}  // namespace

void mpsNameField(char letter, int32_t index, char* field) {
    char name[16];
    std::snprintf(name, sizeof name, "%c%d", letter, index);
    // Names of 7 characters or more are followed by 3 blanks: the fixed
    // format's later fields then shift together.
    if (std::char_traits<char>::length(name) >= 7)
        std::snprintf(field, kMpsNameFieldSize, "%s   ", name);
    else
        std::snprintf(field, kMpsNameFieldSize, "%-10s", name);
}

namespace activeset_body {

void dumpLpSubproblemMps(TX_context* ctx) {
    const ActiveSetState& s = *ctx->activeSet;
    char name[64];
    std::snprintf(name, sizeof name, "LP_%d_%d_%d.mps", s.majorIterations + 1, std::max(1, s.lpSolvesIteration),
                  s.parametricCount);
    FILE* f = openOutputFile(ctx, name);
    if (!f) {
        printMessage(ctx, "*** Could not open '%s' for output.\n", name);
        return;
    }
    writeMps(f, name, s);
    std::fclose(f);
}

}  // namespace activeset_body
