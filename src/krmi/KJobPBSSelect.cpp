// The PBS "select" and exec_vnode readers, and the Cray MPP job attributes: requests in
// PBS-family syntax turned into a job's requirements.
#include "KPBSJob.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KJobDefaults.h"
#include "KJobPBS.h"
#include "KJobReq.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KReq.h"
#include "KReqAttr.h"
#include "KRMJobLoad.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUSize.h"
#include "KUStr.h"
#include "KWikiJobAttr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Turns PBS select and exec_vnode strings, and the Cray MPP attributes, into requirements of a
// job. KJobGetSelectPBSTaskList splits a string into chunks, maps chunk i to J->Req[i] and passes
// the resources of each chunk to KJobPBSProcessResources, which fills the requirement and may name
// a node. Named nodes are gathered in a task list ended by -1, and for a select string they become
// the job's required host list. The MPP attributes take another path: most are rewritten as
// NAME=value text for KWikiJobUpdateAttr.
static int __PLMB(const char *X)
{
  const long V = KURSpecToL(X, kvmMega, kvmMega);
  // Negative amounts become 0 and large ones stop at INT32_MAX, so the cast to int cannot change
  // the value.
  return static_cast<int>(std::clamp(V, 0L, static_cast<long>(INT32_MAX)));
}

// RList is split in place and is not usable afterwards. N is written only for a host= or vnode=
// entry; otherwise it keeps what the caller put there. PPN may be null, and receives 1 when no
// ncpus= is given.
int KJobPBSProcessResources(kjob_t *J, kreq_t *RQ, char *RList, knode_t **N, int *PPN,
                            kbool_t *HostSpecified)
{
  if (J == nullptr || RList == nullptr || RQ == nullptr || N == nullptr ||
      HostSpecified == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }
  *HostSpecified = FALSE;
  int P = 1;
  char *Save = nullptr;
  for (char *T = strtok_r(RList, ":", &Save); T != nullptr; T = strtok_r(nullptr, ":", &Save)) {
    // Entries that start with a digit are counts, not resources; the caller deals with the leading
    // count of a chunk.
    if (isdigit(static_cast<unsigned char>(T[0]))) {
      continue;
    } else if (strncmp(T, "ncpus=", 6) == 0) {
      P = std::max(atoi(T + 6), 0);
      // For a shared-memory job the processors belong to a single task. Otherwise they multiply
      // the task count, and only when the job carries the PPN flag; in either case P goes back
      // through PPN.
      if (KJobWantsSharedMem(J) == TRUE)
        RQ->DRes.Procs = P;
      else if (bmisset(&J->IFlags, kjifPBSPPNSpecified))
        RQ->TaskCount *= P;
    } else if (strncmp(T, "mem=", 4) == 0) {
      // Used only for shared-memory jobs. The amount is multiplied by the task count, or by 1 when
      // that is 0: 2048 with 3 tasks gives 6144.
      if (KJobWantsSharedMem(J) == TRUE)
        RQ->ReqMem = __PLMB(T + 4) * ((RQ->TaskCount > 0) ? RQ->TaskCount : 1);
    } else if (strncmp(T, "pmem=", 5) == 0) {
      RQ->DRes.Mem = __PLMB(T + 5);
    } else if (strncmp(T, "pvmem=", 6) == 0) {
      RQ->DRes.Swap = __PLMB(T + 6);
    } else if (strncmp(T, "file=", 5) == 0) {
      RQ->DRes.Disk = __PLMB(T + 5);
    } else if (strncmp(T, "arch=", 5) == 0) {
      RQ->Arch = KUMAGetIndex(keArch, T + 5, kAdd);
    } else if (strncmp(T, "opsys=", 6) == 0) {
      RQ->Opsys = KUMAGetIndex(keOpsys, T + 6, kAdd);
    } else if (strncmp(T, "qlist=", 6) == 0) {
    } else if (strncmp(T, "host=", 5) == 0 || strncmp(T, "vnode=", 6) == 0) {
      const bool Host = T[0] == 'h';
      const char *Name = T + (Host ? 5 : 6);
      if (KNodeFind(Name, N) == FAILURE || *N == nullptr) {
        KLOG(3, fPBS, klALERT, Host ? "cannot locate host '%s' for job hostlist\n"
                                    : "cannot locate vnode '%s' for job hostlist\n",
             Name);
        return FAILURE;
      }
      *HostSpecified = TRUE;
    } else {
      char *Eq = strchr(T, '=');
      // From this version on, a name=value entry becomes the bare feature name when its value is
      // one of KBoolString, and is dropped with a log line when it is not. For older versions the
      // whole text, equals sign included, is the feature.
      if (Eq != nullptr && J->SubmitRM != nullptr && J->SubmitRM->Version >= 710) {
        *Eq = '\0';
        bool IsBool = false;
        for (int I = 0; KBoolString[I] != nullptr; I++)
          if (strcasecmp(KBoolString[I], Eq + 1) == 0)
            IsBool = true;
        if (!IsBool) {
          KLOG(3, fPBS, klALERT, "invalid node feature requested '%s=%s', ignoring\n", T, Eq + 1);
          continue;
        }
      }
      KReqSetAttr(J, RQ, krqaReqNodeFeature, (void **)T, kdfString, kAdd);
    }
  }
  if (PPN != nullptr)
    *PPN = P;
  return SUCCESS;
}

