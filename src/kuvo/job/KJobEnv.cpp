// Job environment, variables, temporary jobs, template extensions and job groups
// (include/KJobEnv.h).
#include "KJobEnv.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "KGMetric.h"
#include "KJobCL.h"
#include "KJobDefaults.h"
#include "KJobDependText.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobState.h"
#include "KJobTemplate.h"
#include "KJobTemplateMatch.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KRsvDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KVar.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVCDir.h"

// Turns a job record into text, either one delimited string of NAME=value items or a linked list
// of variables, and manages the lifetime of records that hang off a job. The name tables are
// indexed by enum value, so their order matters as much as their content. The environment builder
// sends each value through one filter, which drops a value that would corrupt the string. Node
// sets and staging walltimes are worked out from features, containers and metrics without changing
// the job. Template extensions and job groups hang from a pointer in the job, and freeing them
// succeeds when nothing is attached.
const char *KJEnvVarAttr[] = {
  "[NONE]",         "KUVO_ACCOUNT",   "KUVO_BATCH",    "KUVO_CLASS",         "KUVO_DEPEND",
  "KUVO_GROUP",     "KUVO_JOBARRAYINDEX", "KUVO_JOBARRAYRANGE", "KUVO_JOBID", "KUVO_JOBINDEX",
  "KUVO_JOBNAME",   "KUVO_MACHINE",   "KUVO_NODECOUNT", "KUVO_NODELIST",   "KUVO_PARTITION",
  "KUVO_PROCCOUNT", "KUVO_QOS",       "KUVO_SUBMITDIR", "KUVO_TASKMAP",    "KUVO_USER",
  nullptr};
// The assert compares counts only, the closing null included. Two names swapped in the table would
// still compile, and __JobEnvAdd would then print values under the wrong names, so a new entry
// must go at the same position in the enum and in the table.
static_assert(sizeof(KJEnvVarAttr) / sizeof(KJEnvVarAttr[0]) == kjevLAST + 1,
              "KJEnvVarAttr follows KJEnvVarEnum");

const char *KJVarName[] = {"[NONE]", "HOSTLIST", "JOBID",          "MASTERHOST", "NODECOUNT",
                           "OWNER",  "JOBNAME",  "COMPLETIONCODE", nullptr};
static_assert(sizeof(KJVarName) / sizeof(KJVarName[0]) == kjvLAST + 1,
              "KJVarName follows KJVarEnum");

#define KJOB_TEMP_NAME "temporary_job"
#define KDATASTAGING_METRIC "DATASTAGINGBANDWIDTH_MBITS_PER_SEC"
#define KBYTES_PER_MBIT 131072L // 1 megabit
#define KBYTES_PER_MB 1048576L

// -- environment

// True when Value can stand in a "NAME=value" item between Delim characters and be read
// back unchanged.
static bool __EnvValueIsSafe(const std::string &Value, char Delim)
{
  // Nothing is escaped: with Delim ';' the value "a;b" is refused, while an empty value passes.
  // Bytes are read as unsigned so that those from 0x80 up, as in UTF-8 text, do not turn negative
  // and fail the test against 0x20.
  for (unsigned char C : Value)
    if (C == static_cast<unsigned char>(Delim) || C == '=' || C < 0x20 || C == 0x7f)
      return false;
  return true;
}

// Appends "Name=Value" and Delim to Out, or leaves the variable out when Value would break
// the record.
static void __JobEnvAdd(const kjob_t *J, std::string &Out, KJEnvVarEnum V, const std::string &Value,
                     char Delim)
{
  // The test comes before anything is appended, so a refused variable leaves no half-written item
  // in Out and the caller simply carries on with the next one.
  if (!__EnvValueIsSafe(Value, Delim)) {
    KLOG(1, fSTRUCT, klWARNING, "job %s environment variable %s left out (value holds a delimiter, "
         "'=' or a control character)\n", J->Name, KJEnvVarAttr[V]);
    return;
  }
  Out += KJEnvVarAttr[V];
  Out += '=';
  Out += Value;
  Out += Delim;
}

