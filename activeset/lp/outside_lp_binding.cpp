// Binding the outside LP libraries, and the life of their models: created
// at the method's initialisation, released with the solve's linear solvers,
// and copied into a child that goes on from its parent's state (Xpress).
//
// A table is bound into a local copy and handed to the context only when
// every routine was found: a half-filled table would pass the "already
// bound" test of the next solve and let it call a null routine. The library
// of a complete table is never unloaded.
#include <cstdio>
#include <cstring>

#include "activeset/activeset_internal.h"
#include "activeset/lp/outside_lp.h"
#include "core/guard.h"
#include "core/print.h"
#include "core/services.h"
#include "platform/dynlib.h"

namespace {

// openLibrary tries these in order and stops at the first that loads, so with several releases
// installed the one listed earliest is used. bindCplexLibrary spells out the same names in its
// error text; a change here has to be repeated there.
constexpr const char* kCplexNames[] = {
    "libcplex12100.so", "libcplex1290.so", "libcplex1280.so", "libcplex1271.so", "libcplex1270.so",
    "libcplex1263.so",  "libcplex1262.so", "libcplex1261.so", "libcplex1260.so", "libcplex126.so",
    "libcplex125.so",   "libcplex124.so",  "libcplex123.so",  "libcplex122.so",  "libcplex121.so",
    "libcplex120.so",   "libcplex112.so",  "libcplex111.so",  "libcplex110.so",  "libcplex102.so",
    "libcplex101.so",   "libcplex100.so",  "libcplex91.so",   "libcplex90.so",   "libcplex80.so"};
constexpr const char* kXpressName = "libxprs.so";

// Null and the empty string both count as "not set". The same test picks the library and the
// wording of the load error, so the two agree.
bool optionSet(const char* name) { return name && *name; }

// Writes the slot only when the symbol was found. The address is copied as bytes because C++ does
// not guarantee a cast from a data pointer to a function pointer; the assertion stops the build
// where the two sizes differ.
template <class Routine>
bool lookUp(void* library, const char* name, Routine& slot) {
    void* p = platform::dynSymbol(library, name);
    if (!p) return false;
    static_assert(sizeof p == sizeof slot, "routine pointers are data-pointer sized here");
    std::memcpy(&slot, &p, sizeof p);
    return true;
}

// The return leaves the enclosing function, not just the macro, and the text relies on a parameter
// called library being in scope. One token serves as both member name and symbol string, so a
// table member must be spelled exactly like the exported routine.
#define TX_LOOK_UP(table, routine) \
    if (!lookUp(library, #routine, table.routine)) return #routine;

// The first routine missing from the library, or NULL when all were found.
const char* lookUpCplex(void* library, CplexFunctionTable& t) {
    TX_LOOK_UP(t, CPXLcloseCPLEX)
    TX_LOOK_UP(t, CPXLfreeprob)
    TX_LOOK_UP(t, CPXLopenCPLEX)
    TX_LOOK_UP(t, CPXLgeterrorstring)
    TX_LOOK_UP(t, CPXLcreateprob)
    TX_LOOK_UP(t, CPXLsetintparam)
    TX_LOOK_UP(t, CPXLsetdblparam)
    TX_LOOK_UP(t, CPXLlpopt)
    TX_LOOK_UP(t, CPXLsolution)
    TX_LOOK_UP(t, CPXLgetitcnt)
    TX_LOOK_UP(t, CPXLgetbase)
    TX_LOOK_UP(t, CPXLgetstat)
    TX_LOOK_UP(t, CPXLcopylp)
    TX_LOOK_UP(t, CPXLchgcoeflist)
    TX_LOOK_UP(t, CPXLchgobj)
    TX_LOOK_UP(t, CPXLchgrhs)
    TX_LOOK_UP(t, CPXLchgbds)
    TX_LOOK_UP(t, CPXLgetx)
    TX_LOOK_UP(t, CPXLdelsetcols)
    return nullptr;
}

// The order decides which name is reported: a library lacking both XPRSloadlp64 and XPRSdelcols is
// reported as lacking XPRSloadlp64. The result is a string literal of this program, so it stays
// valid after the library is closed.
const char* lookUpXpress(void* library, XpressFunctionTable& t) {
    TX_LOOK_UP(t, XPRSloadlp64)
    TX_LOOK_UP(t, XPRSloadqp64)
    TX_LOOK_UP(t, XPRSchgmcoef64)
    TX_LOOK_UP(t, XPRSsetintcontrol64)
    TX_LOOK_UP(t, XPRSgetintattrib64)
    TX_LOOK_UP(t, XPRSchgmqobj64)
    TX_LOOK_UP(t, XPRScreateprob)
    TX_LOOK_UP(t, XPRSdestroyprob)
    TX_LOOK_UP(t, XPRSinit)
    TX_LOOK_UP(t, XPRSfree)
    TX_LOOK_UP(t, XPRScopyprob)
    TX_LOOK_UP(t, XPRScopycontrols)
    TX_LOOK_UP(t, XPRSlpoptimize)
    TX_LOOK_UP(t, XPRSgetdblattrib)
    TX_LOOK_UP(t, XPRSgetlpsol)
    TX_LOOK_UP(t, XPRSgetlicerrmsg)
    TX_LOOK_UP(t, XPRSsetdblcontrol)
    TX_LOOK_UP(t, XPRSsetcheckedmode)
    TX_LOOK_UP(t, XPRSgetbasis)
    TX_LOOK_UP(t, XPRSloadbasis)
    TX_LOOK_UP(t, XPRSchgobj)
    TX_LOOK_UP(t, XPRSchgbounds)
    TX_LOOK_UP(t, XPRSchgrhs)
    TX_LOOK_UP(t, XPRSgetqobj)
    TX_LOOK_UP(t, XPRSdelcols)
    return nullptr;
}

#undef TX_LOOK_UP

// The library named by the option, else the default names in order; NULL
// when none loads.
void* openLibrary(const char* option, const char* const* names, size_t count) {
    // An option that is set but does not load is no error yet: library is still null, so the loop
    // goes on to the default names.
    void* library = optionSet(option) ? platform::dynOpen(option) : nullptr;
    for (size_t k = 0; !library && k < count; ++k) library = platform::dynOpen(names[k]);
    return library;
}

[[noreturn]] void missingRoutine(TX_context* ctx, void* library, const char* name) {
    // The error code is read while the library is still open, since closing it may replace the
    // loader's last error. abandonCall does not return, which is what lets the bind functions
    // store their table right after the lookup test without an else.
    printMessage(ctx, "Could not link %s error=%d\n", name, platform::dynLastErrorCode());
    platform::dynClose(library);
    abandonCall(ctx, TX_RC_LPSOLVER_ERROR);
}

// Messages of model creation go to standard error (outlev > 0).
void creationMessage(const TX_context* ctx, const char* text) {
    if (ctx->options.outlev > 0) std::fputs(text, stderr);
}

int creationFailed(TX_context* ctx) {
    // The handles created so far stay in the state. They are not lost: the next
    // releaseOutsideLpModels frees whichever are non-null.
    ctx->work.returnCode = TX_RC_LPSOLVER_ERROR;
    return 0;
}

void* openCplexEnvironment(TX_context* ctx, const char* failure) {
    const CplexFunctionTable& t = ctx->activeSet->cplex;
    int status = 0;
    void* env = t.CPXLopenCPLEX(&status);
    if (env) return env;
    if (ctx->options.outlev > 0) {
        // No environment exists at this point, so the text is requested with a null one. The
        // zeroed buffer prints as empty if nothing is written, and the last byte is set again so
        // that a text filling the buffer still ends.
        char text[kOutsideMessageLength] = {};
        t.CPXLgeterrorstring(nullptr, status, text);
        text[kOutsideMessageLength - 1] = '\0';
        std::fputs(failure, stderr);
        // Printed through "%s" because the library's text may itself contain percent signs.
        std::fprintf(stderr, "%s", text);
    }
    return nullptr;
}

void* createCplexProblem(TX_context* ctx, void* env, const char* name) {
    int status = 0;
    // A null environment yields a null problem without calling the library. The status is dropped;
    // callers judge by the pointer alone.
    return env ? ctx->activeSet->cplex.CPXLcreateprob(env, &status, name) : nullptr;
}

int createCplexModels(TX_context* ctx) {
    // Binding comes first because every later step calls through the table; if it fails the call
    // is abandoned here, so the code below can count on a complete table.
    bindCplexLibrary(ctx);
    ActiveSetState& s = *ctx->activeSet;
    // Each handle goes into the state as soon as it exists, so a failure in a later step leaves
    // nothing that the release cannot reach.
    s.cplexEnv = openCplexEnvironment(ctx, "\nCould not open CPLEX environment.\n");
    if (!s.cplexEnv) return creationFailed(ctx);
    s.cplexLp = createCplexProblem(ctx, s.cplexEnv, "cplexlp");
    if (!s.cplexLp) {
        creationMessage(ctx, "Failed to create CPLEX model.\n");
        return creationFailed(ctx);
    }
    // The second problem gets its own environment. CPLEX parameters belong to the environment, so
    // settings made for one model do not reach the other.
    s.cplexEnv2 = openCplexEnvironment(ctx, "\nCould not open CPLEX environment2.\n");
    if (!s.cplexEnv2) return creationFailed(ctx);
    s.cplexLp2 = createCplexProblem(ctx, s.cplexEnv2, "cplexlp2");
    if (!s.cplexLp2) {
        creationMessage(ctx, "Failed to create CPLEX model2.\n");
        return creationFailed(ctx);
    }
    return 1;
}

// XPRSinit for the context; false (after the library's own text) when it fails.
bool initialiseXpress(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    if (s.xpress.XPRSinit(nullptr) == 0) {
        // Counts successful initialisations only; releaseOutsideLpModels calls XPRSfree once per
        // count, so a failed XPRSinit must not be added.
        ++s.xpressInitialised;
        return true;
    }
    if (ctx->options.outlev > 0) {
        char text[kOutsideMessageLength] = {};
        s.xpress.XPRSgetlicerrmsg(text, kOutsideMessageLength);
        text[kOutsideMessageLength - 1] = '\0';
        std::fputs("\nCould not initialize XPRESS library.\n", stderr);
        std::fprintf(stderr, "%s", text);
    }
    return false;
}

void* createXpressProblem(TX_context* ctx) {
    void* prob = nullptr;
    if (ctx->activeSet->xpress.XPRScreateprob(&prob) != 0) return nullptr;
    return prob;
}

int createXpressModels(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    // A re-solve after bound changes goes on with the problem it kept.
    if (ctx->restartMode == 2 && s.xpressProb) return 1;
    bindXpressLibrary(ctx);
    if (!initialiseXpress(ctx)) return creationFailed(ctx);
    s.xpressProb = createXpressProblem(ctx);
    if (!s.xpressProb) {
        creationMessage(ctx, "Failed to create XPRESS model.\n");
        return creationFailed(ctx);
    }
    s.xpressProb2 = createXpressProblem(ctx);
    if (!s.xpressProb2) {
        creationMessage(ctx, "Failed to create XPRESS model2.\n");
        return creationFailed(ctx);
    }
    return 1;
}

}  // namespace

void bindCplexLibrary(TX_context* ctx) {
    ActiveSetState& s = *ensureActiveSetState(ctx);
    // One slot stands for the whole table, which holds only because the table is stored complete
    // or not at all. Once bound, a changed cplexlibname has no effect on this context.
    if (s.cplex.CPXLopenCPLEX) return;
    const char* option = ctx->options.cplexlibname;
    void* library = openLibrary(option, kCplexNames, std::size(kCplexNames));
    if (!library) {
        // Fetched before the first print, since output calls could overwrite the loader's last
        // error.
        const int error = platform::dynLastErrorCode();
        printMessage(ctx, "\n");
        if (optionSet(option)) {
            printMessage(ctx, "ERROR: Failed to load CPLEX library '%s', error=%d\n", option, error);
        } else {
            printMessage(ctx, "ERROR: Failed to load CPLEX library, error=%d.\n", error);
            printMessage(ctx, "       Tried libcplex12100.so, \n");
            printMessage(ctx, "             libcplex1290.so, libcplex1280.so, libcplex1271.so, libcplex1270.so, \n");
            printMessage(ctx, "             libcplex1263.so, libcplex1262.so, libcplex1261.so, libcplex1260.so, \n");
            printMessage(ctx, "             libcplex126.so,  libcplex125.so,  libcplex124.so,  libcplex123.so, \n");
            printMessage(ctx, "             libcplex122.so,  libcplex121.so,  libcplex120.so,  libcplex112.so, \n");
            printMessage(ctx, "             libcplex111.so,  libcplex110.so,  libcplex102.so,  libcplex101.so, \n");
            printMessage(ctx, "             libcplex100.so,  libcplex91.so,   libcplex90.so,   libcplex80.so\n");
        }
        abandonCall(ctx, TX_RC_LPSOLVER_ERROR);
    }
    CplexFunctionTable table{};
    if (const char* missing = lookUpCplex(library, table)) missingRoutine(ctx, library, missing);
    // The only place the context's table is filled, reached only when no routine was missing.
    s.cplex = table;
}

void bindXpressLibrary(TX_context* ctx) {
    ActiveSetState& s = *ensureActiveSetState(ctx);
    if (s.xpress.XPRSinit) return;
    const char* option = ctx->options.xpresslibname;
    // The single name is passed as an array of one, so openLibrary needs no special case.
    void* library = openLibrary(option, &kXpressName, 1);
    if (!library) {
        const int error = platform::dynLastErrorCode();
        printMessage(ctx, "\n");
        if (optionSet(option)) {
            printMessage(ctx, "ERROR: Failed to load XPRESS library '%s', error=%d\n", option, error);
        } else {
            printMessage(ctx, "ERROR: Failed to load XPRESS library, error=%d.\n", error);
            printMessage(ctx, "       Tried libxprs.so \n");
        }
        abandonCall(ctx, TX_RC_LPSOLVER_ERROR);
    }
    XpressFunctionTable table{};
    if (const char* missing = lookUpXpress(library, table)) missingRoutine(ctx, library, missing);
    s.xpress = table;
}

int createOutsideLpModels(TX_context* ctx) {
    // Models left by an earlier solve are released first: each creation is
    // matched by one release.
    ActiveSetState& s = *ctx->activeSet;
    if (ctx->options.act_lpsolver == 2) {
        releaseOutsideLpModels(ctx);
        return createCplexModels(ctx);
    }
    // This condition must stay the exact opposite of the early return in createXpressModels. With
    // restartMode 2 and a kept problem nothing is released and that function returns 1 at once;
    // with restartMode 2 and no problem, leftovers are released and both models are created anew.
    // If the two tests differed, a live problem could be overwritten without being freed.
    if (!(ctx->restartMode == 2 && s.xpressProb)) releaseOutsideLpModels(ctx);
    return createXpressModels(ctx);
}

void releaseOutsideLpModels(TX_context* ctx) {
    ActiveSetState* s = ctx->activeSet;
    // Works on any partial state: no method state, an unbound table or only some handles. A
    // routine is called only for a non-null handle or a positive count, and those arise only after
    // binding.
    if (!s) return;
    const CplexFunctionTable& c = s->cplex;
    // Each problem is freed before the environment it was created in, because the call still needs
    // that environment.
    if (s->cplexLp) c.CPXLfreeprob(s->cplexEnv, &s->cplexLp);
    if (s->cplexEnv) c.CPXLcloseCPLEX(&s->cplexEnv);
    if (s->cplexLp2) c.CPXLfreeprob(s->cplexEnv2, &s->cplexLp2);
    if (s->cplexEnv2) c.CPXLcloseCPLEX(&s->cplexEnv2);
    // Cleared so that a second release finds nothing to free.
    s->cplexLp = s->cplexEnv = s->cplexLp2 = s->cplexEnv2 = nullptr;
    const XpressFunctionTable& x = s->xpress;
    if (s->xpressProb) x.XPRSdestroyprob(s->xpressProb);
    if (s->xpressProb2) x.XPRSdestroyprob(s->xpressProb2);
    s->xpressProb = s->xpressProb2 = nullptr;
    // Runs after both problems are destroyed, since they need the initialised library. A count of
    // 1 gives one XPRSfree and ends at 0, ready for the next creation.
    for (; s->xpressInitialised > 0; --s->xpressInitialised) x.XPRSfree();
}

void copyOutsideLpState(const TX_context* parent, TX_context* child) {
    const ActiveSetState* from = parent->activeSet;
    // With no parent problem the child is left as it is, including any models of its own.
    if (!from || !from->xpressProb) return;
    ActiveSetState& to = *ensureActiveSetState(child);
    // The child's own models go first; otherwise the handle stored below would overwrite one still
    // in use.
    releaseOutsideLpModels(child);
    bindXpressLibrary(child);
    // Without the library the child has no outside problem; its own solve
    // then creates one or fails as any solve does.
    if (!initialiseXpress(child)) return;
    to.xpressProb = createXpressProblem(child);
    if (!to.xpressProb) return;
    // The copy fills a problem the child created itself, so parent and child each destroy their
    // own and may be released in either order.
    to.xpress.XPRScopyprob(to.xpressProb, from->xpressProb, "");
    to.xpress.XPRScopycontrols(to.xpressProb, from->xpressProb);
}