// Each chunk fills one requirement: "2:ncpus=4+1:ncpus=2" uses J->Req[0] and J->Req[1]. In an
// exec_vnode list the head of a chunk is a node name; in a select string it is a count or already
// a resource. TaskList may be null when the caller wants only the requirements.
int KJobGetSelectPBSTaskList(kjob_t *J, const char *Select, int *TaskList, kbool_t DoVerify,
                             kbool_t IsVNodeList)
{
  if (J == nullptr || Select == nullptr)
    return FAILURE;
  KLOG(7, fPBS, klTRACE2, "%s(%s,%s,TaskList,%d,%d)\n", __func__, J->Name, Select, DoVerify,
       IsVNodeList);
  const int Size = std::max(KSched.JobMaxTaskCount, 1);
  std::vector<int> Own;
  int *TL = TaskList;
  // A private list stands in for a missing one, because the host list at the end is built from it.
  if (TL == nullptr) {
    Own.assign(static_cast<size_t>(Size), 0);
    TL = Own.data();
  }
  krm_t *RM = nullptr;
  if (J->Req[0] != nullptr && J->Req[0]->RMIndex >= 0 && J->Req[0]->RMIndex < KMAX_RM)
    RM = &KRM[J->Req[0]->RMIndex];
  // strtok_r writes into the text it splits, and Select is constant.
  std::string Copy = Select;
  int TIndex = 0, Chunk = 0;
  char *Save = nullptr;
  for (char *C = strtok_r(Copy.data(), "+ \n\t", &Save); C != nullptr;
       C = strtok_r(nullptr, "+ \n\t", &Save), Chunk++) {
    // A value needing more requirements than a job holds is refused, never cut.
    if (Chunk >= KMAX_REQ_PER_JOB) {
      KLOG(3, fPBS, klALERT, "select value of job %s has more than %d chunks\n", J->Name,
           KMAX_REQ_PER_JOB);
      TL[0] = -1;
      return FAILURE;
    }
    kreq_t *RQ = J->Req[Chunk];
    if (RQ == nullptr) {
      // Requirements must stay without gaps, since loops over J->Req stop at the first null entry.
      if (Chunk > 0 && J->Req[Chunk - 1] == nullptr)
        return FAILURE;
      if (KReqCreate(J, &RQ) == FAILURE || RQ == nullptr)
        return FAILURE;
      RQ->Index = Chunk;
      if (RM != nullptr)
        KRMReqPreLoad(RQ, RM);
    }
    knode_t *N = nullptr;
    std::string Chunkcopy = C;
    char *Colon = strchr(Chunkcopy.data(), ':');
    std::string Head = (Colon != nullptr) ? std::string(Chunkcopy.data(), Colon) : Chunkcopy;
    std::string Rest = (Colon != nullptr) ? std::string(Colon + 1) : "";
    if (IsVNodeList == TRUE) {
      if (KNodeFind(Head.c_str(), &N) == FAILURE || N == nullptr) {
        KLOG(3, fPBS, klALERT, "cannot locate host '%s' for job %s exec_vnode list.\n",
             Head.c_str(), J->Name);
        TL[0] = -1;
        return FAILURE;
      }
    } else {
      // A select string sets the count anew. An exec_vnode list leaves the existing task count
      // alone.
      RQ->TaskCount = 0;
      int Count = 1;
      // "3:ncpus=2" asks for 3 of the chunk. In "ncpus=4:mem=2gb" the head holds an equals sign,
      // so the count is 1 and the whole chunk is read as resources.
      if (Head.find('=') == std::string::npos)
        Count = atoi(Head.c_str());
      else
        Rest = Chunkcopy; // the head is itself a resource
      if (Count != 0)
        KReqSetAttr(J, RQ, krqaTCReqMin, (void **)&Count, kdfInt, kSet);
    }
    int PPN = 1;
    kbool_t HostSpecified = FALSE;
    // Runs after the count has been applied, because the ncpus= and mem= branches work with
    // RQ->TaskCount.
    if (KJobPBSProcessResources(J, RQ, Rest.data(), &N, &PPN, &HostSpecified) == FAILURE) {
      KLOGEVENT(KWM_JOB_FAILED_PROCESSING_PBS);
      TL[0] = -1;
      return FAILURE;
    }
    if (N != nullptr) {
      if (TIndex + PPN >= Size) {
        KLOG(3, fPBS, klALERT, "select value of job %s has more tasks than the task list holds\n",
             J->Name);
        TL[0] = -1;
        return FAILURE;
      }
      for (int I = 0; I < PPN; I++)
        TL[TIndex++] = N->Index;
    }
    RQ->TaskRequestList[0] = RQ->TaskCount;
    RQ->TaskRequestList[1] = RQ->TaskCount;
  }
  TL[TIndex] = -1;
  // Nodes named in a select string are a demand of the job and become its required hosts; those of
  // an exec_vnode list go into the task list only.
  if (TIndex > 0 && IsVNodeList != TRUE) {
    if (KJobNLFromTL(&J->ReqHList, TL, nullptr) == FAILURE) {
      KLOG(3, fPBS, klALERT, "cannot allocate hostlist for job %s\n", J->Name);
      return FAILURE;
    }
    bmset(&J->IFlags, kjifHostList);
    KLOG(7, fPBS, klTRACE1, "required hostlist set for job %s\n", J->Name);
  }
  return SUCCESS;
}

