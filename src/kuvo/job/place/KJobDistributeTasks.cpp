// Task distribution of a placed job (include/KJobDistributeTasks.h).
#include "KJobDistributeTasks.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KJobState.h"
#include "KJobTask.h"
#include "KLocal.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KMAX_GEOMETRY_TEXT 262143 // characters of a geometry that are read
#define KMAX_LLGROUP_TASKS 511    // task numbers of one parenthesised group

// The working list of KJobDistributeTasks: the nodes of all requirements in order. Kept for
// the whole process so that a start allocates nothing once it has grown; main thread only.
static knl_t __KJDTWork;

// Writes the formatted reason into EMsg (may be null) and returns FAILURE.
__attribute__((format(printf, 2, 3))) static int __KJDTFail(char *EMsg, const char *Format,
                                                            ...)
{
  if (EMsg == nullptr)
    return FAILURE;
  va_list Args;
  va_start(Args, Format);
  char Line[KMAX_LINE];
  const int Len = vsnprintf(Line, sizeof(Line), Format, Args);
  va_end(Args);
  if (Len >= 0)
    KUStrCpy(EMsg, Line, KMAX_LINE);
  return FAILURE;
}

// TRUE when N sits in a partition whose nodes share memory among tasks.
static bool __KJDTSharedMem(const knode_t *N)
{
  return N->PtIndex >= 0 && N->PtIndex < KMAX_PAR &&
         bmisset(&KPar[N->PtIndex].Flags, kpfSharedMem) == TRUE;
}

// Reads one task number from the token Tok (Len characters). SUCCESS with *T; FAILURE with
// the reason in EMsg. A token must be a plain decimal number: "3x" or "abc" would otherwise
// be read as 3 or 0 and put a task on a node the job never named.
static int __KJDTTask(const char *Tok, size_t Len, int MapSize, long long *T, char *EMsg)
{
  const std::string Text(Tok, Len);
  char *End = nullptr;
  errno = 0;
  const long long V = strtoll(Text.c_str(), &End, 10);
  const bool Number = End != Text.c_str() && *End == '\0';
  if (Number && (errno == ERANGE || V < 0 || V > KSched.JobMaxTaskCount))
    return __KJDTFail(EMsg, "task value %lld is out of range", V);
  if (Number && V >= MapSize)
    return __KJDTFail(EMsg, "task value %lld exceeds job taskmap size", V);
  if (!Number || (V == 0 && Text[0] != '0'))
    return __KJDTFail(EMsg, "task value '%.8s' is invalid", Text.c_str());
  *T = V;
  return SUCCESS;
}

// The nodes a brace group may stand for: RQ's list up to its first entry with no task.
static int __KJDTGroupNodes(const kreq_t *RQ, std::vector<int> &Index)
{
  knode_t *N = nullptr;
  int TC = 0;
  for (int I = 0; KNLGetValAtIndex(&RQ->NodeList, I, &N, &TC) == SUCCESS && TC >= 1; I++)
    Index.push_back(N->Index);
  return static_cast<int>(Index.size());
}

// Parenthesised geometry with a known map size (MapSize entries); the reason in EMsg.
static int __KJDTLLGeometry(const kjob_t *J, knl_t &NL, int *TaskMap, int MapSize, char *EMsg)
{
  if (J == nullptr || TaskMap == nullptr || J->Geometry == nullptr)
    return FAILURE;
  const char *G = J->Geometry;
  if (*G == '{')
    G++;
  const char *Close = strchr(G, '}');
  const std::string Text(G, (Close != nullptr) ? static_cast<size_t>(Close - G) : strlen(G));
  if (Text.find_first_not_of("() ") == std::string::npos)
    return __KJDTFail(EMsg, "empty task geometry");

  size_t Pos = 0;
  while (Pos < Text.size()) {
    const size_t Start = Text.find_first_not_of("() ", Pos);
    if (Start == std::string::npos)
      break;
    size_t Stop = Text.find_first_of("() ", Start);
    if (Stop == std::string::npos)
      Stop = Text.size();
    Pos = Stop;

    // One group: the task numbers that must share one node.
    int Tasks[KMAX_LLGROUP_TASKS];
    int Count = 0;
    size_t P = Start;
    while (P < Stop) {
      size_t Comma = Text.find(',', P);
      if (Comma == std::string::npos || Comma > Stop)
        Comma = Stop;
      if (Comma > P) {
        if (Count >= KMAX_LLGROUP_TASKS)
          return __KJDTFail(EMsg, "more than %d tasks in one geometry group",
                            KMAX_LLGROUP_TASKS);
        long long T = 0;
        if (__KJDTTask(Text.c_str() + P, Comma - P, MapSize, &T, EMsg) == FAILURE)
          return FAILURE;
        Tasks[Count++] = static_cast<int>(T);
      }
      P = Comma + 1;
    }
    if (Count == 0)
      continue;

    knode_t *Found = nullptr;
    for (int I = 0; I < KSched.M[kxoNode]; I++) {
      knode_t *N = nullptr;
      int TC = 0;
      if (KNLGetValAtIndex(&NL, I, &N, &TC) == FAILURE)
        return __KJDTFail(EMsg, "no node holds exactly %d tasks for geometry group", Count);
      if (TC == Count) {
        Found = N;
        break;
      }
    }
    if (Found == nullptr)
      continue;
    for (int I = 0; I < Count; I++)
      TaskMap[Tasks[I]] = Found->Index;
    KNLRemove(&NL, Found);
  }
  return SUCCESS;
}

