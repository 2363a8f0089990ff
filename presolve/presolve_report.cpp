#include "core/services.h"

// Presolve keeps no record and runs no analysis yet: the reports leave out
// what they would say about them.
bool presolveReportCounts(const TX_context*, PresolveReportCounts*) { return false; }

bool analysedModelShape(const TX_context*, AnalysedModelShape*) { return false; }
