// The text of job attributes (include/KJobAttrText.h).
#include "KJobAttrText.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "KJob.h"
#include "KJobBlock.h"
#include "KLog.h"
#include "KMB.h"
#include "KNPrio.h"
#include "KNodeDir.h"
#include "KParAccess.h"
#include "KRMDir.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KTIME_INFINITY_SECONDS 2139999999L // seconds text: from here on "INFINITY"

// "%ld" and "%.3f" texts, formatted without the printf machinery (a job's record has dozens
// of them); a value that is not finite keeps printf's text.
static void __Num(std::string &Out, long V)
{
  char B[32];
  const auto R = std::to_chars(B, B + sizeof(B), V);
  Out.assign(B, static_cast<size_t>(R.ptr - B));
}

static void __Dbl(std::string &Out, double V)
{
  char B[64];
  if (V == 0.0 && !std::signbit(V)) { // most jobs' use figures: no conversion
    Out.assign("0.000", 5);
    return;
  }
  if (std::isfinite(V)) {
    const auto R = std::to_chars(B, B + sizeof(B), V, std::chars_format::fixed, 3);
    if (R.ec == std::errc()) {
      Out.assign(B, static_cast<size_t>(R.ptr - B));
      return;
    }
  }
  snprintf(B, sizeof(B), "%.3f", V);
  Out = B;
}

static void __Str(std::string &Out, const char *S)
{
  if (S != nullptr)
    Out = S;
}

static void __Duration(std::string &Out, long V)
{
  char B[64];
  if (V != 0 && KULToTString(V, B) == SUCCESS)
    Out = B;
}

static void __Seconds(std::string &Out, long V)
{
  if (V >= KTIME_INFINITY_SECONDS)
    Out = "INFINITY";
  else if (V < -2139999998L)
    Out = "-INFINITY";
  else
    __Num(Out, V);
}

static void __Name(std::string &Out, const char *const *Table, int Index, int Last)
{
  if (Index > 0 && Index < Last && Table[Index] != nullptr)
    Out = Table[Index];
}

// TRUE when Viewer may see the job's private values: the server, an administrator or the
// job's owner.
static bool __MaySeePrivate(const kjob_t *J, const kjobviewer_t *Viewer)
{
  if (Viewer == nullptr || Viewer->IsAdmin == TRUE)
    return true;
  if (Viewer->User == nullptr || Viewer->User[0] == '\0')
    return false;
  if (J->Credential.U != nullptr && strcmp(J->Credential.U->Name, Viewer->User) == 0)
    return true;
  return J->Owner != nullptr && strcmp(J->Owner, Viewer->User) == 0;
}

void KJobPackString(const char *Text, std::string &Out)
{
  Out.clear();
  if (Text == nullptr)
    return;
  if (strncmp(Text, "\\START", 6) == 0) {
    Out = Text;
    return;
  }
  // Written straight into Out (the environment of every record passes here): the plain runs
  // in one piece each, an escape as its three bytes.
  static const char Hex[] = "0123456789abcdef";
  const size_t Len = strlen(Text);
  Out.reserve(6 + Len + Len / 4);
  Out = "\\START";
  const char *Run = Text;
  for (const char *P = Text; *P != '\0'; P++) {
    const unsigned char C = static_cast<unsigned char>(*P);
    if (isspace(C) || !isprint(C) || strchr("\\;<>\"#", C) != nullptr) {
      Out.append(Run, static_cast<size_t>(P - Run));
      const char B[3] = {'\\', Hex[C >> 4], Hex[C & 15]};
      Out.append(B, 3);
      Run = P + 1;
    }
  }
  Out.append(Run, strlen(Run));
}

// The environment with each record separator (0x1E) written as "~rs;", packed.
static void __Env(const char *Env, std::string &Out)
{
  if (Env == nullptr)
    return;
  std::string Plain;
  Plain.reserve(strlen(Env) + 64);
  for (const char *P = Env; *P != '\0'; P++) {
    if (*P == '\x1e')
      Plain += "~rs;";
    else
      Plain += *P;
  }
  KJobPackString(Plain.c_str(), Out);
}

