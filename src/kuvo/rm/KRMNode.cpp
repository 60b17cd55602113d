// Node records built from resource-manager reports, and object-name maps (include/KRMNode.h).
#include "KRMNode.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>

#include "KCRes.h"
#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNode.h"
#include "KNodeAttr.h"
#include "KNodeName.h"
#include "KNodeOC.h"
#include "KNodeRMReport.h"
#include "KNodeRsv.h"
#include "KNodeStatus.h"
#include "KSNL.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUPipe.h"
#include "KUStr.h"
#include "KUURL.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// R's slot in per-manager vectors, or -1 when it has none.
static int __KRMNodeRMIndex(const krm_t *R)
{
  return (R != nullptr && R->Index >= 0 && R->Index < KMAX_NODE_RM) ? R->Index : -1;
}

// The partition slot Index when it names a real entry of KPar, else null.
static kpar_t *__KRMNodePar(int Index)
{
  return (Index > 0 && Index <= KMAX_PAR) ? &KPar[Index] : nullptr;
}

static void __KRMNodeSetInt(knode_t *N, KNodeAttrEnum A, int V)
{
  KNodeSetResAmount(N, A, V);
}

// The operating system an up node reported by R runs: the one R forces on its jobs, else
// R's default; otherwise the node keeps what it has. Up is KNodeStateIsUp(N->State).
static void __KRMNodeSetOS(knode_t *N, const krm_t *R, bool Up)
{
  if (R == nullptr || !Up)
    return;
  const kreq_t *RQ = (R->JSet != nullptr) ? R->JSet->Req.Get(0) : nullptr;
  if (RQ != nullptr && RQ->Opsys > 0)
    N->ActiveOS = RQ->Opsys;
  else if (R->DefOS > 0)
    N->ActiveOS = R->DefOS;
}

// The memory and swap writes of KNodeSetResAmount made in place: the report hooks make four
// to six of them for every node of every poll, and the call through the general setter cost
// more than the writes. Same results as the setter: under an override available follows
// configured (knaRAMem/knaRASwap) or configured is kept (knaRCMem/knaRCSwap); otherwise
// available is written and configured raised to it, or configured is written. The setter
// itself is called (InPlace false) while its trace line of a negative available memory may
// show.
static bool __KRMNodeSetInPlace()
{
  return !KLOGON(7, fSTRUCT);
}

template <int kcres_t::*Field, KNodeAttrEnum A, KNodeIFlagEnum Override>
__attribute__((always_inline)) inline void __KRMNodeSetAvailRes(knode_t *N, bool InPlace, int V)
{
  if (!InPlace) {
    __KRMNodeSetInt(N, A, V);
  } else if (bmisset(&N->IFlags, Override)) {
    N->ARes.*Field = N->CRes.*Field;
  } else {
    N->ARes.*Field = V;
    N->CRes.*Field = std::max(N->CRes.*Field, V);
  }
}

template <int kcres_t::*Field, KNodeAttrEnum A, KNodeIFlagEnum Override>
__attribute__((always_inline)) inline void __KRMNodeSetCfgRes(knode_t *N, bool InPlace, int V)
{
  if (!InPlace)
    __KRMNodeSetInt(N, A, V);
  else if (!bmisset(&N->IFlags, Override))
    N->CRes.*Field = V;
}

// KNodeGetBaseValue of memory, swap or disk (Field and Kind name the same one).
template <int kcres_t::*Field, KResLimitTypeEnum Kind>
__attribute__((always_inline)) inline int __KRMNodeBaseRes(const knode_t *N)
{
  if (KSched.ResOvercommitSpecified[Kind] && N->RealRes != nullptr)
    return N->RealRes->*Field;
  return N->CRes.*Field;
}

