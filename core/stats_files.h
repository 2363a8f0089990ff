// The CSV solve file and the JSON model objects of a context.
//
// The CSV file holds a header line and one row per finished solve; every field
// ends in ';', there is no quoting. Each solve that opens the file writes its
// own header first, so an appended file holds pairs of header and rows.
#pragma once

#include <string>

#include "core/context.h"

// Default CSV file name, placed in the output directory.
constexpr const char* kDefaultCsvName = "tarvex_solve.csv";

// Opens out_csvname (or the default name) when out_csvinfo is set and no file
// is open; appends when outappend is 1. A file that cannot be opened leaves
// csvFile NULL after its messages.
void openCsvFile(TX_context* ctx);
// Writes the header line; nothing when no file is open.
void writeCsvHeader(TX_context* ctx);
void closeCsvFile(TX_context* ctx);

// One data row of the solve on `solver` into the CSV file of `owner` (the
// same context, or the driver whose file its runs share). Nothing when the
// owner has no file open. Rows are written whole under one process-wide lock,
// because children finishing in parallel share their owner's file.
void writeCsvRow(TX_context* owner, TX_context* solver, int code, double objective, double feasAbs, double feasRel,
                 double optAbs, double optRel);

// The file of a solve that writes it whole at its end: opens it, writes the
// header and the solve's row and closes it, under the lock that keeps the
// files of parallel solves from interleaving.
void writeCsvSolveRecord(TX_context* ctx, int code, double objective, double feasAbs, double feasRel, double optAbs,
                         double optRel);

// The texts of the header line and of a data row as writeCsvHeader and
// writeCsvRow write them.
std::string csvHeaderLine();
std::string csvDataRow(TX_context* solver, int code, double objective, double feasAbs, double feasRel, double optAbs,
                       double optRel);

// Add the "ApplicationModel" and "PresolvedModel" objects to the context's
// JSON solve document when out_jsoninfo is 1 and the document exists.
// addModelJson classifies the model first, so its counts are current.
void addModelJson(TX_context* ctx);
void addPresolvedModelJson(TX_context* ctx);
