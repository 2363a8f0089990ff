// Cuts after optimal node solves. None is generated yet: each reports that it
// does not apply.
#include "core/services.h"

int CUTSgomory(TX_context*) { return -2; }
int CUTSliftAndProject(TX_context*) { return -3; }
int CUTSgomoryLPBasis(TX_context*) { return 2; }
