// The MPS reader: a linear, quadratic or quadratically constrained model with
// integer markers, read from a file and built through the exported model
// functions, so that the model is the one those functions build, with their
// checks and messages.
//
// The file is never held in memory: a scan records where each section's data
// begin, and each section is then read from there. Lines are free format;
// a file whose data lines do not have the field counts of free format but all
// fit the fixed columns is read by columns instead (names may then hold
// blanks), decided by the scan before the model is touched.
#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <string_view>

#include "api/call_checks.h"
#include "api/mps_input.h"
#include "core/call_table.h"
#include "core/memory.h"
#include "core/print.h"
#include "tarvex.h"

namespace {

// What TX_load_mps_file returns (not a ReturnCode).
enum MpsReadStatus : int {
    kMpsRead = TX_MPS_READ,
    kMpsNotEmpty = TX_MPS_NOT_EMPTY,
    kMpsModelCallFailed = TX_MPS_MODEL_FAILED,
    kMpsBadFile = TX_MPS_BAD_FILE,
};

enum SectionKind : int {
    kSecName,
    kSecObjsense,
    kSecRows,
    kSecColumns,
    kSecRhs,
    kSecBounds,
    kSecRanges,
    kSecQuadobj,  // QUADOBJ and QMATRIX
    kSecQcmatrix,
    kSectionKinds
};

// Where each section's data begin: just after the header, except for
// OBJSENSE and QCMATRIX, whose header line carries data itself.
struct MpsSectionTable {
    int64_t offset[kSectionKinds] = {};
    int32_t line[kSectionKinds] = {};  // line number of the header, from 1
    bool present[kSectionKinds] = {};
};

enum MpsRowType : int32_t { kRowE = 0, kRowL = 1, kRowG = 2, kRowN = 3 };

constexpr double kInf = DBL_MAX;

// ---- the fields of one data line, by section ----

struct RowLine {
    std::string_view type, name;
};
// A COLUMNS, RHS or RANGES line: the column (or set) name, then one or two
// (row, value) pairs.
struct EntryLine {
    std::string_view name;
    std::string_view row[2], value[2];
    int pairs = 0;
};
struct BoundLine {
    std::string_view type, set, column, value;
    bool hasValue = false;
};
struct QuadLine {
    std::string_view column1, column2, value;
};

// The quadratic terms of the objective or of one QCMATRIX block.
struct QuadTerms {
    QuadTerms(TX_context* ctx, int64_t count)
        : first(ctx, static_cast<size_t>(count)), second(ctx, static_cast<size_t>(count)),
          coefs(ctx, static_cast<size_t>(count)) {}
    TrackedArray<int32_t> first, second;
    TrackedArray<double> coefs;
};

constexpr std::string_view kMarker = "'MARKER'";

bool parseRow(const char* line, bool fixed, RowLine* out) {
    if (fixed) {
        std::string_view f[6];
        if (!mpsFixedFields(line, f) || f[0].empty() || f[1].empty()) return false;
        for (int k = 2; k < 6; ++k)
            if (!f[k].empty()) return false;
        *out = {f[0], f[1]};
        return true;
    }
    const MpsTokens t = mpsTokens(line);
    if (t.count < 2) return false;
    *out = {t.field[0], t.field[1]};
    return true;
}

// kind: kSecColumns, kSecRhs or kSecRanges. A COLUMNS marker line has one pair
// whose row is 'MARKER'.
bool parseEntry(const char* line, bool fixed, int kind, EntryLine* out) {
    EntryLine e;
    if (fixed) {
        std::string_view f[6];
        if (!mpsFixedFields(line, f) || !f[0].empty()) return false;
        e.name = f[1];
        if (kind == kSecColumns && f[1].empty()) return false;
        if (kind == kSecColumns && f[2] == kMarker) {
            // The marker's keyword stands in the value field or in the one after it.
            if (f[3].empty() == f[4].empty() || !f[5].empty()) return false;
            e.row[0] = f[2];
            e.value[0] = f[3].empty() ? f[4] : f[3];
            e.pairs = 1;
            *out = e;
            return true;
        }
        if (f[2].empty() || f[3].empty() || f[4].empty() != f[5].empty()) return false;
        e.row[0] = f[2];
        e.value[0] = f[3];
        e.row[1] = f[4];
        e.value[1] = f[5];
        e.pairs = f[4].empty() ? 1 : 2;
        *out = e;
        return true;
    }
    const MpsTokens t = mpsTokens(line);
    const int count = t.blankFields;
    if (count != 3 && count != 5) return false;
    // A field count that white space other than the blank hides leaves fewer
    // fields than counted: the line is as malformed as a wrong count.
    if (t.count < count) return false;
    e.name = t.field[0];
    e.row[0] = t.field[1];
    e.value[0] = t.field[2];
    if (count == 5) {
        e.row[1] = t.field[3];
        e.value[1] = t.field[4];
    }
    e.pairs = count == 5 ? 2 : 1;
    *out = e;
    return true;
}

bool parseBound(const char* line, bool fixed, BoundLine* out) {
    if (fixed) {
        std::string_view f[6];
        if (!mpsFixedFields(line, f) || f[0].empty() || f[2].empty() || !f[4].empty() || !f[5].empty())
            return false;
        *out = {f[0], f[1], f[2], f[3], !f[3].empty()};
        return true;
    }
    // Fields missing at the end stay empty: an empty column is unknown and an
    // empty value is missing.
    const MpsTokens t = mpsTokens(line);
    *out = {t.field[0], t.field[1], t.field[2], t.field[3], t.count >= 4};
    return true;
}

bool parseQuad(const char* line, bool fixed, QuadLine* out) {
    if (fixed) {
        std::string_view f[6];
        if (!mpsFixedFields(line, f) || !f[0].empty() || f[1].empty() || f[2].empty() || f[3].empty() ||
            !f[4].empty() || !f[5].empty())
            return false;
        *out = {f[1], f[2], f[3]};
        return true;
    }
    const MpsTokens t = mpsTokens(line);
    if (t.count < 3) return false;
    *out = {t.field[0], t.field[1], t.field[2]};
    return true;
}

// Free-format field counts of the data lines that decide for fixed columns.
bool freeCountFits(int kind, int count) {
    switch (kind) {
        case kSecRows: return count == 2;
        case kSecColumns:
        case kSecRhs:
        case kSecRanges: return count == 3 || count == 5;
        case kSecBounds: return count == 3 || count == 4;
        default: return true;
    }
}

bool fixedFits(int kind, const char* line) {
    RowLine r;
    EntryLine e;
    BoundLine b;
    QuadLine q;
    switch (kind) {
        case kSecRows: return parseRow(line, true, &r);
        case kSecColumns:
        case kSecRhs:
        case kSecRanges: return parseEntry(line, true, kind, &e);
        case kSecBounds: return parseBound(line, true, &b);
        case kSecQuadobj:
        case kSecQcmatrix: return parseQuad(line, true, &q);
        default: return true;
    }
}

struct HeaderName {
    const char* text;
    SectionKind kind;
};
constexpr HeaderName kHeaders[] = {
    {"NAME", kSecName},      {"ROWS", kSecRows},       {"COLUMNS", kSecColumns},   {"RHS", kSecRhs},
    {"BOUNDS", kSecBounds},  {"RANGES", kSecRanges},   {"QUADOBJ", kSecQuadobj},   {"QMATRIX", kSecQuadobj},
    {"OBJSENSE", kSecObjsense}, {"QCMATRIX", kSecQcmatrix},
};

// What the scan learns of the data lines under the header of one kind that
// counts (a later header of kinds 0 to 7 replaces the earlier one).
struct KindScan {
    bool countBad = false;  // some line without the free-format field count
    bool fitBad = false;    // some line that does not fit the fixed columns
    int32_t longFieldLine = 0;  // first line with a free-format field beyond 127 characters
};

class MpsReader {
public:
    MpsReader(TX_context* ctx, const char* path) : ctx_(ctx), path_(path) {}
    ~MpsReader() { mpsReaderCleanup(); }
    MpsReader(const MpsReader&) = delete;
    MpsReader& operator=(const MpsReader&) = delete;

