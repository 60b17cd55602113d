// The completed-job query: job records of the event files, matched against a constraint
// list and rebuilt as completed jobs (include/KTrace.h).
#include "KTrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "KEventQuery.h"
#include "KJob.h"
#include "KJobDup.h"
#include "KJobLife.h"
#include "KJobState.h"
#include "KLog.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The description's fields in the positional layout: index 0 is field 6 (node count).
static std::vector<std::string> __KTraceDescFields(const char *Desc)
{
  std::vector<std::string> F;
  std::string Cur;
  for (const char *P = Desc; *P != '\0'; P++) {
    if (*P == ' ' || *P == '\t' || *P == '\n' || *P == '\r') {
      if (!Cur.empty())
        F.push_back(Cur);
      Cur.clear();
    } else {
      Cur += *P;
    }
  }
  if (!Cur.empty())
    F.push_back(Cur);
  return F;
}

static const std::string &__Fld(const std::vector<std::string> &F, int N)
{
  static const std::string Empty;
  const size_t I = static_cast<size_t>(N - 6);
  return (N >= 6 && I < F.size()) ? F[I] : Empty;
}

// The values of entry C, up to the first empty one.
static std::vector<std::string> __Values(const kjobconstraint_t &C)
{
  std::vector<std::string> V;
  for (int I = 0; I < 32 && C.AVal[I][0] != '\0'; I++)
    V.emplace_back(C.AVal[I]);
  return V;
}

// TRUE when Host is a whole item of the comma list Hosts where it first occurs.
static bool __HostItemMatches(const std::string &Hosts, const std::string &Host)
{
  if (Host.empty())
    return false;
  size_t P = Hosts.find(Host);
  if (P == std::string::npos)
    return false;
  const bool StartOK = (P == 0 || Hosts[P - 1] == ',');
  const size_t E = P + Host.size();
  const bool EndOK = (E == Hosts.size() || Hosts[E] == ',');
  return StartOK && EndOK;
}

static bool __TimeMatches(const kjobconstraint_t &C, long T)
{
  for (int I = 0; I < 32 && C.ALong[I] != 0; I++) {
    if (C.ACmp == kcmpGE ? T >= C.ALong[I] : T <= C.ALong[I])
      return true;
  }
  return false;
}

// TRUE when the event with fields F and object id OID matches entry C.
static bool __KTraceEntryMatches(const kjobconstraint_t &C, const std::vector<std::string> &F,
                                 const char *OID)
{
  auto Equal = [&](const std::string &Have) {
    for (const std::string &V : __Values(C))
      if (V == Have)
        return true;
    return false;
  };
  auto Within = [&](const std::string &Have) {
    for (const std::string &V : __Values(C))
      if (Have.find(V) != std::string::npos)
        return true;
    return false;
  };
  switch (C.AType) {
  case kjaAccount: return Equal(__Fld(F, 29));
  case kjaAllocNodeList:
    for (const std::string &V : __Values(C))
      if (__HostItemMatches(__Fld(F, 41), V))
        return true;
    return false;
  case kjaClass: return Within(__Fld(F, 12));
  case kjaCompletionTime: return __TimeMatches(C, strtol(__Fld(F, 16).c_str(), nullptr, 10));
  case kjaGroup: return Equal(__Fld(F, 9));
  case kjaJobID: return Equal(OID);
  case kjaQOS: {
    const std::string &Q = __Fld(F, 27);
    const size_t Colon = Q.find(':');
    return Equal(Q.empty() ? Q : ((Colon == std::string::npos) ? std::string() : Q.substr(Colon + 1)));
  }
  case kjaRMXString: return Within(__Fld(F, 31));
  case kjaStartTime: return __TimeMatches(C, strtol(__Fld(F, 15).c_str(), nullptr, 10));
  case kjaState: return Equal(__Fld(F, 11));
  case kjaUser: return Equal(__Fld(F, 8));
  default: return false;
  }
}

