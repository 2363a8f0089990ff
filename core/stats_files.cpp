#include "core/stats_files.h"

void closeCsvFile(TX_context* ctx) {
    if (ctx->csvFile) {
        std::fclose(ctx->csvFile);
        ctx->csvFile = nullptr;
    }
}
