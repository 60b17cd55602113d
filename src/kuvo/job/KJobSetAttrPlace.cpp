// The job attribute writer: times, resources, placement, reservations and resource managers
// (include/KJobSetAttr.h), with the requested host list and the partition access list.
#include "KJobSetAttr.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "KJob.h"
#include "KJobDefaults.h"
#include "KJobGeometry.h"
#include "KJobTask.h"
#include "KJobPar.h"
#include "KJobPreemptRight.h"
#include "KJobSetAttrInt.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KRM.h"
#include "KRMDir.h"
#include "KRsvDir.h"
#include "KParAccess.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUSize.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define __JSAP_MAX_WC 200000000L  // the largest wall time asked for without a configured maximum
#define __JSAP_DEF_WC 8639999L    // the default wall time without a default job: 99:23:59:59
#define __JSAP_TASKMAP_STEP 256   // entries a task map grows by
#define __JSAP_MAX_RSVNAME 1024   // characters of a reservation access list read

// -- small readers

// A time or duration into an unsigned field: null changes nothing; a negative value is
// refused.
static int __JSAPTime(kjob_t *J, KJobAttrEnum A, void **Value, KDataFormatEnum Format,
                      KJSATextEnum Kind, unsigned long *Dst)
{
  long V = 0;
  const KJSANumEnum R = KJSAGetLong(J, A, Value, Format, Kind, false, true, &V);
  if (R == kjsanBad)
    return FAILURE;
  if (R == kjsanNone)
    return (Value == nullptr) ? SUCCESS : FAILURE;
  if (V < 0) {
    KLOG(2, fSTRUCT, klERROR, "invalid value %ld for attribute %s of job %s (negative)\n", V,
         KJobAttr[A], J->Name);
    return FAILURE;
  }
  *Dst = static_cast<unsigned long>(V);
  return SUCCESS;
}

static int __JSAPLong(kjob_t *J, KJobAttrEnum A, void **Value, KDataFormatEnum Format,
                      KJSATextEnum Kind, long *Dst)
{
  long V = 0;
  const KJSANumEnum R = KJSAGetLong(J, A, Value, Format, Kind, false, true, &V);
  if (R == kjsanBad)
    return FAILURE;
  if (R == kjsanNone)
    return (Value == nullptr) ? SUCCESS : FAILURE;
  *Dst = V;
  return SUCCESS;
}

// A count from text or an int, within 0 .. INT_MAX.
static KJSANumEnum __JSAPCount(kjob_t *J, KJobAttrEnum A, void **Value, KDataFormatEnum Format,
                               KJSATextEnum Kind, int *Dst)
{
  long V = 0;
  const KJSANumEnum R = KJSAGetLong(J, A, Value, Format, Kind, true, false, &V);
  if (R != kjsanOK)
    return R;
  if (V < 0 || V > INT_MAX) {
    KLOG(2, fSTRUCT, klERROR, "invalid value %ld for attribute %s of job %s (out of range)\n",
         V, KJobAttr[A], J->Name);
    return kjsanBad;
  }
  *Dst = static_cast<int>(V);
  return kjsanOK;
}

static void __JSAPAllPar(kbitmap_t *B)
{
  for (int P = 0; P < KMAX_PAR; P++)
    bmset(B, P);
}

// -- task map

// Writes node index Index at *Pos of the task map, growing it when full.
static int __JSAPMapPut(kjob_t *J, int *Pos, int Index)
{
  if (*Pos >= J->TaskMapSize && KJobGrowTaskMap(J, 0) == FAILURE)
    return FAILURE;
  J->TaskMap[(*Pos)++] = Index;
  return SUCCESS;
}

