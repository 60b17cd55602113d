// The SSS job document's vocabulary, attribute maps and writer.
#include "KS3JobXML.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KJobAttrText.h"
#include "KJobPBS.h"
#include "KJobPar.h"
#include "KLog.h"
#include "KNL.h"
#include "KNodeFeature.h"
#include "KOMap.h"
#include "KReq.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

const char *KS3JobAttr[] = {
  "[NONE]", "ProjectId", "Nodes", "Arguments", "WallclockDuration", "QueueName", "Executable",
  "EndTime", "CpuDuration", "Dependency", "Environment", "JobFlags", "GAttr", "GroupId",
  "Hold", "HopCount", "InteractiveScript", "Interactive", "Restartable", "Suspendable",
  "InitialWorkingDirectory", "SubmitDir", "JobName", "JobId", "JoinOutputFiles", "MaxJobMem",
  "NewTaskDefinition", "NotificationList", "Owner", "NodeSelection", "PartitionName",
  "Prologue", "Epilogue", "QualityOfService", "WallclockDuration", "TaskCount",
  "ReservationId", "PeerReservationId", "ResourceManagerType", "EligibleTime",
  "ResFailPolicy", "RMFlags", "Extension", "RsvAccess", "ShellName", "StartTime", "JobState",
  "ErrorFile", "InputFile", "OutputFile", "ServiceJob", "StepId", "SubmitExecutable",
  "SubmitLanguage", "SubmitString", "SubmitTime", "UserId", "Priority", "VMUsagePolicy",
  "SubmitHost", nullptr};
static_assert(sizeof(KS3JobAttr) / sizeof(KS3JobAttr[0]) == ks3jaLAST + 1,
              "one name per S3 job attribute");

const char *KS3ReqAttr[] = {
  "[NONE]", "GPUS", "MICS", "Flags", "Resource", "NodeCount", "NodeAccess", "Architecture",
  "ReqAttr", "Disk", "Memory", "NodeDisk", "Feature", "NodeMemory", "NodeProc", "NodeSwap",
  "OperatingSystem", "Software", "Swap", "Processors", "TPN", "ProcessorsPerTask",
  "cpuclock", nullptr};
static_assert(sizeof(KS3ReqAttr) / sizeof(KS3ReqAttr[0]) == ks3rqaLAST + 1,
              "one name per S3 requirement attribute");

const char *KS3JobState[] = {
  "NONE", "idle", "starting", "running", "removed", "completed", "held", "deferred",
  "submiterr", "vacated", "notrun", "notqueued", "unknown", "batchhold", "userhold",
  "systemhold", "staging", "staged", "suspended", "lost", nullptr};

// By KS3JobAttrEnum; the entries flagged false have no way back (KJAttrToS3JAttr).
static const struct {
  KJobAttrEnum A;
  bool Reverse;
} __S3JXMap[ks3jaLAST] = {
  {kjaNONE, false},           {kjaAccount, true},           {kjaAllocNodeList, true},
  {kjaArgs, true},            {kjaAWDuration, true},        {kjaClass, false},
  {kjaCmdFile, true},         {kjaCompletionTime, true},    {kjaCPULimit, true},
  {kjaDepend, true},          {kjaEnv, true},               {kjaFlags, true},
  {kjaGAttr, true},           {kjaGroup, true},             {kjaHold, true},
  {kjaHopCount, true},        {kjaInteractiveScript, false}, {kjaIsInteractive, true},
  {kjaIsRestartable, true},   {kjaIsSuspendable, true},     {kjaIWD, true},
  {kjaSubmitDir, true},       {kjaJobName, true},           {kjaJobID, true},
  {kjaJoinOutputFiles, false}, {kjaMaxJobMem, true},        {kjaNewTaskDefinition, true},
  {kjaNotification, true},    {kjaOwner, true},             {kjaNodeSelection, true},
  {kjaPAL, true},             {kjaPrologueScript, true},    {kjaEpilogueScript, true},
  {kjaQOSReq, true},          {kjaReqAWDuration, true},     {kjaTTC, true},
  {kjaReqReservation, true},  {kjaReqReservationPeer, true}, {kjaReqRMType, true},
  {kjaReqSMinTime, true},     {kjaResFailPolicy, true},     {kjaRMSubmitFlags, true},
  {kjaRMXString, true},       {kjaRsvAccess, true},         {kjaShell, true},
  {kjaStartTime, true},       {kjaState, true},             {kjaStdErr, true},
  {kjaStdIn, true},           {kjaStdOut, true},            {kjaServiceJob, true},
  {kjaStepID, true},          {kjaSubmitCmdFile, false},    {kjaSubmitLanguage, true},
  {kjaSubmitString, true},    {kjaSubmitTime, true},        {kjaUser, true},
  {kjaUserPrio, true},        {kjaVMUsagePolicy, true},     {kjaSubmitHost, false},
};