// Available memory and swap are "not reported" until the driver says otherwise; under an
// override the setter keeps available equal to configured instead.
static void __KRMNodeClearAvail(knode_t *N)
{
  const bool InPlace = __KRMNodeSetInPlace();
  N->ARes.Procs = -1;
  __KRMNodeSetAvailRes<&kcres_t::Mem, knaRAMem, knifMemOverride>(N, InPlace, -1);
  __KRMNodeSetAvailRes<&kcres_t::Swap, knaRASwap, knifSwapOverride>(N, InPlace, -1);
  N->ARes.Disk = -1;
}

// Values of the template node that every freshly loaded node starts with.
static void __KRMNodeApplyTemplate(knode_t *N)
{
  const knode_t *D = KSched.DefaultN;
  if (D != nullptr && D != N) {
    if (N != KSched.GN && !KSNLIsEmpty(&D->CRes.GenericRes))
      KSNLCopy(&N->CRes.GenericRes, &D->CRes.GenericRes);
    if (!bmisclear(&D->FeatureBM))
      bmcopy(&N->FeatureBM, &D->FeatureBM);
    if (bmisset(&D->RMAOBM, knaFeatures))
      bmset(&N->RMAOBM, knaFeatures);
    if (D->ChargeRate >= 0.0) {
      double Rate = D->ChargeRate;
      KNodeSetAttr(N, knaChargeRate, reinterpret_cast<void **>(&Rate), kdfDouble, kSet);
    }
  }

  N->DRes.Procs = -1;
  N->CRes.Procs = -1;

  if (D == nullptr || D == N)
    return;
  if (D->CRes.Disk > 0)
    N->CRes.Disk = D->CRes.Disk;
  if (D->CRes.Mem > 0) {
    __KRMNodeSetInt(N, knaRCMem, D->CRes.Mem);
    bmcopybit(&N->IFlags, &D->IFlags, knifMemOverride);
  }
  if (D->CRes.Swap > 0) {
    __KRMNodeSetInt(N, knaRCSwap, D->CRes.Swap);
    bmcopybit(&N->IFlags, &D->IFlags, knifSwapOverride);
  }
  if (!D->NodeType.empty())
    N->NodeType = D->NodeType;
  N->Arch = D->Arch;
  N->ActiveOS = D->ActiveOS;
}

// A node without a partition joins R's: a compute manager's own partition or the one named
// like it, a provisioning manager's namesake, else "SHARED".
static void __KRMNodePlace(knode_t *N, const krm_t *R)
{
  if (N->PtIndex > 0)
    return;
  if (R != nullptr && bmisset(&R->RTypes, krmrtCompute)) {
    kpar_t *P = __KRMNodePar(R->PtIndex);
    if (P != nullptr)
      KNodeSetPartition(N, P, nullptr);
    else
      KNodeSetPartition(N, nullptr, R->Name);
  } else if (R != nullptr && bmisset(&R->RTypes, krmrtProvisioning)) {
    KNodeSetPartition(N, nullptr, R->Name);
  } else {
    KNodeSetPartition(N, nullptr, "SHARED");
  }
}

int KRMNodePreLoad(knode_t *N, KNodeStateEnum State, krm_t *R)
{
  if (N == nullptr)
    return FAILURE;
  // Another manager reset the node in this iteration already.
  if (N->MIteration == KSched.Iteration)
    return SUCCESS;

  KSched.EnvChanged = TRUE;
  std::fill(std::begin(N->RMState), std::end(N->RMState), knsNONE);
  if (__KRMNodeRMIndex(R) >= 0)
    N->RMState[R->Index] = State;

  bmclear(&N->Flags);
  N->OldState = knsNONE;
  N->MIteration = KSched.Iteration;
  bmclear(&N->FeatureBM);
  if (R != nullptr)
    KNodeAddRM(N, R);

  if (__KRMNodePar(N->PtIndex) != nullptr)
    KNodeSetPartition(N, __KRMNodePar(N->PtIndex), nullptr);

  N->TaskCount = 0;
  N->EProcCount = 0;
  KCResClear(&N->CRes);
  KCResClear(&N->DRes);
  KCResClear(&N->ARes);

  __KRMNodeApplyTemplate(N);

  __KRMNodeClearAvail(N);
  N->URes.Procs = -1;
  bmclear(&N->Classes);

  __KRMNodePlace(N, R);

  N->EState = N->State;
  N->SyncDeadLine = KRMNODE_NO_DEADLINE;
  N->StateMTime = N->CTime = N->MTime = N->ATime = KSched.Time;
  N->STTime = N->SUTime = N->SATime = 0;
  bmset(&N->IFlags, knifIsNew);
  N->SuspendedJCount = 0;
  bmset(&N->IFlags, knifRMDetected);

  __KRMNodeSetOS(N, R, KNodeStateIsUp(N->State));
  return SUCCESS;
}