// -- Cray MPP attributes

int KPBSParseMPPNodesJobAttr(kjob_t *J, const char *Value)
{
  if (J == nullptr || Value == nullptr)
    return FAILURE;
  std::string Copy = Value;
  KHostListModeEnum Mode = khlmNONE;
  size_t Skip = 0;
  // The leading mark selects the mode and is not part of the list: "^5,7" gives superset mode and
  // the list "5,7". Without a mark the mode is khlmNONE.
  if (!Copy.empty() && Copy[0] == '^') {
    Mode = khlmSuperset;
    Skip = 1;
  } else if (!Copy.empty() && Copy[0] == '*') {
    Mode = khlmSubset;
    Skip = 1;
  }
  if (KUNLFromRangeString(Copy.data() + Skip, "+,", &J->ReqHList, -1, true, false) == FAILURE) {
    KLOG(3, fPBS, klERROR, "failed to parse mppnodes value, '%s', for job '%s'\n", Value, J->Name);
    return FAILURE;
  }
  // Mode and flag are set only after the list has been parsed, so a bad value changes neither.
  J->ReqHLMode = Mode;
  bmset(&J->IFlags, kjifHostList);
  return SUCCESS;
}

// Attribute names are compared without regard to case, and an unknown one returns FAILURE. mppnppn
// and mppnodes are applied directly; the others build text for the shared call at the end.
int KPBSSetMPPJobAttr(kjob_t *J, const char *Attr, const char *Value, kreq_t *RQ)
{
  if (J == nullptr || Attr == nullptr || Value == nullptr || RQ == nullptr)
    return FAILURE;
  std::string Wiki;
  if (strcasecmp(Attr, "mppmem") == 0) {
    // The shift divides by 1024, turning kilobytes into megabytes: 2097152 becomes 2048.
    Wiki = "DMEM=" + std::to_string(KPBSGetResKVal(Value) >> 10);
  } else if (strcasecmp(Attr, "mpphost") == 0) {
    Wiki = std::string("PARTITIONMASK=") + Value;
  } else if (strcasecmp(Attr, "mpparch") == 0) {
    Wiki = std::string("RARCH=") + Value;
  } else if (strcasecmp(Attr, "mppwidth") == 0) {
    // The width is an explicit processor request, so it is marked on the job and on the
    // requirement as well as setting the task count.
    bmset(&J->Flags, kjfProcsSpecified);
    bmset(&J->SpecFlags, kjfProcsSpecified);
    bmset(&RQ->MppBM, kxaMPPwidth);
    Wiki = std::string("TASKS=") + Value;
  } else if (strcasecmp(Attr, "mppnppn") == 0) {
    KJobSetTPN(J, Value);
    return SUCCESS;
  } else if (strcasecmp(Attr, "mppdepth") == 0) {
    Wiki = std::string("DPROCS=") + Value;
  } else if (strcasecmp(Attr, "mppnodes") == 0) {
    return KPBSParseMPPNodesJobAttr(J, Value);
  } else if (strcasecmp(Attr, "mpplabels") == 0) {
    Wiki = std::string("RFEATURES=") + Value;
  } else {
    return FAILURE;
  }
  return KWikiJobUpdateAttr(Wiki.c_str(), J, RQ, nullptr, nullptr);
}