static int __JSAPTaskMap(kjob_t *J, void **Value, KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  if (Value == nullptr)
    return SUCCESS;
  int Pos = 0;
  bool Full = false;
  if (Format == kdfOther) {
    const knl_t *NL = reinterpret_cast<const knl_t *>(Value);
    const bool Append = (Mode == kAdd && J->TaskMap != nullptr);
    if (Append)
      while (Pos < J->TaskMapSize && J->TaskMap[Pos] != -1)
        Pos++;
    const int Known = Pos;
    knode_t *N = nullptr;
    int TC = 0;
    for (int I = 0; !Full && KNLGetValAtIndex(NL, I, &N, &TC) == SUCCESS; I++) {
      if (Append && std::find(J->TaskMap, J->TaskMap + Known, N->Index) != J->TaskMap + Known)
        continue;
      for (int T = 0; T < TC && !Full; T++)
        Full = __JSAPMapPut(J, &Pos, N->Index) == FAILURE;
    }
  } else if (Format == kdfString) {
    std::string Copy(reinterpret_cast<const char *>(Value));
    char *Save = nullptr;
    for (char *W = strtok_r(Copy.data(), ",", &Save); W != nullptr && !Full;
         W = strtok_r(nullptr, ",", &Save)) {
      knode_t *N = nullptr;
      if (KNodeFind(W, &N) == FAILURE || N == nullptr)
        continue;
      if (__JSAPMapPut(J, &Pos, N->Index) == FAILURE)
        break; // a text stops where the map cannot grow
    }
  } else {
    return FAILURE;
  }
  if (Full || (Pos >= J->TaskMapSize && KJobGrowTaskMap(J, 0) == FAILURE)) {
    if (J->TaskMap != nullptr && J->TaskMapSize > 0)
      J->TaskMap[J->TaskMapSize - 1] = -1;
    return FAILURE;
  }
  J->TaskMap[Pos] = -1;
  if (J->Req[0] != nullptr && J->Req[1] != nullptr && Pos + 1 < J->TaskMapSize)
    KJobGetLocalTL(J, FALSE, J->TaskMap + Pos, J->TaskMapSize - Pos);
  return SUCCESS;
}

// -- host lists

int KJobSetReqHostList(kjob_t *J, void **Value, KDataFormatEnum Format, KObjectSetModeEnum Mode,
                       kbool_t CreateNode)
{
  if (J == nullptr || Value == nullptr)
    return FAILURE;
  J->HLIndex = 0;
  if (Format != kdfString) {
    const knl_t *NL = reinterpret_cast<const knl_t *>(Value);
    if (Mode == kDecr)
      return FAILURE;
    bmset(&J->IFlags, kjifHostList);
    if (Mode == kAdd)
      KNLMerge(&J->ReqHList, &J->ReqHList, NL, nullptr, nullptr);
    else
      J->ReqHList = *NL;
    return SUCCESS;
  }
  const char *Text = reinterpret_cast<const char *>(Value);
  if (Text[0] == '\0' || strcasecmp(Text, "NONE") == 0) {
    bmunset(&J->IFlags, kjifHostList);
    return SUCCESS;
  }

  // Every word is read before the list changes, so a bad word changes nothing.
  std::vector<std::pair<knode_t *, int>> Hosts;
  std::string Copy(Text);
  char *Save = nullptr;
  for (char *W = strtok_r(Copy.data(), " \t\n,+", &Save); W != nullptr;
       W = strtok_r(nullptr, " \t\n,+", &Save)) {
    int Count = 0;
    char *Colon = strchr(W, ':');
    if (Colon != nullptr) {
      *Colon = '\0';
      int64_t C = 0;
      if (KUParseInt64(Colon + 1, 10, 0, INT_MAX, &C, nullptr, nullptr) != kunOK) {
        KLOG(2, fSTRUCT, klERROR, "invalid task count '%s' for host %s of job %s\n", Colon + 1,
             W, J->Name);
        return FAILURE;
      }
      Count = static_cast<int>(C);
    }
    knode_t *N = nullptr;
    if (Hosts.empty()) {
      if (KSched.IsServer == TRUE)
        KNodeFind(W, &N);
      if (N == nullptr && CreateNode == TRUE)
        KNodeAdd(W, &N);
      if (N == nullptr) {
        KLOGEVENT(KWM_ADD_NODE_TO_JOB_FAILURE, J->Name, W);
        return FAILURE;
      }
    } else if (KNodeFind(W, &N) == FAILURE || N == nullptr) {
      break; // the first unknown later host ends the list
    }
    Hosts.emplace_back(N, Count);
  }

  bmset(&J->IFlags, kjifHostList);
  const int ReqTC = (J->Req[0] != nullptr) ? J->Req[0]->TaskCount : 0;
  int Pos = 0;
  for (const auto &[N, Count] : Hosts) {
    if (Mode == kAdd) {
      KNLAdd(&J->ReqHList, N, (Count > 1) ? Count : 1);
      continue;
    }
    KNLSetNodeAtIndex(&J->ReqHList, Pos, N);
    KNLSetTCAtIndex(&J->ReqHList, Pos, (Count > 1) ? Count : (ReqTC > 1) ? ReqTC : 1);
    KNLTerminateAtIndex(&J->ReqHList, ++Pos);
  }
  return SUCCESS;
}

