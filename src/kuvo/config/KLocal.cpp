// Site-local hooks (see include/KLocal.h).
#include "KLocal.h"

#include <cstring>
#include <string>

#include "KLog.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-job.h"

int KLocalInitialize()
{
  return SUCCESS;
}

int KLocalJobInit(kjob_t *)
{
  return SUCCESS;
}

int KLocalJobPostLoad(kjob_t *)
{
  return SUCCESS;
}

int KLocalNodeInit(knode_t *)
{
  return SUCCESS;
}

int KLocalJobCheckNRes(const kjob_t *J, const knode_t *N, long StartTime)
{
  KLOG(7, fSCHED, klTRACE3, "%s(%s,%s,%ld)\n", __func__, (J != nullptr) ? J->Name : "NULL",
       (N != nullptr) ? N->Name : "NULL", StartTime);
  return SUCCESS;
}

int KLocalReqCheckResourceMatch(const kreq_t *RQ, const knode_t *N, int *RIndex)
{
  if (RIndex != nullptr)
    *RIndex = karNONE;
  return (RQ != nullptr && N != nullptr) ? SUCCESS : FAILURE;
}

int KLocalNodeGetPriority(const knode_t *, const kjob_t *, double *Priority)
{
  if (Priority != nullptr)
    *Priority = 0.0;
  return SUCCESS;
}

int KLocalJobAllocateResources(kjob_t *, kreq_t *, knl_t **, int, knl_t *, long)
{
  return FAILURE;
}

int KLocalJobDistributeTasks(kjob_t *, krm_t *, knl_t *, int *, int)
{
  return SUCCESS;
}

int KLocalCheckFairnessPolicy(const kjob_t *J, long StartTime, char *)
{
  KLOG(7, fSCHED, klTRACE3, "%s(%s,%ld,Message)\n", __func__,
       (J != nullptr) ? J->Name : "NULL", StartTime);
  return SUCCESS;
}

int KLocalAdjustActiveJobStats(kjob_t *J)
{
  return (J != nullptr) ? SUCCESS : FAILURE;
}

int KLocalJobPostStart(kjob_t *J)
{
  return (J != nullptr) ? SUCCESS : FAILURE;
}

double KLocalApplyCosts(long Duration, int TaskCount, const char *Variables)
{
  if (Duration == 0 || TaskCount == 0 || Variables == nullptr || Variables[0] == '\0')
    return 0.0;

  static const char *const CostNames[] = {"[NONE]", "collection", "querytype", nullptr};
  enum { kcostNONE = 0, kcostCollection, kcostQueryType };

  char Line[KMAX_LINE];
  KUStrCpy(Line, Variables, sizeof(Line));

  double Cost = 0.0;
  char *Save = nullptr;
  // The first word may end at a comma; later ones only at white space.
  for (char *Tok = strtok_r(Line, ", \t\n", &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, " \t\n", &Save)) {
    int AIndex = -1;
    char Value[KMAX_LINE];
    if (KUGetPair(Tok, CostNames, &AIndex, nullptr, TRUE, nullptr, Value, sizeof(Value)) ==
        FAILURE) {
      KLOG(3, fSCHED, klALERT, "cannot parse env variable '%s'\n", Tok);
      continue;
    }
    if (AIndex == kcostCollection) {
      if (strcasecmp(Value, "master") == 0)
        Cost += 5000;
      else if (strcasecmp(Value, "basic") == 0)
        Cost += 1000;
    } else if (AIndex == kcostQueryType) {
      if (strcasecmp(Value, "full") == 0)
        Cost += 2000;
      else if (strcasecmp(Value, "basic") == 0)
        Cost += 400;
    }
  }
  return Cost;
}