int KJobFlagsToString(const kjob_t *J, const kbitmap_t *SFlags, std::string &Out)
{
  Out.clear();
  const kbitmap_t *BM = (SFlags != nullptr) ? SFlags : (J != nullptr ? &J->Flags : nullptr);
  if (BM == nullptr)
    return SUCCESS;
  // Flags are few among many: a byte of the map without any set is passed over whole.
  const unsigned int Bytes = (BM->BM != nullptr) ? BM->Size : 0;
  for (int I = 0; I < kjfLAST && KJobFlags[I] != nullptr; I++) {
    const unsigned int Byte = static_cast<unsigned int>(I) / 8;
    if (Byte >= Bytes)
      break;
    if (BM->BM[Byte] == 0) {
      I |= 7; // the loop moves on to the next byte's first flag
      continue;
    }
    if (bmisset(BM, I) == FALSE)
      continue;
    if (!Out.empty())
      Out += ",";
    Out += KJobFlags[I];
    if (I == kjfAdvRsv && J != nullptr && J->ReqRID != nullptr) {
      Out += ":";
      if (bmisset(&J->IFlags, kjifNotAdvres) == TRUE)
        Out += "!";
      Out += J->ReqRID;
    }
  }
  return SUCCESS;
}

static void __NodeList(const knl_t &NL, std::string &Out)
{
  if (NL.Array != nullptr && NL.Size > 0 && NL.Array[0].N != nullptr)
    NL.ToString(2, ",", '\0', 1, Out);
}

static void __Join(std::string &Out, const char *Item)
{
  if (!Out.empty())
    Out += ",";
  Out += Item;
}

static bool __IsEnded(KJobStateEnum S)
{
  return S == kjsRemoved || S == kjsCompleted || S == kjsVacated;
}

// Ids without a text form: the writers that need them render them themselves.
static bool __HasNoText(KJobAttrEnum A)
{
  switch (A) {
  case kjaNONE: case kjaArrayInfo: case kjaArrayLimit: case kjaBecameEligible:
  case kjaCancelExitCodes: case kjaIFile: case kjaInteractiveScript: case kjaNewTaskDefinition:
  case kjaNodeAllocationPolicy: case kjaNodeMod: case kjaOwner: case kjaReqFeatures:
  case kjaReqAttrs: case kjaReqMem: case kjaReqRM: case kjaReqRMType: case kjaRsvAccess:
  case kjaRunPriority: case kjaSize: case kjaSRM: case kjaStageIn: case kjaStageInSize:
  case kjaStageOut: case kjaStageOutSize: case kjaStepID: case kjaSubmitCmdFile:
  case kjaSubmitDir: case kjaTemplateFailurePolicy: case kjaTrigger: case kjaUtlMem:
  case kjaUtlProcs: case kjaWarning: case kjaArrayMasterID: case kjaEffectiveEndTime:
    return true;
  default:
    return A >= kjaJoinOutputFiles;
  }
}

// Credentials, names and plain strings: the text (null: none) of id A, and Known set when
// A is one of them.
static const char *__String(const kjob_t *J, KJobAttrEnum A, bool &Known)
{
  const kcred_t &C = J->Credential;
  Known = true;
  switch (A) {
  case kjaAccount: return (C.A != nullptr) ? C.A->Name : nullptr;
  case kjaGroup: return (C.G != nullptr) ? C.G->Name : nullptr;
  case kjaUser: return (C.U != nullptr) ? C.U->Name : nullptr;
  case kjaClass: return (C.C != nullptr) ? C.C->Name : nullptr;
  case kjaQOS: return (C.Q != nullptr) ? C.Q->Name : nullptr;
  case kjaQOSReq: return (J->QOSRequested != nullptr) ? J->QOSRequested->Name : nullptr;
  case kjaRM: return (J->SubmitRM != nullptr) ? J->SubmitRM->Name : nullptr;
  case kjaDRM: return (J->DestinationRM != nullptr) ? J->DestinationRM->Name : nullptr;
  case kjaJobGroup: return (J->JGroup != nullptr) ? J->JGroup->Name : nullptr;
  case kjaJobID: return J->Name;
  case kjaJobName: return J->AName;
  case kjaDRMJID: return J->DRMJID;
  case kjaSRMJID: return J->SRMJID;
  case kjaGJID: return J->SystemJID;
  case kjaSID: return J->SystemID;
  case kjaArgs: return J->Env.Args;
  case kjaShell: return J->Env.Shell;
  case kjaStdIn: return J->Env.Input;
  case kjaStdErr: return J->Env.Error;
  case kjaEFile: case kjaRMError: return J->Env.RMError;
  case kjaOFile: case kjaRMOutput: return J->Env.RMOutput;
  case kjaCmdFile:
    return (J->Env.Cmd != nullptr && strcmp(J->Env.Cmd, "[NONE]") != 0) ? J->Env.Cmd : nullptr;
  case kjaIWD:
    return (J->Env.IWD != nullptr && strcmp(J->Env.IWD, "[NONE]") != 0) ? J->Env.IWD.c_str()
                                                                          : nullptr;
  case kjaDescription: return J->Description;
  case kjaEligibilityNotes: return J->EligibilityNotes;
  case kjaGeometry: return J->Geometry;
  case kjaSubmitHost: return J->SubmitHost;
  case kjaNotificationAddress: return J->NotifyAddress;
  case kjaReqReservationPeer: return J->PeerReqRID;
  case kjaRMSubmitFlags: return J->RMSubmitFlags;
  case kjaSubmitArgs: return J->AttrString;
  case kjaPrologueScript: return J->PrologueScript;
  case kjaEpilogueScript: return J->EpilogueScript;
  case kjaWorkloadRMID: return nullptr; // not read from the template extensions: no text
  default: Known = false; return nullptr;
  }
}