static int __JSAPExcHList(kjob_t *J, void **Value, KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  if (Value == nullptr)
    return FAILURE;
  if (KSched.DisableExcHList == TRUE) {
    KLOG(7, fSTRUCT, klTRACE2, "Exclude Host List attribute not set for job %s (disabled in config)\n",
         J->Name);
    return SUCCESS;
  }
  knl_t Nodes;
  if (Format == kdfString) {
    std::string Copy(reinterpret_cast<const char *>(Value));
    int RC = FAILURE;
    if (Copy.find('[') != std::string::npos) {
      RC = KUNLFromRangeString(Copy.data(), ",:", &Nodes, 1, false, false);
    } else {
      std::replace(Copy.begin(), Copy.end(), ':', ',');
      RC = KNLFromString(Copy.c_str(), &Nodes, 1, FALSE);
    }
    if (RC == FAILURE || KNLIsEmpty(&Nodes) == TRUE) {
      KLOG(2, fSTRUCT, klALERT, "cannot expand exclude nodes list '%s'\n",
           reinterpret_cast<const char *>(Value));
      return FAILURE;
    }
  } else if (Format == kdfOther) {
    KNLAdd(&Nodes, reinterpret_cast<knode_t *>(Value), 1);
  } else {
    return FAILURE;
  }
  if (Mode == kSet)
    KNLClear(&J->ExcHList);
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(&Nodes, I, &N) == SUCCESS; I++)
    KNLAdd(&J->ExcHList, N, 1);
  return SUCCESS;
}

static int __JSAPAllocNodeList(kjob_t *J, void **Value, KDataFormatEnum Format,
                               KObjectSetModeEnum Mode)
{
  if (Value == nullptr)
    return SUCCESS;
  if (Format == kdfOther) {
    const knl_t *NL = reinterpret_cast<const knl_t *>(Value);
    if (Mode == kDecr)
      return FAILURE;
    if (Mode == kAdd)
      KNLMerge(&J->NodeList, &J->NodeList, NL, nullptr, nullptr);
    else
      J->NodeList = *NL;
    J->Alloc.NC = KNLCount(&J->NodeList);
    return SUCCESS;
  }
  if (Format != kdfString)
    return SUCCESS;
  const int Max = std::max(KSched.JobMaxTaskCount, 0);
  std::vector<int> TL;
  std::string Copy(reinterpret_cast<const char *>(Value));
  char *Save = nullptr;
  for (char *W = strtok_r(Copy.data(), ",", &Save); W != nullptr && static_cast<int>(TL.size()) < Max;
       W = strtok_r(nullptr, ",", &Save)) {
    int64_t Count = 1;
    char *Colon = strchr(W, ':');
    if (Colon != nullptr) {
      *Colon = '\0';
      if (KUParseInt64(Colon + 1, 10, 0, INT_MAX, &Count, nullptr, nullptr) != kunOK) {
        KLOG(2, fSTRUCT, klERROR, "invalid task count '%s' for node %s of job %s\n", Colon + 1, W,
             J->Name);
        return FAILURE;
      }
    }
    knode_t *N = nullptr;
    if (KNodeFind(W, &N) == FAILURE || N == nullptr)
      continue;
    for (int64_t T = 0; T < Count && static_cast<int>(TL.size()) < Max; T++)
      TL.push_back(N->Index);
  }
  // The task list gets room for the local tasks the allocation may append.
  TL.resize(static_cast<size_t>(Max) + 1, -1);
  return KJobSetAllocTaskList(J, nullptr, TL.data());
}

static int __JSAPSize(kjob_t *J, void **Value, KDataFormatEnum Format)
{
  kreq_t *RQ = J->Req[0];
  if (RQ == nullptr) {
    KLOGEVENT(KWM_SET_SIZE_ON_NONEXISTENT_REQ);
    return SUCCESS;
  }
  int Size = 0;
  const KJSANumEnum R = __JSAPCount(J, kjaSize, Value, Format, kjsatDecimal, &Size);
  if (R != kjsanOK)
    return FAILURE;
  J->Size = Size;
  if (Size == 0) {
    RQ->DRes.Procs = 0;
    bmset(&J->IFlags, kjifDProcsSpecified);
    char EMsg[KMAX_LINE] = "";
    KRMDirWikiJobUpdateAttr("DGRES=master:1", J, RQ, nullptr, EMsg);
  } else {
    J->Request.TC = Size;
    RQ->TaskCount = Size;
    RQ->TaskRequestList[0] = Size;
    RQ->TaskRequestList[1] = Size;
    RQ->TaskRequestList[2] = 0;
  }
  bmset(&J->IFlags, kjifTasksSpecified);
  return SUCCESS;
}

// -- partition access