// Dst becomes entries From .. To - 1 of Src, terminated. Dst keeps its array when it is large
// enough, so repeated distributions do not allocate.
static void __KJDTCopyRange(knl_t &Dst, const knl_t &Src, int From, int To)
{
  for (int I = From; I < To; I++)
    KNLCopyIndex(&Dst, I - From, &Src, I);
  if (To > From || Dst.Array != nullptr)
    KNLTerminateAtIndex(&Dst, To - From);
}

// Deals RQ's tasks one per node per pass into the working list from Start on; RQ's list
// becomes the dealt counts. Returns the number of nodes written.
static int __KJDTDisperse(kreq_t *RQ, int Start)
{
  const int NCount = KNLCount(&RQ->NodeList);
  for (int I = 0; I < NCount; I++) {
    KNLSetNodeAtIndex(&__KJDTWork, Start + I, KNLReturnNodeAtIndex(&RQ->NodeList, I));
    KNLSetTCAtIndex(&__KJDTWork, Start + I, 0);
  }
  int ReqTC = RQ->TaskCount;
  int End = 0;
  for (int TC = 1; TC < 999999 && ReqTC > 0; TC++) {
    int Placed = 0;
    int I = 0;
    while (I < NCount) {
      const int Alloc = KNLGetTCAtIndex(&RQ->NodeList, I);
      I++;
      if (Alloc >= TC) {
        KNLSetTCAtIndex(&__KJDTWork, Start + I - 1, TC);
        Placed++;
        if (--ReqTC == 0)
          break;
      }
    }
    if (TC == 1)
      End = I;
    // A pass that places nothing means every node is full: what is left cannot be placed.
    if (Placed == 0)
      break;
  }

  // Nodes that got no task are left out rather than kept with a count of 0, which would end
  // the list for its readers.
  int Out = Start;
  for (int I = Start; I < Start + End; I++) {
    if (KNLGetTCAtIndex(&__KJDTWork, I) < 1)
      continue;
    if (Out != I)
      KNLCopyIndex(&__KJDTWork, Out, &__KJDTWork, I);
    Out++;
  }
  KNLTerminateAtIndex(&__KJDTWork, Out);
  __KJDTCopyRange(RQ->NodeList, __KJDTWork, Start, Out);
  return Out - Start;
}