// The partition name of KUVO_PARTITION (KJobGetEnvVars). A job submitted here has a grid
// record too, its SID this server's own name: it names its partition like any local job.
static std::string __EnvPartition(const kjob_t *J, const krm_t *R)
{
  // A system ID other than this server's name means the job came in from another server, which
  // gets this server's name as the partition. The node and request lookups below are then skipped.
  if (KJobHasGrid(J) && J->SystemID != nullptr && J->SystemID[0] != '\0' &&
      strcmp(J->SystemID, KSched.Name) != 0)
    return KSched.Name;
  if (bmisset(&J->Flags, kjfCoAlloc) == TRUE)
    return KPar[0].Name;
  // Index 0 counts as unknown here, as does a slot without a name, so the search falls through
  // from the first allocated node to the first request, then to the resource manager R, and ends
  // at the name of KPar[0].
  auto Known = [](int Pt) { return Pt > 0 && Pt <= KMAX_PAR && KPar[Pt].Name[0] != '\0'; };
  const kreq_t *RQ = J->Req[0];
  const knode_t *N = (RQ != nullptr) ? KNLReturnNodeAtIndex(&RQ->NodeList, 0) : nullptr;
  if (N != nullptr && Known(N->PtIndex))
    return KPar[N->PtIndex].Name;
  if (RQ != nullptr && Known(RQ->PtIndex))
    return KPar[RQ->PtIndex].Name;
  if (R != nullptr && Known(R->PtIndex))
    return KPar[R->PtIndex].Name;
  return KPar[0].Name;
}

// The submit directory of KUVO_SUBMITDIR: the job's own, else PBS_O_WORKDIR of its base
// environment up to the first comma; "$HOME" at its start becomes the user's home.
static std::string __EnvSubmitDir(const kjob_t *J)
{
  std::string Dir;
  if (J->Env.SubmitDir != nullptr && J->Env.SubmitDir[0] != '\0') {
    Dir = J->Env.SubmitDir;
  } else if (J->Env.BaseEnv != nullptr) {
    const char *P = strstr(J->Env.BaseEnv, "PBS_O_WORKDIR=");
    if (P != nullptr) {
      P += strlen("PBS_O_WORKDIR=");
      // The copy ends at a comma, at the separator byte 0x1e or at the end of the text, whichever
      // comes first: "A=1,PBS_O_WORKDIR=/w,B=2" gives "/w".
      Dir.assign(P, strcspn(P, ",\x1e"));
    }
  }
  const kgcred_t *U = J->Credential.U;
  // Without a known home directory the text "$HOME" stays in the result as it is. With home
  // "/home/u1", "$HOME/run" becomes "/home/u1/run", since substr(5) keeps the slash.
  if (Dir.compare(0, 5, "$HOME") == 0 && U != nullptr && U->HomeDir != nullptr &&
      U->HomeDir[0] != '\0')
    Dir = std::string(U->HomeDir) + Dir.substr(5);
  return Dir;
}

