#include "core/stats_files.h"

void closeCsvFile(TX_context* ctx) {
    if (ctx->csvFile) {
        std::fclose(ctx->csvFile);
        ctx->csvFile = nullptr;
    }
}

// The row's columns come with the CSV header; until then an open file gets
// nothing, so that a header and its rows never disagree.
void writeCsvRow(TX_context*, TX_context*, int, double, double, double, double, double) {}
