// Job limits that template matching needs, until the job limits arrive
// (include/KJobTemplatePending.h).
#include "KJobTemplatePending.h"

#include <cstdio>

// The figures a template bounds, from the job's request.
struct __TJLfigures_t {
  long WallTime;
  int Tasks, Nodes, Mem;
};

static __TJLfigures_t __TJLFigures(const kjob_t *J)
{
  __TJLfigures_t F{J->SpecWCLimit[0], J->Request.TC, J->Request.NC, 0};
  if (J->Req[0] != nullptr) {
    if (F.Tasks == 0)
      F.Tasks = J->Req[0]->TaskCount;
    if (F.Nodes == 0)
      F.Nodes = J->Req[0]->NodeCount;
    F.Mem = J->Req[0]->DRes.Mem;
  }
  return F;
}

// Max: job value above a set template value fails; Min: job value below it fails.
static int __TJLCheck(const kjob_t *J, const kjob_t *T, bool Max, char *EMsg)
{
  if (J == nullptr || T == nullptr)
    return FAILURE;
  // The full limit set (credentials, generic resources, features) comes with job limits.
  const __TJLfigures_t JF = __TJLFigures(J), TF = __TJLFigures(T);
  const struct {
    const char *Name;
    long Job, Limit;
  } Rows[] = {{"walltime", JF.WallTime, TF.WallTime},
              {"tasks", JF.Tasks, TF.Tasks},
              {"nodes", JF.Nodes, TF.Nodes},
              {"memory", JF.Mem, TF.Mem}};
  for (const auto &R : Rows) {
    if (R.Limit <= 0)
      continue;
    if (Max ? (R.Job > R.Limit) : (R.Job < R.Limit)) {
      if (EMsg != nullptr)
        snprintf(EMsg, KMAX_LINE, "%s %ld %s template '%s' limit %ld", R.Name, R.Job,
                 Max ? "above" : "below", T->Name, R.Limit);
      return FAILURE;
    }
  }
  return SUCCESS;
}

int KJobCheckJMaxLimits(const kjob_t *J, KXMLOTypeEnum, const char *, const kjob_t *JMax,
                        const kbitmap_t *, kbool_t, char *EMsg)
{
  return __TJLCheck(J, JMax, true, EMsg);
}

int KJobCheckJMinLimits(const kjob_t *J, KXMLOTypeEnum, const char *, const kjob_t *JMin,
                        const kbitmap_t *, kbool_t, char *EMsg)
{
  return __TJLCheck(J, JMin, false, EMsg);
}