int KJobGetEnvVars(const kjob_t *J, char Delim, std::string &Out, const krm_t *R)
{
  if (J == nullptr)
    return FAILURE;
  // Out may already hold text from the caller. It is only appended to, and Start lets the end of
  // the method tell whether this call added anything.
  const size_t Start = Out.size();
  const kcred_t &C = J->Credential;
  const kreq_t *RQ = J->Req[0];

  if (C.A != nullptr)
    __JobEnvAdd(J, Out, kjevAccount, C.A->Name, Delim);
  // The variable has no value: its presence as "KUVO_BATCH=" marks a job that is not interactive,
  // and an interactive job lacks it altogether.
  if (bmisset(&J->Flags, kjfInteractive) == FALSE)
    __JobEnvAdd(J, Out, kjevBatch, "", Delim);
  if (C.C != nullptr)
    __JobEnvAdd(J, Out, kjevClass, C.C->Name, Delim);
  if (J->Depend != nullptr) {
    std::string D;
    if (KDependToString(D, J->Depend, krmtNONE, FALSE) == SUCCESS)
      __JobEnvAdd(J, Out, kjevDepend, D, Delim);
  }
  if (C.G != nullptr)
    __JobEnvAdd(J, Out, kjevGroup, C.G->Name, Delim);
  // The system job ID wins over the internal name, so KUVO_JOBID can differ from the JOBID that
  // KJobGetVarList reports, which comes from J->Name.
  if (J->SystemJID != nullptr && J->SystemJID[0] != '\0')
    __JobEnvAdd(J, Out, kjevJobID, J->SystemJID.c_str(), Delim);
  else if (J->Name[0] != '\0')
    __JobEnvAdd(J, Out, kjevJobID, J->Name, Delim);
  if (J->AName != nullptr && J->AName[0] != '\0')
    __JobEnvAdd(J, Out, kjevJobName, J->AName.c_str(), Delim);
  if (J->DestinationRM != nullptr)
    __JobEnvAdd(J, Out, kjevMachine, J->DestinationRM->Name, Delim);
  if (RQ != nullptr)
    __JobEnvAdd(J, Out, kjevNodeCount, std::to_string(RQ->NodeCount), Delim);
  // Nodes are joined with "&", so a caller that passes '&' as Delim loses the list of a job with
  // several nodes to the filter in __JobEnvAdd. A job without nodes gets no variable rather than
  // an empty one.
  if (RQ != nullptr && KNLIsEmpty(&RQ->NodeList) == FALSE) {
    std::string NL;
    RQ->NodeList.ToString(0, "&", '\0', 1, NL);
    __JobEnvAdd(J, Out, kjevNodeList, NL, Delim);
  }
  __JobEnvAdd(J, Out, kjevPartition, __EnvPartition(J, R), Delim);
  if (RQ != nullptr)
    __JobEnvAdd(J, Out, kjevProcCount, std::to_string(RQ->TaskCount), Delim);
  if (C.Q != nullptr)
    __JobEnvAdd(J, Out, kjevQOS, C.Q->Name, Delim);
  const std::string Dir = __EnvSubmitDir(J);
  if (!Dir.empty())
    __JobEnvAdd(J, Out, kjevSubmitDir, Dir, Delim);
  if (RQ != nullptr && KNLIsEmpty(&RQ->NodeList) == FALSE) {
    std::string TM;
    RQ->NodeList.ToString(1, "&", '\0', 1, TM);
    __JobEnvAdd(J, Out, kjevTaskMap, TM, Delim);
  }
  if (C.U != nullptr)
    __JobEnvAdd(J, Out, kjevUser, C.U->Name, Delim);

  // Each item ends with Delim, so the last one is cut to leave Delim between items only. The size
  // test keeps a call that added nothing from cutting a character of the caller's own text.
  if (Out.size() > Start)
    Out.pop_back(); // the last delimiter
  return SUCCESS;
}

// -- variables

// Adds every variable of table HT to *VL; one without value reads "NULL".
static void __AddVarTable(const khash_t *HT, kln_t **VL)
{
  khashiter_t It{};
  char *Name = nullptr;
  void *Value = nullptr;
  while (KUHTIterate(HT, &Name, &Value, nullptr, &It) == SUCCESS) {
    const char *V = static_cast<const char *>(Value);
    KUAddVarLL(VL, Name, (V != nullptr && V[0] != '\0') ? V : "NULL");
  }
}

kbool_t KJobGetVarList(const kjob_t *J, kln_t **VL)
{
  if (J == nullptr || VL == nullptr)
    return FALSE;
  const kgcred_t *U = J->Credential.U;
  KOGetCommonVarList(kxoJob, J->Name, U, VL);
  if (U != nullptr)
    KUAddVarLL(VL, KJVarName[kjvOwner], U->Name);
  KUAddVarLL(VL, KJVarName[kjvJobID], J->Name);
  if (J->AName != nullptr && J->AName[0] != '\0')
    KUAddVarLL(VL, KJVarName[kjvJobName], J->AName);
  KUAddVarLL(VL, KJVarName[kjvCompletionCode], std::to_string(J->CompletionCode).c_str());

  // Before nodes are assigned, MASTERHOST, HOSTLIST and NODECOUNT are absent instead of empty or
  // zero. The master host is the first node of the job-wide list, not of a single request.
  if (KNLIsEmpty(&J->NodeList) == FALSE) {
    KUAddVarLL(VL, KJVarName[kjvMasterHost], KNLGetNodeName(&J->NodeList, 0));
    std::string Hosts;
    J->NodeList.ToString(0, ",", '\0', 1, Hosts);
    KUAddVarLL(VL, KJVarName[kjvHostList], Hosts.c_str());
    KUAddVarLL(VL, KJVarName[kjvNodeCount], std::to_string(KNLCount(&J->NodeList)).c_str());
  }

  __AddVarTable(&J->Variables, VL);

  kjob_t *GJ = nullptr;
  // The group's variables belong to the job that carries the group's name, so that job is looked
  // up. A job that is itself the one found is skipped, as its table was added just above.
  if (J->JGroup != nullptr && J->JGroup->Name[0] != '\0' &&
      KJobFind(J->JGroup->Name, &GJ, kjsmExtended) == SUCCESS && GJ != nullptr && GJ != J)
    __AddVarTable(&GJ->Variables, VL);

  // The containers' variables are not added here: a job trigger takes them already filtered
  // by the job's trigger namespaces, and adding every one again would undo that filter.
  return TRUE;
}