static const KReqAttrEnum __S3RXMap[ks3rqaLAST] = {
  krqaNONE, krqaGPUS, krqaMICS, krqaFlags, krqaGRes, krqaNCReqMin, krqaNodeAccess,
  krqaReqArch, krqaReqAttr, krqaReqDiskPerTask, krqaReqMemPerTask, krqaReqNodeDisk,
  krqaReqNodeFeature, krqaReqNodeMem, krqaReqNodeProc, krqaReqNodeSwap, krqaReqOpsys,
  krqaReqSoftware, krqaReqSwapPerTask, krqaTCReqMin, krqaTPN, krqaReqProcPerTask,
  krqaCPUClock};

KJobAttrEnum KS3JAttrToKuvoJAttr(int S3Attr)
{
  if (S3Attr <= ks3jaNONE || S3Attr >= ks3jaLAST)
    return kjaNONE;
  return __S3JXMap[S3Attr].A;
}

KS3JobAttrEnum KJAttrToS3JAttr(int JAttr)
{
  if (JAttr <= kjaNONE || JAttr >= kjaLAST)
    return ks3jaNONE;
  // The first entry wins: kjaAWDuration's WallclockDuration before kjaReqAWDuration's.
  for (int I = 1; I < ks3jaLAST; I++)
    if (__S3JXMap[I].Reverse && __S3JXMap[I].A == JAttr)
      return static_cast<KS3JobAttrEnum>(I);
  return ks3jaNONE;
}

KReqAttrEnum KS3ReqAttrToKuvoReqAttr(int S3Attr)
{
  if (S3Attr <= ks3rqaNONE || S3Attr >= ks3rqaLAST)
    return krqaNONE;
  return __S3RXMap[S3Attr];
}

// -- the writer

static const KJobAttrEnum __S3JXDefJAList[] = {
  kjaArgs, kjaReqAWDuration, kjaUser, kjaGAttr, kjaGroup, kjaQOS, kjaAccount, kjaIWD, kjaClass,
  kjaEnv, kjaEnvOverride, kjaCmdFile, kjaFlags, kjaHold, kjaJobName, kjaNotification,
  kjaResFailPolicy, kjaRMSubmitFlags, kjaShell, kjaStdErr, kjaStdOut, kjaSubmitLanguage,
  kjaSubmitString, kjaReqSMinTime, kjaRMXString, kjaUMask, kjaTTC, kjaDepend,
  kjaVMUsagePolicy, kjaVariables, kjaCTime, kjaNONE};

static const KReqAttrEnum __S3JXDefRQList[] = {
  krqaReqArch, krqaReqDiskPerTask, krqaReqMemPerTask, krqaReqNodeFeature, krqaReqOpsys,
  krqaReqSwapPerTask, krqaTCReqMin, krqaTPN, krqaNONE};

// What one document write needs besides the job: the names as the receiver knows them and
// the working copy of the submit string.
struct s3jxctx_t {
  const kjob_t *J;
  krm_t *R;
  bool Map;                 // names go through R's object map
  const kbitmap_t *SFlags;  // submit flags; may be null
  std::string User, Group, Class, IWD; // names as written (mapped when Map)
  std::vector<char> Submit; // working submit string, NUL-terminated; empty = none
};

static bool __S3JXFlag(const kbitmap_t *BM, int Bit)
{
  return BM != nullptr && bmisset(BM, Bit) == TRUE;
}

