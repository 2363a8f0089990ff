/*
 * Turns a plain or compressed text into lines, cuts lines into fields and maps names to indices.
 * Fields are views into the line they were cut from, so with MpsFile's own buffer they hold only
 * until the next readLine(). Name tables copy the bytes and therefore outlive the line. A file
 * must be opened before it is read, and a table created before names are inserted; lookups and the
 * release also accept a table that was never created.
 */
#include "api/mps_input.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "tarvex.h"

// ---- the file ----

namespace {

// The class holds a plain pointer so that its header does not need zlib's.
gzFile asGz(void* handle) { return static_cast<gzFile>(handle); }

}  // namespace

MpsFile::~MpsFile() { close(); }

// May be called repeatedly: the handle is cleared, so the destructor does nothing after an
// explicit close.
void MpsFile::close() {
    if (handle_) gzclose(asGz(handle_));
    handle_ = nullptr;
}

// Expects no file to be open, since the handle is overwritten without closing an earlier one.
bool MpsFile::open(const char* path) {
    // zlib reads a file without the gzip magic bytes as it stands.
    gzFile f = gzopen(path, "rb");
    if (!f) return false;
    // The buffer size, here 131072 bytes, can only be set before the first read.
    gzbuffer(f, 1u << 17);
    handle_ = f;
    return true;
}

// The line keeps its line feed if it has one. A last line without one is still delivered; the call
// after it returns false.
bool MpsFile::readLine() {
    if (gzgets(asGz(handle_), line_, kMpsLineChars)) return true;
    // A null result means either the end of the file or an error, and only the error state tells
    // them apart. Compressed data cut off early counts as an error.
    int err = Z_OK;
    gzerror(asGz(handle_), &err);
    if (err != Z_OK) failed_ = true;
    // Leaves an empty line, so line() does not show the previous one again.
    line_[0] = '\0';
    return false;
}

// A negative result is passed on as well; seek() refuses it if it is used as an offset.
int64_t MpsFile::tell() {
    const z_off_t at = gztell(asGz(handle_));
    if (at < 0) failed_ = true;
    return at;
}

bool MpsFile::seek(int64_t offset) {
    // An earlier pass may have stopped at the end of the file, and that state must go before
    // reading again. failed_ is not reset, so a failure stays visible.
    gzclearerr(asGz(handle_));
    // Going backwards in compressed text makes zlib decompress again from the start, so each such
    // seek costs time.
    if (offset < 0 || gzseek(asGz(handle_), static_cast<z_off_t>(offset), SEEK_SET) < 0) {
        failed_ = true;
        return false;
    }
    return true;
}

// Lines " a", "* note", " b", "RHS" give 2. After a read failure the count so far is returned, so
// the caller has to ask failed().
int64_t mpsSkipBlankLines(MpsFile* file) {
    int64_t count = 0;
    while (file->readLine()) {
        const char c = file->line()[0];
        if (mpsDataLine(c))
            ++count;
        else if (!mpsSkippedLine(c))
            break;
    }
    return count;
}

// ---- fields ----

namespace {

// Character classes of the field splitting.
enum CharClass : uint8_t { kFieldChar, kBlank, kLineEnd, kOtherSpace, kEndOfText };

struct CharClasses {
    uint8_t of[256];
    // Zero-filling makes each byte a field character, the enumerator with value 0; only the
    // exceptions are set below.
    constexpr CharClasses() : of() {
        of[0] = kEndOfText;
        of[static_cast<unsigned char>(' ')] = kBlank;
        of[static_cast<unsigned char>('\r')] = kLineEnd;
        of[static_cast<unsigned char>('\n')] = kLineEnd;
        of[static_cast<unsigned char>('\t')] = kOtherSpace;
        of[static_cast<unsigned char>('\v')] = kOtherSpace;
        of[static_cast<unsigned char>('\f')] = kOtherSpace;
    }
};
constexpr CharClasses kClasses;

// Without the cast, bytes from 128 up could become negative indices where char is signed.
uint8_t classOf(char c) { return kClasses.of[static_cast<unsigned char>(c)]; }

// Runs of characters other than the blank, counted up to the line's end.
int countBlankSeparated(const char* line) {
    int count = 0;
    bool inField = false;
    for (int k = 0; k < kMpsLineChars; ++k) {
        const char c = line[k];
        if (c == '\0' || c == '\r' || c == '\n') break;
        if (c == ' ') {
            inField = false;
        } else if (!inField) {
            inField = true;
            ++count;
        }
    }
    return count;
}

}  // namespace