// -- partitions, workflows, containers, node sets

int KJobGetSpecPALCount(const kjob_t *J)
{
  if (J == nullptr)
    return -1;
  int Count = 0;
  // Slot 0, the global partition, is not counted. An empty name ends the table, whereas a name
  // starting with '\1' is a hole with possibly live partitions behind it, so the loop must step
  // over it and not stop.
  for (int P = 1; P < KMAX_PAR; P++) {
    if (KPar[P].Name[0] == '\0')
      break;
    if (KPar[P].Name[0] == '\1')
      continue; // destroyed
    if (bmisset(&J->SpecPAL, P) == TRUE)
      Count++;
  }
  return Count;
}

// The first parent container of J that is a workflow; null when none.
static kvc_t *__JobWorkflowVC(const kjob_t *J)
{
  for (const kln_t *L = J->ParentVCs; L != nullptr; L = L->Next) {
    kvc_t *VC = static_cast<kvc_t *>(L->Ptr);
    if (VC != nullptr && bmisset(&VC->Flags, kvcfWorkflow) == TRUE)
      return VC;
  }
  return nullptr;
}

kbool_t KJobWorkflowHasStarted(const kjob_t *J)
{
  if (J == nullptr)
    return FALSE;
  // The job's own start time settles the answer even without a workflow. After that the
  // container's flag is tried, and the members are walked only when the flag is not set, so one
  // started member is enough.
  if (J->StartTime != 0)
    return TRUE;
  const kvc_t *VC = __JobWorkflowVC(J);
  if (VC == nullptr)
    return FALSE;
  if (bmisset(&VC->Flags, kvcfHasStarted) == TRUE)
    return TRUE;
  for (const kln_t *L = VC->Jobs; L != nullptr; L = L->Next) {
    const kjob_t *Member = static_cast<const kjob_t *>(L->Ptr);
    if (Member != nullptr && Member->StartTime != 0)
      return TRUE;
  }
  return FALSE;
}

int __KJobRemoveVCs(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  if (J->ParentVCs == nullptr)
    return SUCCESS;
  // Name and started state are taken before the job leaves its containers. Afterwards ParentVCs no
  // longer leads to the workflow, and WF may point to a container that has gone.
  const kvc_t *WF = __JobWorkflowVC(J);
  const std::string WFName = (WF != nullptr) ? WF->Name : "";
  const kbool_t Started = KJobWorkflowHasStarted(J);
  KVCDirRemoveObjectParentVCs(J, kxoJob);
  kvc_t *VC = nullptr;
  // The container is looked up again by name because the old pointer cannot be relied on after the
  // removal. A workflow in which a job has started is kept for its other members.
  if (!WFName.empty() && Started == FALSE && KVCDirFind(WFName.c_str(), &VC) == SUCCESS &&
      VC != nullptr)
    KVCDirRemove(&VC, TRUE, FALSE, nullptr);
  return SUCCESS;
}

