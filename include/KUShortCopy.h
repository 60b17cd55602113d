// A copy of a few bytes without a call into the C library: the document writers copy many
// short names and values, where memcpy's call costs more than the copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies N bytes from S to D (no overlap); short copies as two overlapping loads and stores.
inline __attribute__((always_inline)) void KUShortCopy(char *D, const char *S, size_t N)
{
  if (N > 16) {
    memcpy(D, S, N);
  } else if (N >= 8) {
    uint64_t A, B;
    memcpy(&A, S, 8);
    memcpy(&B, S + N - 8, 8);
    memcpy(D, &A, 8);
    memcpy(D + N - 8, &B, 8);
  } else if (N >= 4) {
    uint32_t A, B;
    memcpy(&A, S, 4);
    memcpy(&B, S + N - 4, 4);
    memcpy(D, &A, 4);
    memcpy(D + N - 4, &B, 4);
  } else {
    for (size_t I = 0; I < N; I++)
      D[I] = S[I];
  }
}
