// Job lookup (include/KJobFind.h).
#include "KJobFind.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <strings.h>

#include "KJob.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KNL.h"
#include "KUBitmap.h"
#include "kuvo-const.h"

// Bytes of the short and full forms of an id: room for any name a request can carry, so a
// long name is never cut to a prefix that names another job.
#define KJOB_FORM_SIZE 1024

static void __Clear(kjob_t **JP)
{
  if (JP != nullptr)
    *JP = nullptr;
}

static int __Hand(kjob_t *J, kjob_t **JP)
{
  if (JP != nullptr)
    *JP = J;
  return SUCCESS;
}

int KJobFindHTLookup(const char *Name, kjob_t **JP, unsigned char Completed)
{
  __Clear(JP);
  if (Name == nullptr)
    return FAILURE;
  if (Completed)
    return KCJobTableFind(Name, JP);

  kjob_t *J = nullptr;
  if (KJobTableFind(Name, &J) == SUCCESS) {
    KLOG(7, fSTRUCT, klTRACE3, "hash table lookup name (%s) succeeded\n", Name);
  } else {
    KLOG(7, fSTRUCT, klTRACE3, "hash table lookup name (%s) %s failed \n", Name, "");
    if (KJobDRMJIDTableFind(Name, &J) == FAILURE) {
      KLOG(7, fSTRUCT, klTRACE3, "hash table lookup drmjid (%s) %s failed \n", Name, "");
      return FAILURE;
    }
    KLOG(7, fSTRUCT, klTRACE3, "hash table lookup drmjid (%s) succeeded\n", Name);
  }
  if (KJobPtrIsValid(J) == FALSE) {
    KLOG(7, fSTRUCT, klTRACE3, "hash table lookup (%s) failed - empty job\n", Name);
    return FAILURE;
  }
  KLOG(7, fSTRUCT, klTRACE3, "hash table lookup (%s) found job (%s)\n", Name, J->Name);
  return __Hand(J, JP);
}

// The short (kjnShortName) or full (kjnFullName) form of Name for the default resource
// manager, or of J's id for R; empty when the form does not fit whole.
static void __Form(const kjob_t *J, const char *Name, const krm_t *R, KJobNameEnum Form,
                   char *Out)
{
  Out[0] = '\0';
  KJobGetName(J, Name, const_cast<krm_t *>(R), Out, KJOB_FORM_SIZE, Form);
  Out[KJOB_FORM_SIZE - 1] = '\0';
  if (strlen(Out) >= KJOB_FORM_SIZE - 1)
    Out[0] = '\0';
}

int KJobFind(const char *Name, kjob_t **JP, KJobSearchEnum Mode)
{
  const int M = (Mode >= 0 && Mode < kjsmLAST) ? Mode : kjsmNONE;
  KLOG(7, fSTRUCT, klTRACE3, "%s('%s',JP,%s)\n", "KJobFind", (Name != nullptr) ? Name : "NULL",
       KJobSearchMode[M]);
  __Clear(JP);
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;

  // The exact name first; the short and full forms only when it misses. Forming a name
  // settles the default manager and fills its default host and domain, so an exact hit
  // still settles them (naming the job as given does that and forms nothing).
  kjob_t *J = nullptr;
  char Short[KJOB_FORM_SIZE], Full[KJOB_FORM_SIZE];
  if (KJobFindHTLookup(Name, &J, FALSE) == SUCCESS) {
    __Form(nullptr, Name, nullptr, kjnSpecName, Short);
    KLOG(5, fSTRUCT, klTRACE2, "found active job\n");
    return __Hand(J, JP);
  }
  __Form(nullptr, Name, nullptr, kjnShortName, Short);
  __Form(nullptr, Name, nullptr, kjnFullName, Full);
  if ((Short[0] != '\0' && KJobFindHTLookup(Short, &J, FALSE) == SUCCESS) ||
      (Full[0] != '\0' && KJobFindHTLookup(Full, &J, FALSE) == SUCCESS)) {
    KLOG(5, fSTRUCT, klTRACE2, "found active job\n");
    return __Hand(J, JP);
  }
  if (Mode == kjsmJobName && KJobFindAName(Name, &J) == SUCCESS) {
    KLOG(5, fSTRUCT, klTRACE2, "found job by aname\n");
    return __Hand(J, JP);
  }
  return FAILURE;
}

int KJobFindFormHashes(const char *Name, uint64_t Hashes[3])
{
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  char Short[KJOB_FORM_SIZE], Full[KJOB_FORM_SIZE];
  __Form(nullptr, Name, nullptr, kjnShortName, Short);
  __Form(nullptr, Name, nullptr, kjnFullName, Full);
  const std::hash<std::string_view> H;
  Hashes[0] = H(Name);
  Hashes[1] = (Short[0] != '\0') ? H(Short) : Hashes[0];
  Hashes[2] = (Full[0] != '\0') ? H(Full) : Hashes[0];
  return SUCCESS;
}

