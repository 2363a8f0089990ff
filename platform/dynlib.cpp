/*
 * Wraps the POSIX loader and keeps the text and errno of a failure per thread. A later success
 * leaves them in place, so they are worth reading only straight after a null result.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

#include <cerrno>

#include <string>

namespace platform {

namespace {
thread_local std::string lastError;
thread_local int lastErrorCode = 0;

void captureError() {
    // Saved first, since dlerror may itself change errno.
    lastErrorCode = errno;
    const char* e = dlerror();
    lastError = e ? e : "";
}
}  // namespace

void* dynOpen(const char* path) {
    if (!path) {
        lastError = "no library name";
        lastErrorCode = EINVAL;
        return nullptr;
    }
    errno = 0;
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) captureError();
    return h;
}

void* dynSymbol(void* handle, const char* name) {
    if (!handle || !name) return nullptr;
    // Clears a pending message, so that a captured one belongs to this lookup.
    dlerror();
    errno = 0;
    void* s = dlsym(handle, name);
    if (!s) captureError();
    return s;
}

void dynClose(void* handle) {
    if (handle) dlclose(handle);
}

const char* dynLastError() { return lastError.c_str(); }

int dynLastErrorCode() { return lastErrorCode; }

}  // namespace platform