    int run();

private:
    // Closes the file and releases the name tables; every way out of a read
    // passes here (the other storage is scoped to the passes).
    void mpsReaderCleanup() {
        file_.close();
        mpsNameTableFree(&rows_);
        mpsNameTableFree(&columns_);
    }
    int scanPass(bool fitting, KindScan* kinds);
    int scan();
    int readObjectiveSense();
    int countRows(int32_t* m);
    int countColumns(int32_t* n, int64_t* conTerms, int64_t* objTerms);
    int readRows(int32_t m, int32_t* rowType);
    int readRhs(int32_t m, double* rhs);
    void setConstraintBounds(int32_t m, const int32_t* rowType, const double* rhs);
    int readColumns(int32_t n, int64_t conTerms, int64_t objTerms);
    int readBounds(int32_t n);
    int readRanges(const int32_t* rowType, const double* rhs);
    int readQuadObjective();
    int readQuadConstraints();

    template <class Visit>
    int forDataLines(int kind, Visit&& visit);
    int readFailure();
    int changedWhileRead();
    int missingField(int32_t lineNumber, const char* line);
    int storeQuadTerm(const QuadLine& q, int32_t lineNumber, QuadTerms* terms, size_t at);
    bool isObjectiveRow(std::string_view row) const { return hasObjective_ && row == objectiveName_; }
    // The bound, type, name and constant calls go on after a failure; the
    // read then ends with 16, their messages and codes standing.
    void note(int rc) {
        if (rc) modelCallFailed_ = true;
    }