kbool_t KJobGetNodeSet(const kjob_t *J, char *const *SetList, char *Name)
{
  if (J == nullptr || Name == nullptr)
    return FALSE;
  Name[0] = '\0';
  if (SetList != nullptr && SetList[0] != nullptr && SetList[0][0] != '\0' &&
      J->Req[0] != nullptr) {
    const kbitmap_t &F = J->Req[0]->ReqFBM;
    // The order of the feature table decides, not the order of SetList: if the request has
    // features 2 "ib" and 5 "gpu" and the list reads "gpu", "ib", the result is "ib". Index 0 is
    // not a real feature and is skipped.
    for (size_t FI = 1; FI < KFeatures.size(); FI++) {
      if (bmisset(&F, static_cast<unsigned int>(FI)) == FALSE)
        continue;
      for (int S = 0; S < KMAX_NODESET && SetList[S] != nullptr && SetList[S][0] != '\0'; S++)
        if (KFeatures[FI] == SetList[S]) {
          // Name must have room for KMAX_NAME bytes, here and in the container branch below.
          KUStrCpy(Name, SetList[S], KMAX_NAME);
          return TRUE;
        }
    }
  }
  char *VCSet = nullptr;
  kbool_t Found = FALSE;
  // The containers are asked only when no requested feature matched. Their set counts only if it
  // is already a known node feature; otherwise Name stays empty and the result is FALSE.
  if (KVCDirGetNodeSet(J, &VCSet) == SUCCESS && VCSet != nullptr && VCSet[0] != '\0' &&
      KNodeFeatureGetIndex(VCSet, kVerify) > 0) {
    KUStrCpy(Name, VCSet, KMAX_NAME);
    Found = TRUE;
  }
  // KVCDirGetNodeSet hands over its string, so it is released whether or not the set was accepted.
  KUFree(&VCSet);
  return Found;
}

int KJobGetDynamicWalltime(const kjob_t *J, const kpar_t *P, KJobAttrEnum Attr, long *Seconds)
{
  if (J == nullptr || P == nullptr || Seconds == nullptr ||
      (Attr != kjaStageInSize && Attr != kjaStageOutSize))
    return FAILURE;
  unsigned long SizeMB = 0;
  if (KJobGetDynamicAttr(&J->DynAttrs, Attr, &SizeMB, kdfMulong) == FAILURE)
    return FAILURE;
  const int GM = KGMetricGetIndexByName(KDATASTAGING_METRIC, kVerify);
  double Bandwidth = 0.0;
  if (GM <= 0 || KGMetricGetIntervalLoadByIndex(P->GMetric, GM, &Bandwidth) == FAILURE)
    return FAILURE;
  // The metric is in megabits per second and the size in megabytes. At a bandwidth of 100 this
  // gives 13107200 bytes a second, so 1000 MB take 1048576000 / 13107200 = 80 seconds.
  const double BytesPerSecond = KBYTES_PER_MBIT * Bandwidth;
  // The rate is cut to a whole number before the division, so anything below 1.0 would divide by
  // zero.
  if (BytesPerSecond < 1.0)
    return FAILURE;
  *Seconds = static_cast<long>(SizeMB * KBYTES_PER_MB / static_cast<unsigned long>(BytesPerSecond));
  return SUCCESS;
}

// -- temporary job

// The temporary job of KJobMakeTemp, with a task map of the job size when WithMap.
static int __MakeTemp(kjob_t **JP, bool WithMap)
{
  if (JP == nullptr)
    return FAILURE;
  *JP = nullptr;
  kjob_t *J = nullptr;
  if (KJobCreate(KJOB_TEMP_NAME, FALSE, &J, nullptr) == FAILURE || J == nullptr)
    return FAILURE;
  bmset(&J->IFlags, kjifTemporaryJob);
  kreq_t *RQ = J->Req[0];
  RQ->DRes.Procs = 1;
  RQ->SetBlock = 2;
  RQ->RMIndex = 0;
  KJobStoreState(J, kjsIdle);
  J->CMaxDate = KMAX_TIME;
  J->TermTime = KMAX_TIME;
  if (WithMap) {
    // The map gets one entry more than the task limit, and all of them start as -1: a limit of 4
    // allocates 5 ints, while TaskMapSize says 4. With no limit set, one slot is used.
    const int Slots = (KSched.JobMaxTaskCount > 0) ? KSched.JobMaxTaskCount : 1;
    // Every slot is written below: the map is not zeroed first.
    const bool Fits = Slots < INT_MAX / static_cast<int>(sizeof(int)) - 1;
    J->TaskMap = static_cast<int *>(
        Fits ? KUMalloc(static_cast<int>(sizeof(int)) * (Slots + 1))
             : kucalloc(__FILE__, __LINE__, Slots + 1, sizeof(int)));
    // The job exists already at this point, so it has to go through KJobFreeTemp. *JP is still
    // null and the caller has nothing to free.
    if (J->TaskMap == nullptr) {
      KJobFreeTemp(&J);
      return FAILURE;
    }
    std::fill(J->TaskMap, J->TaskMap + Slots + 1, -1);
    J->TaskMapSize = Slots;
  }
  // Every partition slot at once: the same bits as setting them one by one.
  bmsetall(&J->PAL, KMAX_PAR);
  bmsetall(&J->SpecPAL, KMAX_PAR);
  bmsetall(&J->SysPAL, KMAX_PAR);
  J->Credential.Q = nullptr;
  KJobBuildCL(J);
  *JP = J;
  return SUCCESS;
}

