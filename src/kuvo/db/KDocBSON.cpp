// BSON value helpers of the exported documents (include/KDocValue.h). A unit of its own, so
// that only programs writing BSON documents (the server's document writers) link the store
// library's BSON code and load that library.
#include "KDocValue.h"

#include <string>

#include <mongo/bson/bson.h>

static bool __KEmpty(const char *S)
{
  return S == nullptr || S[0] == '\0';
}

void KBSONAppendDateOrNull(const std::string &Name, unsigned long Time, mongo::BSONObjBuilder *B)
{
  if (Name.empty() || B == nullptr)
    return;
  if (Time == 0)
    B->appendNull(Name);
  else
    B->appendDate(Name, mongo::Date_t(static_cast<unsigned long long>(Time) * 1000ULL));
}

void KBSONAppendDateOrNull(const std::string &Name, long Time, mongo::BSONObjBuilder *B)
{
  if (Name.empty() || B == nullptr)
    return;
  if (Time < 1)
    B->appendNull(Name);
  else
    B->appendDate(Name, mongo::Date_t(static_cast<unsigned long long>(Time) * 1000ULL));
}

void KBSONAppendIntOrNull(const std::string &Name, unsigned long V, mongo::BSONObjBuilder *B)
{
  if (Name.empty() || B == nullptr)
    return;
  if (V == 0)
    B->appendNull(Name);
  else
    B->append(Name, static_cast<long long>(V));
}

void KBSONAppendStrOrNull(const std::string &Name, const std::string &V, mongo::BSONObjBuilder *B)
{
  if (Name.empty() || B == nullptr)
    return;
  if (V.empty())
    B->appendNull(Name);
  else
    B->append(Name, V);
}

void KBSONAppendStrOrNull(const std::string &Name, const char *V, mongo::BSONObjBuilder *B)
{
  if (Name.empty() || B == nullptr)
    return;
  if (__KEmpty(V))
    B->appendNull(Name);
  else
    B->append(Name, V);
}

void KBSONAppendProxyOrNull(const std::string &Name, const char *V, mongo::BSONObjBuilder *B)
{
  if (Name.empty() || B == nullptr)
    return;
  if (__KEmpty(V)) {
    B->appendNull(Name);
    return;
  }
  mongo::BSONObjBuilder P(B->subobjStart(Name));
  P.append(KProxyField[kpxfName], V);
  P.done();
}

void KBSONAppendProxyOrNull(const char *V, mongo::BSONArrayBuilder *A)
{
  if (A == nullptr || __KEmpty(V))
    return;
  mongo::BSONObjBuilder P(A->subobjStart());
  P.append(KProxyField[kpxfName], V);
  P.done();
}
