#include "core/services.h"

// The tuner options file reader does not exist yet: setting tuner_optionsfile
// only stores the name, and there is nothing to read.
int loadTunerOptionsFile(TX_context*, const char*) { return 0; }
