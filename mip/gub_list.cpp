#include "mip/gub_list.h"

int GUBisEquality(const GubList* list, int32_t g) { return list->inequality[g] == 0 ? 1 : 0; }

int32_t GUBnextInOrder(const GubList* list, int32_t* pos) {
    *pos += 1;
    return *pos < list->count ? list->order[*pos] : -1;
}

int32_t GUBnextMember(const GubList* list, int32_t g, int32_t* cursor) {
    *cursor = *cursor == -1 ? list->start[g] : *cursor + 1;
    return *cursor < list->start[g + 1] ? list->members[*cursor] : -1;
}
