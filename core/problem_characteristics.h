// The classification of the model (ProblemStats) and the "Problem
// Characteristics" table that opens each algorithm run.
#pragma once

#include "core/context.h"
#include "core/services.h"

// Recomputes ctx->problemStats from the host's model; prints nothing.
void classifyProblem(TX_context* ctx);

// Recomputes ProblemStats, then prints the table unless quietCharacteristics
// is set or outlev is 0. The presolved column is shown when presolve is on,
// the problem is continuous or mip_method is 1 or 3, and presolve prepared a
// presolved model.
void printProblemCharacteristics(TX_context* ctx);
// As printProblemCharacteristics with the presolved model given (NULL: none).
void printProblemCharacteristicsWith(TX_context* ctx, const PresolvedModel* presolved);