// TRUE when a whole element of the list Text is "ALL" (any case) or the global partition's
// name: such a list grants every partition. A word that only contains one grants nothing.
static bool __JSAPGrantsAll(const char *Text)
{
  std::string Copy(Text);
  char *Save = nullptr;
  for (char *W = strtok_r(Copy.data(), " \t&^:,[]|", &Save); W != nullptr;
       W = strtok_r(nullptr, " \t&^:,[]|", &Save))
    if (strcasecmp(W, "ALL") == 0 || (KPar[0].Name[0] != '\0' && strcmp(W, KPar[0].Name) == 0))
      return true;
  return false;
}

// The partitions of a list as their slot numbers, for trace lines.
static std::string __JSAPParList(const kbitmap_t *B)
{
  std::string S;
  for (int P = 0; P < KMAX_PAR; P++)
    if (bmisset(B, P) == TRUE)
      S += (S.empty() ? "" : ",") + std::to_string(P);
  return S.empty() ? "NONE" : S;
}

static void __JSAPTracePAL(const kjob_t *J)
{
  KLOG(7, fSTRUCT, klTRACE3, "job %s partition access lists: requested %s system %s effective %s\n",
       J->Name, __JSAPParList(&J->SpecPAL).c_str(), __JSAPParList(&J->SysPAL).c_str(),
       __JSAPParList(&J->PAL).c_str());
}

void __KJobSetPAL(kjob_t *J, kbitmap_t *ToSetPAL, void **Value, KDataFormatEnum Format,
                  KObjectSetModeEnum Mode)
{
  if (J == nullptr || ToSetPAL == nullptr)
    return;
  if (Value == nullptr) {
    KLOG(7, fSTRUCT, klTRACE2,
         "job %s passed in PAL (pmask) being set to ALL since no value supplied\n", J->Name);
    __JSAPAllPar(ToSetPAL);
    if (bmisset(&J->IFlags, kjifTemporaryJob) == TRUE) {
      __JSAPAllPar(&J->SysPAL);
      __JSAPAllPar(&J->PAL);
    }
    return;
  }
  kbitmap_t New;
  if (Format == kdfString) {
    const char *Text = reinterpret_cast<const char *>(Value);
    if (__JSAPGrantsAll(Text)) {
      KLOG(7, fSTRUCT, klTRACE2, "job %s passed in PAL (pmask) global '%s' (%s) in set attr\n",
           J->Name, KPar[0].Name, Text);
      __JSAPAllPar(&New);
    } else {
      // Names are looked up, never created: a request cannot grow the partition table.
      KPALFromString(Text, kSet, &New);
    }
  } else if (Format == kdfOther) {
    New = *reinterpret_cast<const kbitmap_t *>(Value);
  } else {
    return;
  }
  if (Mode == kAdd) {
    bmor(ToSetPAL, &New);
  } else if (Mode == kDecr) {
    for (int P = 0; P < KMAX_PAR; P++)
      if (bmisset(&New, P) == TRUE)
        bmunset(ToSetPAL, P);
  } else {
    *ToSetPAL = New;
  }
  KJobGetPAL(J, &J->SpecPAL, &J->SysPAL, &J->PAL);
  if (bmisclear(ToSetPAL) == TRUE)
    KLOG(2, fSTRUCT, klALERT, "PAL (pmask) passed in set to empty for job '%s'.  (job cannot run)\n",
         J->Name);
  KJobGetPAL(J, &J->SpecPAL, &J->SysPAL, &J->PAL);
  __JSAPTracePAL(J);
}

// -- times

static int __JSAPReqAWDuration(kjob_t *J, void **Value, KDataFormatEnum Format)
{
  if (Value == nullptr)
    return SUCCESS;
  long V = 0;
  if (KJSAGetLong(J, kjaReqAWDuration, Value, Format, kjsatTime, false, true, &V) != kjsanOK)
    return FAILURE;
  if (V < 0) {
    const kpu_t *JP = KPar[0].L.JobPolicy;
    V = (JP != nullptr && JP->HLimit[kptMaxWC][0] > 0) ? JP->HLimit[kptMaxWC][0] : __JSAP_MAX_WC;
  } else if (V == 0) {
    V = (KSched.DefaultJ != nullptr && KSched.DefaultJ->SpecWCLimit[0] != 0)
            ? KSched.DefaultJ->SpecWCLimit[0]
            : __JSAP_DEF_WC;
  }
  if (V > KMAX_TIME)
    V = KMAX_TIME;
  if (J->OrigMinWCLimit != 0 && KSched.JobExtendStartWallTime == TRUE) {
    J->OrigWCLimit = static_cast<unsigned long>(V);
  } else {
    J->SpecWCLimit[0] = V;
    J->SpecWCLimit[1] = V;
  }
  return SUCCESS;
}

