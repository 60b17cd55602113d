// High-to-low comparators for the C library's qsort over node-allocation tables.
#pragma once

// knalloc_old_t entries by task count, larger first; B->TC - A->TC.
int __KSchedQSortHLComp(const void *A, const void *B);
// knpri_t entries by priority, higher first. A NaN priority sorts after every number; two
// NaNs compare equal.
int __KPrioQSortHLPComp(const void *A, const void *B);