static bool __Strings(const kjob_t *J, KJobAttrEnum A, std::string &Out)
{
  bool Known = false;
  __Str(Out, __String(J, A, Known));
  return Known;
}

static bool __Numbers(const kjob_t *J, KJobAttrEnum A, std::string &Out)
{
  auto NonZero = [&](long V) { if (V != 0) __Num(Out, V); };
  auto Positive = [&](long V) { if (V > 0) __Num(Out, V); };
  switch (A) {
  case kjaCompletionTime: NonZero(static_cast<long>(J->CompletionTime)); return true;
  case kjaCPULimit: NonZero(J->CPULimit); return true;
  case kjaMinPreemptTime: NonZero(static_cast<long>(J->MinPreemptTime)); return true;
  case kjaRMCompletionTime: NonZero(static_cast<long>(J->RMCompletionTime)); return true;
  case kjaStartTime: NonZero(static_cast<long>(J->StartTime)); return true;
  case kjaSubmitTime: NonZero(static_cast<long>(J->SubmitTime)); return true;
  case kjaTermTime: NonZero(static_cast<long>(J->TermTime)); return true;
  case kjaReqSMinTime: NonZero(static_cast<long>(J->SpecSMinTime)); return true;
  case kjaUserPrio: NonZero(J->UPriority); return true;
  case kjaAWDuration: Positive(J->AWallTime); return true;
  case kjaLastChargeTime: Positive(J->LastChargeTime); return true;
  case kjaCTime: Positive(J->CTime); return true;
  case kjaEEWDuration: __Num(Out, J->EffQueueDuration); return true;
  case kjaStartPriority: __Num(Out, J->CurrentStartPriority); return true;
  case kjaSuspendDuration: __Num(Out, J->SWallTime); return true;
  case kjaHoldTime:
    if (J->Hold.BM != nullptr && bmisclear(&J->Hold) == FALSE && J->HoldTime != 0)
      __Num(Out, static_cast<long>(J->HoldTime));
    return true;
  case kjaRsvStartTime:
    if (J->Rsv != nullptr) __Num(Out, static_cast<long>(J->Rsv->StartTime));
    return true;
  case kjaReqCMaxTime:
    if (J->CMaxDate >= 1 && J->CMaxDate <= 2139999999UL) __Num(Out, static_cast<long>(J->CMaxDate));
    return true;
  case kjaBypass: Positive(J->BypassCount); return true;
  case kjaMaxJobMem: Positive(J->MaxJobMem); return true;
  case kjaPreemptCount: Positive(J->PreemptCount); return true;
  case kjaStartCount: Positive(J->StartCount); return true;
  case kjaReqNodes: Positive(J->Request.NC); return true;
  case kjaTTC: Positive(J->TotalTaskCount); return true;
  case kjaUMask: Positive(J->Env.UMask); return true;
  case kjaSessionID: NonZero(J->SessionID); return true;
  case kjaJobRank: __Num(Out, J->JobRank); return true;
  case kjaJobGroupArrayIndex: if (J->JGroup != nullptr) __Num(Out, J->JGroup->ArrayIndex); return true;
  case kjaHopCount: if (KJobHasGrid(J)) __Num(Out, (J->Grid != nullptr) ? J->Grid->HopCount : 0); return true;
  case kjaReqProcs: NonZero((J->TotalProcCount != 0) ? J->TotalProcCount : J->Request.TC); return true;
  case kjaStatMSUtl: __Dbl(Out, J->MSUtilized); return true;
  case kjaStatPSUtl: __Dbl(Out, J->PSUtilized); return true;
  case kjaCost: if (J->Cost != 0.0) __Dbl(Out, J->Cost); return true;
  case kjaStatPSDed: if (J->PSDedicated != 0.0) __Dbl(Out, J->PSDedicated); return true;
  case kjaMinWCLimit: __Duration(Out, static_cast<long>(J->MinWCLimit)); return true;
  case kjaOMinWCLimit: __Duration(Out, static_cast<long>(J->OrigMinWCLimit)); return true;
  case kjaOWCLimit: __Duration(Out, static_cast<long>(J->OrigWCLimit)); return true;
  case kjaVWCLimit: __Duration(Out, static_cast<long>(J->VWCLimit)); return true;
  case kjaSysPrio:
    if (J->SystemPrio > 1000000000L) {
      char B[40];
      snprintf(B, sizeof(B), "+%ld", J->SystemPrio - 2000000000L);
      Out = B;
    } else if (J->SystemPrio > 0) {
      __Num(Out, J->SystemPrio);
    }
    return true;
  default: return false;
  }
}