static unsigned long __JSAPLater(unsigned long A, unsigned long B)
{
  return (A > B) ? A : B;
}

static int __JSAPReqSMinTime(kjob_t *J, void **Value, KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  long V = 0;
  if (Format == kdfString && Value != nullptr) {
    const char *Text = reinterpret_cast<const char *>(Value);
    V = (Text[0] == '+') ? KSched.Time + KUTimeFromString(Text + 1) : KUTimeFromString(Text);
  } else if (Format == kdfLong && Value != nullptr) {
    V = *reinterpret_cast<long *>(Value);
  }
  if (V < 0)
    V = 0;
  const unsigned long T = static_cast<unsigned long>(V);
  const unsigned long Sys = (J->SysSMinTime != nullptr) ? J->SysSMinTime[0] : 0;
  J->SpecSMinTime = (Mode == kSet || Mode == kSetOnEmpty) ? T : __JSAPLater(T, Sys);
  J->SMinTime = __JSAPLater(J->SpecSMinTime, Sys);
  if (J->Rsv != nullptr && J->State != kjsStarting && J->State != kjsRunning &&
      J->Rsv->StartTime < J->SpecSMinTime && KJobIsPreempting(J) == FALSE)
    KRsvDirJobReleaseRsv(J, TRUE, TRUE);
  KLOG(7, fSTRUCT, klTRACE2, "job %s smintime set to %d (job set attr)\n", J->Name,
       static_cast<int>(J->SMinTime));
  return SUCCESS;
}

static int __JSAPSysSMinTime(kjob_t *J, void **Value, KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  long V = 0;
  if (Format == kdfString && Value != nullptr)
    V = KUTimeFromString(reinterpret_cast<const char *>(Value));
  else if (Format == kdfLong && Value != nullptr)
    V = *reinterpret_cast<long *>(Value);
  if (V < 0)
    V = 0;
  if (J->SysSMinTime == nullptr) {
    J->SysSMinTime = static_cast<unsigned long *>(
        kucalloc(__FILE__, __LINE__, KMAX_PAR, static_cast<int>(sizeof(unsigned long))));
    if (J->SysSMinTime == nullptr)
      return SUCCESS;
  }
  const unsigned long T = static_cast<unsigned long>(V);
  J->SysSMinTime[0] = (Mode == kSet) ? T : __JSAPLater(J->SysSMinTime[0], T);
  J->SMinTime = __JSAPLater(J->SysSMinTime[0], J->SpecSMinTime);
  char D[KMAX_NAME];
  KUBStringTime(static_cast<long>(J->SysSMinTime[0]) - KSched.Time, D);
  KLOG(7, fSTRUCT, klTRACE2, "system min start time set on job %s for %s\n", J->Name, D);
  return SUCCESS;
}

static int __JSAPTermTime(kjob_t *J, void **Value, KDataFormatEnum Format)
{
  if (Value == nullptr)
    return SUCCESS;
  long V = 0;
  if (KJSAGetLong(J, kjaTermTime, Value, Format, kjsatTime, false, true, &V) != kjsanOK)
    return FAILURE;
  if (V >= KSched.Time)
    J->TermTime = static_cast<unsigned long>(V);
  else if (J->TermTime != 0 && V >= 0)
    J->TermTime = static_cast<unsigned long>(V + KSched.Time);
  return SUCCESS;
}

static int __JSAPAWDuration(kjob_t *J, void **Value, KDataFormatEnum Format)
{
  if (Value == nullptr)
    return SUCCESS;
  long V = 0;
  if (__JSAPLong(J, kjaAWDuration, Value, Format, kjsatTime, &V) == FAILURE)
    return FAILURE;
  J->AWallTime = V;
  if (J->StartTime != 0 && V > 0) {
    const long End = (J->CompletionTime != 0) ? static_cast<long>(J->CompletionTime) : KSched.Time;
    const long Drift = End - static_cast<long>(J->StartTime) - J->SWallTime - V;
    KLOG(7, fSTRUCT, klTRACE3, "job %s setting walltime to %ld, computed drift %ld in function %s\n",
         J->Name, V, Drift, "KJobSetAttr");
  }
  return SUCCESS;
}

// -- resource managers

