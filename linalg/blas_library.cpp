#include "core/services.h"

void freeBlasLibrary(uint32_t, BlasFunctionTable**) {}

void releasePlatformBuffers() {}
