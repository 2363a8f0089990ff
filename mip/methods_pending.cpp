// Mixed-integer methods that are not part of this build yet. A solve that
// reaches a missing method ends with -515 and a line naming it, so that no
// host takes a start point for an integer solution.
#include "core/memory.h"
#include "core/print.h"
#include "mip/intvar_transform.h"
#include "mip/minlp_solver.h"

namespace {

int notAvailable(TX_context* ctx, const char* what) {
    printMessage(ctx, "ERROR: %s is not available in this build.\n", what);
    return TX_RC_CALL_NOT_ALLOWED;
}

}  // namespace

struct MisqpSolver {
    MinlpSolver* owner;
};

struct IntVarTransform {
    TX_context* parent;
};

int hybridMethodUnavailable(MinlpSolver* s) {
    return notAvailable(s->context, "The hybrid Quesada-Grossman method");
}

MisqpSolver* MISQPcreate(int, FILE*, MinlpSolver* s, const double*, const double*) {
    MisqpSolver* m = nullptr;
    resizeByteArray(s->context, &m, sizeof(MisqpSolver));
    m->owner = s;
    return m;
}

int MISQPrun(MisqpSolver* m, double*, double*, int, double*, double*, double*, double*, double*, double*, void*) {
    return notAvailable(m->owner->context, "Mixed-integer SQP");
}

void MISQPfree(MisqpSolver** slot) { freeArray(slot); }

IntVarTransform* intVarTransformCreate(TX_context* ctx) {
    IntVarTransform* t = nullptr;
    resizeByteArray(ctx, &t, sizeof(IntVarTransform));
    t->parent = ctx;
    return t;
}

// The transform's path settles the codes itself: the solve is over.
int intVarTransformBuild(IntVarTransform* t) {
    t->parent->work.statusWord = kStatusFinished;
    return setReturnCode(t->parent, notAvailable(t->parent, "The integer-variable strategy transform"));
}

int intVarTransformSolve(IntVarTransform* t, double*, double*, double*, void*) { return intVarTransformBuild(t); }

void intVarTransformFree(IntVarTransform** slot) { freeArray(slot); }