static bool __Keywords(const kjob_t *J, KJobAttrEnum A, std::string &Out)
{
  switch (A) {
  case kjaState: __Name(Out, KJobState, J->State, kjsLAST); return true;
  case kjaEState: __Name(Out, KJobState, J->EState, kjsLAST); return true;
  case kjaSubState: __Name(Out, KJobSubState, J->SubState, kjsstLAST); return true;
  case kjaResFailPolicy: __Name(Out, KARFPolicy, J->ResFailPolicy, karfLAST); return true;
  case kjaVMUsagePolicy:
    if (J->Req[0] != nullptr) __Name(Out, KVMUsagePolicy, J->Req[0]->VMUsagePolicy, kvmupLAST);
    return true;
  case kjaHold: bmtostring(&J->Hold, KHoldType, Out, ",", nullptr); return true;
  case kjaNotification: bmtostring(&J->NotifyBM, KNotifyType, Out, ",", nullptr); return true;
  case kjaTemplateFlags: return true; // not read from the template extensions: empty
  case kjaFlags: KJobFlagsToString(J, &J->Flags, Out); return true;
  case kjaIsInteractive: if (J->IsInteractive == TRUE) Out = "TRUE"; return true;
  case kjaIsRestartable: if (bmisset(&J->SpecFlags, kjfRestartable)) Out = "TRUE"; return true;
  case kjaIsSuspendable: if (bmisset(&J->SpecFlags, kjfSuspendable)) Out = "TRUE"; return true;
  case kjaServiceJob: if (bmisset(&J->IFlags, kjifServiceJob)) Out = "TRUE"; return true;
  case kjaStorage: if (bmisset(&J->IFlags, kjifDestroyDynamicStorage)) Out = "destroystorage"; return true;
  case kjaVM: if (bmisset(&J->IFlags, kjifDestroyDynamicVM)) Out = "destroyvm"; return true;
  default: return false;
  }
}

// The partition list's text as KPALToString writes it, appended to Out.
static void __PALText(const kbitmap_t *PAL, const char *Delim, std::string &Out)
{
  char Buf[KMAX_LINE];
  Out += KPALToString(PAL, Delim, Buf);
}

// Names of the resource-manager types by KRMTypeEnum, as the managers' configuration names
// them.
static const char *const __RMTypeName[krmtLAST] = {"[NONE]", "OTHER",  "PBS",    "SSS", "WIKI",
                                                   "NATIVE", "KUVO",   "RAVLEN", "KWS"};

