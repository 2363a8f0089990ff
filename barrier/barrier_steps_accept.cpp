// Built-in step acceptance: without the merit test no trial is accepted.
#include "barrier/barrier_steps.h"

namespace barrier_body {

int barrierLineSearch(TX_context*) { return 0; }

// No watchdog step is ever taken, so there is no saved point.
void restoreWatchdogPoint(TX_context*) {}

}  // namespace barrier_body