int KRMNodePostLoad(knode_t *N, krm_t *R)
{
  if (N == nullptr)
    return FAILURE;

  KNodeApplyDefaults(N);

  char Full[KMAX_LINE];
  if (KNodeAdjustName(N->Name, 1, Full) != nullptr && strcmp(Full, N->Name) != 0)
    N->FullName = Full;

  if (N->CTime == 0)
    N->CTime = N->MTime = N->ATime = KSched.Time;

  KRMAdjustNodeRes(N);
  if (N->CRes.Procs == -1)
    N->CRes.Procs = 1;

  if (R != nullptr)
    bmor(&N->FeatureBM, &R->FBM);

  KNodeDetermineEState(N);
  if (N->TTL > 0)
    KNodeUpdateTTLRsv(N);
  return SUCCESS;
}

// The first report of an iteration: the previous state, the iteration mark and the tracked,
// up and active time of one poll interval. Up is KNodeStateIsUp(N->State).
static void __KRMNodeAccount(knode_t *N, bool Up)
{
  N->OldState = N->State;
  N->MIteration = KSched.Iteration;
  const unsigned long Seconds = (KSched.Interval > 0) ? (KSched.Interval + 50) / 100 : 0;
  N->STTime += Seconds;
  if (Up) {
    N->SUTime += Seconds;
    if (N->State != knsIdle)
      N->SATime += Seconds;
  }
}

int KRMNodePreUpdate(knode_t *N, KNodeStateEnum State, krm_t *R)
{
  if (N == nullptr)
    return FAILURE;

  // Every manager's report is recorded; only the first of the iteration resets the node.
  if (N->MIteration != KSched.Iteration)
    std::fill(std::begin(N->RMState), std::end(N->RMState), knsNONE);
  if (__KRMNodeRMIndex(R) >= 0)
    N->RMState[R->Index] = State;
  if (N->MIteration == KSched.Iteration)
    return SUCCESS;

  __KRMNodeAccount(N, KNodeStateIsUp(N->State));

  KCResClear(&N->DRes);
  N->TaskCount = 0;
  N->EProcCount = 0;
  N->Load = 0.0;
  KCResClear(&N->ARes);
  __KRMNodeClearAvail(N);

  if ((N->EState == knsBusy || N->EState == knsActive) && N->State == knsIdle) {
    if (KNodeCheckAllocation(N) == TRUE) {
      KLOG(7, fRM, klTRACE1, "node '%s' expected active but is idle and allocated\n", N->Name);
    } else {
      KLOG(7, fRM, klTRACE1,
           "node '%s' expected active but is idle and not allocated (estate forced to idle)\n",
           N->Name);
      N->EState = knsIdle;
    }
  }

  N->SuspendedJCount = 0;
  __KRMNodeSetOS(N, R, KNodeStateIsUp(N->State));
  return SUCCESS;
}