int KJobMakeTemp(kjob_t **JP)
{
  return __MakeTemp(JP, true);
}

int KJobMakeTempWithoutTaskMap(kjob_t **JP)
{
  return __MakeTemp(JP, false);
}

int KJobFreeTemp(kjob_t **JP)
{
  if (JP == nullptr || *JP == nullptr)
    return FAILURE;
  kjob_t *J = *JP;
  // A reservation made for the temporary job (a QoS reservation of a combined sync job) goes
  // with it: left behind, it would keep a pointer to the freed record.
  bool Reserved = J->Rsv != nullptr;
  // Requests can hold a reservation even when the job itself has none, so they are searched too,
  // up to the first empty slot or the first hit.
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr && !Reserved; I++)
    Reserved = J->Req[I]->R != nullptr;
  if (Reserved)
    KRsvDirJobReleaseRsv(J, FALSE, TRUE);
  KUStrCpy(J->Name, "temp", sizeof(J->Name));
  // The flag is set again here because KJobDestroy goes by it: without it the record would be
  // handled as an ordinary job, and the delete below depends on the memory still being the
  // maker's.
  bmset(&J->IFlags, kjifTemporaryJob);
  // KJobDestroy empties a temporary record and leaves its memory to the maker.
  KJobDestroy(&J);
  delete J;
  *JP = nullptr;
  return SUCCESS;
}

// -- template extensions

int KTXFromXML(kjtx_t *TX, const kxml_t *E, kjob_t *J)
{
  if (TX == nullptr || E == nullptr)
    return FAILURE;
  std::string V;
  if (J != nullptr) {
    const struct { const char *Attr; KJobIFlagEnum Flag; } Flags[] = {
      {"GENERICSYSJOB", kjifGenericSysJob},
      {"DATASTAGINGSYSJOB", kjifDataStagingSysJob},
      {"INHERITRES", kjifInheritResources},
    };
    // An attribute that is missing leaves its flag as it was. One that is present either sets or
    // clears it, so a template can also switch off a flag that the job already has.
    for (const auto &F : Flags) {
      if (KXMLGetAttrKString(E, F.Attr, nullptr, V) != SUCCESS)
        continue;
      if (KUBoolFromString(V.c_str(), FALSE) == TRUE)
        bmset(&J->IFlags, F.Flag);
      else
        bmunset(&J->IFlags, F.Flag);
    }
    if (KXMLGetAttrKString(E, "TEMPLATEDEPEND", nullptr, V) == SUCCESS)
      KTJobProcessAttr(J, ("templatedepend=" + V).c_str());
  }
  if (KXMLGetAttrKString(E, "JobReceivingAction", nullptr, V) == SUCCESS)
    KUStrDup(&TX->JobReceivingAction, V.c_str());
  if (KXMLGetAttrKString(E, "TJobAction", nullptr, V) == SUCCESS) {
    static const char *Names[] = {"NONE", "DESTROY", "MIGRATE", "MODIFY", nullptr};
    // The position in Names is cast straight to the enum, so both must keep the same order.
    // Matching ignores case, and an unknown word gives 0, the same as "NONE".
    const int I = KUGetIndexCI(V.c_str(), Names, FALSE, 0);
    TX->TJobAction = static_cast<KTJobActionTemplateEnum>((I > 0) ? I : 0);
  }
  return SUCCESS;
}

