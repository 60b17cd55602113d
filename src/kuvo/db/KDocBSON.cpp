// BSON value helpers of the exported documents (include/KDocValue.h), on the project's own
// BSON writer (include/KDocBson.h).
#include "KDocValue.h"

#include <string>

#include "KDocBson.h"

// Appends values to a BSON object being built, with an explicit null where the value is zero, a
// time below 1, or a null or empty string. A null builder or an empty name leaves the document
// untouched. The proxy forms wrap the string in a one-field subobject.
static bool __KEmpty(const char *S)
{
  return S == nullptr || S[0] == '\0';
}

void KBSONAppendDateOrNull(const std::string &Name, unsigned long Time, KBsonObj *B)
{
  if (Name.empty() || B == nullptr)
    return;
  // Seconds become BSON milliseconds, 1700000000 giving 1700000000000; the cast precedes the
  // product so that it is computed in 64 bits.
  if (Time == 0)
    B->appendNull(Name);
  else
    B->appendDate(Name.c_str(), static_cast<unsigned long long>(Time) * 1000ULL);
}

void KBSONAppendDateOrNull(const std::string &Name, long Time, KBsonObj *B)
{
  if (Name.empty() || B == nullptr)
    return;
  // Negative times also become null, so the cast to unsigned never meets one.
  if (Time < 1)
    B->appendNull(Name);
  else
    B->appendDate(Name.c_str(), static_cast<unsigned long long>(Time) * 1000ULL);
}

void KBSONAppendIntOrNull(const std::string &Name, unsigned long V, KBsonObj *B)
{
  if (Name.empty() || B == nullptr)
    return;
  if (V == 0)
    B->appendNull(Name);
  else
    B->append(Name, static_cast<long long>(V));
}

void KBSONAppendStrOrNull(const std::string &Name, const std::string &V, KBsonObj *B)
{
  if (Name.empty() || B == nullptr)
    return;
  if (V.empty())
    B->appendNull(Name);
  else
    B->append(Name, V);
}

void KBSONAppendStrOrNull(const std::string &Name, const char *V, KBsonObj *B)
{
  if (Name.empty() || B == nullptr)
    return;
  if (__KEmpty(V))
    B->appendNull(Name);
  else
    B->append(Name, V);
}

void KBSONAppendProxyOrNull(const std::string &Name, const char *V, KBsonObj *B)
{
  if (Name.empty() || B == nullptr)
    return;
  if (__KEmpty(V)) {
    B->appendNull(Name);
    return;
  }
  KBsonObj P(B->subobjStart(Name));
  P.append(KProxyField[kpxfName], V);
  P.done();
}

void KBSONAppendProxyOrNull(const char *V, KBsonArr *A)
{
  // Unlike the named form, an empty V adds no element, not even a null.
  if (A == nullptr || __KEmpty(V))
    return;
  KBsonObj P(A->subobjStart());
  P.append(KProxyField[kpxfName], V);
  P.done();
}
