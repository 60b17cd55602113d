// Stand-in of the show command handler (kshow): routes the object "queue" to the queue
// display (KUIQueueShow) and answers every other object as not available, until the object
// displays arrive.
#pragma once

#include "kuvo.h"

// Handler of kshow (form of KUIRequestFunc). Main thread.
int KUIShow(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);

// qsort comparator over pointers to ktransjob_t pointers: by job name ascending. Stand-in
// until the object commands' own comparators arrive.
int __KTransJobNameCompLToH(const void *A, const void *B);