int KTraceGetWorkloadMatch(kevent_itr_t *Itr, kjobconstraint_t *JC, kjob_t *JList,
                           int *JobIndex, int MaxJobs)
{
  if (Itr == nullptr || JList == nullptr || JobIndex == nullptr)
    return KEVENT_ITR_FAIL;
  int Count = *JobIndex;
  int RC = KEVENT_ITR_END;
  kevent_t E{};
  while ((RC = KSysEItrNext(Itr, &E)) == KEVENT_ITR_EVENT) {
    if (Count >= MaxJobs) {
      KLOG(4, fSIM, klTRACE1, "max jobs found in completed job query");
      *JobIndex = Count;
      return 1;
    }
    const std::vector<std::string> F = __KTraceDescFields(E.Description);
    bool Match = true;
    for (int I = 0; JC != nullptr && I < 32 && JC[I].AType != kjaNONE; I++) {
      if (!__KTraceEntryMatches(JC[I], F, E.Name)) {
        Match = false;
        break;
      }
    }
    if (!Match)
      continue;

    const time_t T = static_cast<time_t>(E.Time);
    struct tm TM {};
    localtime_r(&T, &TM);
    char Line[4096];
    snprintf(Line, sizeof(Line), "%02d:%02d:%02d %ld:%d %-8s %-12s %-12s %s\n", TM.tm_hour, TM.tm_min,
             TM.tm_sec, static_cast<long>(E.Time), E.ID,
             (E.OType >= 0 && E.OType < kxoLAST) ? KXO[E.OType] : "-",
             (E.Name[0] != '\0') ? E.Name : "-",
             (E.EType > krelNONE && E.EType < krelLAST) ? KRecordEventType[E.EType] : "-",
             (E.Description[0] != '\0') ? E.Description : "-");

    kjob_t *J = &JList[Count];
    const KSchedModeEnum Mode = KSched.Mode;
    KSched.Mode = ksmProfile;
    int Len = 0;
    const int Read = KTraceLoadWorkload(Line, &Len, J, ksmProfile, nullptr);
    KSched.Mode = Mode;
    if (Read == FAILURE)
      continue;
    if (J->State != kjsRemoved && J->State != kjsCompleted && J->State != kjsVacated) {
      KJobStoreState(J, kjsCompleted);
      KJobStoreEState(J, kjsCompleted);
    }
    J->AWallTime = static_cast<long>(J->CompletionTime) - static_cast<long>(J->StartTime);
    // A cancelled job's record gives way to a later record of the same job.
    if (E.EType == krelJobCancel || J->State == kjsRemoved)
      bmset(&J->IFlags, kjifWasCanceled);

    int Earlier = -1;
    for (int I = 0; I < Count; I++)
      if (strcmp(JList[I].Name, J->Name) == 0) {
        Earlier = I;
        break;
      }
    if (Earlier < 0) {
      Count++;
    } else if (bmisset(&JList[Earlier].IFlags, kjifWasCanceled)) {
      // The later record of a cancelled job replaces the earlier one in its slot.
      bmset(&J->IFlags, kjifWasCanceled);
      kjob_t *Old = &JList[Earlier];
      KJobDestroy(&Old);
      JList[Earlier].Name[0] = '\0';
      KJobDuplicate(&JList[Earlier], J, FALSE);
      bmset(&JList[Earlier].IFlags, kjifTemporaryJob);
      kjob_t *Moved = J;
      KJobDestroy(&Moved);
      J->Name[0] = '\0';
    } else {
      KLOG(1, fSIM, klALERT, "duplicate job object found for %s", J->Name);
      Count++;
    }
  }
  *JobIndex = Count;
  return RC;
}

int KTraceQueryWorkload(long StartTime, long EndTime, kjobconstraint_t *JC, kjob_t *JList,
                        int BufSize)
{
  KLOG(3, fSIM, klTRACE1, "%s(%ld,%ld,JC,JList,%d)\n", __func__, StartTime, EndTime, BufSize);
  if (JList == nullptr || BufSize < 1)
    return FAILURE;
  JList[0].Name[0] = '\0';
  const long From = (EndTime < StartTime) ? EndTime - 1 : StartTime;
  const KXMLOTypeEnum OTypes[] = {kxoJob, kxoLAST};
  kevent_itr_t Itr{};
  if (KSysQueryEvents(From, EndTime, nullptr, nullptr, OTypes, nullptr, &Itr) == FAILURE)
    return FAILURE;
  int Count = 0;
  const int RC = KTraceGetWorkloadMatch(&Itr, JC, JList, &Count, BufSize - 1);
  JList[Count].Name[0] = '\0';
  KSysEItrClear(&Itr);
  return RC;
}