int KRMNodeRepeatUpdate(knode_t *N, krm_t *R)
{
  if (N == nullptr)
    return FAILURE;
  // No other field these read is written by the rest of the pre-update; the accounting leaves
  // the state as it is, so it is tested once for both.
  const bool Up = KNodeStateIsUp(N->State);
  __KRMNodeAccount(N, Up);
  __KRMNodeSetOS(N, R, Up);
  return SUCCESS;
}

int KRMNodePostUpdate(knode_t *N, krm_t *R)
{
  if (N == nullptr)
    return FAILURE;

  KRMAdjustNodeRes(N);
  if (N->CRes.Procs == -1)
    N->CRes.Procs = 1;

  if (N->RM != nullptr && R != nullptr && R != N->RM) {
    KNodeAddRM(N, R);
    if (bmisset(&R->Flags, krmfBecomeMaster) && !bmisset(&N->RM->Flags, krmfBecomeMaster)) {
      N->RM = R;
      if (__KRMNodePar(R->PtIndex) != nullptr)
        KNodeSetPartition(N, __KRMNodePar(R->PtIndex), nullptr);
    }
  }

  KNodeDetermineEState(N);
  KNodeUpdateTTLRsv(N);
  return SUCCESS;
}

// Memory or swap: configured from the template (else 1 MB) when unknown; available from the
// base amount when unknown, else configured is raised to it unless overridden.
template <int kcres_t::*Field, KNodeAttrEnum CAttr, KNodeAttrEnum AAttr, KResLimitTypeEnum Kind,
          KNodeIFlagEnum Override>
__attribute__((always_inline)) inline void __KRMNodeAdjustMemKind(knode_t *N, bool InPlace)
{
  const knode_t *D = KSched.DefaultN;
  if (N->CRes.*Field == -1) {
    const int V = (D != nullptr && D->CRes.*Field > 0) ? D->CRes.*Field : 1;
    __KRMNodeSetCfgRes<Field, CAttr, Override>(N, InPlace, V);
    // Under an override the setter leaves the configured amount alone; a configured amount
    // of -1 would then read as a negative size everywhere.
    if (N->CRes.*Field == -1)
      N->CRes.*Field = V;
  }
  if (N->ARes.*Field == -1) {
    __KRMNodeSetAvailRes<Field, AAttr, Override>(N, InPlace, __KRMNodeBaseRes<Field, Kind>(N));
  } else if (!bmisset(&N->IFlags, Override)) {
    __KRMNodeSetCfgRes<Field, CAttr, Override>(N, InPlace,
                                                std::max(N->CRes.*Field, N->ARes.*Field));
  }
}

int KRMAdjustNodeRes(knode_t *N)
{
  if (N == nullptr)
    return SUCCESS;
  const knode_t *D = KSched.DefaultN;

  if (N->CRes.Disk == -1)
    N->CRes.Disk = (D != nullptr && D->CRes.Disk > 0) ? D->CRes.Disk : 1;

  const bool InPlace = __KRMNodeSetInPlace();
  __KRMNodeAdjustMemKind<&kcres_t::Mem, knaRCMem, knaRAMem, krlMem, knifMemOverride>(N, InPlace);
  __KRMNodeAdjustMemKind<&kcres_t::Swap, knaRCSwap, knaRASwap, krlSwap, knifSwapOverride>(N,
                                                                                        InPlace);

  if (N->FSys != nullptr) {
    int CSum = 0, ASum = 0;
    for (int I = 0; I < KMAX_FSYS && N->FSys->CSize[I] != 0; I++) {
      CSum += N->FSys->CSize[I];
      ASum += N->FSys->ASize[I];
    }
    N->CRes.Disk = CSum;
    N->ARes.Disk = ASum;
  }

  if (N->ARes.Disk == -1)
    N->ARes.Disk = __KRMNodeBaseRes<&kcres_t::Disk, krlDisk>(N);
  else
    N->CRes.Disk = std::max(N->CRes.Disk, N->ARes.Disk);
  return SUCCESS;
}

// -- object maps

