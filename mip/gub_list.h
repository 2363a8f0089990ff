// Generalised upper bound (GUB) rows: linear rows whose members are binary
// with coefficients all +1 (or all -1) and whose sum is 1 (an equality GUB)
// or at most 1 (an inequality GUB). The list is read through cursors, GUBs by
// decreasing length and each GUB's members in stored order.
#pragma once

#include <cstdint>
#include <cstdio>

struct TX_context;

struct GubList {
    int32_t count;        // number of GUBs
    int32_t* inequality;  // count: 0 sum = 1, 1 sum <= 1
    int32_t* row;         // count: constraint index of each GUB
    int32_t* length;      // count: members of each GUB
    int32_t* order;       // count: GUB indices by decreasing length
    int32_t* start;       // count + 1: first place of each GUB's members; start[count] the total
    int32_t* members;     // variable indices, GUB after GUB
};

// Finds the GUB rows among the context's linear constraints from the
// Jacobian values evaluated at the start point; a new list, possibly empty.
GubList* GUBdetect(TX_context* ctx);
// Frees the list and its arrays; nothing for NULL.
void GUBfree(GubList* list);
int32_t GUBcount(const GubList* list);
int32_t GUBrow(const GubList* list, int32_t g);
// 1 when GUB g is an equality (its members sum to 1), 0 when an inequality.
int GUBisEquality(const GubList* list, int32_t g);
// Advances *pos (a walk starts at -1) and returns the GUB at that place of
// the decreasing-length order, -1 at the end.
int32_t GUBnextInOrder(const GubList* list, int32_t* pos);
// Advances *cursor (a walk starts at -1) and returns GUB g's next member, -1
// after the last.
int32_t GUBnextMember(const GubList* list, int32_t g, int32_t* cursor);
// Advances *pos (a walk starts at -1) along the decreasing-length order to the
// next GUB that has var among its members; -1 at the end.
int32_t GUBnextContaining(const GubList* list, int32_t var, int32_t* pos);
// The list in readable form, for the debug log.
void GUBdump(FILE* stream, const GubList* list, const char* title);
