// The hash that a job's change marks are made of (job library, private).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "kuvo.h"

#define KJOBPRINT_INLINE [[gnu::always_inline]] inline

// A 64-bit hash of a job's values, for change marks (the cache copy's, the effective flags').
// Not a cryptographic hash: it only has to tell apart the states one job passes through.
//
// Each value is folded into one word: H = rotl((H ^ V) * K, 29) with K odd. For a given H
// that step is one-to-one in V, and for a given V one-to-one in H, so two runs that differ in
// a single value always end with different words; the rotation carries a difference in the
// top bits down before the next value comes, so that two values changed in the same high
// bits do not cancel. The end mixes the word and the count, each step one-to-one. Every
// adder is inlined into the function that reads the job, so the word and the count stay in
// registers: a value costs a few instructions and no memory traffic.
struct kjobprint_t {
  static constexpr unsigned long long K = 0x9fb21c651e98df25ULL;
  unsigned long long H = 0x9e3779b97f4a7c15ULL;
  unsigned long long N = 0;

  static unsigned long long Mix(unsigned long long X)
  {
    X ^= X >> 33;
    X *= 0xff51afd7ed558ccdULL;
    X ^= X >> 33;
    X *= 0xc4ceb9fe1a85ec53ULL;
    X ^= X >> 33;
    return X;
  }
  unsigned long long Done() const { return Mix(Mix(H) ^ N); }
  KJOBPRINT_INLINE void Add(unsigned long long V)
  {
    const unsigned long long X = (H ^ V) * K;
    H = (X << 29) | (X >> 35);
    N++;
  }
  KJOBPRINT_INLINE void AddL(long V) { Add(static_cast<unsigned long long>(V)); }
  KJOBPRINT_INLINE void AddD(double V)
  {
    unsigned long long B = 0;
    static_assert(sizeof(B) == sizeof(V));
    memcpy(&B, &V, sizeof(B));
    Add(B);
  }
  KJOBPRINT_INLINE void AddP(const void *P)
  {
    Add(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(P)));
  }
  // A text by content (a null text differs from an empty one).
  KJOBPRINT_INLINE void AddS(const char *S)
  {
    if (S == nullptr) {
      Add(0x51ed27);
      return;
    }
    AddBytes(S, strlen(S));
  }
  // The last 1 to 7 bytes of a text as one word, a different word for each content of that
  // length: four or more bytes by their first and last four (overlapping), fewer by the
  // first, middle and last byte. No loop and no read past the text.
  KJOBPRINT_INLINE static unsigned long long Tail(const char *S, size_t Len)
  {
    if (Len >= 4) {
      unsigned int A, B;
      memcpy(&A, S, 4);
      memcpy(&B, S + Len - 4, 4);
      return A | (static_cast<unsigned long long>(B) << 32);
    }
    const auto Byte = [S](size_t I) {
      return static_cast<unsigned long long>(static_cast<unsigned char>(S[I]));
    };
    return Byte(0) | (Byte(Len / 2) << 8) | (Byte(Len - 1) << 16);
  }
  // Len bytes at S by content: short ones folded in eight at a time, longer ones hashed.
  KJOBPRINT_INLINE void AddBytes(const char *S, size_t Len)
  {
    if (Len > 48) {
      Add(std::hash<std::string_view>{}(std::string_view(S, Len)));
    } else {
      size_t I = 0;
      for (; I + 8 <= Len; I += 8) {
        unsigned long long W;
        memcpy(&W, S + I, 8);
        Add(W);
      }
      if (I < Len)
        Add(Tail(S + I, Len - I));
    }
    Add(Len);
  }
  // A text that may run long (the script, the environment): short ones by content as above;
  // long ones by address, length and their first and last bytes, so that a poll does not
  // hash whole scripts again. A write that gives the text a new buffer (KUStrDup copies
  // before it frees), a write through a setter (it bumps the change count), a change of
  // length or an edit near either end is seen; an edit in place elsewhere that keeps the
  // length must call KJobMarkChanged.
  static constexpr size_t LongText = 256;
  static constexpr size_t LongGuard = 64;
  KJOBPRINT_INLINE void AddLong(const char *S)
  {
    if (S == nullptr) {
      Add(0x51ed27);
      return;
    }
    const size_t Len = strlen(S);
    if (Len <= LongText) {
      AddBytes(S, Len);
      return;
    }
    AddP(S);
    Add(Len);
    Add(std::hash<std::string_view>{}(std::string_view(S, LongGuard)));
    Add(std::hash<std::string_view>{}(std::string_view(S + Len - LongGuard, LongGuard)));
  }
  // The bits set, whatever the storage size.
  // Trailing zero bytes are left out, eight at a time where they can be.
  KJOBPRINT_INLINE void AddBM(const kbitmap_t &B)
  {
    unsigned int Len = (B.BM != nullptr) ? B.Size : 0;
    while (Len >= 8) {
      unsigned long long W;
      memcpy(&W, B.BM + Len - 8, 8);
      if (W != 0)
        break;
      Len -= 8;
    }
    while (Len > 0 && B.BM[Len - 1] == 0)
      Len--;
    AddBytes(reinterpret_cast<const char *>(B.BM), Len);
  }
  KJOBPRINT_INLINE void AddNL(const knl_t &L)
  {
    int I = 0;
    for (; L.Array != nullptr && I < L.Size && L.Array[I].N != nullptr; I++) {
      AddP(L.Array[I].N);
      Add(static_cast<unsigned int>(L.Array[I].TC));
    }
    Add(I);
  }
  KJOBPRINT_INLINE void AddLN(const kln_t *L)
  {
    for (; L != nullptr; L = L->Next) {
      AddS(L->Name);
      AddP(L->Ptr);
    }
    Add(0x1157);
  }
  KJOBPRINT_INLINE void AddSNL(const ksnl_t &G)
  {
    Add(static_cast<unsigned int>(G.sum));
    for (int I = 0; G.count != nullptr && I < G.size; I++)
      if (G.count[I] != 0) {
        Add(I);
        Add(static_cast<unsigned int>(G.count[I]));
      }
  }
  KJOBPRINT_INLINE void AddCRes(const kcres_t &C)
  {
    Add(C.Procs);
    Add(C.Mem);
    Add(C.Swap);
    Add(C.Disk);
    Add(C.GResSpecified);
    AddSNL(C.GenericRes);
  }
};

#undef KJOBPRINT_INLINE
