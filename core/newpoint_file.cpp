#include "core/services.h"

// The new-point file is not written yet: options newpoint 1 and 2 leave no
// file behind.
void saveNewPoint(TX_context*, int, int) {}