// Reshapes RQ's node counts (balanced share, tasks per node, shared memory) and writes them
// into the working list from *Index on, advancing *Index.
static void __KJDTBalance(const kjob_t *J, kreq_t *RQ, int *Index)
{
  int TPN = 1;
  int Overflow = 0;
  bool Balance = false;
  if (RQ->NodeCount >= 1) {
    TPN = RQ->TaskCount / RQ->NodeCount;
    Overflow = RQ->TaskCount % RQ->NodeCount;
    int TmpTaskCount = RQ->TaskCount;
    int TmpNodeCount = RQ->NodeCount;
    int TmpOverflow = Overflow;
    knode_t *N = nullptr;
    int TmpTC = 0;
    for (int I = 0; KNLGetValAtIndex(&RQ->NodeList, I, &N, &TmpTC) == SUCCESS; I++) {
      if (TmpTC < TPN)
        continue;
      TmpTaskCount -= TPN;
      TmpNodeCount--;
      TmpOverflow -= TmpTC - TPN;
    }
    Balance = TmpTaskCount <= 0 && TmpNodeCount <= 0 && TmpOverflow <= 0;
  }

  const int Start = *Index;
  int TaskCount = 0;
  long ReqMem = 0;
  knode_t *N = nullptr;
  int TmpTC = 0;
  for (int NIndex = 0; KNLGetValAtIndex(&RQ->NodeList, NIndex, &N, &TmpTC) == SUCCESS;
       NIndex++) {
    KNLSetNodeAtIndex(&__KJDTWork, *Index, N);
    if (RQ->NodeCount > 0) {
      int MaxTPN = TPN;
      if (Balance) {
        if (TmpTC > TPN && Overflow > 0) {
          const int Extra = (Overflow < TmpTC - TPN) ? Overflow : TmpTC - TPN;
          MaxTPN += Extra;
          Overflow -= Extra;
        }
      } else {
        // Leave at least one task for each node this requirement still needs; the position
        // counts within the requirement, so nodes of earlier requirements do not loosen it.
        MaxTPN = RQ->TaskCount - TaskCount - RQ->NodeCount + (*Index - Start) + 1;
      }
      if (MaxTPN >= 0 && KNLGetTCAtIndex(&RQ->NodeList, NIndex) > MaxTPN)
        KNLSetTCAtIndex(&RQ->NodeList, NIndex, MaxTPN);
    }

    int Count = KNLGetTCAtIndex(&RQ->NodeList, NIndex);
    if (RQ->TasksPerNode > 0 && bmisset(&J->IFlags, kjifMaxTPN) == FALSE &&
        Count >= RQ->TasksPerNode) {
      // Round down to whole groups of TasksPerNode tasks.
      Count -= Count % RQ->TasksPerNode;
      KNLSetTCAtIndex(&RQ->NodeList, NIndex, Count);
    }

    const bool Shared = __KJDTSharedMem(N);
    if (!Shared && Count > RQ->TaskCount - TaskCount && RQ->TaskCount - TaskCount >= 0) {
      Count = RQ->TaskCount - TaskCount;
      KNLSetTCAtIndex(&RQ->NodeList, NIndex, Count);
    }
    if (Count < 1)
      break;
    // On shared-memory partitions nodes keep being added until memory is covered as well.
    if (Shared && TaskCount >= RQ->TaskCount && ReqMem >= RQ->ReqMem)
      break;

    KNLSetTCAtIndex(&__KJDTWork, *Index, Count);
    TaskCount += Count;
    ReqMem += N->CRes.Mem;
    (*Index)++;
  }
  KNLTerminateAtIndex(&__KJDTWork, *Index);
}

// Makes the map in use hold at least Need task entries, growing J's own map when allowed.
// *Map and *Cap follow the growth.
static int __KJDTMapRoom(kjob_t *J, bool CanGrow, int Need, int **Map, int *Cap)
{
  while (*Cap < Need) {
    if (!CanGrow)
      return FAILURE;
    const int RC = KJobGrowTaskMap(J, 0);
    // A failed growth may have released the map (no memory): never keep the old pointer.
    *Map = J->TaskMap;
    *Cap = (J->TaskMap != nullptr) ? J->TaskMapSize : -1;
    if (RC == FAILURE || J->TaskMap == nullptr)
      return FAILURE;
  }
  return SUCCESS;
}

// Fills the map with each node's Index once per task, node by node.
static int __KJDTFillMap(kjob_t *J, bool CanGrow, const knl_t &NodeList, int **Map, int *Cap)
{
  int TIndex = 0;
  knode_t *N = nullptr;
  int TC = 0;
  for (int I = 0; KNLGetValAtIndex(&NodeList, I, &N, &TC) == SUCCESS; I++) {
    for (int T = 0; T < TC; T++) {
      if (__KJDTMapRoom(J, CanGrow, TIndex + 1, Map, Cap) == FAILURE) {
        const std::string Size = std::to_string(*Cap);
        KLOGEVENT(KWM_TASKLIST_TOO_LARGE, J->Name, Size.c_str(), CanGrow ? "TRUE" : "FALSE");
        if (*Map != nullptr && *Cap >= 0)
          (*Map)[*Cap] = -1;
        return FAILURE;
      }
      (*Map)[TIndex++] = N->Index;
      // Past the requested tasks every further node still gets one task: it was allocated
      // (shared memory) and must appear in the map.
      if (TIndex >= J->Request.TC)
        break;
    }
  }
  (*Map)[TIndex] = -1;
  if (TIndex == 0 && bmisset(&J->Flags, kjfNoResources) == FALSE) {
    KLOGEVENT(KWM_TASKLIST_MISSING, J->Name);
    return FAILURE;
  }
  return SUCCESS;
}