    TX_context* ctx_;
    const char* path_;
    MpsFile file_;
    MpsSectionTable sections_;
    bool quadIsQmatrix_ = false;
    bool fixed_ = false;
    bool hasObjective_ = false;
    std::string objectiveName_;
    int32_t objectiveRowOrdinal_ = -1;  // among the ROWS data lines
    MpsNameTable rows_;
    MpsNameTable columns_;
    bool modelCallFailed_ = false;
};

int MpsReader::readFailure() {
    printMessage(ctx_, "ERROR: file %s could not be read.\n", path_);
    return kMpsBadFile;
}

int MpsReader::changedWhileRead() {
    printMessage(ctx_, "ERROR: file %s changed while it was read.\n", path_);
    return kMpsBadFile;
}

int MpsReader::missingField(int32_t lineNumber, const char* line) {
    printMessage(ctx_, "ERROR: line %i, missing field in MPS file: %s", lineNumber, line);
    return kMpsBadFile;
}

// The columns of the term, with its value as the line gives it; an unknown
// column would become -1, which the adders take for a linear term.
int MpsReader::storeQuadTerm(const QuadLine& q, int32_t lineNumber, QuadTerms* terms, size_t at) {
    const int32_t first = mpsNameLookup(&columns_, q.column1);
    const int32_t second = mpsNameLookup(&columns_, q.column2);
    if (first < 0 || second < 0) {
        const std::string_view name = first < 0 ? q.column1 : q.column2;
        printMessage(ctx_, "ERROR: line %i, invalid column name: %.*s\n", lineNumber, static_cast<int>(name.size()),
                     name.data());
        return kMpsBadFile;
    }
    terms->first[at] = first;
    terms->second[at] = second;
    terms->coefs[at] = mpsValue(q.value);
    return kMpsRead;
}

// Calls visit(line, lineNumber) for each data line of the section, from its
// recorded offset to the next header; stops at the first nonzero result.
template <class Visit>
int MpsReader::forDataLines(int kind, Visit&& visit) {
    if (!sections_.present[kind]) return 0;
    if (!file_.seek(sections_.offset[kind])) return readFailure();
    int32_t lineNumber = sections_.line[kind];
    while (file_.readLine()) {
        ++lineNumber;
        const char c = file_.line()[0];
        if (mpsSkippedLine(c)) continue;
        if (!mpsDataLine(c)) break;
        if (int rc = visit(file_.line(), lineNumber)) return rc;
    }
    return file_.failed() ? readFailure() : 0;
}

// One pass over the whole file: records the sections and, for the data lines
// under each counting header, their free-format shape or (fitting) whether
// they fit the fixed columns.
int MpsReader::scanPass(bool fitting, KindScan* kinds) {
    int current = -1;     // kind whose data lines follow
    int lastHeader = -1;  // kind of the previous header line
    int32_t lineNumber = 0;
    int64_t lineStart = file_.tell();
    while (file_.readLine()) {
        ++lineNumber;
        const char* line = file_.line();
        const int64_t start = lineStart;
        lineStart = file_.tell();
        if (mpsDataLine(line[0])) {
            if (current < kSecRows) continue;
            KindScan& k = kinds[current];
            if (fitting) {
                if (!k.fitBad && !fixedFits(current, line)) k.fitBad = true;
                continue;
            }
            const MpsTokens t = mpsTokens(line);
            if (!freeCountFits(current, t.blankFields)) k.countBad = true;
            if (k.longFieldLine == 0 && t.longest > kMpsFieldChars) k.longFieldLine = lineNumber;
            continue;
        }
        if (mpsSkippedLine(line[0])) continue;

        const MpsTokens t = mpsTokens(line);
        const std::string_view first = t.field[0];
        if (first == "ENDATA" || first == "END") break;
        int kind = -1;
        for (const HeaderName& h : kHeaders)
            if (first == h.text) kind = h.kind;
        if (kind < 0) {
            printMessage(ctx_, "ERROR: MPS flag %.*s is not supported by Tarvex.\n", static_cast<int>(first.size()),
                         first.data());
            return kMpsBadFile;
        }
        if (kind == kSecQcmatrix) {
            if (sections_.present[kind] && lastHeader != kSecQcmatrix) {
                printMessage(ctx_, "ERROR: Quadratic constraints must be contiguously specified\n");
                printMessage(ctx_, "       in MPS file for the Tarvex MPS reader.\n");
                return kMpsBadFile;
            }
            if (!sections_.present[kind]) {
                sections_.offset[kind] = start;
                sections_.line[kind] = lineNumber;
                sections_.present[kind] = true;
            }
            if (kinds[kind].longFieldLine == 0 && t.longest > kMpsFieldChars) kinds[kind].longFieldLine = lineNumber;
        } else {
            sections_.offset[kind] = kind == kSecObjsense ? start : lineStart;
            sections_.line[kind] = lineNumber;
            sections_.present[kind] = true;
            kinds[kind] = KindScan{};
            if (kind == kSecQuadobj) quadIsQmatrix_ = first == "QMATRIX";
        }
        current = kind;
        lastHeader = kind;
    }
    return file_.failed() ? readFailure() : kMpsRead;
}

int MpsReader::scan() {
    KindScan kinds[kSectionKinds];
    if (int rc = scanPass(false, kinds)) return rc;
    bool countBad = false;
    int32_t longFieldLine = 0;
    for (int kind = kSecRows; kind < kSectionKinds; ++kind) {
        countBad = countBad || kinds[kind].countBad;
        if (kinds[kind].longFieldLine && (!longFieldLine || kinds[kind].longFieldLine < longFieldLine))
            longFieldLine = kinds[kind].longFieldLine;
    }
    if (countBad) {
        // Only a file that free format refuses is tried against the fixed columns.
        sections_ = MpsSectionTable{};
        KindScan fits[kSectionKinds];
        if (!file_.seek(0)) return readFailure();
        if (int rc = scanPass(true, fits)) return rc;
        fixed_ = true;
        for (int kind = kSecRows; kind < kSectionKinds; ++kind) fixed_ = fixed_ && !fits[kind].fitBad;
    }
    if (!fixed_ && longFieldLine) {
        printMessage(ctx_, "ERROR: line %i, field longer than %d characters in MPS file.\n", longFieldLine,
                     static_cast<int>(kMpsFieldChars));
        return kMpsBadFile;
    }
    return kMpsRead;
}

int MpsReader::readObjectiveSense() {
    if (!sections_.present[kSecObjsense]) return kMpsRead;
    if (!file_.seek(sections_.offset[kSecObjsense]) || !file_.readLine()) return readFailure();
    std::string sense;
    if (mpsCountFields(file_.line()) == 2) {
        sense = mpsTokens(file_.line()).field[1];
    } else {
        // The sense stands on the next line that is not a comment.
        bool found = false;
        while (file_.readLine())
            if (!mpsSkippedLine(file_.line()[0])) {
                found = true;
                break;
            }
        if (file_.failed()) return readFailure();
        if (!found) return kMpsBadFile;
        sense = mpsTokens(file_.line()).field[0];
    }
    if ((sense == "MAX" || sense == "MAXIMIZE") && TX_set_obj_goal(ctx_, TX_OBJGOAL_MAXIMIZE) != 0) {
        printMessage(ctx_, "WARNING: fail to load objective sense. Set as MINIMIZE");
        modelCallFailed_ = true;
    }
    return kMpsRead;
}

int MpsReader::countRows(int32_t* m) {
    int64_t count = 0;
    int32_t ordinal = 0;
    int rc = forDataLines(kSecRows, [&](const char* line, int32_t lineNumber) {
        RowLine r;
        if (!parseRow(line, fixed_, &r)) return missingField(lineNumber, line);
        if (!hasObjective_ && r.type == "N") {
            hasObjective_ = true;
            objectiveName_ = r.name;
            objectiveRowOrdinal_ = ordinal;
        } else {
            ++count;
        }
        ++ordinal;
        return 0;
    });
    if (rc) return rc;
    if (count > INT_MAX) {
        printMessage(ctx_, "ERROR: MPS file %s holds more than %d rows.\n", path_, INT_MAX);
        return kMpsBadFile;
    }
    *m = static_cast<int32_t>(count);
    return kMpsRead;
}

int MpsReader::countColumns(int32_t* n, int64_t* conTerms, int64_t* objTerms) {
    int64_t columns = 0;
    std::string previous = " ";
    int rc = forDataLines(kSecColumns, [&](const char* line, int32_t) {
        EntryLine e;
        if (!parseEntry(line, fixed_, kSecColumns, &e)) {
            printMessage(ctx_, "ERROR: invalid number of columns in MPS file: %s", line);
            return static_cast<int>(kMpsBadFile);
        }
        if (e.row[0] == kMarker) return 0;
        if (e.name != previous) {
            ++columns;
            previous = e.name;
        }
        for (int p = 0; p < e.pairs; ++p) ++(isObjectiveRow(e.row[p]) ? *objTerms : *conTerms);
        return 0;
    });
    if (rc) return rc;
    if (columns > INT_MAX || *objTerms > INT_MAX) {
        printMessage(ctx_, "ERROR: MPS file %s holds more than %d columns.\n", path_, INT_MAX);
        return kMpsBadFile;
    }
    *n = static_cast<int32_t>(columns);
    return kMpsRead;
}

int MpsReader::readRows(int32_t m, int32_t* rowType) {
    mpsNameTableCreate(ctx_, &rows_, m);
    int32_t next = 0;
    int32_t ordinal = 0;
    return forDataLines(kSecRows, [&](const char* line, int32_t) {
        RowLine r;
        if (!parseRow(line, fixed_, &r)) return changedWhileRead();
        if (ordinal++ == objectiveRowOrdinal_) return 0;
        if (next >= m) return changedWhileRead();
        if (r.type == "L")
            rowType[next] = kRowL;
        else if (r.type == "G")
            rowType[next] = kRowG;
        else if (r.type == "N")
            rowType[next] = kRowN;
        mpsNameInsert(ctx_, &rows_, r.name, next);
        ++next;
        return 0;
    });
}

int MpsReader::readRhs(int32_t m, double* rhs) {
    return forDataLines(kSecRhs, [&](const char* line, int32_t) {
        EntryLine e;
        if (!parseEntry(line, fixed_, kSecRhs, &e)) {
            printMessage(ctx_, "ERROR: Incorrect RHS in MPS file: %s\n", line);
            return static_cast<int>(kMpsBadFile);
        }
        for (int p = 0; p < e.pairs; ++p) {
            const double value = mpsValue(e.value[p]);
            if (isObjectiveRow(e.row[p])) {
                note(TX_add_obj_constant(ctx_, -value));
                continue;
            }
            const int32_t i = mpsNameLookup(&rows_, e.row[p]);
            if (i >= 0 && i < m) rhs[i] = value;
        }
        return 0;
    });
}

void MpsReader::setConstraintBounds(int32_t m, const int32_t* rowType, const double* rhs) {
    for (int32_t i = 0; i < m; ++i) {
        switch (rowType[i]) {
            case kRowL: note(TX_set_con_upbnd(ctx_, i, rhs[i])); break;
            case kRowG: note(TX_set_con_lobnd(ctx_, i, rhs[i])); break;
            case kRowN:
                note(TX_set_con_lobnd(ctx_, i, -kInf));
                note(TX_set_con_upbnd(ctx_, i, kInf));
                break;
            default: note(TX_set_con_eqbnd(ctx_, i, rhs[i])); break;
        }
    }
}

int MpsReader::readColumns(int32_t n, int64_t conTerms, int64_t objTerms) {
    TrackedArray<int32_t> conRows(ctx_, static_cast<size_t>(conTerms));
    TrackedArray<int32_t> conVars(ctx_, static_cast<size_t>(conTerms));
    TrackedArray<double> conValues(ctx_, static_cast<size_t>(conTerms));
    TrackedArray<int32_t> objVars(ctx_, static_cast<size_t>(objTerms));
    TrackedArray<double> objValues(ctx_, static_cast<size_t>(objTerms));
    mpsNameTableCreate(ctx_, &columns_, n);

    int64_t conCount = 0;
    int64_t objCount = 0;
    int32_t j = -1;
    bool integer = false;
    int rc = forDataLines(kSecColumns, [&](const char* line, int32_t lineNumber) {
        EntryLine e;
        if (!parseEntry(line, fixed_, kSecColumns, &e)) return changedWhileRead();
        if (e.row[0] == kMarker) {
            if (e.value[0] == "'INTORG'")
                integer = true;
            else if (e.value[0] == "'INTEND'")
                integer = false;
            return 0;
        }
        const MpsNameNode* previous = columns_.last;
        if (!previous || std::string_view(previous->name(), previous->length) != e.name) {
            if (++j >= n) return changedWhileRead();
            mpsNameInsert(ctx_, &columns_, e.name, j);
            if (integer) {
                note(TX_set_var_type(ctx_, j, TX_VARTYPE_INTEGER));
                note(TX_set_var_lobnd(ctx_, j, 0.0));
            }
        }
        for (int p = 0; p < e.pairs; ++p) {
            const double value = mpsValue(e.value[p]);
            if (isObjectiveRow(e.row[p])) {
                if (objCount >= objTerms) return changedWhileRead();
                objVars[static_cast<size_t>(objCount)] = j;
                objValues[static_cast<size_t>(objCount)] = value;
                ++objCount;
                continue;
            }
            const int32_t i = mpsNameLookup(&rows_, e.row[p]);
            if (i < 0) {
                printMessage(ctx_, "ERROR: line %i, invalid row name: %.*s\n", lineNumber,
                             static_cast<int>(e.row[p].size()), e.row[p].data());
                return static_cast<int>(kMpsBadFile);
            }
            if (conCount >= conTerms) return changedWhileRead();
            const size_t at = static_cast<size_t>(conCount++);
            conRows[at] = i;
            conVars[at] = j;
            conValues[at] = value;
        }
        return 0;
    });
    if (rc) return rc;
    if (j + 1 != n) return changedWhileRead();

    const int conRc = TX_add_con_linear_struct(ctx_, conCount, conRows.data(), conVars.data(), conValues.data());
    const int objRc = TX_add_obj_linear_struct(ctx_, static_cast<int>(objCount), objVars.data(), objValues.data());
    if (conRc || objRc) return kMpsModelCallFailed;
    note(mpsSetVarNames(ctx_, &columns_));
    note(mpsSetConNames(ctx_, &rows_));
    return kMpsRead;
}

int MpsReader::readBounds(int32_t n) {
    TrackedArray<int32_t> lowerGiven(ctx_, static_cast<size_t>(n));
    TrackedArray<int32_t> upperGiven(ctx_, static_cast<size_t>(n));
    int rc = forDataLines(kSecBounds, [&](const char* line, int32_t lineNumber) {
        BoundLine b;
        if (!parseBound(line, fixed_, &b)) return changedWhileRead();
        const int32_t j = mpsNameLookup(&columns_, b.column);
        const std::string_view kind = b.type.substr(0, 2);
        static constexpr std::string_view kKinds[] = {"UP", "LO", "MI", "PL", "FX", "FR", "BV", "LI", "UI"};
        bool known = false;
        for (std::string_view k : kKinds) known = known || (b.type.size() >= 2 && kind == k);
        if (j < 0 || j >= n || !known) {
            printMessage(ctx_, "ERROR: parsing MPS file: %.*s is not a valid identifier for bounds",
                         static_cast<int>(b.type.size()), b.type.data());
            return static_cast<int>(kMpsBadFile);
        }
        const bool valued = kind == "UP" || kind == "LO" || kind == "FX" || kind == "LI" || kind == "UI";
        if (valued && !b.hasValue) {
            printMessage(ctx_, "ERROR: line %i, bound %.*s of column %.*s has no value.\n", lineNumber,
                         static_cast<int>(b.type.size()), b.type.data(), static_cast<int>(b.column.size()),
                         b.column.data());
            return static_cast<int>(kMpsBadFile);
        }
        const double value = valued ? mpsValue(b.value) : 0.0;
        const size_t at = static_cast<size_t>(j);
        if (kind == "UP") {
            note(TX_set_var_upbnd(ctx_, j, value));
            upperGiven[at] = 1;
        } else if (kind == "LO") {
            note(TX_set_var_lobnd(ctx_, j, value));
            lowerGiven[at] = 1;
        } else if (kind == "MI") {
            note(TX_set_var_lobnd(ctx_, j, -kInf));
            lowerGiven[at] = 1;
        } else if (kind == "PL") {
            note(TX_set_var_upbnd(ctx_, j, kInf));
            upperGiven[at] = 1;
        } else if (kind == "FX") {
            note(TX_set_var_fxbnd(ctx_, j, value));
            lowerGiven[at] = upperGiven[at] = 1;
        } else if (kind == "FR") {
            note(TX_set_var_upbnd(ctx_, j, kInf));
            note(TX_set_var_lobnd(ctx_, j, -kInf));
            lowerGiven[at] = upperGiven[at] = 1;
        } else if (kind == "BV") {
            // Integer with [0, 1], not the binary type.
            note(TX_set_var_type(ctx_, j, TX_VARTYPE_INTEGER));
            note(TX_set_var_lobnd(ctx_, j, 0.0));
            note(TX_set_var_upbnd(ctx_, j, 1.0));
            lowerGiven[at] = upperGiven[at] = 1;
        } else if (kind == "LI") {
            note(TX_set_var_type(ctx_, j, TX_VARTYPE_INTEGER));
            note(TX_set_var_lobnd(ctx_, j, value));
            lowerGiven[at] = 1;
        } else {
            note(TX_set_var_type(ctx_, j, TX_VARTYPE_INTEGER));
            note(TX_set_var_upbnd(ctx_, j, value));
            upperGiven[at] = 1;
        }
        return 0;
    });
    if (rc) return rc;

    // Defaults of the bounds no line gave: [0, +inf) for a continuous column,
    // [0, 1] for an integer one; MI alone makes a continuous column [-inf, 0].
    for (int32_t j = 0; j < n; ++j) {
        const size_t at = static_cast<size_t>(j);
        const bool lower = lowerGiven[at] != 0;
        const bool upper = upperGiven[at] != 0;
        if (lower && upper) continue;
        int type = TX_VARTYPE_CONTINUOUS;
        note(TX_get_var_type(ctx_, j, &type));
        if (type == TX_VARTYPE_INTEGER || type == TX_VARTYPE_BINARY) {
            if (lower) {
                note(TX_set_var_upbnd(ctx_, j, kInf));
            } else if (upper) {
                note(TX_set_var_lobnd(ctx_, j, 0.0));
            } else {
                note(TX_set_var_lobnd(ctx_, j, 0.0));
                note(TX_set_var_upbnd(ctx_, j, 1.0));
            }
        } else if (lower) {
            double lo = 0.0;
            note(TX_get_var_lobnd(ctx_, j, &lo));
            note(TX_set_var_upbnd(ctx_, j, lo == -kInf ? 0.0 : kInf));
        } else if (upper) {
            note(TX_set_var_lobnd(ctx_, j, 0.0));
        } else {
            note(TX_set_var_lobnd(ctx_, j, 0.0));
            note(TX_set_var_upbnd(ctx_, j, kInf));
        }
    }
    return kMpsRead;
}

int MpsReader::readRanges(const int32_t* rowType, const double* rhs) {
    return forDataLines(kSecRanges, [&](const char* line, int32_t) {
        EntryLine e;
        const bool parsed = parseEntry(line, fixed_, kSecRanges, &e);
        if (!parsed || mpsNameLookup(&rows_, e.row[0]) < 0) {
            printMessage(ctx_, "ERROR: Uncorrect RANGE in MPS file %s.\n", line);
            return static_cast<int>(kMpsBadFile);
        }
        for (int p = 0; p < e.pairs; ++p) {
            const int32_t i = mpsNameLookup(&rows_, e.row[p]);
            if (i < 0) continue;
            const double r = mpsValue(e.value[p]);
            switch (rowType[i]) {
                case kRowE:
                    if (r > 0)
                        note(TX_set_con_upbnd(ctx_, i, rhs[i] + r));
                    else
                        note(TX_set_con_lobnd(ctx_, i, rhs[i] + r));
                    break;
                case kRowL: note(TX_set_con_lobnd(ctx_, i, rhs[i] - std::fabs(r))); break;
                case kRowG: note(TX_set_con_upbnd(ctx_, i, rhs[i] + std::fabs(r))); break;
                default: break;
            }
        }
        return 0;
    });
}

int MpsReader::readQuadObjective() {
    if (!sections_.present[kSecQuadobj]) return kMpsRead;
    int64_t k = 0;
    if (int rc = forDataLines(kSecQuadobj, [&](const char*, int32_t) {
            ++k;
            return 0;
        }))
        return rc;
    QuadTerms terms(ctx_, k);
    int64_t read = 0;
    int rc = forDataLines(kSecQuadobj, [&](const char* line, int32_t lineNumber) {
        QuadLine q;
        if (!parseQuad(line, fixed_, &q)) return missingField(lineNumber, line);
        if (read >= k) return changedWhileRead();
        const size_t at = static_cast<size_t>(read++);
        if (int bad = storeQuadTerm(q, lineNumber, &terms, at)) return bad;
        // The objective holds one half of x'Qx. QUADOBJ gives one triangle of Q,
        // so an off-diagonal entry is the whole coefficient; QMATRIX gives both
        // triangles, so each of the two entries of a pair carries half of it.
        if (quadIsQmatrix_ || q.column1 == q.column2) terms.coefs[at] *= 0.5;
        return 0;
    });
    if (rc) return rc;
    if (read != k) return changedWhileRead();
    if (TX_add_obj_quadratic_struct(ctx_, k, terms.first.data(), terms.second.data(), terms.coefs.data()) != 0)
        return kMpsModelCallFailed;
    return kMpsRead;
}

int MpsReader::readQuadConstraints() {
    if (!sections_.present[kSecQcmatrix]) return kMpsRead;
    if (!file_.seek(sections_.offset[kSecQcmatrix])) return readFailure();
    int32_t lineNumber = sections_.line[kSecQcmatrix] - 1;
    bool passFailed = false;
    bool more = file_.readLine();
    while (more) {
        ++lineNumber;
        const char* header = file_.line();
        if (mpsSkippedLine(header[0])) {
            more = file_.readLine();
            continue;
        }
        const MpsTokens t = mpsTokens(header);
        if (t.count < 1 || t.field[0] != "QCMATRIX") break;
        std::string_view rowName = t.count >= 2 ? t.field[1] : std::string_view();
        if (fixed_) {
            // Names may hold blanks: the row is the rest of the header line.
            std::string_view rest(header);
            rest.remove_prefix(std::min(rest.find("QCMATRIX") + 8, rest.size()));
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
            while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r' ||
                                     rest.back() == '\n'))
                rest.remove_suffix(1);
            rowName = rest;
        }
        const int32_t row = mpsNameLookup(&rows_, rowName);

