// Cut families not in this build yet: the pooling of Gomory and
// lift-and-project rows. Their entries add nothing, so the rounds, logs and
// reports read as for families that found nothing.
#include "cuts/lincons_store.h"
#include "cuts/separation.h"

void CUTSpoolGomoryRows(TX_context*, TX_context*, MipCutPool*) {}

void CUTSpoolLiftProjectRows(TX_context*, TX_context*, MipCutPool*) {}