// Reads the map text at Path by Protocol into Text. FAILURE with the reason in EMsg.
static int __KRMOMapRead(KBaseProtocolEnum Protocol, const char *Path, std::string &Text,
                         char *EMsg)
{
  if (Protocol == kbpExec) {
    std::string Buf(KRMOMAP_BUFSIZE, '\0');
    KStatusCodeEnum SC = kscNoError;
    // The command line comes from the configuration (the OMAP attribute), never from a peer.
    if (KUReadPipe(Path, nullptr, Buf.data(), KRMOMAP_BUFSIZE, &SC) == FAILURE) {
      KLOG(1, fRM, klALERT, "cannot read output of command '%s'\n", Path);
      return KUEMsgFail(EMsg, "cannot read output of OMap server URL");
    }
    Text.assign(Buf.c_str());
    if (Text.empty()) {
      KLOGEVENT(KWM_READ_COMMAND_OUTPUT, Path);
      return KUEMsgFail(EMsg, "OMap server output is empty");
    }
    return SUCCESS;
  }

  char LoadMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  const char *Data = KFULoad(Path, 1, kacmRead, nullptr, LoadMsg, &SC);
  if (Data == nullptr) {
    KLOGEVENT(KWM_CANNOT_LOAD_FILE, "OMap server", Path, LoadMsg);
    return KUEMsgFail(EMsg, "cannot load OMap server file '%s'", Path);
  }
  if (Data[0] == '\0') {
    KLOGEVENT(KWM_EMPTY_FILE, Path);
    return KUEMsgFail(EMsg, "OMap server file is empty");
  }
  const size_t Len = strlen(Data);
  if (Len < KRMOMAP_BUFSIZE) {
    Text.assign(Data, Len);
    return SUCCESS;
  }
  // Only whole lines of the part that fits are read: a cut last line would map a name to a
  // truncated one.
  Text.assign(Data, KRMOMAP_BUFSIZE - 1);
  const size_t LastNL = Text.rfind('\n');
  Text.resize((LastNL == std::string::npos) ? 0 : LastNL + 1);
  KLOG(1, fRM, klWARNING, "object map file '%s' exceeds %d bytes; the rest is ignored\n", Path,
       KRMOMAP_BUFSIZE - 1);
  return SUCCESS;
}

// The object type named by a map keyword (Token without its "local" prefix), or kxoNONE.
static KXMLOTypeEnum __KRMOMapType(const std::string &Token, const std::string &Keyword)
{
  KXMLOTypeEnum T = kxoNONE;
  for (int I = 1; KXO[I] != nullptr; I++) {
    if (KXO[I][0] != '\0' && strcasecmp(KXO[I], Keyword.c_str()) == 0) {
      T = static_cast<KXMLOTypeEnum>(I);
      break;
    }
  }
  if (T == kxoNONE &&
      (strcasecmp(Token.c_str(), "file") == 0 || strcasecmp(Token.c_str(), "dir") == 0))
    T = kxoCluster;

  switch (T) {
  case kxoUser:
  case kxoGroup:
  case kxoAcct:
  case kxoClass:
  case kxoCluster:
  case kxoNode:
  case kxoQOS:
    return T;
  default:
    return kxoNONE;
  }
}

