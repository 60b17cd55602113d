// Allocation counting for benchmarks: linking BMAllocCount.cpp routes malloc, calloc and
// realloc of the whole process (operator new included) through a counter, so a benchmark can
// report the allocations inside its timed loop.
#pragma once

// Allocations made by the process so far.
long BMAllocCount();