// Adds the counts of later entries of a node to its first entry and drops them.
static void __KJDTMergeDuplicates(knl_t &NodeList)
{
  int Out = 0;
  knode_t *N = nullptr;
  int TC = 0;
  for (int I = 0; KNLGetValAtIndex(&NodeList, I, &N, &TC) == SUCCESS; I++) {
    int First = -1;
    for (int K = 0; K < Out; K++)
      if (KNLReturnNodeAtIndex(&NodeList, K) == N) {
        First = K;
        break;
      }
    if (First >= 0) {
      KNLAddTCAtIndex(&NodeList, First, TC);
      continue;
    }
    if (TC == 0)
      continue;
    KNLSetNodeAtIndex(&NodeList, Out, N);
    KNLSetTCAtIndex(&NodeList, Out, TC);
    Out++;
  }
  KNLTerminateAtIndex(&NodeList, Out);
}

KTaskDistEnum KJobGetDistPolicy(const kjob_t *J)
{
  if (J == nullptr)
    return ktdNONE;
  if (J->DistPolicy != ktdNONE)
    return J->DistPolicy;
  const kclass_t *C = J->Credential.C;
  if (C != nullptr && C->DistPolicy > ktdNONE && C->DistPolicy < ktdLAST)
    return static_cast<KTaskDistEnum>(C->DistPolicy);
  return KPar[0].DistPolicy;
}

KDistPolicyEnum KJobGetDistMode(KTaskDistEnum P)
{
  switch (P) {
  case ktdPack:
    return kdpPack;
  case ktdDisperse:
    return kdpDisperse;
  case ktdArbGeo:
    return kdpArbGeo;
  default:
    return kdpRR;
  }
}

int KJobDistributeTasks(kjob_t *J, krm_t *R, bool GrowTaskMap, knl_t &NodeList, int *STaskMap,
                        int STaskMapSize)
{
  KNLClear(&NodeList);
  if (J == nullptr || R == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }

  // Cap: task entries the map holds; one more slot always takes the end marker.
  int *Map = STaskMap;
  int Cap = STaskMapSize - 1;
  const bool OwnMap = (STaskMap == nullptr);
  if (OwnMap) {
    Map = J->TaskMap;
    Cap = J->TaskMapSize;
  }
  if (Map == nullptr || Cap < 0) {
    KLOG(1, fSCHED, klERROR, "invalid job taskmap in %s\n", J->Name);
    return FAILURE;
  }
  const bool CanGrow = GrowTaskMap && OwnMap;

  KNLClear(&__KJDTWork);
  const KTaskDistEnum Policy = KJobGetDistPolicy(J);
  const KDistPolicyEnum Mode = KJobGetDistMode(Policy);

  int Index = 0;
  for (int RIndex = 0; RIndex < KMAX_REQ_PER_JOB && J->Req[RIndex] != nullptr; RIndex++) {
    kreq_t *RQ = J->Req[RIndex];
    if (RQ->RMIndex != R->Index)
      continue;
    // Each requirement follows the ones before it in the working list, also when dispersed.
    const int SIndex = Index;
    if (Mode == kdpDisperse)
      Index += __KJDTDisperse(RQ, SIndex);
    else
      __KJDTBalance(J, RQ, &Index);
    if (Index == SIndex && bmisset(&J->Flags, kjfNoResources) == FALSE) {
      KLOG(2, fSCHED, klWARNING, "inadequate tasks allocated to job %s:%d\n", J->Name, RIndex);
      return FAILURE;
    }
  }
  KNLTerminateAtIndex(&__KJDTWork, Index);
  __KJDTCopyRange(NodeList, __KJDTWork, 0, Index);

  if (Policy == ktdLocal)
    return KLocalJobDistributeTasks(J, R, &__KJDTWork, Map, Cap);

  switch (Mode) {
  case kdpRR:
  case kdpDisperse:
  case kdpPack:
    if (__KJDTFillMap(J, CanGrow, NodeList, &Map, &Cap) == FAILURE)
      return FAILURE;
    break;
  case kdpArbGeo: {
    char Buffer[KMAX_LINE] = "";
    if (__KJDTMapRoom(J, CanGrow, J->Request.TC, &Map, &Cap) == FAILURE) {
      KLOG(1, fSCHED, klERROR, "taskmap too small for specified geometry in %s\n", J->Name);
      return FAILURE;
    }
    int RC = FAILURE;
    if (J->Geometry != nullptr && strchr(J->Geometry, '(') != nullptr)
      RC = __KJDTLLGeometry(J, __KJDTWork, Map, Cap, Buffer);
    else
      RC = KJobDistributeTaskGeometry(J, J->Req[0], Map, Cap, Buffer);
    if (RC == FAILURE) {
      KLOG(2, fSCHED, klWARNING, "cannot distribute task geometry in %s %s\n", J->Name, Buffer);
      KJobSetHold(J, khBatch, 0, khrPolicyViolation, Buffer);
      return FAILURE;
    }
    break;
  }
  default:
    Map[0] = -1;
    KLOGEVENT(KWM_TASK_DISTRIBUTION_UNKNOWN,
              (Policy >= ktdNONE && Policy < ktdLAST) ? KTaskDistributionPolicy[Policy] : "?",
              J->Name);
    return FAILURE;
  }

  if (J->Req[0] != nullptr && J->Req[1] != nullptr && Mode != kdpArbGeo)
    __KJDTMergeDuplicates(NodeList);
  return SUCCESS;
}