// Stores the first six fields but counts and measures all of them, so an overlong field is noticed
// wherever it stands.
MpsTokens mpsTokens(const char* line) {
    MpsTokens t;
    // Without tabs and the like, and with nothing after the line's end, both
    // ways of counting agree.
    bool sameCounts = true;
    bool afterLineEnd = false;
    const char* p = line;
    for (;;) {
        uint8_t c;
        while ((c = classOf(*p)) != kFieldChar && c != kEndOfText) {
            if (c == kOtherSpace) sameCounts = false;
            if (c == kLineEnd) afterLineEnd = true;
            ++p;
        }
        if (c == kEndOfText) break;
        if (afterLineEnd) sameCounts = false;
        const char* start = p;
        while (classOf(*p) == kFieldChar) ++p;
        const size_t length = static_cast<size_t>(p - start);
        if (t.count < MpsTokens::kKept) t.field[t.count] = std::string_view(start, length);
        ++t.count;
        if (length > t.longest) t.longest = length;
    }
    // The second count is made only where the two can differ. "A<tab>B 1" has three fields here
    // but two when only blanks separate.
    t.blankFields = sameCounts ? t.count : countBlankSeparated(line);
    return t;
}

int mpsCountFields(const char* line) { return countBlankSeparated(line); }

namespace {

// Columns of the fixed fields, 0-based [begin, end).
constexpr int kFixedBegin[6] = {1, 4, 14, 24, 39, 49};
// Positions between the ranges must be blank: 0, 3, 12-13, 22-23, 36-38, 47-48 and everything from
// 61 on.
constexpr int kFixedEnd[6] = {3, 12, 22, 36, 47, 61};

// Text of blanks alone becomes an empty view, which callers take as a missing field.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

// The fields are written only once the whole line has passed, so on false they are unchanged.
bool mpsFixedFields(const char* line, std::string_view field[6]) {
    size_t length = 0;
    while (line[length] && line[length] != '\r' && line[length] != '\n') ++length;
    const std::string_view text(line, length);
    if (text.find('\t') != std::string_view::npos) return false;
    // f is the first field that ends after position k; it only moves forward. At k = 12 it becomes
    // 2, whose range starts at 14, so a character there is outside.
    int f = 0;
    for (size_t k = 0; k < length; ++k) {
        while (f < 6 && static_cast<int>(k) >= kFixedEnd[f]) ++f;
        const bool inside = f < 6 && static_cast<int>(k) >= kFixedBegin[f];
        if (!inside && text[k] != ' ') return false;
    }
    for (int i = 0; i < 6; ++i) {
        const size_t begin = static_cast<size_t>(kFixedBegin[i]);
        // A line may end early. With 30 characters, field 3 gets positions 24 to 29 and fields 4
        // and 5 are empty.
        field[i] = begin < length ? trimBlanks(text.substr(begin, static_cast<size_t>(kFixedEnd[i]) - begin))
                                  : std::string_view();
    }
    return true;
}

// A view has no terminating zero, and strtod would read on into the text behind it, hence the
// copy. Text beyond 127 characters is cut off.
double mpsValue(std::string_view text) {
    char buffer[kMpsFieldChars + 1];
    const size_t length = std::min(text.size(), kMpsFieldChars);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return std::strtod(buffer, nullptr);
}

// ---- name tables ----

namespace {

// Bucket counts by expected size. The fourth is not prime; the list is kept
// as it is because the order of the names given to the model follows it.
constexpr int32_t kBucketCounts[45] = {
    29,      229,     883,     1671,    2791,    4801,    8629,    10007,   15289,   25303,   34843,   65269,
    99709,   129403,  147673,  166669,  201403,  222163,  242729,  261431,  303491,  320237,  402761,  501131,
    602309,  701507,  800999,  900551,  1000619, 1100837, 1200359, 1300021, 1400017, 1500007, 1750009, 2000003,
    2500009, 3000017, 4000037, 5000011, 6000011, 7000003, 8000009, 9000011, 9999991};

// The signed cast gives the same hash whether char is signed or not; overflow wraps at 32 bits.
// "A" gives 33 * 5381 + 65 = 177638, which is bucket 512 of 1671.
uint32_t djb2(std::string_view name) {
    uint32_t h = 5381;
    for (char c : name) h = 33u * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return h;
}

size_t bucketOf(const MpsNameTable* table, std::string_view name) {
    return djb2(name) % static_cast<uint32_t>(table->bucketCount);
}

}  // namespace

// Takes the first count above the expected size: 5000 names get 8629 buckets. Beyond the largest
// count the table still works, with longer chains.
void mpsNameTableCreate(TX_context* ctx, MpsNameTable* table, int64_t expectedSize) {
    const int64_t wanted = std::max<int64_t>(expectedSize, 1024);
    int32_t count = kBucketCounts[44];
    for (int k = 0; k < 44; ++k)
        if (kBucketCounts[k] > wanted) {
            count = kBucketCounts[k];
            break;
        }
    // Insertion and lookup read the chain heads without setting them first, so they rely on this
    // array starting as zeros.
    resizeByteArray(ctx, &table->buckets, static_cast<size_t>(count) * sizeof(MpsNameNode*));
    table->bucketCount = count;
    table->last = nullptr;
}

int mpsNameInsert(TX_context* ctx, MpsNameTable* table, std::string_view name, int32_t index) {
    MpsNameNode* node = nullptr;
    // Node and name share one allocation, with one byte more for the terminating zero, so freeing
    // the node frees both.
    resizeByteArray(ctx, &node, checkedSizeSum(ctx, sizeof(MpsNameNode), name.size() + 1));
    node->index = index;
    node->length = static_cast<uint32_t>(name.size());
    char* copy = reinterpret_cast<char*>(node + 1);
    std::memcpy(copy, name.data(), name.size());
    copy[name.size()] = '\0';
    MpsNameNode*& head = table->buckets[bucketOf(table, name)];
    // Inserting at the front is what lets a later duplicate hide the earlier one in lookups.
    node->next = head;
    head = node;
    table->last = node;
    return 0;
}

int32_t mpsNameLookup(const MpsNameTable* table, std::string_view name) {
    // A table not yet created has a bucket count of 0, which would be a division by zero in
    // bucketOf.
    if (!table->buckets) return -1;
    for (const MpsNameNode* node = table->buckets[bucketOf(table, name)]; node; node = node->next)
        if (node->length == name.size() && std::memcmp(node->name(), name.data(), name.size()) == 0)
            return node->index;
    return -1;
}

void mpsNameTableFree(MpsNameTable* table) {
    if (table->buckets) {
        for (int32_t b = 0; b < table->bucketCount; ++b) {
            MpsNameNode* node = table->buckets[b];
            while (node) {
                // The link must be read before the node that holds it is freed.
                MpsNameNode* next = node->next;
                freePointer(&node);
                node = next;
            }
        }
        freePointer(&table->buckets);
    }
    // With the fields reset, a second call does nothing and last no longer points to a freed node.
    table->bucketCount = 0;
    table->last = nullptr;
}

namespace {

// Every entry is named, also after a failure; the first failure's code is returned.
template <class Setter>
int nameEveryEntry(const MpsNameTable* table, Setter&& set) {
    int first = 0;
    if (!table->buckets) return 0;
    for (int32_t b = 0; b < table->bucketCount; ++b)
        for (const MpsNameNode* node = table->buckets[b]; node; node = node->next) {
            // Within a chain the newest entry comes first. Both entries of a duplicate name are
            // visited, each with its own index.
            const int rc = set(node->index, node->name());
            if (rc && !first) first = rc;
        }
    return first;
}

}  // namespace

int mpsSetVarNames(TX_context* ctx, const MpsNameTable* table) {
    return nameEveryEntry(table, [&](int32_t j, const char* name) { return TX_set_var_name(ctx, j, name); });
}

int mpsSetConNames(TX_context* ctx, const MpsNameTable* table) {
    return nameEveryEntry(table, [&](int32_t i, const char* name) { return TX_set_con_name(ctx, i, name); });
}
