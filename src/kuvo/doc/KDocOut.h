// Shared by the job document's units: one member written into both forms at once, BSON into
// a BSON buffer (KBsonObj) and JSON as text (KJsonText), with the null rules of the documents. Private to
// the document library.
#pragma once

#include "KDocBson.h"

#include "KDocText.h"
#include "KDocValue.h"
#include "kuvo.h"

// Text V, or null when V is null or empty: the BSON member alone (for a member whose JSON
// form is written at its place in name order, W.StrOrNull(Name, V)), and both.
inline void __KDocStrBSON(const char *Name, const char *V, KBsonObj &B)
{
  if (V == nullptr || *V == '\0')
    B.appendNull(Name);
  else
    B.append(Name, V);
}

inline void __KDocStr(const char *Name, const char *V, KBsonObj &B, KJsonText &W)
{
  __KDocStrBSON(Name, V, B);
  W.StrOrNull(Name, V);
}

inline void __KDocInt32(const char *Name, int V, KBsonObj &B, KJsonText &W)
{
  B.append(Name, V);
  W.Int(Name, V);
}

inline void __KDocInt64(const char *Name, long V, KBsonObj &B, KJsonText &W)
{
  B.append(Name, static_cast<long long>(V));
  W.Int(Name, V);
}

inline void __KDocDouble(const char *Name, double V, KBsonObj &B, KJsonText &W)
{
  B.append(Name, V);
  W.Double(Name, V);
}

inline void __KDocBool(const char *Name, bool V, KBsonObj &B, KJsonText &W)
{
  B.appendBool(Name, V);
  W.Bool(Name, V);
}

// Date of Time (epoch seconds): null when a signed time is below 1 or an unsigned one is 0.
inline void __KDocDateValue(const char *Name, unsigned long long Time, bool Null,
                            KBsonObj &B, KJsonText &W)
{
  if (Null) {
    B.appendNull(Name);
    W.Null(Name);
    return;
  }
  B.appendDate(Name, Time * 1000ULL);
  char T[32];
  KDocDateText(static_cast<long>(Time), T);
  W.Str(Name, T);
}

inline void __KDocDate(const char *Name, long Time, KBsonObj &B, KJsonText &W)
{
  __KDocDateValue(Name, static_cast<unsigned long long>(Time), Time < 1, B, W);
}

inline void __KDocDate(const char *Name, unsigned long Time, KBsonObj &B,
                       KJsonText &W)
{
  __KDocDateValue(Name, Time, Time == 0, B, W);
}

// Proxy object {"name": V} under Name; null for an empty V.
inline void __KDocProxy(const char *Name, const char *V, KBsonObj &B, KJsonText &W)
{
  if (V == nullptr || *V == '\0') {
    B.appendNull(Name);
    W.Null(Name);
    return;
  }
  KBsonObj P(B.subobjStart(Name));
  P.append(KProxyField[kpxfName], V);
  P.done();
  W.BeginObject(Name);
  W.Str(KProxyField[kpxfName], V);
  W.EndObject();
}

// Writes the members of requirement Q into B and W, each an object already opened by the
// caller (W with __KReqDocOrder()). FAILURE, nothing written, for a null Q.
int __KReqTransitionToDocs(const kreq_t *Q, KBsonObj &B, KJsonText &W);

// The requirement element's member table, in the order __KReqTransitionToDocs writes its JSON
// members.
const KJsonOrder &__KReqDocOrder();
