#include "api/linear_structure.h"

#include <cstdlib>

#include "core/memory.h"

LinearStructure* newLinearStructure(TX_context*) {
    if (memoryInjectedFailure()) return nullptr;
    return static_cast<LinearStructure*>(std::calloc(1, sizeof(LinearStructure)));
}

void freeLinearStructure(LinearStructure* store) { std::free(store); }

void copyLinearStructure(TX_context*, const LinearStructure* source, LinearStructure* target) {
    target->numTerms = source->numTerms;
}
