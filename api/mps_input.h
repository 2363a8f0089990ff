// Text input of the MPS reader: the file read line by line from recorded
// offsets, the fields of a line (free or fixed columns) and the name tables.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/context.h"

// One read delivers at most kMpsLineChars - 1 characters; the rest of a longer
// line comes with the next read, as a line of its own.
constexpr int kMpsLineChars = 512;
// The longest field a free-format line may hold.
constexpr size_t kMpsFieldChars = 127;

// The file of one read, plain or gzip-compressed (recognised by its first two
// bytes). Offsets are those of the uncompressed text, so every pass can seek
// back to where a section begins. Closed by the destructor.
class MpsFile {
public:
    MpsFile() = default;
    ~MpsFile();
    MpsFile(const MpsFile&) = delete;
    MpsFile& operator=(const MpsFile&) = delete;

    bool open(const char* path);
    // The next line into line(); false at the end of the file or on a failure.
    bool readLine();
    const char* line() const { return line_; }
    int64_t tell();
    bool seek(int64_t offset);
    // A read or a seek failed: what was read is not the whole file.
    bool failed() const { return failed_; }
    void close();

private:
    void* handle_ = nullptr;
    bool failed_ = false;
    char line_[kMpsLineChars] = {};
};

// The fields of a line as the C library's "%s" conversions take them: runs of
// characters that are not white space (tabs included).
struct MpsTokens {
    static constexpr int kKept = 6;
    std::string_view field[kKept];
    int count = 0;       // every field of the line, also those beyond kKept
    size_t longest = 0;  // length of the longest field
    int blankFields = 0; // the fields as mpsCountFields counts them
};
// One pass over the line for both ways of counting its fields.
MpsTokens mpsTokens(const char* line);

// A data line begins with a blank; comments and empty lines are passed over
// wherever they stand; any other line is a section header.
inline bool mpsDataLine(char first) { return first == ' '; }
inline bool mpsSkippedLine(char first) {
    return first == '*' || first == '#' || first == '\r' || first == '\n' || first == '\0';
}

// From the current position: the number of data lines (first character a
// blank) before the next line that is neither a data line, a comment nor an
// empty line, which is read too.
int64_t mpsSkipBlankLines(MpsFile* file);

// Runs of characters other than the blank up to the line's end (carriage
// return, line feed or the end of the text), within 512 characters. A tab
// does not separate fields here.
int mpsCountFields(const char* line);

// The six fixed fields of a data line, columns 2-3, 5-12, 15-22, 25-36, 40-47
// and 50-61, each without its surrounding blanks. False when a character
// other than the blank stands outside them, or a tab anywhere.
bool mpsFixedFields(const char* line, std::string_view field[6]);

// A number as the C library's string-to-double conversion reads it, without a
// check (text that is not a number reads as 0).
double mpsValue(std::string_view text);

// Chained hash table of row or column names: djb2 over the bytes taken as
// signed values; a name inserted twice keeps both entries and a lookup finds
// the later one. Entries are tracked allocations of the context.
struct MpsNameNode {
    MpsNameNode* next;
    int32_t index;
    uint32_t length;
    // The name's bytes and a terminating zero follow the node.
    const char* name() const { return reinterpret_cast<const char*>(this + 1); }
};

struct MpsNameTable {
    MpsNameNode** buckets = nullptr;
    int32_t bucketCount = 0;
    // The entry inserted last (the reader's previous column).
    const MpsNameNode* last = nullptr;
};

// Sets up an empty table for about expectedSize names (at least 1671 buckets).
void mpsNameTableCreate(TX_context* ctx, MpsNameTable* table, int64_t expectedSize);
int mpsNameInsert(TX_context* ctx, MpsNameTable* table, std::string_view name, int32_t index);
int32_t mpsNameLookup(const MpsNameTable* table, std::string_view name);
// Releases every entry and the bucket array; the table is empty afterwards.
void mpsNameTableFree(MpsNameTable* table);
// TX_set_var_name / TX_set_con_name for every entry, bucket by bucket; 0 or
// the code of the first call that failed.
int mpsSetVarNames(TX_context* ctx, const MpsNameTable* table);
int mpsSetConNames(TX_context* ctx, const MpsNameTable* table);