// Name as the receiver knows it: through the object map when names are mapped, else as is.
// A name too long for the map's buffer is passed unmapped rather than cut.
static std::string __S3JXMapName(const s3jxctx_t &C, KXMLOTypeEnum OType, const char *Name)
{
  if (Name == nullptr || Name[0] == '\0')
    return "";
  if (!C.Map || strlen(Name) >= KMAX_OMAPNAME)
    return Name;
  char Out[KMAX_OMAPNAME] = "";
  if (KOMap(C.R->OMap, OType, Name, FALSE, FALSE, Out) == FAILURE)
    return Name;
  return Out;
}

static void __S3JXAdd(kxml_t *E, const char *Name, const std::string &Val, kxml_t **CEP = nullptr)
{
  if (CEP != nullptr)
    *CEP = nullptr;
  if (Val.empty())
    return;
  KXMLAddChild(E, Name, Val.c_str(), CEP);
}

// "mapped/local" when the receiver names the credential differently, else the name.
static std::string __S3JXCred(const std::string &Mapped, const char *Local)
{
  if (Local == nullptr || Mapped.empty() || Mapped == Local)
    return Mapped;
  return Mapped + "/" + Local;
}

static void __S3JXExtension(const s3jxctx_t &C, std::string &X)
{
  const kjob_t *J = C.J;
  X = std::string("SID:") + KSched.Name + ";SJID:" + J->Name;
  void *V = nullptr;
  if (KUHTIsInitialized(&J->Variables) == TRUE &&
      KUHTGet(&J->Variables, "wckey", &V, nullptr) == SUCCESS && V != nullptr)
    X += std::string(";wckey:") + static_cast<const char *>(V);
  if (__S3JXFlag(C.SFlags, kjsufStartNow) ||
      (C.R != nullptr && bmisset(&C.R->Flags, krmfMigrateNow) == TRUE) ||
      bmisset(&J->SpecFlags, kjfNoQueue) == TRUE)
    X += ";QUEUEJOB=FALSE";
  if (bmisset(&J->IFlags, kjifEnvRequested) == TRUE)
    X += ";ENVREQUESTED=TRUE";
  if (bmisset(&J->RMXSetAttrs, kxaSize) == TRUE)
    X += ";SIZE=" + std::to_string(J->Size);
  std::string Excl;
  for (int I = 0; KNLGetNodeName(&J->ExcHList, I) != nullptr; I++) {
    if (!Excl.empty())
      Excl += ',';
    Excl += KNLGetNodeName(&J->ExcHList, I);
  }
  if (!Excl.empty())
    X += ";EXCLUDENODES=" + Excl;
}

