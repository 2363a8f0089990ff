// Cuts after optimal node solves. None is generated yet: both report that
// they do not apply.
#include "core/services.h"

int CUTSgomory(TX_context*) { return -2; }
int CUTSliftAndProject(TX_context*) { return -3; }