static int __Composite(const kjob_t *J, KJobAttrEnum A, std::string &Out,
                       const kjobviewer_t *Viewer)
{
  char Buf[KMAX_LINE];
  switch (A) {
  case kjaAllocNodeList: {
    const bool Placed = J->State == kjsStarting || J->State == kjsRunning || __IsEnded(J->State);
    const bool VMCreate = J->Req[0] != nullptr && J->Req[0]->VMUsagePolicy == kvmupVMCreate;
    if (Placed || VMCreate)
      __NodeList(J->NodeList, Out);
    return SUCCESS;
  }
  case kjaHostList: __NodeList(J->NodeList, Out); return SUCCESS;
  case kjaReqHostList: __NodeList(J->ReqHList, Out); return SUCCESS;
  case kjaExcHList: {
    // The host-range writer of the node library; the compact form of the node names.
    std::string Names;
    __NodeList(J->ExcHList, Names);
    Out = Names;
    return SUCCESS;
  }
  case kjaMasterHost:
    if (J->NodeList.Array != nullptr && J->NodeList.Size > 0 && J->NodeList.Array[0].N != nullptr)
      Out = J->NodeList.Array[0].N->Name;
    else if (J->MasterHostName != nullptr)
      Out = J->MasterHostName; // a finished job read back keeps its master host by name
    return SUCCESS;
  case kjaTaskMap:
    for (int I = 0; J->TaskMap != nullptr && I < J->TaskMapSize && J->TaskMap[I] != -1; I++) {
      if (I > 0)
        Out.push_back(',');
      const knode_t *N = KNodeDirGet(J->TaskMap[I]);
      if (N == nullptr || N->Name[0] == '\0')
        continue;
      const size_t Len = strlen(N->Name);
      if (Out.capacity() < Out.size() + Len + 1)
        // Room for the remaining tasks at this name's length: one growth, not one per
        // doubling (a cluster's names are mostly of one length).
        Out.reserve(Out.size() + static_cast<size_t>(J->TaskMapSize - I) * (Len + 1));
      Out.append(N->Name, Len);
    }
    return SUCCESS;
  case kjaAllocVMList: {
    void *V = nullptr;
    if (KUHTGet(&J->Variables, "VMID", &V, nullptr) == SUCCESS && V != nullptr)
      Out = static_cast<const char *>(V);
    return SUCCESS;
  }
  case kjaPAL:
    if (bmisclear(&J->SpecPAL) == FALSE)
      __PALText(&J->SpecPAL, ",", Out);
    return SUCCESS;
  case kjaEffPAL:
    if (bmisclear(&J->PAL) == FALSE)
      __PALText(&J->PAL, nullptr, Out);
    return SUCCESS;
  case kjaParentVCs:
    for (const kln_t *L = J->ParentVCs; L != nullptr; L = L->Next)
      if (L->Name != nullptr)
        __Join(Out, L->Name);
    return SUCCESS;
  case kjaTemplateList: {
    const int Max = (KSched.M[kxoxTJob] > 0) ? KSched.M[kxoxTJob] : 0;
    for (int I = 0; J->Credential.Templates != nullptr && I < Max &&
                    J->Credential.Templates[I] != nullptr;
         I++)
      __Join(Out, J->Credential.Templates[I]);
    return SUCCESS;
  }
  case kjaTemplateSetList:
    for (const kln_t *L = J->TSets; L != nullptr; L = L->Next)
      if (L->Name != nullptr)
        __Join(Out, L->Name);
    return SUCCESS;
  case kjaReqAWDuration:
    if (J->OrigMinWCLimit != 0 && J->OrigWCLimit != 0 && KSched.JobExtendStartWallTime == TRUE)
      __Seconds(Out, static_cast<long>(J->OrigWCLimit));
    else if (J->SpecWCLimit[0] != 0)
      __Seconds(Out, J->SpecWCLimit[0]);
    return SUCCESS;
  case kjaReqReservation:
    if (bmisset(&J->Flags, kjfAdvRsv) == TRUE && J->ReqRID != nullptr) {
      if (bmisset(&J->IFlags, kjifNotAdvres) == TRUE)
        Out = "!";
      Out += J->ReqRID;
    }
    return SUCCESS;
  case kjaCompletionCode:
    if (bmisset(&J->IFlags, kjifWasCanceled) == TRUE) {
      if (J->CompletionCode != 0) {
        snprintf(Buf, sizeof(Buf), "CNCLD(%d)", J->CompletionCode);
        Out = Buf;
      } else {
        Out = "CNCLD";
      }
    } else if (__IsEnded(J->State) || J->CompletionCode != 0) {
      __Num(Out, J->CompletionCode);
    }
    return SUCCESS;
  case kjaDepend: {
    const bool ShowDone = bmisset(&KSched.Flags, kschedfShowCompletedDependencies) == TRUE;
    for (const kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd) {
      if (D->Satisfied == TRUE && !ShowDone)
        continue;
      const int T = (D->Type >= 0 && D->Type < kdLAST) ? D->Type : kdNONE;
      // Without a value as given the third word is the value: the text's reader takes a
      // missing third word so, and a job read back from its record shows the same.
      const char *V = (D->Value != nullptr) ? D->Value : "NULL";
      snprintf(Buf, sizeof(Buf), "%s %s %s", KDependType[T], V,
               (D->SValue != nullptr) ? D->SValue : V);
      Out += Buf;
      if (D->NextAnd != nullptr)
        Out += ",";
    }
    return SUCCESS;
  }
  case kjaBlockReason: {
    // Without per-partition scheduling only the first partition examined counts.
    // A job without block records has no reason in any partition (each look-up only fails,
    // and logs at trace level, which is left to the full walk).
    if (J->BlockInfo == nullptr && !KLOGON(7, fSTRUCT))
      return SUCCESS;
    const bool PerPar = KSched.PerPartitionScheduling == TRUE;
    // The global partition's record gives the message and, for the first partition (the
    // global one), the reason too: one look-up, not two (the same two when the look-ups
    // are traced).
    const bool Traced = KLOGON(7, fSTRUCT);
    const kjblockinfo_t *G = nullptr;
    const bool HasG = KJobGetBlockInfo(J, nullptr, &G) == SUCCESS && G != nullptr;
    const char *GMsg = HasG ? G->BlockMsg : nullptr;
    for (int P = 0; P < KMAX_PAR && KPar[P].Name[0] != '\0'; P++) {
      if (KPar[P].Name[0] == '\1' || (PerPar && bmisset(&J->PAL, P) == FALSE))
        continue;
      const KJobNonEType R = (P == 0 && !Traced) ? (HasG ? G->BlockReason : kjneNONE)
                                                 : KJobGetBlockReason(J, &KPar[P]);
      if (R != kjneNONE && R < kjneLAST) {
        if (PerPar) {
          Out += Out.empty() ? "" : " ~rs ";
          Out += KPar[P].Name;
          Out += ":";
        }
        Out += KJobBlockReason[R];
        Out += ":";
        Out += (GMsg != nullptr) ? GMsg : "";
      }
      if (!PerPar)
        break;
    }
    return SUCCESS;
  }
  case kjaSubmitLanguage:
    if (J->RMSubmitType > krmtNONE && J->RMSubmitType < krmtLAST)
      Out = __RMTypeName[J->RMSubmitType];
    return SUCCESS;
  case kjaNodeSelection:
    if (J->NodePriority != nullptr)
      KPrioFToString(J->NodePriority, &Out);
    return SUCCESS;
  case kjaDependBlock:
    if (J->DependBlockReason != kdNONE && J->DependBlockReason < kdLAST) {
      Out = KDependType[J->DependBlockReason];
      if (J->DependBlockMsg != nullptr) {
        Out += ":";
        Out += J->DependBlockMsg;
      }
    }
    return SUCCESS;
  case kjaImmediateDepend:
    for (const kln_t *L = J->ImmediateDepend; L != nullptr; L = L->Next) {
      if (!Out.empty())
        Out += ",";
      Out += (L->Ptr != nullptr) ? static_cast<const char *>(L->Ptr) : "jobcomplete";
      Out += " ";
      Out += (L->Name != nullptr) ? L->Name : "";
    }
    return SUCCESS;
  case kjaQueueStatus:
    // Array masters and the blocked test are not considered: the record's own state and
    // eligibility decide.
    if (__IsEnded(J->State))
      return SUCCESS;
    if (J->State == kjsStarting || J->State == kjsRunning)
      Out = KJobStateType[kjstActive];
    else if (bmisset(&J->IFlags, kjifIsEligible) == TRUE && bmisclear(&J->Hold) == TRUE)
      Out = KJobStateType[kjstEligible];
    else
      Out = KJobStateType[kjstBlocked];
    return SUCCESS;
  case kjaEnv:
    if (__MaySeePrivate(J, Viewer))
      __Env(J->Env.BaseEnv, Out);
    return SUCCESS;
  case kjaEnvOverride:
    if (__MaySeePrivate(J, Viewer))
      __Env(J->Env.IncrEnv, Out);
    return SUCCESS;
  case kjaSubmitString:
    if (__MaySeePrivate(J, Viewer) && J->RMSubmitString != nullptr)
      KJobPackString(J->RMSubmitString, Out);
    return SUCCESS;
  case kjaStdOut:
    if (J->Env.Output != nullptr) {
      Out = J->Env.Output.c_str();
      const size_t P = Out.find("$PBS_JOBID");
      if (P != std::string::npos) {
        char Full[KMAX_LINE] = "";
        KJobGetName(J, nullptr, J->SubmitRM, Full, sizeof(Full), kjnFullName);
        Out.replace(P, strlen("$PBS_JOBID"), Full);
      }
    }
    return SUCCESS;
  case kjaGAttr: {
    // The set's bytes in turn, a byte without a bit set passed over whole; bits beyond the
    // storage are clear.
    const kbitmap_t &BM = J->AttrBM;
    const unsigned int Bytes = (BM.BM != nullptr) ? BM.Size : 0;
    for (unsigned int B = 0; B < Bytes && B * 8 < KMAX_ATTR; B++) {
      const unsigned int Bits = BM.BM[B];
      for (unsigned int K = 0; Bits >> K != 0; K++) {
        const unsigned int I = B * 8 + K;
        if ((Bits >> K & 1) != 0 && I < KMAX_ATTR && KAList[keJFeature][I][0] != '\0')
          __Join(Out, KAList[keJFeature][I]);
      }
    }
    return SUCCESS;
  }
  case kjaRMXString: // the attributes the extension text set, as extension text
    // With none set the writer names none: its walk over every attribute is not made.
    if (bmisclear(&J->RMXSetAttrs) == TRUE)
      return SUCCESS;
    return KRMDirXToString(J, Out, &J->RMXSetAttrs);
  case kjaRCL:        // the access-list display form is the access-control subsystem's
  case kjaRsvFailMsg:
    return SUCCESS;
  case kjaMessages: {
    if (J->MessageBuffer == nullptr)
      return SUCCESS;
    kxml_t *E = nullptr;
    if (KXMLCreateE(&E, "Messages") == FAILURE)
      return FAILURE;
    int Result = FAILURE;
    char *Text = static_cast<char *>(malloc(KMAX_BUFFER));
    if (KMBPrintMessages(J->MessageBuffer, kfmXML, TRUE, -1, E, 0) != nullptr && Text != nullptr &&
        KXMLToString(E, Text, KMAX_BUFFER, nullptr, TRUE, FALSE) == SUCCESS) {
      Out = Text;
      Result = SUCCESS;
    }
    free(Text);
    KXMLDestroyE(&E);
    return Result;
  }
  case kjaTrigNamespace:
    return FAILURE; // not read from the job's dynamic attributes: no text
  case kjaVariables: {
    khashiter_t It{};
    char *Name = nullptr;
    void *Value = nullptr;
    while (KUHTIterate(&J->Variables, &Name, &Value, nullptr, &It) == SUCCESS) {
      if (!Out.empty())
        Out += ",";
      Out += Name;
      if (Value != nullptr) {
        Out += "=";
        Out += static_cast<const char *>(Value);
      }
    }
    return SUCCESS;
  }
  case kjaSysSMinTime:
    // The earliest start the system set, as an absolute time, while it lies ahead.
    if (J->SysSMinTime != nullptr && J->SysSMinTime[0] > static_cast<unsigned long>(KSched.Time))
      __Num(Out, static_cast<long>(J->SysSMinTime[0]));
    return SUCCESS;
  default:
    return FAILURE;
  }
}

const char *KJobAStringText(const kjob_t *J, KJobAttrEnum AIndex)
{
  bool Known = false;
  return (J != nullptr) ? __String(J, AIndex, Known) : nullptr;
}

bool KJobAHasText(KJobAttrEnum AIndex)
{
  return !__HasNoText(AIndex);
}

int KJobAToString(const kjob_t *J, KJobAttrEnum AIndex, std::string &Out,
                  const kjobviewer_t *Viewer)
{
  Out.clear();
  // An id without a text form is in none of the renderers' cases, so it fails below
  // without a test of its own (most calls are for ids that have one).
  if (J == nullptr)
    return FAILURE;
  if (__Strings(J, AIndex, Out) || __Numbers(J, AIndex, Out) || __Keywords(J, AIndex, Out))
    return SUCCESS;
  const int Result = __Composite(J, AIndex, Out, Viewer);
  if (Result == FAILURE)
    Out.clear();
  return Result;
}