        // Count the block's entries, then read them from the line after the header.
        const int64_t blockStart = file_.tell();
        const int64_t k = mpsSkipBlankLines(&file_);
        if (!file_.seek(blockStart)) return readFailure();
        QuadTerms terms(ctx_, k);
        bool blockRead = true;
        for (int64_t e = 0; e < k;) {
            if (!file_.readLine()) {
                blockRead = false;
                break;
            }
            ++lineNumber;
            const char* line = file_.line();
            if (mpsSkippedLine(line[0])) continue;
            QuadLine q;
            const size_t at = static_cast<size_t>(e++);
            if (!mpsDataLine(line[0]) || !parseQuad(line, fixed_, &q)) {
                blockRead = false;
                continue;
            }
            // Constraint terms are taken as they stand.
            if (int bad = storeQuadTerm(q, lineNumber, &terms, at)) return bad;
        }
        if (!blockRead || TX_add_con_quadratic_struct_one(ctx_, k, row, terms.first.data(), terms.second.data(),
                                                          terms.coefs.data()) != 0)
            passFailed = true;
        more = file_.readLine();
    }
    if (file_.failed()) return readFailure();
    return passFailed ? kMpsModelCallFailed : kMpsRead;
}

int MpsReader::run() {
    // Indices of the rows and columns are those the adders give an empty model.
    if (ctx_->pre_n > 0 || ctx_->pre_m > 0 || ctx_->app_n > 0 || ctx_->app_m > 0 || ctx_->app_nR > 0) {
        printMessage(ctx_, "ERROR: Problem tc should be empty");
        return kMpsNotEmpty;
    }
    if (!file_.open(path_)) {
        printMessage(ctx_, "ERROR: file %s not found.\n", path_);
        return kMpsBadFile;
    }
    if (int rc = scan()) return rc;
    if (int rc = readObjectiveSense()) return rc;

    int32_t m = 0;
    if (int rc = countRows(&m)) return rc;
    if (TX_add_cons(ctx_, m, nullptr) != 0) return kMpsModelCallFailed;
    int32_t n = 0;
    int64_t conTerms = 0;
    int64_t objTerms = 0;
    if (int rc = countColumns(&n, &conTerms, &objTerms)) return rc;
    if (TX_add_vars(ctx_, n, nullptr) != 0) return kMpsModelCallFailed;

    TrackedArray<int32_t> rowType(ctx_, static_cast<size_t>(m));
    TrackedArray<double> rhs(ctx_, static_cast<size_t>(m));
    if (int rc = readRows(m, rowType.data())) return rc;
    if (int rc = readRhs(m, rhs.data())) return rc;
    setConstraintBounds(m, rowType.data(), rhs.data());
    if (int rc = readColumns(n, conTerms, objTerms)) return rc;
    if (int rc = readBounds(n)) return rc;
    if (int rc = readRanges(rowType.data(), rhs.data())) return rc;
    if (int rc = readQuadObjective()) return rc;
    if (int rc = readQuadConstraints()) return rc;
    return modelCallFailed_ ? kMpsModelCallFailed : kMpsRead;
}

}  // namespace

extern "C" TX_API int TX_load_mps_file(TX_context* ctx, const char* fileName) {
    static const char kName[] = "TX_load_mps_file";
    if (checkContext(ctx, 0, kName)) return TX_RC_BAD_CONTEXT;
    if (int rc = refuseWhileSolving(ctx, kName)) return rc;
    if (!fileName) {
        printMessage(ctx, "ERROR: Parameter fileName passed to %s() is NULL.\n", kName);
        return kMpsBadFile;
    }
    // The file and the reader's storage are released on every way out; running
    // out of memory in that storage leaves -503 stored and returns 16.
    MpsReader reader(ctx, fileName);
    int status = kMpsModelCallFailed;
    runArmed(ctx, false, [&] {
        status = reader.run();
        return 0;
    });
    return status;
}