static void __S3JXJobAttr(s3jxctx_t &C, kxml_t *JE, KJobAttrEnum A)
{
  const kjob_t *J = C.J;
  kxml_t *CE = nullptr;
  switch (A) {
  case kjaArgs: __S3JXAdd(JE, "Arguments", (J->Env.Args != nullptr) ? J->Env.Args : ""); break;
  case kjaReqAWDuration:
    KXMLAddChild(JE, "WallclockDuration", std::to_string(J->SpecWCLimit[0]).c_str(), nullptr);
    break;
  case kjaUser:
    __S3JXAdd(JE, "UserId",
              __S3JXCred(C.User, (J->Credential.U != nullptr) ? J->Credential.U->Name : nullptr));
    break;
  case kjaGroup:
    __S3JXAdd(JE, "GroupId",
              __S3JXCred(C.Group, (J->Credential.G != nullptr) ? J->Credential.G->Name : nullptr));
    break;
  case kjaClass:
    __S3JXAdd(JE, "QueueName",
              __S3JXCred(C.Class, (J->Credential.C != nullptr) ? J->Credential.C->Name : nullptr));
    break;
  case kjaGAttr:
    for (int I = 1; I < KMAX_ATTR && KAList[keJFeature][I][0] != '\0'; I++)
      if (bmisset(&J->AttrBM, I) == TRUE)
        __S3JXAdd(JE, "GAttr", KAList[keJFeature][I]);
    break;
  case kjaQOS: break; // the receiver chooses the QoS
  case kjaAccount:
    if (J->Credential.A != nullptr)
      __S3JXAdd(JE, "ProjectId", J->Credential.A->Name);
    break;
  case kjaIWD: __S3JXAdd(JE, "InitialWorkingDirectory", C.IWD); break;
  case kjaEnv:
    if (J->Env.BaseEnv != nullptr && J->Env.BaseEnv[0] != '\0') {
      __S3JXAdd(JE, "Environment", J->Env.BaseEnv.c_str(), &CE);
      if (CE != nullptr && bmisset(&J->IFlags, kjifEnvSpecified) == TRUE)
        KXMLSetAttr(CE, "op", "set", kdfString);
    }
    break;
  case kjaEnvOverride:
    if (J->Env.IncrEnv != nullptr && J->Env.IncrEnv[0] != '\0') {
      __S3JXAdd(JE, "Environment", J->Env.IncrEnv, &CE);
      if (CE != nullptr)
        KXMLSetAttr(CE, "op", "add", kdfString);
    }
    break;
  case kjaCmdFile: __S3JXAdd(JE, "Executable", (J->Env.Cmd != nullptr) ? J->Env.Cmd : ""); break;
  case kjaFlags: {
    kbitmap_t Flags = J->Flags;
    if (bmisset(&Flags, kjfAdvRsv) == TRUE && J->ReqRID != nullptr)
      __S3JXAdd(JE, "PeerReservationId", J->ReqRID);
    bmunset(&Flags, kjfAdvRsv);
    if (bmisclear(&Flags) == TRUE)
      break;
    std::string Text;
    KJobFlagsToString(J, &Flags, Text);
    __S3JXAdd(JE, "JobFlags", Text);
    break;
  }
  case kjaJobName: __S3JXAdd(JE, "JobName", (J->AName != nullptr) ? J->AName : ""); break;
  case kjaNotification: {
    std::string Text;
    for (int I = 1; I < kntLAST; I++) {
      if (bmisset(&J->NotifyBM, I) != TRUE)
        continue;
      if (!Text.empty())
        Text += ',';
      Text += KNotifyType[I];
    }
    __S3JXAdd(JE, "NotificationList", Text, &CE);
    if (CE != nullptr && J->NotifyAddress != nullptr)
      KXMLSetAttr(CE, "URI", J->NotifyAddress, kdfString);
    break;
  }
  case kjaShell: __S3JXAdd(JE, "ShellName", (J->Env.Shell != nullptr) ? J->Env.Shell : ""); break;
  case kjaStdErr: __S3JXAdd(JE, "ErrorFile", __S3JXMapName(C, kxoCluster, J->Env.Error)); break;
  case kjaStdOut: __S3JXAdd(JE, "OutputFile", __S3JXMapName(C, kxoCluster, J->Env.Output)); break;
  case kjaSubmitLanguage:
    KXMLAddChild(JE, "SubmitLanguage",
                 (J->RMSubmitType > krmtNONE && J->RMSubmitType < krmtLAST)
                     ? KRMType[J->RMSubmitType] : KRMType[krmtNONE],
                 nullptr);
    break;
  case kjaSubmitString: {
    if (C.Submit.empty() || C.Submit[0] == '\0')
      break;
    KJobRemovePBSDirective(nullptr, "advres", C.Submit.data(), nullptr, 0);
    std::string Packed;
    if (KUKStringPack(C.Submit.data(), Packed) == FAILURE)
      break;
    __S3JXAdd(JE, "SubmitString", Packed, &CE);
    if (CE != nullptr && __S3JXFlag(C.SFlags, kjsufSyncJobID)) {
      const char *Dot = strchr(J->Name, '.');
      KXMLSetAttr(CE, "syncjobid", (Dot != nullptr) ? Dot + 1 : J->Name, kdfString);
    }
    break;
  }
  case kjaReqSMinTime:
    if (J->SpecSMinTime > static_cast<unsigned long>(KSched.Time)) {
      char Buf[32];
      snprintf(Buf, sizeof(Buf), "+%ld", static_cast<long>(J->SpecSMinTime - KSched.Time));
      __S3JXAdd(JE, "EligibleTime", Buf);
    }
    break;
  case kjaRMXString: {
    std::string X;
    __S3JXExtension(C, X);
    __S3JXAdd(JE, "Extension", X);
    break;
  }
  case kjaUMask:
    if (J->Env.UMask != 0)
      __S3JXAdd(JE, "UMask", std::to_string(J->Env.UMask));
    break;
  case kjaTTC:
    if (J->TotalTaskCount >= 1)
      __S3JXAdd(JE, "TaskCount", std::to_string(J->TotalTaskCount));
    break;
  case kjaDepend:
    if (C.R != nullptr && C.R->Type == krmtKuvo && C.R->SyncJobID == TRUE) {
      std::string Text;
      if (KJobAToString(J, kjaDepend, Text) == SUCCESS)
        __S3JXAdd(JE, "Dependency", Text);
    }
    break;
  case kjaVariables: {
    std::string Text;
    if (KUHTIsEmpty(&J->Variables) == FALSE && KUHTToString(&J->Variables, Text) == SUCCESS) {
      __S3JXAdd(JE, "Extension", Text, &CE);
      if (CE != nullptr)
        KXMLSetAttr(CE, "name", "variable", kdfString);
    }
    break;
  }
  case kjaCTime:
    if (J->CTime != 0)
      __S3JXAdd(JE, "Ctime", std::to_string(J->CTime));
    break;
  default: {
    const KS3JobAttrEnum S = KJAttrToS3JAttr(A);
    std::string Text;
    if (S != ks3jaNONE && KJobAToString(J, A, Text) == SUCCESS)
      __S3JXAdd(JE, KS3JobAttr[S], Text);
    break;
  }
  }
}

