// Shared by the job document's units: one member written into both forms at once, BSON into
// a BSON buffer (KBsonObj) and JSON as text (KJsonText), with the null rules of the documents. Private to
// the document library.
#pragma once

#include "KDocBson.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "KDocText.h"
#include "KDocValue.h"
#include "kuvo.h"

// Each helper writes one member into both forms at once: the BSON member at the end of B and
// the JSON member as the next of W's open object (direct writing: the caller writes JSON
// members in name order). Where the two orders differ, a writer puts the BSON member (..BSON)
// and the JSON member (..JSON) at their own places.

// Each member is written raw: one reservation per form, the head and the value at the
// pointer.

// A member of BSON type Type and VLen bytes of value at V.
inline void __KDocBsonRaw(const KJsonName &N, char Type, const void *V, size_t VLen, KBsonObj &B)
{
  KBsonBuf &BB = B.Buf();
  char *P = KBsonHeadAt(BB.Room(N.Len + 34 + VLen), Type, N);
  memcpy(P, V, VLen);
  BB.Commit(P + VLen);
}

inline void __KDocNullBSON(const KJsonName &N, KBsonObj &B)
{
  KBsonBuf &BB = B.Buf();
  BB.Commit(KBsonHeadAt(BB.Room(N.Len + 34), 0x0a, N));
}

inline void __KDocNullJSON(const KJsonName &N, KJsonText &W)
{
  W.Commit(KJsonNullAt(W.MemberAt(N, 4)));
}

// A text of L bytes (BSON).
inline void __KDocTextBSON(const KJsonName &N, const char *V, size_t L, KBsonObj &B)
{
  KBsonBuf &BB = B.Buf();
  BB.Commit(KBsonStrValAt(KBsonHeadAt(BB.Room(N.Len + 34 + L + 5), 0x02, N), V, L));
}

// A text of size S (JSON).
inline void __KDocTextJSON(const KJsonName &N, const char *V, KJsonStrSize S, KJsonText &W)
{
  W.Commit(KJsonQuotedAt(W.MemberAt(N, KJsonQuotedRoom(S)), V, S));
}

// Text V, or null when V is null or empty.
inline void __KDocStrBSON(const KJsonName &N, const char *V, KBsonObj &B)
{
  if (V == nullptr || *V == '\0')
    __KDocNullBSON(N, B);
  else
    __KDocTextBSON(N, V, strlen(V), B);
}

inline void __KDocStrJSON(const KJsonName &N, const char *V, KJsonText &W)
{
  if (V == nullptr || *V == '\0')
    __KDocNullJSON(N, W);
  else
    __KDocTextJSON(N, V, KJsonMeasure(V), W);
}

inline void __KDocStr(const KJsonName &N, const char *V, KBsonObj &B, KJsonText &W)
{
  if (V == nullptr || *V == '\0') {
    __KDocNullBSON(N, B);
    __KDocNullJSON(N, W);
    return;
  }
  const KJsonStrSize S = KJsonMeasure(V);
  __KDocTextBSON(N, V, S.Len, B);
  __KDocTextJSON(N, V, S, W);
}

// Text V as it is (an empty text stays a text); V is not null.
inline void __KDocText(const KJsonName &N, const char *V, KBsonObj &B, KJsonText &W)
{
  const KJsonStrSize S = KJsonMeasure(V);
  __KDocTextBSON(N, V, S.Len, B);
  __KDocTextJSON(N, V, S, W);
}

inline void __KDocNull(const KJsonName &N, KBsonObj &B, KJsonText &W)
{
  __KDocNullBSON(N, B);
  __KDocNullJSON(N, W);
}

inline void __KDocInt32(const KJsonName &N, int V, KBsonObj &B, KJsonText &W)
{
  const int32_t X = V;
  __KDocBsonRaw(N, 0x10, &X, 4, B);
  W.Commit(KJsonIntAt(W.MemberAt(N, 24), V));
}

inline void __KDocInt64(const KJsonName &N, long V, KBsonObj &B, KJsonText &W)
{
  const int64_t X = V;
  __KDocBsonRaw(N, 0x12, &X, 8, B);
  W.Commit(KJsonIntAt(W.MemberAt(N, 24), V));
}

inline void __KDocDouble(const KJsonName &N, double V, KBsonObj &B, KJsonText &W)
{
  __KDocBsonRaw(N, 0x01, &V, 8, B);
  W.Key(N);
  W.PutDouble(V);
}

inline void __KDocBool(const KJsonName &N, bool V, KBsonObj &B, KJsonText &W)
{
  const char C = V ? 1 : 0;
  __KDocBsonRaw(N, 0x08, &C, 1, B);
  char *Q = W.MemberAt(N, 5);
  if (V) {
    memcpy(Q, "true", 4);
    W.Commit(Q + 4);
  } else {
    memcpy(Q, "false", 5);
    W.Commit(Q + 5);
  }
}