int KJobDistributeTaskGeometry(const kjob_t *J, const kreq_t *RQ, int *TaskMap,
                               int TaskMapSize, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (TaskMap == nullptr)
    return FAILURE;
  TaskMap[0] = -1;
  if (J == nullptr || RQ == nullptr || J->Geometry == nullptr || J->Geometry[0] == '\0')
    return FAILURE;

  const std::string Text(J->Geometry, strnlen(J->Geometry, KMAX_GEOMETRY_TEXT));
  std::vector<int> Nodes;
  const int NodeCount = __KJDTGroupNodes(RQ, Nodes);
  // Group of each task number placed so far; -1 = not placed.
  const int MaxTask = (KSched.JobMaxTaskCount > 0) ? KSched.JobMaxTaskCount : 0;
  std::vector<int> Group(static_cast<size_t>(MaxTask) + 1, -1);

  // Pieces between runs of braces; blank text before the first or after the last brace is no
  // group, blank text between two groups is an empty group.
  const size_t First = Text.find_first_of("{}");
  const size_t Last = Text.find_last_of("{}");
  int G = -1;
  size_t Pos = 0;
  while (Pos < Text.size()) {
    const size_t Start = Text.find_first_not_of("{}", Pos);
    if (Start == std::string::npos)
      break;
    size_t Stop = Text.find_first_of("{}", Start);
    if (Stop == std::string::npos)
      Stop = Text.size();
    Pos = Stop;
    const bool Blank = Text.find_first_not_of(" \t\n", Start) >= Stop;
    if (Blank && (First == std::string::npos || Start < First || Start > Last))
      continue;
    // The separator of "{0,1},{2,3}" joins two groups and is no group of its own.
    if (Text[Start] == ',' && Start > 0 && Text[Start - 1] == '}')
      continue;
    G++;
    if (G >= NodeCount)
      return __KJDTFail(EMsg, "geometry group %d has no allocated node (%d allocated)", G,
                        NodeCount);

    size_t P = Start;
    while (P < Stop) {
      const size_t TokStart = Text.find_first_not_of(" \t\n,", P);
      if (TokStart == std::string::npos || TokStart >= Stop)
        break;
      size_t TokEnd = Text.find_first_of(" \t\n,", TokStart);
      if (TokEnd == std::string::npos || TokEnd > Stop)
        TokEnd = Stop;
      P = TokEnd;
      long long T = 0;
      if (__KJDTTask(Text.c_str() + TokStart, TokEnd - TokStart, TaskMapSize, &T, EMsg) ==
          FAILURE)
        return FAILURE;
      if (Group[static_cast<size_t>(T)] >= 0)
        return __KJDTFail(EMsg, "task %lld assigned to nodes %d and %d", T, G,
                          Group[static_cast<size_t>(T)]);
      Group[static_cast<size_t>(T)] = G;
      TaskMap[T] = Nodes[static_cast<size_t>(G)];
    }
  }

  // Tasks at or past the map's end were refused above, so a complete geometry ends within
  // the map and its end-marker slot.
  if (RQ->TaskCount >= 0 && RQ->TaskCount <= TaskMapSize)
    TaskMap[RQ->TaskCount] = -1;
  for (int T = 0; T < RQ->TaskCount; T++)
    if (T >= static_cast<int>(Group.size()) || Group[static_cast<size_t>(T)] < 0)
      return __KJDTFail(EMsg, "task %d is not assigned", T);
  if (RQ->TaskCount >= 0 && RQ->TaskCount < static_cast<int>(Group.size()) &&
      Group[static_cast<size_t>(RQ->TaskCount)] >= 0)
    return __KJDTFail(EMsg, "more tasks specified in geometry than requested by job");
  return SUCCESS;
}

int KJobDistributeLLTaskGeometry(const kjob_t *J, knl_t &NL, int *TaskMap)
{
  if (J == nullptr)
    return FAILURE;
  return __KJDTLLGeometry(J, NL, TaskMap, J->Request.TC, nullptr);
}
