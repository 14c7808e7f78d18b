// Test hook of the memory groups: gives back everything the permanent group took after a mark,
// for the fuzz targets, whose readers load tables into permanent memory once per input. The
// caller must first make the runtime forget every pointer into that memory (the modules' resets).
#pragma once

#include "al_alloc.h"

#include <cstddef>

struct MemPermanentMark {
    MemGroup group;   // the permanent group's record at the mark
    size_t head_size; // the size of its newest chunk then
};

MemPermanentMark mem_permanent_mark();
// Returns the chunks made since the mark, and what the marked newest chunk grew by, to the free
// regions, and restores the group's record: the next permanent allocations reuse that memory.
void mem_permanent_release(const MemPermanentMark &mark);