// A destination or submitting manager from a record or a configured name.
static int __JSAPFindRM(kjob_t *J, void **Value, KDataFormatEnum Format, bool Destination,
                        krm_t **RP)
{
  *RP = nullptr;
  if (Format == kdfOther && Value != nullptr) {
    *RP = reinterpret_cast<krm_t *>(Value);
    return SUCCESS;
  }
  const char *Text = KJSAText(Value, Format);
  if (Text != nullptr && KRMFind(Text, RP) == SUCCESS && *RP != nullptr)
    return SUCCESS;
  if (Destination)
    KLOGEVENT(KWM_JOB_ADD_DRM_ATTR, J->Name, (Text != nullptr) ? Text : "NULL");
  else
    KLOGEVENT(KWM_ADD_SRM_TO_JOB_FAILURE, J->Name, (Text != nullptr) ? Text : "NULL");
  *RP = nullptr;
  return FAILURE;
}

// A requirement's manager index: the destination manager's for a requirement on compute
// nodes (or none yet), else the submitting manager's, else 0.
static void __JSAPSetReqRM(kjob_t *J)
{
  if (bmisset(&J->Flags, kjfCoAlloc) == TRUE)
    return;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    if (J->DestinationRM != nullptr) {
      knode_t *N = KNLReturnNodeAtIndex(&RQ->NodeList, 0);
      if (N == nullptr || N->ResourceType == knrtCompute || N->ResourceType == knrtNONE)
        RQ->RMIndex = J->DestinationRM->Index;
    } else {
      RQ->RMIndex = (J->SubmitRM != nullptr) ? J->SubmitRM->Index : 0;
    }
  }
}

// With a physical-machine-only request, the partitions follow the destination manager.
static void __JSAPRestrictPAL(kjob_t *J)
{
  if (J->TemplateExtensions != nullptr && J->TemplateExtensions->WorkloadRMID != nullptr)
    return;
  if (J->Req[0] == nullptr || J->Req[0]->VMUsagePolicy != kvmupPMOnly)
    return;
  if (J->DestinationRM == nullptr) {
    bmor(&J->SysPAL, &J->SpecPAL);
    return;
  }
  kbitmap_t Tmp;
  bmset(&Tmp, 0);
  for (int P = 1; P < KMAX_PAR && KPar[P].Name[0] != '\0'; P++)
    if (KPar[P].Name[0] != '\1' && KPar[P].RM == J->DestinationRM)
      bmset(&Tmp, P);
  KLOG(7, fSTRUCT, klTRACE3, "job %s tmpPAL partition access list %s\n", J->Name,
       __JSAPParList(&Tmp).c_str());
  bmand(&J->PAL, &Tmp);
  KLOG(7, fSTRUCT, klTRACE3, "job %s partition access list set to %s in KJobSetAttr\n", J->Name,
       __JSAPParList(&J->PAL).c_str());
}

static int __JSAPRMType(void **Value, KDataFormatEnum Format, KRMTypeEnum *Dst, bool AnyCase)
{
  if (Format == kdfInt && Value != nullptr) {
    const int T = *reinterpret_cast<int *>(Value);
    if (T < krmtNONE || T >= krmtLAST)
      return FAILURE;
    *Dst = static_cast<KRMTypeEnum>(T);
    return SUCCESS;
  }
  const char *Text = KJSAText(Value, Format);
  if (Text == nullptr)
    return FAILURE;
  *Dst = static_cast<KRMTypeEnum>(AnyCase ? KUGetIndexCI(Text, KRMType, FALSE, krmtNONE)
                                          : KUGetIndex(Text, KRMType, FALSE, krmtNONE));
  return SUCCESS;
}

static int __JSAPRsvAccess(kjob_t *J, const char *Text)
{
  if (Text == nullptr)
    return SUCCESS;
  std::string List(Text);
  if (List.size() > __JSAP_MAX_RSVNAME)
    List.resize(__JSAP_MAX_RSVNAME);
  std::vector<std::string> Names;
  char *Save = nullptr;
  for (char *W = strtok_r(List.data(), ":", &Save); W != nullptr; W = strtok_r(nullptr, ":", &Save))
    Names.emplace_back(W);
  if (Names.empty())
    return SUCCESS;
  if (strstr(Text, "FREE") == nullptr) {
    KUStrDup(&J->ReqRID, Names[0].c_str());
    bmset(&J->SpecFlags, kjfAdvRsv);
  }
  if (J->RsvAList == nullptr) {
    J->RsvAList = static_cast<char **>(
        kucalloc(__FILE__, __LINE__, KMAX_JOBRSVALIST, static_cast<int>(sizeof(char *))));
    if (J->RsvAList == nullptr)
      return FAILURE;
  }
  // The new list replaces the old one whole: a name left from a longer list would still
  // grant access.
  for (int I = 0; I < KMAX_JOBRSVALIST && J->RsvAList[I] != nullptr; I++)
    KUFree(&J->RsvAList[I]);
  int Slot = 0;
  for (const std::string &N : Names) {
    if (N == "FREE")
      continue;
    if (Slot >= KMAX_JOBRSVALIST - 1)
      break; // the list keeps a null end
    KUStrDup(&J->RsvAList[Slot++], N.c_str());
    KLOG(7, fSTRUCT, klTRACE3, "job %s granted access to rsv %s\n", J->Name, N.c_str());
  }
  return SUCCESS;
}