int KJobCFind(const char *Name, kjob_t **JP, KJobSearchEnum Mode)
{
  __Clear(JP);
  if (Name == nullptr)
    return FAILURE;
  if (KCJobTableFind(Name, JP) == SUCCESS)
    return SUCCESS;
  if (Mode != kjsmExtended && Mode != kjsmJobName)
    return FAILURE;

  for (const auto &E : KCJobHT) {
    kjob_t *J = E.second;
    if (KJobPtrIsValid(J) == FALSE)
      continue;
    if (Mode == kjsmExtended && J->DRMJID != nullptr) {
      char Short[KJOB_FORM_SIZE];
      __Form(J, nullptr, J->DestinationRM, kjnShortName, Short);
      if (strcmp(J->DRMJID, Name) == 0 || strcmp(Short, Name) == 0)
        return __Hand(J, JP);
    }
    if (J->AName != nullptr && strcmp(J->AName, Name) == 0)
      return __Hand(J, JP);
  }
  return FAILURE;
}

static bool __IsArrayMember(const kjob_t *J)
{
  return bmisset(&J->Flags, kjfArrayJob) == TRUE && bmisset(&J->Flags, kjfArrayMaster) == FALSE;
}

template <typename F>
static int __FindByField(const char *Name, kjob_t **JP, F kjob_t::*Field)
{
  if (Name == nullptr || JP == nullptr)
    return FAILURE;
  *JP = nullptr;
  for (const auto &E : KJobHT) {
    kjob_t *J = E.second;
    if (KJobPtrIsValid(J) == FALSE || J->*Field == nullptr || __IsArrayMember(J))
      continue;
    if (strcasecmp(J->*Field, Name) == 0)
      return __Hand(J, JP);
  }
  return FAILURE;
}

int KJobFindAName(const char *Name, kjob_t **JP)
{
  return __FindByField(Name, JP, &kjob_t::AName);
}

int KJobFindSRMJID(const char *Name, kjob_t **JP)
{
  return __FindByField(Name, JP, &kjob_t::SRMJID);
}

int KJobFindSystemJID(const char *ID, kjob_t **JP, unsigned char Completed)
{
  __Clear(JP);
  if (ID == nullptr)
    return FAILURE;
  for (const auto &E : (Completed ? KCJobHT : KJobHT)) {
    kjob_t *J = E.second;
    if (KJobPtrIsValid(J) == TRUE && J->SystemJID != nullptr && strcmp(J->SystemJID, ID) == 0)
      return __Hand(J, JP);
  }
  return FAILURE;
}

// TRUE when one of J's dependencies along the AND chain names SJ: live jobs exactly (types
// other than DAG and none), completed jobs by prefix or whole name (types other than DAG).
static bool __DependsOn(const kjob_t *J, const char *Name, size_t PrefixLen, bool Live)
{
  for (const kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd) {
    if (D->Type == kdDAG || D->Value == nullptr)
      continue;
    if (Live) {
      if (D->Type != kdNONE && strcmp(D->Value, Name) == 0)
        return true;
    } else if (PrefixLen > 0 ? strncmp(D->Value, Name, PrefixLen) == 0
                             : strcmp(D->Value, Name) == 0) {
      return true;
    }
  }
  return false;
}

int KJobFindDependent(const kjob_t *SJ, kjob_t **DJP, job_iter *LiveIt, job_iter *DoneIt)
{
  __Clear(DJP);
  if (SJ == nullptr || LiveIt == nullptr || DoneIt == nullptr)
    return FAILURE;

  kjob_t *J = nullptr;
  while (KJobTableIterate(LiveIt, &J) == SUCCESS) {
    if (J != nullptr && J->Depend != nullptr && __DependsOn(J, SJ->Name, 0, true))
      return __Hand(J, DJP);
  }

  // Completed jobs may name the job by a resource manager's longer form: a name that does
  // not begin with a letter is compared as a prefix (up to its first "." for PBS-family
  // managers), so "12.host" matches a dependency on "12.otherhost" or "12".
  size_t PrefixLen = 0;
  if (!isalpha(static_cast<unsigned char>(SJ->Name[0]))) {
    const char *Dot = strchr(SJ->Name, '.');
    const krm_t *R = SJ->DestinationRM;
    const bool PBSFamily = R != nullptr && (R->Type == krmtPBS || R->Type == krmtRavlen);
    PrefixLen = (PBSFamily && Dot != nullptr) ? static_cast<size_t>(Dot - SJ->Name)
                                              : strlen(SJ->Name);
  }
  while (KCJobTableIterate(DoneIt, &J) == SUCCESS) {
    if (J != nullptr && J->Depend != nullptr && __DependsOn(J, SJ->Name, PrefixLen, false))
      return __Hand(J, DJP);
  }
  return FAILURE;
}

int KJobFindDepend(const char *ID, kjob_t **JP, char *Msg)
{
  if (JP == nullptr)
    return FAILURE;
  *JP = nullptr;
  if (ID == nullptr)
    return FAILURE;
  if (strcasecmp(ID, "none") == 0)
    return SUCCESS;
  if (KJobFind(ID, JP, kjsmJobName) == SUCCESS || KJobCFind(ID, JP, kjsmExtended) == SUCCESS)
    return SUCCESS;
  if (Msg != nullptr)
    snprintf(Msg, KMAX_LINE, "ERROR:  specified job '%s' does not exist/is invalid", ID);
  return FAILURE;
}

kreq_t *KJobFindReqOnNode(const kjob_t *J, const knode_t *N)
{
  if (KJobPtrIsValid(J) == FALSE || N == nullptr)
    return nullptr;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    if (KNLFind(&J->Req[I]->NodeList, N, nullptr) == SUCCESS)
      return J->Req[I];
  }
  return nullptr;
}