// The latest second (and, negated, the earliest) a date member holds: a BSON date counts
// milliseconds in 64 signed bits. A time beyond is no date either form can show: both write
// null.
constexpr long long KDOC_MAX_DATE = INT64_MAX / 1000;

// Date of Time (epoch seconds, read as signed, as the JSON form reads it): null when Null or
// beyond KDOC_MAX_DATE.
inline void __KDocDateValue(const KJsonName &N, unsigned long long Time, bool Null, KBsonObj &B,
                            KJsonText &W)
{
  char *Q = W.MemberAt(N, 48);
  const long long Signed = static_cast<long long>(Time);
  if (Null || Signed > KDOC_MAX_DATE || Signed < -KDOC_MAX_DATE) {
    __KDocNullBSON(N, B);
    W.Commit(KJsonNullAt(Q));
    return;
  }
  const unsigned long long Ms = Time * 1000ULL;
  __KDocBsonRaw(N, 0x09, &Ms, 8, B);
  W.Commit(KJsonDateAt(Q, static_cast<long>(Time)));
}

// Null when a signed time is below 1 or an unsigned one is 0.
inline void __KDocDate(const KJsonName &N, long Time, KBsonObj &B, KJsonText &W)
{
  __KDocDateValue(N, static_cast<unsigned long long>(Time), Time < 1, B, W);
}

inline void __KDocDate(const KJsonName &N, unsigned long Time, KBsonObj &B, KJsonText &W)
{
  __KDocDateValue(N, Time, Time == 0, B, W);
}

// Calls Fn(I) for each bit I >= 1 set in BM, in increasing order, until Fn returns false. An
// empty set costs nothing; otherwise the bytes are read once, eight at a time.
template <typename Fn> inline void __KDocEachBit(const kbitmap_t *BM, Fn &&F)
{
  const unsigned char *P = BM->BM;
  const size_t N = (P != nullptr) ? BM->Size : 0;
  for (size_t At = 0; At < N; At += 8) {
    uint64_t V = 0;
    if (N - At >= 8)
      memcpy(&V, P + At, 8);
    else
      KUShortCopy(reinterpret_cast<char *>(&V), reinterpret_cast<const char *>(P + At), N - At);
    if constexpr (std::endian::native == std::endian::big)
      V = __builtin_bswap64(V); // byte K holds bits 8K to 8K + 7
    if (At == 0)
      V &= ~static_cast<uint64_t>(1); // bit 0 names nothing
    while (V != 0) {
      const unsigned B = static_cast<unsigned>(__builtin_ctzll(V));
      V &= V - 1;
      if (!F(static_cast<unsigned>(At * 8 + B)))
        return;
    }
  }
}

// True when no bit of BM is set.
inline bool __KDocNoBits(const kbitmap_t *BM)
{
  for (unsigned I = 0; I < BM->Size; I++)
    if (BM->BM[I] != 0)
      return false;
  return true;
}

// An empty array (Type 0x04) or object (0x03) under N, raw: BSON, JSON, or both forms.
inline void __KDocEmptyBSON(const KJsonName &N, char Type, KBsonObj &B)
{
  KBsonBuf &BB = B.Buf();
  char *P = KBsonHeadAt(BB.Room(N.Len + 34 + 5), Type, N);
  BB.Commit(KBsonEndAt(P + 4, P));
}

inline void __KDocEmptyJSON(const KJsonName &N, char Type, KJsonText &W)
{
  char *Q = W.MemberAt(N, 2);
  Q[0] = (Type == 0x04) ? '[' : '{';
  Q[1] = (Type == 0x04) ? ']' : '}';
  W.Commit(Q + 2);
}

inline void __KDocEmpty(const KJsonName &N, char Type, KBsonObj &B, KJsonText &W)
{
  __KDocEmptyBSON(N, Type, B);
  __KDocEmptyJSON(N, Type, W);
}

// The proxy object's member name ("name").
const KJsonName &__KDocProxyName();

// Proxy object {"name": V} under N; null for an empty V.
inline void __KDocProxy(const KJsonName &N, const char *V, KBsonObj &B, KJsonText &W)
{
  W.Key(N);
  if (V == nullptr || *V == '\0') {
    B.appendNull(N);
    W.PutNull();
    return;
  }
  KBsonObj P(B.subobjStart(N));
  P.append(__KDocProxyName(), V);
  P.done();
  W.OpenObject();
  W.Key(__KDocProxyName());
  W.PutStr(V);
  W.CloseObject();
}

// Writes the members of requirement Q into B and W, each an object already opened by the
// caller (W by direct writing). FAILURE, nothing written, for a null Q.
int __KReqTransitionToDocs(const kreq_t *Q, KBsonObj &B, KJsonText &W);