// -- the rows of this area

int KJobSetAttrPlace(kjob_t *J, KJobAttrEnum A, void **Value, KDataFormatEnum Format,
                     KObjectSetModeEnum Mode)
{
  const char *Text = KJSAText(Value, Format);
  switch (A) {
  case kjaAWDuration: return __JSAPAWDuration(J, Value, Format);
  case kjaCompletionTime: return __JSAPTime(J, A, Value, Format, kjsatDecimal, &J->CompletionTime);
  case kjaCPULimit: return __JSAPLong(J, A, Value, Format, kjsatTime, &J->CPULimit);
  case kjaEEWDuration: {
    const int RC = __JSAPLong(J, A, Value, Format, kjsatDecimal, &J->EffQueueDuration);
    if (RC == SUCCESS && Format == kdfLong && Value != nullptr)
      KLOG(7, fSTRUCT, klTRACE3, "(JobSetAttr) job %s new EffqueueDuration %ld\n", J->Name,
           J->EffQueueDuration);
    return RC;
  }
  case kjaMinPreemptTime: {
    if (Value == nullptr || (Text != nullptr && Text[0] == '\0'))
      return SUCCESS;
    unsigned long V = 0;
    if (__JSAPTime(J, A, Value, Format, kjsatTime, &V) == FAILURE)
      return FAILURE;
    J->MinPreemptTime = (Mode == kSet || Mode == kSetOnEmpty) ? V : 0;
    return SUCCESS;
  }
  case kjaMinWCLimit: {
    if (Value == nullptr)
      return SUCCESS;
    long V = 0;
    if (__JSAPLong(J, A, Value, Format, kjsatTime, &V) == FAILURE)
      return FAILURE;
    J->MinWCLimit = (V < 1) ? 0 : static_cast<unsigned long>(V);
    return SUCCESS;
  }
  case kjaOMinWCLimit: return __JSAPTime(J, A, Value, Format, kjsatTime, &J->OrigMinWCLimit);
  case kjaOWCLimit: return __JSAPTime(J, A, Value, Format, kjsatTime, &J->OrigWCLimit);
  case kjaReqAWDuration: return __JSAPReqAWDuration(J, Value, Format);
  case kjaReqCMaxTime:
    J->CMaxDate = (Mode != kUnset && Format == kdfLong && Value != nullptr)
                      ? static_cast<unsigned long>(std::max(*reinterpret_cast<long *>(Value), 0L))
                      : 0;
    return SUCCESS;
  case kjaReqSMinTime: return __JSAPReqSMinTime(J, Value, Format, Mode);
  case kjaRMCompletionTime: return __JSAPTime(J, A, Value, Format, kjsatNumber, &J->RMCompletionTime);
  case kjaStartTime: {
    unsigned long V = J->StartTime;
    if (__JSAPTime(J, A, Value, Format, kjsatNumber, &V) == FAILURE)
      return FAILURE;
    if (Value != nullptr)
      J->StartTime = J->DispatchTime = V;
    return SUCCESS;
  }
  case kjaSubmitTime:
    if (Mode == kSetOnEmpty && J->SubmitTime != 0)
      return SUCCESS;
    return __JSAPTime(J, A, Value, Format, kjsatNumber, &J->SubmitTime);
  case kjaSuspendDuration: return __JSAPLong(J, A, Value, Format, kjsatNumber, &J->SWallTime);
  case kjaSysSMinTime: return __JSAPSysSMinTime(J, Value, Format, Mode);
  case kjaTermTime: return __JSAPTermTime(J, Value, Format);
  case kjaVWCLimit: return __JSAPTime(J, A, Value, Format, kjsatTime, &J->VWCLimit);
  case kjaCTime: return __JSAPLong(J, A, Value, Format, kjsatNumber, &J->CTime);

  case kjaAllocNodeList: return __JSAPAllocNodeList(J, Value, Format, Mode);
  case kjaAllocVMList: return (Format == kdfString) ? SUCCESS : FAILURE;
  case kjaExcHList: return __JSAPExcHList(J, Value, Format, Mode);
  case kjaReqHostList:
    KJobSetReqHostList(J, Value, Format, Mode, (KSched.IsServer == TRUE) ? FALSE : TRUE);
    return SUCCESS;
  case kjaMasterHost:
    if (Text == nullptr || bmisset(&J->IFlags, kjifHostList) == TRUE)
      return SUCCESS;
    {
      std::string Host(Text); // the host-list reader may cut its text
      J->ReqHLMode = khlmSubset;
      KJobSetAttr(J, kjaReqHostList, reinterpret_cast<void **>(Host.data()), kdfString, kSet);
    }
    KUStrDup(&J->MasterHostName, Text);
    return SUCCESS;
  case kjaMaxJobMem: {
    if (Text == nullptr)
      return SUCCESS;
    const long M = KURSpecToL(Text, kvmMega, kvmMega);
    if (M < 0 || M > INT_MAX) {
      KLOG(2, fSTRUCT, klERROR, "invalid value '%s' for attribute %s of job %s\n", Text,
           KJobAttr[A], J->Name);
      return FAILURE;
    }
    J->MaxJobMem = static_cast<int>(M);
    return SUCCESS;
  }
  case kjaNewTaskDefinition:
    J->NewTaskDefinition = KUBoolFromString(Text, FALSE);
    return SUCCESS;
  case kjaNodeAllocationPolicy: {
    char EMsg[KMAX_LINE] = "";
    return KRMDirJobProcessExtensionString(J, Text, kxaNAllocPolicy, nullptr, EMsg);
  }
  case kjaPAL:
    __KJobSetPAL(J, &J->SpecPAL, Value, Format, Mode);
    return SUCCESS;
  case kjaReqNodes:
  case kjaReqProcs: {
    int V = 0;
    if (Value == nullptr || __JSAPCount(J, A, Value, Format, kjsatNumber, &V) != kjsanOK)
      return FAILURE;
    if (A == kjaReqNodes) {
      J->Request.NC = V;
      if (J->Req[0] != nullptr)
        J->Req[0]->NodeCount = V;
    } else {
      J->Request.TC = V;
      if (J->Req[0] != nullptr)
        J->Req[0]->TaskCount = V;
      bmunset(&J->IFlags, kjifTaskCountIsDefault);
    }
    return SUCCESS;
  }
  case kjaSize: return __JSAPSize(J, Value, Format);
  case kjaTaskMap: return __JSAPTaskMap(J, Value, Format, Mode);
  case kjaTTC: {
    const KJSANumEnum R = __JSAPCount(J, A, Value, Format, kjsatDecimal, &J->TotalTaskCount);
    return (R == kjsanBad) ? FAILURE : SUCCESS;
  }
  case kjaGeometry: KUStrDup(&J->Geometry, Text); return SUCCESS;

  case kjaReqReservation:
    if (Text == nullptr || Text[0] == '\0') {
      bmunset(&J->SpecFlags, kjfAdvRsv);
      bmunset(&J->Flags, kjfAdvRsv);
      KUFree(&J->ReqRID);
      return SUCCESS;
    }
    bmset(&J->SpecFlags, kjfAdvRsv);
    bmset(&J->Flags, kjfAdvRsv);
    KUStrDup(&J->ReqRID, Text);
    return SUCCESS;
  case kjaReqReservationPeer: KJobSetText(J, J->PeerReqRID, Text); return SUCCESS;
  case kjaRsvAccess: return __JSAPRsvAccess(J, Text);
  case kjaDRM: {
    krm_t *R = nullptr;
    if (__JSAPFindRM(J, Value, Format, true, &R) == FAILURE)
      return FAILURE;
    J->DestinationRM = R;
    __JSAPSetReqRM(J);
    __JSAPRestrictPAL(J);
    return SUCCESS;
  }
  case kjaRM: {
    krm_t *R = nullptr;
    if (__JSAPFindRM(J, Value, Format, false, &R) == FAILURE)
      return FAILURE;
    J->SubmitRM = R;
    if (J->DestinationRM == nullptr)
      for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
        J->Req[I]->RMIndex = R->Index;
    return SUCCESS;
  }
  case kjaReqRMType: return __JSAPRMType(Value, Format, &J->ReqRMType, true);
  case kjaSubmitLanguage:
    if (Format != kdfString)
      return FAILURE;
    return __JSAPRMType(Value, Format, &J->RMSubmitType, false);
  case kjaResFailPolicy:
    if (Text != nullptr)
      J->ResFailPolicy = static_cast<KAllocResFailurePolicyEnum>(
          KUGetIndexCI(Text, KARFPolicy, FALSE, karfNONE));
    return SUCCESS;
  default: return KJSA_UNHANDLED;
  }
}