// Processors written for the receiver: a co-allocated job sends R's share, a slave peer
// the tasks of every compute requirement, anyone else the job's requested tasks.
static int __S3JXTaskCount(const kjob_t *J, const krm_t *R)
{
  if (R != nullptr && bmisset(&J->Flags, kjfCoAlloc) == TRUE) {
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
      if (J->Req[I]->RMIndex == R->Index)
        return J->Req[I]->TaskCount;
  } else if (R != nullptr && bmisset(&R->Flags, krmfSlavePeer) == TRUE) {
    int TC = 0;
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
      if (KReqIsGlobalOnly(J->Req[I]) == FALSE)
        TC += J->Req[I]->TaskCount;
    return TC;
  }
  return J->Request.TC;
}

static void __S3JXReqAttr(const s3jxctx_t &C, kxml_t *JE, KReqAttrEnum A)
{
  const kjob_t *J = C.J;
  const kreq_t *RQ = J->Req[0];
  switch (A) {
  case krqaReqArch:
    if (RQ != nullptr && RQ->Arch > 0 && RQ->Arch < KMAX_ATTR)
      __S3JXAdd(JE, "Architecture", KAList[keArch][RQ->Arch]);
    break;
  case krqaReqDiskPerTask:
    if (RQ != nullptr && RQ->DRes.Disk != 0)
      __S3JXAdd(JE, "Disk", std::to_string(RQ->DRes.Disk));
    break;
  case krqaReqMemPerTask:
    if (RQ != nullptr && RQ->DRes.Mem != 0)
      __S3JXAdd(JE, "Memory", std::to_string(RQ->DRes.Mem));
    break;
  case krqaReqSwapPerTask:
    if (RQ != nullptr && RQ->DRes.Swap != 0)
      __S3JXAdd(JE, "Swap", std::to_string(RQ->DRes.Swap));
    break;
  case krqaReqNodeFeature:
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
      const kreq_t *FQ = J->Req[I];
      if (bmisclear(&FQ->ReqFBM) == TRUE)
        continue;
      std::string List;
      KNodeFeaturesToString(',', &FQ->ReqFBM, List);
      if (List.empty() || List == "[NONE]")
        continue;
      kxml_t *RE = nullptr;
      if (KXMLAddChild(JE, "Requested", nullptr, &RE) == FAILURE)
        continue;
      if (FQ->ReqFMode == kclOR) {
        for (char &Ch : List)
          if (Ch == ',')
            Ch = '|';
        __S3JXAdd(RE, "Feature", List);
        continue;
      }
      for (size_t P = 0; P <= List.size();) {
        size_t End = List.find(',', P);
        if (End == std::string::npos)
          End = List.size();
        __S3JXAdd(RE, "Feature", List.substr(P, End - P));
        P = End + 1;
      }
    }
    break;
  case krqaReqOpsys: {
    int OS = 0;
    if (RQ != nullptr && KReqGetReqOpsys(J, RQ, &OS) == SUCCESS && OS > 0 && OS < KMAX_ATTR)
      __S3JXAdd(JE, "OperatingSystem", KAList[keOpsys][OS]);
    break;
  }
  case krqaTCReqMin:
    KXMLAddChild(JE, "Processors", std::to_string(__S3JXTaskCount(J, C.R)).c_str(), nullptr);
    break;
  case krqaTPN:
    if (RQ != nullptr && RQ->TasksPerNode >= 1)
      __S3JXAdd(JE, "TPN", std::to_string(RQ->TasksPerNode));
    break;
  default: break; // not part of the document
  }
}

