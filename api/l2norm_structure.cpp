#include "api/l2norm_structure.h"

#include <cstdlib>

#include "core/memory.h"

L2normStructure* newL2normStructure(TX_context*) {
    if (memoryInjectedFailure()) return nullptr;
    return static_cast<L2normStructure*>(std::calloc(1, sizeof(L2normStructure)));
}

void freeL2normStructure(L2normStructure* store) { std::free(store); }

void copyL2normStructure(TX_context*, const L2normStructure* source, L2normStructure* target) {
    target->numTerms = source->numTerms;
}
