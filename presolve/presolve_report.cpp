#include "core/services.h"

// Presolve keeps no record and runs no analysis yet: the reports leave out
// what they would say about them.
bool presolveReportCounts(const TX_context*, PresolveReportCounts*) { return false; }

bool analysedModelShape(const TX_context*, AnalysedModelShape*) { return false; }

// Presolve prepares no presolved model, keeps no error record and builds no
// internal problem yet.
bool presolvedModel(const TX_context*, PresolvedModel*) { return false; }

bool presolveErrorRecord(const TX_context*, PresolveErrorRecord*) { return false; }

bool internalProblem(const TX_context*, BoundedProblem*) { return false; }