// Names as the receiver knows them, and the class directive of the submit string kept in
// step with the mapped class.
static void __S3JXNames(s3jxctx_t &C)
{
  const kjob_t *J = C.J;
  const char *U = (J->Credential.U != nullptr) ? J->Credential.U->Name : nullptr;
  const char *G = (J->Credential.G != nullptr) ? J->Credential.G->Name : nullptr;
  const char *Cl = (J->Credential.C != nullptr) ? J->Credential.C->Name : nullptr;
  C.User = __S3JXMapName(C, kxoUser, U);
  C.Group = __S3JXMapName(C, kxoGroup, G);
  C.Class = __S3JXMapName(C, kxoClass, Cl);
  C.IWD = __S3JXMapName(C, kxoCluster, J->Env.IWD);
  if (!C.Map || Cl == nullptr || C.Class.empty() || C.Class == Cl || C.Submit.empty())
    return;
  if (KJobPBSExtractArg("-q", nullptr, C.Submit.data(), nullptr, 0, FALSE) == FAILURE)
    return;
  // Room for the new directive; the old one is blanked first so only one "-q" stays.
  std::vector<char> Work(C.Submit);
  Work.resize(Work.size() + C.Class.size() + 16, '\0');
  KJobPBSExtractArg("-q", nullptr, Work.data(), nullptr, 0, TRUE);
  if (KJobPBSInsertArg("-q", C.Class.c_str(), Work.data(), Work.data(),
                       static_cast<int>(Work.size())) == SUCCESS)
    C.Submit.swap(Work);
  else
    KLOG(3, fSTRUCT, klWARNING, "cannot map class directive of job %s to '%s'\n", J->Name,
         C.Class.c_str());
}

int KS3JobToXML(const kjob_t *J, kxml_t **JE, krm_t *R, kbool_t MapCreds,
                const kbitmap_t *SubmitFlags, const KJobAttrEnum *JAList,
                const KReqAttrEnum *RQAList)
{
  if (JE != nullptr)
    *JE = nullptr;
  if (J == nullptr || JE == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "Job") == FAILURE || E == nullptr)
    return FAILURE;

  s3jxctx_t C{J, R, R != nullptr && R->OMap != nullptr && MapCreds == TRUE, SubmitFlags,
              {}, {}, {}, {}, {}};
  if (J->RMSubmitString != nullptr)
    C.Submit.assign(J->RMSubmitString.c_str(), J->RMSubmitString + strlen(J->RMSubmitString) + 1);
  __S3JXNames(C);

  if (KNLGetNodeName(&J->ReqHList, 0) != nullptr) {
    if (!C.Submit.empty())
      KJobPBSExtractArg("-l", "nodes", C.Submit.data(), nullptr, 0, TRUE);
    kxml_t *RE = nullptr, *NE = nullptr;
    if (R != nullptr && KXMLAddChild(E, "Requested", nullptr, &RE) == SUCCESS &&
        KXMLAddChild(RE, "Nodes", nullptr, &NE) == SUCCESS) {
      for (int I = 0; KNLGetNodeName(&J->ReqHList, I) != nullptr; I++)
        __S3JXAdd(NE, "Node", __S3JXMapName(C, kxoNode, KNLGetNodeName(&J->ReqHList, I)));
    }
  }

  for (const KJobAttrEnum *A = (JAList != nullptr) ? JAList : __S3JXDefJAList; *A != kjaNONE; A++)
    __S3JXJobAttr(C, E, *A);
  for (const KReqAttrEnum *A = (RQAList != nullptr) ? RQAList : __S3JXDefRQList; *A != krqaNONE;
       A++)
    __S3JXReqAttr(C, E, *A);
  *JE = E;
  return SUCCESS;
}
