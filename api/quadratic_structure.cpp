#include "api/quadratic_structure.h"

#include <cstdlib>

#include "core/memory.h"

QuadraticStructure* newQuadraticStructure(TX_context*) {
    if (memoryInjectedFailure()) return nullptr;
    return static_cast<QuadraticStructure*>(std::calloc(1, sizeof(QuadraticStructure)));
}

void freeQuadraticStructure(QuadraticStructure* store) { std::free(store); }

void copyQuadraticStructure(TX_context*, const QuadraticStructure* source, QuadraticStructure* target) {
    target->numTerms = source->numTerms;
}