int KJobAllocTX(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  // Existing extensions are kept as they are, which lets callers ask for them repeatedly without
  // losing what was filled in before.
  if (J->TemplateExtensions != nullptr)
    return SUCCESS;
  // ReqSetTemplates stays null until a set template is named (null reads as none).
  kjtx_t *TX = new (std::nothrow) kjtx_t{};
  if (TX == nullptr) {
    KLOGEVENT(KWM_UNABLE_TO_ALLOCATE_MEMORY);
    return FAILURE;
  }
  J->TemplateExtensions = TX;
  return SUCCESS;
}

const kjtx_t *KJobTX(const kjob_t *J)
{
  // One constant empty record is shared by the jobs that are marked EmptyTX but have no extensions
  // of their own. It is for reading only; a caller that wants to write must first call
  // KJobAllocTX.
  static const kjtx_t Empty{};
  if (J == nullptr)
    return nullptr;
  if (J->TemplateExtensions != nullptr)
    return J->TemplateExtensions;
  return J->EmptyTX ? &Empty : nullptr;
}

int KJobCheckAllocTX(kjob_t *J)
{
  return KJobAllocTX(J);
}

int KJobDestroyTX(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  // The mark is cleared even when there is nothing to free. Otherwise KJobTX would go on returning
  // the shared empty record for this job.
  J->EmptyTX = false;
  kjtx_t *TX = J->TemplateExtensions;
  if (TX == nullptr)
    return SUCCESS;
  for (char *&T : TX->SpecTrig)
    KUFree(&T);
  char **Texts[] = {&TX->SpecTemplates,   &TX->SpecArray,       &TX->SpecMinPreemptTime,
                    &TX->WorkloadRMID,    &TX->DestroyTemplate, &TX->ModifyTemplate,
                    &TX->MigrateTemplate, &TX->JobReceivingAction};
  for (char **T : Texts)
    KUFree(T);
  KULLFree(&TX->Preemptees, nullptr);
  KULLFree(&TX->Depends, nullptr);
  KULLFree(&TX->Action, nullptr);
  if (TX->Signals != nullptr) {
    KUArrayListFree(TX->Signals);
    delete TX->Signals;
  }
  delete TX->ReqSetTemplates;
  TX->SetAttrs.clear();
  TX->TemplateFlags.clear();
  delete TX;
  J->TemplateExtensions = nullptr;
  return SUCCESS;
}

// -- job groups

int KJGroupInit(kjob_t *J, const char *Name, int ArrayIndex, kjob_t *RealJ)
{
  if (J == nullptr)
    return FAILURE;
  // A job owns at most one group, so the old one is released before the pointer is overwritten. A
  // null or empty Name leaves the new group unnamed.
  KJGroupFree(J);
  J->JGroup = new kjobgroup_t{};
  if (Name != nullptr && Name[0] != '\0')
    KUStrCpy(J->JGroup->Name, Name, sizeof(J->JGroup->Name));
  J->JGroup->RealJob = RealJ;
  J->JGroup->ArrayIndex = ArrayIndex;
  return SUCCESS;
}

int KJGroupFree(kjob_t *J)
{
  if (J == nullptr || J->JGroup == nullptr)
    return SUCCESS;
  KULLFree(&J->JGroup->SubJobs, nullptr);
  delete J->JGroup;
  J->JGroup = nullptr;
  return SUCCESS;
}

int KJGroupDup(const kjobgroup_t *Src, kjob_t *J)
{
  if (Src == nullptr || J == nullptr)
    return FAILURE;
  // The member list is copied before J is touched, and if that fails J ends up without a group
  // instead of with one that lacks its members. The copy gets ArrayIndex -1, not the index of the
  // source.
  kln_t *Subs = nullptr;
  if (Src->SubJobs != nullptr && KULLDup(&Subs, Src->SubJobs) == FAILURE) {
    KJGroupFree(J);
    return FAILURE;
  }
  KJGroupInit(J, Src->Name, -1, Src->RealJob);
  J->JGroup->SubJobs = Subs;
  return SUCCESS;
}