int KRMLoadOMap(krm_t *R, const char *URL, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (R == nullptr || URL == nullptr || URL[0] == '\0')
    return KUEMsgFail(EMsg, "OMap server not specified");

  if (R->OMap == nullptr)
    R->OMap = new komap_t{};
  komap_t *M = R->OMap;

  char Protocol[KMAX_NAME] = "";
  char Host[KMAX_NAME] = "";
  char Path[KMAX_LINE] = "";
  if (KUURLParse(URL, Protocol, Host, Path, sizeof(Path), nullptr, TRUE, TRUE) == FAILURE) {
    KLOG(1, fRM, klALERT, "cannot parse object map URL '%s'\n", URL);
    return KUEMsgFail(EMsg, "cannot parse OMap server URL");
  }
  // A cut command line or path would run or read something else: refuse it.
  if (strlen(Path) > KRMOMAP_MAXPATH) {
    KLOG(1, fRM, klALERT, "object map URL '%s' has a path longer than %d characters\n", URL,
         KRMOMAP_MAXPATH);
    return KUEMsgFail(EMsg, "OMap server URL path too long (max=%d)", KRMOMAP_MAXPATH);
  }

  KBaseProtocolEnum P = kbpNONE;
  if (strcasecmp(Protocol, KBaseProtocol[kbpExec]) == 0)
    P = kbpExec;
  else if (strcasecmp(Protocol, KBaseProtocol[kbpFile]) == 0)
    P = kbpFile;
  if (P == kbpNONE) {
    KLOG(1, fRM, klALERT, "invalid object map protocol specified in URL '%s'\n", URL);
    return KUEMsgFail(EMsg, "invalid protocol specified in OMap server URL");
  }
  M->Protocol = P;

  std::string Text;
  if (__KRMOMapRead(P, Path, Text, EMsg) == FAILURE)
    return FAILURE;

  M->Path = Path;

  int Count = 0;
  while (Count < KMAX_OMAPSIZE && M->OType[Count] != kxoNONE)
    Count++;
  if (Count >= KMAX_OMAPSIZE)
    return KUEMsgFail(EMsg, "too many entries in omap file (max=%d)", KMAX_OMAPSIZE);

  size_t Pos = 0;
  while (Pos < Text.size()) {
    size_t End = Text.find('\n', Pos);
    if (End == std::string::npos)
      End = Text.size();
    const std::string Line = Text.substr(Pos, End - Pos);
    Pos = End + 1;

    const size_t TStart = Line.find_first_not_of(": \t");
    if (TStart == std::string::npos)
      continue;
    size_t TEnd = Line.find_first_of(": \t", TStart);
    if (TEnd == std::string::npos)
      TEnd = Line.size();
    const std::string Token = Line.substr(TStart, TEnd - TStart);
    if (Token[0] == '#')
      continue;

    const bool Local = strncasecmp(Token.c_str(), "local", 5) == 0;
    const KXMLOTypeEnum T = __KRMOMapType(Token, Local ? Token.substr(5) : Token);
    if (T == kxoNONE) {
      if (EMsg != nullptr && EMsg[0] == '\0')
        KUEMsg(EMsg, "invalid keyword specified in OMap server output '%s'", Token.c_str());
      continue;
    }

    // The one separator that ended the keyword belongs to it; the names follow.
    const std::string Rest = (TEnd < Line.size()) ? Line.substr(TEnd + 1) : std::string();
    const size_t SStart = Rest.find_first_not_of(',');
    std::string Spec, Trans;
    bool HasTrans = false;
    if (SStart != std::string::npos) {
      const size_t Comma = Rest.find(',', SStart);
      Spec = Rest.substr(SStart, (Comma == std::string::npos) ? std::string::npos : Comma - SStart);
      if (Comma != std::string::npos && Comma + 1 < Rest.size()) {
        Trans = Rest.substr(Comma + 1);
        HasTrans = true;
      }
    }

    M->OType[Count] = T;
    M->IsMapped[T] = 1;
    M->Local[Count] = Local ? 1 : 0;
    KUFree(&M->SpecName[Count]);
    KUFree(&M->TransName[Count]);
    if (SStart != std::string::npos)
      KUStrDup(&M->SpecName[Count], Spec.c_str());
    if (HasTrans)
      KUStrDup(&M->TransName[Count], Trans.c_str());

    if (++Count >= KMAX_OMAPSIZE)
      return KUEMsgFail(EMsg, "too many entries in omap file (max=%d)", KMAX_OMAPSIZE);
  }
  return SUCCESS;
}
