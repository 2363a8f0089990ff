// Run-time loading of shared libraries (LoadLibrary/GetProcAddress/FreeLibrary
// on the original platform).
#pragma once

namespace platform {

// Returns NULL on failure; dynLastError() then describes why.
void* dynOpen(const char* path);
void* dynSymbol(void* handle, const char* name);
void dynClose(void* handle);
// Text of the last failure of this thread, or "" (never NULL).
const char* dynLastError();
// The system error number of the last failure of this thread (0 when the
// loader gave none).
int dynLastErrorCode();

}  // namespace platform
