// The resource-manager diagnostics report (see include/KRMShow.h).
#include "KRMShow.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KAMDir.h"
#include "KAMResponse.h"
#include "KFU.h"
#include "KID.h"
#include "KLog.h"
#include "KMB.h"
#include "KNL.h"
#include "KRM.h"
#include "KRMAttr.h"
#include "KRMCP.h"
#include "KRMFunc.h"
#include "KSNL.h"
#include "KUBitmap.h"
#include "KUKey.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Whom the partition alert tells the administrator to contact.
#define KRMSHOW_SUPPORT_CONTACT "support"

namespace {

// The state a report shares between its sections.
struct krmshowctx_t {
  // Points at the string KRMShow was given and is not owned here. The text sections dereference it
  // without a test, so they may run only in the text form.
  std::string *Out = nullptr;      // text report; null in XML form
  bool Verbose = false;            // kcmVerbose
  bool Verbose2 = false;           // kcmVerbose2
  // Set by the verbose text block and never reset between managers, so one hit anywhere is enough
  // for KRMShow to add the closing hint on clearing statistics.
  bool ShowedFailures = false;     // some manager listed failures or served requests
};

// Last is exclusive. A negative index, one at or past Last, or a null table entry gives an empty
// string, so the result can go straight to a %s conversion.
const char *__KRMShowName(const char *const *Table, int Index, int Last)
{
  return (Index >= 0 && Index < Last && Table[Index] != nullptr) ? Table[Index] : "";
}

std::string __KRMShowDur(long Seconds)
{
  char B[64] = "";
  KULToTString(Seconds, B);
  return B;
}

// The rendering of attribute A of R in Val; false when it has none.
bool __KRMShowAttr(krm_t *R, KRMAttrEnum A, std::string &Val)
{
  // The work buffer lives on the heap and is freed on both return paths.
  std::unique_ptr<char[]> Buf(new char[KMAX_BUFFER]);
  if (KRMAToString(R, A, Buf.get(), KMAX_BUFFER) == FAILURE) {
    // Callers reuse one Val for many attributes, so a failed rendering must not leave the previous
    // attribute's text behind.
    Val.clear();
    return false;
  }
  Val = Buf.get();
  return true;
}

// Asks only whether the attribute renders, by the same test that decides whether its line is
// printed; the text itself is dropped.
bool __KRMShowRendered(krm_t *R, KRMAttrEnum A)
{
  std::string Val;
  return __KRMShowAttr(R, A, Val);
}

std::string __KRMShowJoin(const kbitmap_t *BM, const char *const *Table)
{
  std::string Out;
  bmtostring(BM, Table, Out, ",", nullptr);
  return Out;
}

// Slots of KRM a walk visits: the configured table size, the whole table when it is unset.
int __KRMShowTableSize()
{
  // With KMAX_RM at 64, for example, a setting of 10 gives 10, while 0, -1 and 65 all give 64. The
  // result therefore stays within the bounds of the KRM table.
  const int M = KSched.M[kxoRM];
  return (M <= 0 || M > KMAX_RM) ? KMAX_RM : M;
}

knode_t *__KRMShowFirstNode(const krm_t *R)
{
  // Null means the list gave no node at index 0. Each caller tests for that before it uses the
  // name.
  knode_t *N = nullptr;
  if (KNLGetNodeAtIndex(&R->NL, 0, &N) == FAILURE)
    return nullptr;
  return N;
}

kpar_t *__KRMShowPar(const krm_t *R)
{
  // Index 0 counts as no partition, so a manager without one gives null rather than the first
  // table entry.
  return (R->PtIndex > 0 && R->PtIndex <= KMAX_PAR) ? &KPar[R->PtIndex] : nullptr;
}

// The per-license vectors can be shorter than the global license table. An index outside the
// vector reads as a count of 0 instead of reaching past its end.
int __KRMShowAt(const std::vector<int> &V, int G)
{
  return (G >= 0 && G < static_cast<int>(V.size())) ? V[static_cast<size_t>(G)] : 0;
}

long __KRMShowSum(const std::vector<int> &V)
{
  // The total is kept in a long, so adding up many int counts is less likely to overflow than it
  // would be in an int.
  long Sum = 0;
  for (int X : V)
    Sum += X;
  return Sum;
}

void __KRMShowDiagMsg(kxml_t *E, const char *Text)
{
  // In the text form E is null and nothing happens, which lets shared sections call this without
  // checking the mode.
  if (E != nullptr)
    KXMLAddChild(E, "DIAGMSG", Text, nullptr);
}

// -- every mode: header, servers

void __KRMShowHeader(krm_t *R, const krmshowctx_t &C)
{
  // Needs a text report: C.Out is dereferenced at once, and __KRMShowOne calls this only when
  // there is no XML parent.
  std::string &O = *C.Out;
  std::string Label = std::string("RM[") + R->Name + "]";
  // The limit covers the whole label, including the "RM[" prefix, so a name close to KMAX_NAME
  // long loses its last characters and the closing bracket.
  if (Label.size() > KMAX_NAME - 1)
    Label.resize(KMAX_NAME - 1);
  std::string State = "State: ";
  State += (R->State == krmsNONE) ? "---" : __KRMShowName(KRMState, R->State, krmsLAST);
  KUStringAppendF(O, "%-12s  %-10s", Label.c_str(), State.c_str());

  // A PBS manager flagged krmifIsRavlen is listed under that name instead of its entry in the type
  // table.
  const char *TypeName = (R->Type == krmtPBS && bmisset(&R->IFlags, krmifIsRavlen))
                             ? "RAVLEN"
                             : __KRMShowName(KRMType, R->Type, krmtLAST);
  if (R->SubType > krmstNONE && R->SubType < krmstLAST)
    KUStringAppendF(O, "  Type: %s:%s%s", TypeName, KRMSubType[R->SubType], "");
  else
    KUStringAppendF(O, "  Type: %s%s", TypeName, "");

  // Outside verbose mode the resource types appear only if compute is among them. A license-only
  // manager, for instance, shows them in verbose mode alone.
  if (!bmisclear(&R->RTypes) && (C.Verbose || bmisset(&R->RTypes, krmrtCompute)))
    KUStringAppendF(O, "  ResourceType: %s", __KRMShowJoin(&R->RTypes, KRMResourceType).c_str());
  O += "\n";
}

// Serves both forms: O is null for XML and E is null for text. Server lines go to the text only,
// while the two warnings also become DIAGMSG children in XML.
void __KRMShowServers(krm_t *R, const krmshowctx_t &C, kxml_t *E)
{
  std::string *O = C.Out;
  const kpsi_t &P0 = R->P[0];
  if (P0.HostName[0] != '\0') {
    if (O != nullptr) {
      // Port 0 means no port was set, so the host is printed alone instead of as "host:0".
      if (P0.Port != 0)
        KUStringAppendF(*O, "  Server:             %s:%d\n", P0.HostName, P0.Port);
      else
        KUStringAppendF(*O, "  Server:             %s\n", P0.HostName);
      if (R->ExtHost != nullptr && R->ExtHost[0] != '\0')
        KUStringAppendF(*O, "  ExtHost:            %s\n", R->ExtHost);
    }
  } else if (R->Type == krmtKuvo && !bmisset(&R->Flags, krmfClient)) {
    if (O != nullptr)
      *O += "  WARNING:  SERVER attribute must be specified for peer interfaces\n";
    __KRMShowDiagMsg(E, "SERVER attribute must be specified for peer interfaces");
  }

  const kpsi_t &P1 = R->P[1];
  // Without a fallback host there is nothing more to report, and ActingMaster is not looked at.
  if (P1.HostName[0] == '\0')
    return;
  if (O != nullptr) {
    if (P1.Port != 0)
      KUStringAppendF(*O, "  FallBack Server:    %s:%d\n", P1.HostName, P1.Port);
    else
      KUStringAppendF(*O, "  Fallback Server:    %s\n", P1.HostName);
  }
  if (R->ActingMaster != 0) {
    // Both arms lead to index 1, so an unexpected ActingMaster such as 5 still names the fallback
    // entry and cannot index beyond it.
    const int M = (R->ActingMaster > 0 && R->ActingMaster < 2) ? R->ActingMaster : 1;
    if (O != nullptr)
      KUStringAppendF(*O,
                      "  WARNING:  primary server has failed.  fallback server '%s' is acting "
                      "primary\n",
                      R->P[M].HostName);
    __KRMShowDiagMsg(E, "primary server has failed.  fallback is acting primary");
  }
}

// -- verbose block, text form

void __KRMShowRetry(krm_t *R, std::string &O)
{
  const int N = R->RestoreFailureCount;
  if ((R->State != krmsCorrupt && R->State != krmsDown) || N <= 0)
    return;
  const long Delay = KRMShowRetryDelay(R);
  const long Age = KSched.Time - static_cast<long>(R->StateMTime);
  long Remaining = 0;
  // A state time far in the future makes Age hugely negative, and the subtraction could overflow.
  // The result is then pinned to the limit on the matching side. In the usual case, a delay of 240
  // seconds and a state that changed 100 seconds ago leave 140.
  if (__builtin_sub_overflow(Delay, Age, &Remaining))
    Remaining = (Age < 0) ? LONG_MAX : LONG_MIN;
  // A manager that is down is reported as due at the next iteration whatever time remains; only
  // the corrupt state gets a countdown.
  if (Remaining <= 0 || R->State == krmsDown) {
    KUStringAppendF(O,
                    "  NOTE: will retry connection at next scheduling iteration (%d sequential "
                    "failures)\n",
                    N);
    return;
  }
  KUStringAppendF(O, "  NOTE: will retry connection in %s (%d sequential failures)\n",
                  __KRMShowDur(Remaining).c_str(), N);
  KUStringAppendF(O, "        use 'krmctl -m state=enabled %s' to retry immediately\n", R->Name);
}

void __KRMShowSettings(krm_t *R, std::string &O)
{
  if (R->Type == krmtPBS && R->Version > 910)
    KUStringAppendF(O, "  NoNeedNodes:          %s\n", KBool[(R->PBS.NoNN == TRUE) ? 1 : 0]);
  // The stored value is in microseconds, so 1500 prints as 1.50 ms. Zero means no timeout was set
  // and prints nothing.
  if (R->P[0].TimeoutInUSec != 0)
    KUStringAppendF(O, "  Timeout:            %.2f ms\n",
                    static_cast<double>(R->P[0].TimeoutInUSec) / 1000.0);
  if (R->Description != nullptr && R->Description[0] != '\0')
    KUStringAppendF(O, "  Description:        %s\n", R->Description);
  // A limit of 80 is left out of the report; any other value is printed.
  if (R->MaxFailCount != 80)
    KUStringAppendF(O, "  Max Fail/Iteration: %d\n", R->MaxFailCount);
  if (R->JobIDFormatIsInteger)
    KUStringAppendF(O, "  JobID Format:       %s\n", "integer");
  if (bmisset(&R->IFlags, krmifLocalQueue))
    KUStringAppendF(O, "  JobCounter:         %d\n", R->JobCounter);
  if (!R->Profile.empty())
    KUStringAppendF(O, "  Profile:            %s\n", R->Profile.c_str());

  // The type is checked against the enum's bounds first because it indexes KRMFunc, so a type
  // outside them skips the alert.
  if (R->Type >= krmtNONE && R->Type < krmtLAST && KRMFunc[R->Type].IsInitialized != TRUE) {
    if (R->Type == krmtPBS)
      KUStringAppendF(O,
                      "  ALERT:  Could not load libravlen.so library for RM '%s', please see the "
                      "documentation on how to install and configure with Ravlen\n",
                      R->Name);
    else
      KUStringAppendF(O, "  ALERT:  Failed to initialize RM '%s', please see the log files\n",
                      R->Name);
  }

  // The version string is preferred. The numeric version is printed only when there is no string,
  // and for PBS a string paired with a number of 0 adds the parsing note.
  if (R->APIVersion[0] != '\0') {
    KUStringAppendF(O, "  Version:            '%s'\n", R->APIVersion);
    if (R->Type == krmtPBS && R->Version == 0)
      O += "  NOTE:  version info not correctly parsed\n";
  } else if (R->Version != 0) {
    KUStringAppendF(O, "  Version:            %d\n", R->Version);
  }
}

// One configured-interface line: attribute, line format, the driver function whose protocol
// is checked and the warning given when that protocol is "file".
struct krmshowurl_t {
  // Attribute whose rendering decides whether the line is printed.
  KRMAttrEnum A;
  const char *Format;
  // krmNONE means that no protocol is checked for this row.
  KRMFuncEnum F;
  const char *Warning;
};

// The rows print in table order. Each Format is given one string argument, so it must hold exactly
// one %s; the password row has none and is appended as plain text. A row with a driver function
// must also carry a warning, because the text is appended without a null test.
const krmshowurl_t __KRMShowURLs[] = {
  {krmaBaseURL, "  Base URL:           %s\n", krmNONE, nullptr},
  {krmaUserName, "  Username:           %s\n", krmNONE, nullptr},
  {krmaPassword, "  Password Set:       Yes\n", krmNONE, nullptr},
  {krmaSSLCACert, "  SSL CA Certificate: %s\n", krmNONE, nullptr},
  {krmaSSLNoHostCheck, "  SSL No Host Check:  %s\n", krmNONE, nullptr},
  {krmaSSLNoPeerCheck, "  SSL No Peer Check:  %s\n", krmNONE, nullptr},
  {krmaClusterQueryURL, "  Cluster Query URL:  %s\n", krmNONE, nullptr},
  {krmaWorkloadQueryURL, "  Workload Query URL: %s\n", krmNONE, nullptr},
  {krmaCredCtlURL, "  Cred Control URL:   %s\n", krmNONE, nullptr},
  {krmaJobStartURL, "  Job Start URL:      %s\n", krmJobStart,
   "  WARNING:  invalid protocol specified in JobStartURL (file://)\n"},
  {krmaJobCancelURL, "  Job Cancel URL:     %s\n", krmJobCancel,
   "  WARNING:  invalid protocol specified in JobCancelURL (file://)\n"},
  {krmaJobModifyURL, "  Job Modify URL:     %s\n", krmJobModify,
   "  WARNING:  invalid protocol specified in JobModifyURL (file://)\n"},
  {krmaJobSuspendURL, "  Job Suspend URL:    %s\n", krmJobSuspend,
   "  WARNING:  invalid protocol specified in JobSuspendURL (file://)\n"},
  {krmaJobValidateURL, "  Job Validate URL:   %s\n", krmXJobValidate,
   "  WARNING:  invalid protocol specified in JobValidateURL (file://)\n"},
  {krmaJobRequeueURL, "  Job Requeue URL:    %s\n", krmJobRequeue,
   "  WARNING:  invalid protocol specified in JobRequeueURL (file://)\n"},
  {krmaJobResumeURL, "  Job Resume URL:     %s\n", krmJobResume,
   "  WARNING:  invalid protocol specified in JobResumeURL (file://)\n"},
  {krmaJobSubmitURL, "  Job Submit URL:     %s\n", krmJobSubmit,
   "  WARNING:  invalid protocol specified in JobSubmitURL (file://)\n"},
  {krmaNodeMigrateURL, "  Node Migrate URL:    %s\n", krmXNodeMigrate,
   "  WARNING:  invalid protocol specified in NodeMigrateURL (file://)\n"},
  {krmaNodeModifyURL, "  Node Modify URL:    %s\n", krmNodeModify,
   "  WARNING:  invalid protocol specified in NodeModifyURL (file://)\n"},
  {krmaNodePowerURL, "  Node Power URL:     %s\n", krmXNodePower,
   "  WARNING:  invalid protocol specified in NodePowerURL (file://)\n"},
  {krmaNodeVirtualizeURL, "  Node Virtualize URL:     %s\n", krmXNodeVirtualize,
   "  WARNING:  invalid protocol specified in NodeVirtualizeURL (file://)\n"},
  {krmaParCreateURL, "  Partition Create URL:    %s\n", krmXParCreate,
   "  WARNING:  invalid protocol specified in ParCreateURL (file://)\n"},
  {krmaParDestroyURL, "  Partition Destroy URL:   %s\n", krmXParDestroy,
   "  WARNING:  invalid protocol specified in ParDestroyURL (file://)\n"},
  {krmaQueueQueryURL, "  Queue Query URL:    %s\n", krmNONE, nullptr},
  {krmaRMInitializeURL, "  RM Initialize URL:  %s\n", krmRMInitialize,
   "  WARNING:  invalid protocol specified in RMInitializeURL (file://)\n"},
  {krmaRMStartURL, "  RM Start URL:       %s\n", krmRMStart,
   "  WARNING:  invalid protocol specified in RMStartURL (file://)\n"},
  {krmaRMStopURL, "  RM Stop URL:        %s\n", krmRMStop,
   "  WARNING:  invalid protocol specified in RMStopURL (file://)\n"},
  {krmaSystemModifyURL, "  System Modify URL:  %s\n", krmSystemModify,
   "  WARNING:  invalid protocol specified in SystemModifyProtocol (file://)\n"},
  {krmaSystemQueryURL, "  System Query URL:   %s\n", krmNONE, nullptr},
  {krmaResourceCreateURL, "  ResourceCreateURL:  %s\n", krmResourceCreate,
   "  WARNING:  invalid protocol specified in ResourceCreateProtocol (file://)\n"},
};

void __KRMShowInterfaces(krm_t *R, std::string &O)
{
  std::string Val;
  for (const krmshowurl_t &U : __KRMShowURLs) {
    const bool Shown = __KRMShowAttr(R, U.A, Val);
    if (Shown && U.A == krmaPassword)
      O += U.Format; // the key itself is never shown
    else if (Shown)
      KUStringAppendF(O, U.Format, Val.c_str());
    else if (U.A == krmaJobStartURL && __KRMShowAttr(R, krmaStartCmd, Val))
      KUStringAppendF(O, "  Job Start Cmd:      %s\n", Val.c_str());
    // The protocol comes from the configured URL: a file URL cannot serve an action.
    if (U.F != krmNONE && R->ND.Protocol[U.F] == kbpFile)
      O += U.Warning;
    // Tied to the RM start URL row: the warning appears only if that URL was printed and the
    // manager lacks the AUTOSYNC flag.
    if (Shown && U.A == krmaRMStartURL && !bmisset(&R->Flags, krmfAutoSync))
      O += "  WARNING:  AUTOSYNC flag required to activate RMStartURL\n";
  }

  if (R->Env != nullptr && R->Env[0] != '\0') {
    // Works on a copy of at most 1024 characters, so the manager's own environment string keeps
    // its separators. Byte 0x1e, the ASCII record separator, is shown as a semicolon: "A=1", 0x1e,
    // "B=2" prints as "A=1;B=2".
    std::string Env(R->Env, strnlen(R->Env, 1024));
    for (char &Ch : Env)
      if (Ch == '\x1e')
        Ch = ';';
    KUStringAppendF(O, "  Environment:        %s\n", Env.c_str());
  }
}

void __KRMShowObjects(krm_t *R, std::string &O)
{
  // NC is read three ways: a positive value is a node count, -1 means the node request is still
  // pending, and other values fall through to a line with the job count alone.
  if (R->NC > 0) {
    // The short form, which gives the node's name, is for a single node on a manager whose
    // resource types are set but leave out compute. One node on a license-only manager takes it;
    // two nodes, or one on a compute manager, get the line with processors and jobs.
    if (R->NC != 1 || bmisclear(&R->RTypes) || bmisset(&R->RTypes, krmrtCompute)) {
      const kpar_t *P = __KRMShowPar(R);
      KUStringAppendF(O, "  Objects Reported:   Nodes=%d (%d procs)  Jobs=%d\n", R->NC,
                      (P != nullptr) ? P->CRes.Procs : 0, R->JobCount);
      if (bmisset(&R->RTypes, krmrtLicense)) {
        const knatmdata_t &Nat = R->NatRes;
        KUStringAppendF(O, "  Licenses Reported:  %d types (%d of %d available)\n",
                        Nat.CurrentUResCount, Nat.CurrentResAvailCount,
                        Nat.CurrentResConfigCount);
        // A non-empty entry holds the name of the license that did not fit in the table, and the
        // warning quotes it.
        if (KSched.OFOID[kxoxGRes] != nullptr && KSched.OFOID[kxoxGRes][0] != '\0')
          KUStringAppendF(O,
                          "  WARNING:  license table is full, cannot add license '%s' - "
                          "increase MAXGRES\n",
                          KSched.OFOID[kxoxGRes]);
      }
    } else {
      const knode_t *N = __KRMShowFirstNode(R);
      if (N != nullptr)
        KUStringAppendF(O, "  Nodes Reported:     %d (%s)\n", R->NC, N->Name);
      else
        KUStringAppendF(O, "  Nodes Reported:     %d (N/A)\n", R->NC);
    }
  } else if (R->NC == -1) {
    O += "  NOTE:  nodes not yet reported (request pending)\n";
  } else if (R->JobCount > 0) {
    KUStringAppendF(O, "  Objects Reported:   Jobs=%d\n", R->JobCount);
  }

  if (R->MaxJobsAllowed > 0)
    KUStringAppendF(O, "  NOTE: only %d jobs are being loaded from RM (see RMCFG[] MAXJOBS)\n",
                    R->MaxJobsAllowed);
}

void __KRMShowConfig(krm_t *R, std::string &O)
{
  std::string Val;
  if (__KRMShowAttr(R, krmaFlags, Val))
    KUStringAppendF(O, "  Flags:              %s\n", Val.c_str());
  if (R->MRM != nullptr)
    KUStringAppendF(O, "  Master RM:          %s\n", R->MRM->Name);
  if (const kpar_t *P = __KRMShowPar(R))
    KUStringAppendF(O, "  Partition:          %s\n", P->Name);
  // The list is printed only when it was given explicitly.
  if (R->FnListSpecified == TRUE)
    KUStringAppendF(O, "  FnList:             %s\n", __KRMShowJoin(&R->FnList, KRMFuncType).c_str());
  if (R->JMax != nullptr)
    KUStringAppendF(O, "  Max Template:       %s\n", R->JMax->Name);
  if (R->JMin != nullptr)
    KUStringAppendF(O, "  Min Template:       %s\n", R->JMin->Name);
  if (R->JSet != nullptr)
    KUStringAppendF(O, "  Set Template:       %s\n", R->JSet->Name);
  if (R->JDef != nullptr)
    KUStringAppendF(O, "  Default Template:   %s\n", R->JDef->Name);
  if (!R->NodeFailureRsvProfile.empty())
    KUStringAppendF(O, "  NodeFailureRsvProfile: %s\n", R->NodeFailureRsvProfile.c_str());
  if (R->StageThreshold != 0)
    KUStringAppendF(O, "  Staging Threshold:  %s\n", __KRMShowDur(R->StageThreshold).c_str());
}

void __KRMShowConflicts(krm_t *R, std::string &O)
{
  const bool Client = bmisset(&R->Flags, krmfClient);
  // Looks for a possible clash only when the type was not given explicitly, the manager is no
  // client, and its type is none of the four listed here.
  if (R->TypeIsExplicit != TRUE && R->Type != krmtNative && R->Type != krmtKuvo &&
      R->Type != krmtKWS && R->Type != krmtS3 && !Client) {
    for (int I = 0; I < __KRMShowTableSize() && KRM[I].Name[0] != '\0'; I++) {
      const krm_t *Other = &KRM[I];
      if (Other == R || !KRMIsReal(Other) || Other->Type != krmtPBS)
        continue;
      O += "  WARNING:  TYPE attribute not explicitly specified and PBS interface configured "
           "elsewhere.  Conflicts may occur.\n";
      // One other PBS manager is enough; stopping here keeps the warning from repeating for each
      // further one.
      break;
    }
  }

  // The partition and clock checks below apply to an active manager only.
  if (R->State != krmsActive)
    return;
  const kpar_t *P = __KRMShowPar(R);
  if (P != nullptr && P->ConfigNodes > 0 && bmisclear(&P->Classes) && R->Type != krmtNative &&
      R->Type != krmtKuvo && R->Type != krmtKWS && !bmisset(&R->IFlags, krmifLocalQueue))
    O += "  WARNING:  no classes configured within partition.  (check resource manager "
         "configuration?)\n";
  // The limit applies in both directions and is exclusive: an offset of 30 or -30 seconds is
  // silent, while 31 or -31 is reported.
  if (R->ClockSkewOffset > 30 || R->ClockSkewOffset < -30)
    KUStringAppendF(O, "  WARNING:  clock skew detected (RM/Sched clocks offset by %s)\n",
                    __KRMShowDur(R->ClockSkewOffset).c_str());
}

void __KRMShowLicenses(krm_t *R, std::string &O)
{
  if (!bmisset(&R->RTypes, krmrtLicense))
    return;
  const knatmdata_t &Nat = R->NatRes;
  // Before the first iteration ICount is 0. Dividing by 1 instead keeps the averages finite.
  const double IC = (Nat.ICount > 0) ? Nat.ICount : 1;
  const long AvailSum = __KRMShowSum(Nat.ResAvailCount);
  const long AvailISum = __KRMShowSum(Nat.ResAvailICount);
  const long FreeISum = __KRMShowSum(Nat.ResFreeICount);
  KUStringAppendF(O, "  License Stats:      Avg License Avail:   %.2f  (%d iterations)\n",
                  AvailSum / IC, Nat.ICount);
  // With one license type, 10 iterations, 8 of them with licenses available and 6 with licenses
  // free, this prints Idle 60.00, Active 20.00 and Busy 20.00.
  KUStringAppendF(O, "  Iteration Summary:  Idle: %.2f  Active: %.2f  Busy: %.2f\n",
                  FreeISum / IC * 100.0, (AvailISum - FreeISum) / IC * 100.0,
                  (Nat.ICount - AvailISum) / IC * 100.0);

  const knode_t *N = Nat.N;
  if (N == nullptr)
    return;
  // Index 0 is not used. The walk stops at the configured limit, the table size or the first
  // unnamed entry, whichever comes first, and the order of the tests keeps Name[G] from being read
  // out of range.
  for (int G = 1; G < KSched.M[kxoxGRes] && G < KGRes.Size && KGRes.Name != nullptr &&
                  KGRes.Name[G] != nullptr && KGRes.Name[G][0] != '\0';
       G++) {
    // The license table is shared by the whole scheduler, so types with no configured count on
    // this manager are passed over.
    if (__KRMShowAt(Nat.ResConfigCount, G) == 0)
      continue;
    const int Avail = KSNLGetIndexCount(&N->ARes.GenericRes, G);
    const int Config = KSNLGetIndexCount(&N->CRes.GenericRes, G);
    const int Ded = KSNLGetIndexCount(&N->DRes.GenericRes, G);
    // The manager's own name for the license wins. The global name is used when the list is too
    // short or its entry is empty.
    const char *Name = (G < static_cast<int>(R->LicenseNames.size()) &&
                        !R->LicenseNames[static_cast<size_t>(G)].empty())
                           ? R->LicenseNames[static_cast<size_t>(G)].c_str()
                           : KGRes.Name[G];
    // A type with nothing configured on the node shows 0.00% for both figures instead of dividing
    // by zero.
    const double Idle = (Config != 0) ? static_cast<double>(Avail) / Config * 100.0 : 0.0;
    const double Active =
        (Config != 0) ? static_cast<double>(Config - Avail) / Config * 100.0 : 0.0;
    // With 20 configured, 15 available and 4 dedicated, the line reads 11 of 20 available, idle
    // 75.00% and active 25.00%. The available count is held at 0 when more is dedicated than
    // available.
    KUStringAppendF(O,
                    "  License %-16s  %3d of %3d available  (Idle: %.2f%%  Active: %.2f%%)\n",
                    Name, (Avail - Ded > 0) ? Avail - Ded : 0, Config, Idle, Active);
  }
}

void __KRMShowResourceRM(krm_t *R, std::string &O)
{
  if (R->Type == krmtKWS ||
      (!bmisset(&R->RTypes, krmrtNetwork) && !bmisset(&R->RTypes, krmrtStorage)))
    return;
  // A manager that serves both network and storage is described as a network one.
  const char *Word = bmisset(&R->RTypes, krmrtNetwork) ? "network" : "storage";
  if (!__KRMShowRendered(R, krmaClusterQueryURL))
    KUStringAppendF(O, "  WARNING:  cluster query interface MUST be specified for %s rm\n", Word);
  const knode_t *N = __KRMShowFirstNode(R);
  if (N == nullptr)
    KUStringAppendF(O, "  WARNING:  no resources reported for %s rm\n", Word);
  else
    KUStringAppendF(O, "  INFO:  logical node '%s' reported for %s resources\n", N->Name, Word);
}

// An unset algorithm is shown as the scheduler's default, since that is the name looked up in its
// place.
const char *__KRMShowAlgo(KChecksumAlgoEnum A)
{
  return __KRMShowName(KCSAlgoType, (A != kcsaNONE) ? A : KSched.DefaultCSAlgo, kcsaLAST);
}

// Protocols and keys. N.B. no character of a key is ever written: only whether one is set.
void __KRMShowKeys(krm_t *R, std::string &O)
{
  const kpsi_t &P0 = R->P[0];
  const kpsi_t &P1 = R->P[1];
  const bool HasKey = !P0.CSKey.empty();
  if (P0.WireProtocol != kwpNONE)
    KUStringAppendF(O, "  P[0]: WireProtocol: '%s'  SocketProtocol: '%s'\n",
                    __KRMShowName(KWireProtocol, P0.WireProtocol, kwpLAST),
                    __KRMShowName(KSockProtocol, P0.SocketProtocol, kspLAST));
  if (P0.CSAlgo != kcsaNONE || P0.WireProtocol == kwpS32 || R->Type == krmtKuvo) {
    if (HasKey)
      KUStringAppendF(O, "  NOTE:  secret key set (algo: %s)\n", __KRMShowAlgo(P0.CSAlgo));
    else if (R->Type == krmtKuvo)
      O += "  WARNING:  secret key not set, using default server key - check "
           "kuvo-private.cfg\n";
    else
      KUStringAppendF(O, "  NOTE:  secret key not set (algo: %s)\n",
                      __KRMShowName(KCSAlgoType, P0.CSAlgo, kcsaLAST));
  }
  if (R->AuthType == krmapCheckSum) {
    // The fixed asterisks stand in for the key whatever its length, so the report does not give
    // even that away.
    if (HasKey)
      O += "  NOTE:  checksum authorization set (secret key: *****)\n";
    else if (KSched.PvtConfigBuffer != nullptr)
      O += "  WARNING:  checksum authorization set but secret key not specified - check "
           "CLIENTCFG parameter in kuvo-private.cfg\n";
    else
      O += "  WARNING:  checksum authorization set but secret key not specified - "
           "kuvo-private.cfg file does not exist\n";
  }
  if (P1.WireProtocol != kwpNONE) {
    KUStringAppendF(O, "  P[1]: WireProtocol: '%s'  SocketProtocol: '%s'\n",
                    __KRMShowName(KWireProtocol, P1.WireProtocol, kwpLAST),
                    __KRMShowName(KSockProtocol, P1.SocketProtocol, kspLAST));
    KUStringAppendF(O, "  P[1]: Host: '%s'  Port: %d\n", P1.HostName, P1.Port);
    if (P1.CSAlgo != kcsaNONE || P1.WireProtocol == kwpS32)
      KUStringAppendF(O, "  P[1]: secret key %s (algo: %s)\n", HasKey ? "set" : "not set",
                      __KRMShowAlgo(P1.CSAlgo));
  }
}

void __KRMShowEnvironment(krm_t *R, std::string &O)
{
  if (R->EPort != 0) {
    if (R->EventTime > 0)
      KUStringAppendF(O, "  Event Management:   EPORT=%d  (last event: %s)\n", R->EPort,
                      __KRMShowDur(KSched.Time - static_cast<long>(R->EventTime)).c_str());
    else
      KUStringAppendF(O, "  Event Management:   EPORT=%d  (no events received)\n", R->EPort);
  } else if (!bmisset(&R->IFlags, krmifLocalQueue)) {
    O += "  Event Management:   (event interface disabled)\n";
  }
  if (bmisset(&R->Flags, krmfThreadedQueries))
    O += "  NOTE:  interface is multi-threaded, stats may not reflect actual duration.\n";
  if (!R->ConfigFile.empty())
    KUStringAppendF(O, "  Config File:        %s\n", R->ConfigFile.c_str());

  if (KSched.SpoolDir[0] != '\0') {
    int Perm = 0;
    if (KFUGetAttributes(KSched.SpoolDir, &Perm, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr) == FAILURE) {
      KUStringAppendF(O, "  WARNING:  spool directory '%s' does not exist\n", KSched.SpoolDir);
    } else {
      // These are octal modes. The test asks that all required bits be present and ignores extra
      // ones: 01777 passes in both cases, 01755 passes only under the strict flag, and 0777 fails
      // both because the sticky bit is missing.
      const int Required =
          bmisset(&KSched.Flags, kschedfStrictSpoolDirPermissions) ? 01755 : 01777;
      if ((Perm & Required) != Required)
        KUStringAppendF(O, "  WARNING:  spool directory '%s' has incorrect permissions\n",
                        KSched.SpoolDir);
    }
  }

  if (R->DataRM != nullptr) {
    KUStringAppendF(O, "  Data RM:            %s\n", R->DataRM->Name);
    if (KSched.UID != 0)
      KUStringAppendF(O,
                      "  INFO:     most data managers require admin privileges - currently "
                      "running with UID %d\n",
                      KSched.UID);
  }

  if (R->Type == krmtPBS) {
    if (R->PBS.PBS5IsEnabled == TRUE)
      O += "  NOTE:  PBSv5 protocol enabled\n";
    if (R->PBS.S3IsEnabled == TRUE)
      O += "  NOTE:  SSS protocol enabled\n";
  } else if (R->Type == krmtWiki) {
    if (bmisset(&R->Wiki.Flags, kslfNodeDeltaQuery))
      O += "  NOTE:  delta node query enabled\n";
    if (bmisset(&R->Wiki.Flags, kslfJobDeltaQuery))
      O += "  NOTE:  delta job query enabled\n";
    if (bmisset(&R->Wiki.Flags, kslfCompressOutput))
      O += "  NOTE:  range-based tasklists enabled\n";
  }
}

// Not a pure report step: for a PBS manager with the local queue active it can replace or free
// R->SubmitCmd. A client returns early and has no submit command examined.
void __KRMShowSubmit(krm_t *R, std::string &O)
{
  if (bmisset(&R->Flags, krmfClient)) {
    if (R->GridSandboxExists == TRUE)
      O += "  NOTE:     grid sandbox applied to this RM\n";
    if (R->P[0].CSKey.empty())
      O += "  WARNING:  peer not located in kuvo-private.cfg\n";
    return;
  }
  // Only an absolute path is checked on disk here. Anything else goes on to the qsub search below,
  // which overwrites it if the manager qualifies.
  if (R->SubmitCmd != nullptr && R->SubmitCmd[0] == '/') {
    KUStringAppendF(O, "  Submit Command:     %s\n", R->SubmitCmd);
    kbool_t IsExe = FALSE;
    if (KFUGetInfo(R->SubmitCmd, nullptr, nullptr, &IsExe, nullptr) == FAILURE)
      O += "  WARNING:  invalid submit command specified (file does not exist)\n";
    else if (IsExe != TRUE)
      O += "  WARNING:  invalid submit command specified (file is not executable)\n";
    return;
  }
  if (KSched.LocalQueueIsActive != TRUE || R->Type != krmtPBS)
    return;
  char Path[1024] = "";
  if (KFUGetFullPath("qsub", KUGetPathList(), nullptr, nullptr, TRUE, Path, sizeof(Path)) ==
      FAILURE) {
    // errno is saved before the logging call, as any later library call may change it before it is
    // formatted.
    const int Err = errno;
    KLOG(0, fRM, klALERT, "exec '%s' cannot be located or is not executable (errno: %d '%s')\n",
         "qsub", Err, strerror(Err));
    KUStringAppendF(O, "  WARNING:  invalid default submit command - %s (file does not exist)\n",
                    "qsub");
    // An empty path marks the failed search for the code below, which then frees the stored
    // command and prints an empty one.
    Path[0] = '\0';
  }
  // Later submissions use the command found here.
  if (Path[0] != '\0')
    KUStrDup(&R->SubmitCmd, Path);
  else
    KUFree(&R->SubmitCmd);
  KUStringAppendF(O, "  Submit Command:     %s\n", Path);
}

void __KRMShowPolicies(krm_t *R, std::string &O)
{
  // The range check comes first because the value indexes the name table.
  if (R->SubmitPolicy > krmspNONE && R->SubmitPolicy <= krmspProcCentric)
    KUStringAppendF(O, "  Submit Policy:      %s\n", KRMSubmitPolicy[R->SubmitPolicy]);
  if (R->MaxJobPerMinute > 0)
    KUStringAppendF(O, "  MaxJobPerMinute:    %d\n", R->MaxJobPerMinute);
  if (R->DefaultC != nullptr)
    KUStringAppendF(O, "  DefaultClass:       %s\n", R->DefaultC->Name);
  // Index 0 means no default operating system, and the upper bound protects the lookup in KAList.
  if (R->DefOS > 0 && R->DefOS < KMAX_ATTR)
    KUStringAppendF(O, "  DefaultOpSys:       %s\n", KAList[keOpsys][R->DefOS]);
  if (R->JDef != nullptr)
    KUStringAppendF(O, "  JobTemplate:        %s\n", R->JDef->Name);

  if (!R->OMapServer.empty()) {
    KUStringAppendF(O, "  OMap Server:        %s\n", R->OMapServer.c_str());
    if (!R->OMapMsg.empty())
      KUStringAppendF(O, "  WARNING:  object map is corrupt - %s\n", R->OMapMsg.c_str());
    // The tests run from the map to its first entry to that entry's first character, so each
    // pointer is known to be non-null before it is followed.
    if (R->OMap == nullptr || R->OMap->TransName[0] == nullptr || R->OMap->TransName[0][0] == '\0')
      KUStringAppendF(O, "  WARNING:  object map %s cannot be loaded\n", R->OMapServer.c_str());
  }
  if (!R->CMapEMsg.empty())
    KUStringAppendF(O, "  WARNING:  credential mapping failure - %s\n", R->CMapEMsg.c_str());
  if (!R->FMapEMsg.empty())
    KUStringAppendF(O, "  WARNING:  file mapping failure - %s\n", R->FMapEMsg.c_str());

  // AuthServer/AuthList order: account, class, group, QoS, user.
  const struct {
    int I;
    const char *Kind;
  } Auth[] = {{4, "user"}, {2, "group"}, {0, "account"}, {3, "QOS"}, {1, "class"}};
  for (const auto &A : Auth)
    if (!R->AuthList[A.I].empty() || !R->AuthServer[A.I].empty())
      KUStringAppendF(O, "  NOTE:  authorized %s list explicitly specified\n", A.Kind);

  if (R->MaxStageBW > 0.0)
    KUStringAppendF(O, "  Bandwidth:          %.2fM\n", R->MaxStageBW);
  if (R->NoAllocMaster == TRUE)
    O += "  NoAllocMaster       TRUE\n";
  if (R->JobStartCount > 0)
    KUStringAppendF(O, "  Total Jobs Started: %d\n", R->JobStartCount);
  std::string Val;
  if (!R->Variables.empty() && __KRMShowAttr(R, krmaVariables, Val))
    KUStringAppendF(O, "  Variables:          %s\n", Val.c_str());
}

void __KRMShowPerformance(krm_t *R, const krmshowctx_t &C, std::string &O)
{
  const kpsi_t &P = R->P[0];
  // Slot 0 supplies the overall performance line. Without samples there the whole block is
  // skipped, per-function lines included.
  if (P.RespTotalCount[0] > 0) {
    // F must have a positive sample count, as it is the divisor; both uses check that first. Times
    // are stored in milliseconds, so 4500 over 3 samples prints as an average of 1.50s.
    auto Line = [&](const char *Prefix, int F) {
      KUStringAppendF(O, "%sAvgTime=%.2fs  MaxTime=%.2fs  (%d samples)\n", Prefix,
                      static_cast<double>(P.RespTotalTime[F]) / P.RespTotalCount[F] / 1000.0,
                      static_cast<double>(P.RespMaxTime[F]) / 1000.0, P.RespTotalCount[F]);
    };
    Line("  RM Performance:     ", 0);
    if (C.Verbose2) {
      for (int F = krmNONE + 1; F < krmLAST; F++) {
        if (P.RespTotalCount[F] <= 0)
          continue;
        std::string Prefix = KUStringF("    %16s:   ", KRMFuncType[F]);
        Line(Prefix.c_str(), F);
      }
    }
  }

  if (!bmisset(&R->Flags, krmfClient)) {
    std::string L = __KRMShowJoin(&R->Languages, KRMType);
    std::string S = __KRMShowJoin(&R->SubLanguages, KRMType);
    KUStringAppendF(O, "  RM Languages:       %s\n", L.empty() ? "-" : L.c_str());
    KUStringAppendF(O, "  RM Sub-Languages:   %s\n", S.empty() ? "-" : S.c_str());
  }

  const std::vector<std::string> &Users = R->AuthList[4];
  if (!Users.empty() || !R->AuthServer[4].empty()) {
    std::string List;
    for (const std::string &U : Users) {
      // The extra 1 allows for a comma. The list ends at the first name that would pass
      // KRM_MAX_AUTHLIST, so names are never cut in the middle, but the later ones are left out.
      if (List.size() + U.size() + 1 > KRM_MAX_AUTHLIST)
        break;
      if (!List.empty())
        List += ",";
      List += U;
    }
    KUStringAppendF(O, "  Authorized Users:   %s\n", List.c_str());
  }

  if (R->MB != nullptr) {
    // The buffer is too large to put on the stack comfortably, and it starts as an empty string so
    // that appending it is valid even if no message is written.
    std::unique_ptr<char[]> Buf(new char[65536]);
    Buf[0] = '\0';
    KMBPrintMessages(R->MB, kfmHuman, FALSE, -1, Buf.get(), 65536);
    O += "\n";
    O += Buf.get();
  }
}

// The failure ring, oldest first, grouped by function at each function's oldest failure.
bool __KRMShowFailures(krm_t *R, std::string &O)
{
  const kpsi_t &P = R->P[0];
  // Brings FailIndex into range even when it is negative, since % keeps the sign in C++. With a
  // ring of 8, -3 becomes 5 and 10 becomes 2.
  const int Start = ((P.FailIndex % KMAX_PSIFAIL) + KMAX_PSIFAIL) % KMAX_PSIFAIL;
  bool Heading = false;
  // One mark for each function whose group has been printed, so its later failures do not open a
  // second group.
  bool Done[krmLAST] = {};
  for (int K = 0; K < KMAX_PSIFAIL; K++) {
    const int I = (K + Start) % KMAX_PSIFAIL;
    // A time of zero or less marks an unused slot. The heading waits for the first used one, so an
    // empty ring prints nothing.
    if (P.FailTime[I] <= 0)
      continue;
    if (!Heading) {
      KUStringAppendF(O, "\nRM[%s] Failures:\n", R->Name);
      Heading = true;
    }
    const int F = P.FailType[I];
    const bool Known = F >= krmNONE && F < krmLAST;
    // Earlier entries of this function were already listed when its first one was met.
    if (Known && Done[F])
      continue;
    if (Known)
      Done[F] = true;
    // A type outside the enum cannot index the counters, so it prints an empty name and 0 of 0.
    KUStringAppendF(O, "  %-15s  (%d of %d failed)\n", __KRMShowName(KRMFuncType, F, krmLAST),
                    Known ? P.RespFailCount[F] : 0, Known ? P.RespTotalCount[F] : 0);
    // Starting at K is enough, because an older entry of the same function would have opened the
    // group already. An entry of unknown type lists only itself, since such types are not marked
    // as done.
    for (int L = K; L < KMAX_PSIFAIL; L++) {
      const int J = (L + Start) % KMAX_PSIFAIL;
      if (P.FailTime[J] <= 0 || P.FailType[J] != F || (!Known && J != I))
        continue;
      // The time is given relative to now, so a past failure yields a negative duration.
      KUStringAppendF(O, "    %11.11s  '%s'\n", __KRMShowDur(P.FailTime[J] - KSched.Time).c_str(),
                      P.FailMsg[J].empty() ? "no msg" : P.FailMsg[J].c_str());
    }
  }
  return Heading;
}

void __KRMShowContact(krm_t *R, std::string &O)
{
  if (!bmisset(&R->Flags, krmfClient))
    return;
  if (R->UTime != 0) {
    char When[64] = "";
    KULToATString(static_cast<long>(R->UTime), When);
    KUStringAppendF(O, "  Last Contact:       %s (%s)\n",
                    __KRMShowDur(KSched.Time - static_cast<long>(R->UTime)).c_str(), When);
  } else {
    O += "  WARNING:  no contact from peer resource manager\n";
  }
}

// The order of these calls is the order of the report. __KRMShowSettings through __KRMShowContact
// write straight to the shared string, so moving a call moves its lines.
void __KRMShowVerboseText(krm_t *R, krmshowctx_t &C)
{
  std::string &O = *C.Out;
  __KRMShowRetry(R, O);
  __KRMShowSettings(R, O);
  __KRMShowInterfaces(R, O);
  __KRMShowObjects(R, O);
  __KRMShowConfig(R, O);
  __KRMShowConflicts(R, O);
  __KRMShowLicenses(R, O);
  __KRMShowResourceRM(R, O);
  __KRMShowKeys(R, O);
  __KRMShowEnvironment(R, O);
  __KRMShowSubmit(R, O);
  __KRMShowPolicies(R, O);
  __KRMShowPerformance(R, C, O);
  // The failure listing must stay on the left of the ||. On the right it would be skipped, and its
  // output lost, for any manager that has served requests.
  if (__KRMShowFailures(R, O) || R->P[0].RespTotalCount[0] > 0)
    C.ShowedFailures = true;
  __KRMShowContact(R, O);
  O += "\n";
}

void __KRMShowVerboseXML(krm_t *R, kxml_t *E)
{
  if (R->MB != nullptr) {
    kxml_t *ME = nullptr;
    // The messages get an element of their own, which is attached to the manager's element only if
    // it could be created.
    if (KXMLCreateE(&ME, KRMAttr[krmaMessages]) == SUCCESS) {
      KMBPrintMessages(R->MB, kfmXML, TRUE, -1, ME, 0);
      KXMLAddE(E, ME);
    }
  }
  // License, storage and network managers all need a cluster query URL here, apart from krmtKWS
  // ones. The finding is added as a DIAGMSG child.
  if (R->Type != krmtKWS &&
      (bmisset(&R->RTypes, krmrtLicense) || bmisset(&R->RTypes, krmrtStorage) ||
       bmisset(&R->RTypes, krmrtNetwork)) &&
      !__KRMShowRendered(R, krmaClusterQueryURL))
    __KRMShowDiagMsg(E, "cluster query interface required but not specified");
}

// RE picks the form: null writes text through C.Out, otherwise the manager is converted to an
// element under RE. Header and servers come in every mode, the rest only in verbose mode.
void __KRMShowOne(krm_t *R, krmshowctx_t &C, kxml_t *RE)
{
  kxml_t *E = nullptr;
  if (RE != nullptr) {
    // A manager that cannot be converted is left out, and the report carries on with the next one.
    if (KRMToXML(R, &E, nullptr) == FAILURE)
      return;
    // The element is attached before it is complete; the server and verbose steps go on adding
    // children through E.
    KXMLAddE(RE, E);
  } else {
    __KRMShowHeader(R, C);
  }
  __KRMShowServers(R, C, E);
  if (!C.Verbose)
    return;
  if (RE != nullptr)
    __KRMShowVerboseXML(R, E);
  else
    __KRMShowVerboseText(R, C);
}

} // namespace

long KRMShowRetryDelay(const krm_t *R)
{
  // No manager or no failures means no wait.
  if (R == nullptr || R->RestoreFailureCount <= 0)
    return 0;
  const long Cap = KSched.RMRetryTimeCap;
  // The first failure waits 60 seconds and each further one doubles it. With a cap of 300, counts
  // 1 to 4 give 60, 120, 240 and 300, the last cut down from 480.
  long Delay = 60;
  // The doubling stops at the cap, so any failure count gives a value in range.
  for (int I = 1; I < R->RestoreFailureCount && Delay < Cap; I++)
    Delay = (Delay > LONG_MAX / 2) ? LONG_MAX : Delay * 2;
  // Also covers a cap below 60, where the loop does not run at all: a cap of 30 gives 30.
  if (Delay > Cap)
    Delay = Cap;
  // The poll interval is a lower bound that outranks the cap, so an interval of 600 gives 600 even
  // with a cap of 300.
  return (KSched.MaxRMPollInterval > Delay) ? KSched.MaxRMPollInterval : Delay;
}

// Writes the report on managers, then the AM and ID sections, to Out or under RE. The first
// parameter is unused. A name that matches nothing still returns SUCCESS; FAILURE is returned only
// when text is asked for without a string to hold it.
int KRMShow(const char *, const char *SpecName, kxml_t *RE, std::string *Out,
            KFormatModeEnum DFormat, kbitmap_t *DModeBM)
{
  KLOG(3, fRM, klTRACE1, "%s(%s,RE,String,%d)\n", __func__,
       (SpecName != nullptr) ? SpecName : "NULL", DFormat);

  const bool XML = (DFormat == kfmXML);
  if (!XML && Out == nullptr)
    return FAILURE;

  krmshowctx_t C;
  C.Out = XML ? nullptr : Out;
  // A null mode bitmap is accepted and means neither verbose level.
  C.Verbose = DModeBM != nullptr && bmisset(DModeBM, kcmVerbose);
  C.Verbose2 = DModeBM != nullptr && bmisset(DModeBM, kcmVerbose2);
  kxml_t *ShowRE = XML ? RE : nullptr;

  if (!XML) {
    // Whatever the caller's string held before is discarded.
    Out->clear();
    *Out += "diagnosing resource managers\n\n";
  } else if (RE != nullptr) {
    kxml_t *GE = nullptr;
    if (KXMLCreateE(&GE, KXO[kxoRM]) == SUCCESS) {
      KXMLSetAttr(GE, KRMAttr[krmaName], "GLOBAL", kdfString);
      KXMLSetAttr(GE, KRMAttr[krmaType], "", kdfString);
      KXMLAddE(RE, GE);
    }
  }

  // "TYPE:NAME" or "NAME"; an unknown type reads as none.
  int OType = kxoNONE;
  std::string Name;
  if (SpecName != nullptr) {
    const char *Colon = strchr(SpecName, ':');
    // Split at the first colon: "RM:base" selects the type and the name "base", and "RM:a:b" gives
    // the name "a:b". With "foo:base" the type stays kxoNONE, so "base" is looked up in all three
    // sections.
    if (Colon != nullptr) {
      std::string Type(SpecName, static_cast<size_t>(Colon - SpecName));
      OType = KUGetIndexCI(Type.c_str(), KXO, FALSE, kxoNONE);
      Name = Colon + 1;
    } else {
      Name = SpecName;
    }
    // Applied before the lookups, so a longer name is searched for by its first KMAX_NAME - 1
    // characters.
    if (Name.size() > KMAX_NAME - 1)
      Name.resize(KMAX_NAME - 1);
  }
  const bool Named = !Name.empty();

  // Starts out true when a name was given or another object type was asked for, so the closing
  // alert about missing managers can appear only in a general listing.
  bool RMFound = Named || (OType != kxoNONE && OType != kxoRM);
  if (OType == kxoNONE || OType == kxoRM) {
    // Stays null if the lookup finds nothing. No table entry then equals it, and a named request
    // lists no manager.
    krm_t *Match = nullptr;
    if (Named)
      KRMFind(Name.c_str(), &Match);
    // The table is packed from the front: the first slot with an empty name ends the walk, and
    // entries that fail KRMIsReal are stepped over.
    for (int I = 0; I < __KRMShowTableSize() && KRM[I].Name[0] != '\0'; I++) {
      krm_t *R = &KRM[I];
      if (!KRMIsReal(R) || (Named && R != Match))
        continue;
      // The internal queue is shown in verbose mode only.
      if (!C.Verbose && strcmp(R->Name, "internal") == 0)
        continue;
      // Set after the filter on the internal queue, so a system with nothing else is reported as
      // having no manager configured unless the mode is verbose.
      RMFound = true;
      // This skip is required. __KRMShowOne takes a null RE for the text form and would
      // dereference C.Out, which is null in XML form.
      if (XML && RE == nullptr)
        continue;
      __KRMShowOne(R, C, ShowRE);
    }
  }

  if (!XML && KSched.ParBufOverflow == TRUE) {
    *Out += "ALERT:    inadequate partitions available.  Requested RM/partition may not be "
            "created.\n";
    *Out += "       Increase partition count or contact " KRMSHOW_SUPPORT_CONTACT "\n";
  }

  if (OType == kxoNONE || OType == kxoAM) {
    // Without a name the section is always included. With one, it must equal the name of the
    // defined KAM exactly.
    if (!Named || (KAM.isDefined() == TRUE && Name == KAM.Name)) {
      if (XML) {
        if (RE != nullptr)
          KAMDirShow(RE, nullptr, DFormat, DModeBM);
      } else {
        std::string AM;
        KAMDirShow(nullptr, &AM, DFormat, DModeBM);
        *Out += "\n" + AM;
      }
    }
  }

  if (OType == kxoNONE || OType == kxoID) {
    // Left null when no name was given, and passed on that way; a named request needs a successful
    // lookup before KIDShow is called.
    kidm_t *I = nullptr;
    if (!Named || KIDFind(Name.c_str(), &I) == SUCCESS) {
      if (XML) {
        if (RE != nullptr)
          KIDShow(I, RE, nullptr, DFormat);
      } else {
        std::string ID;
        KIDShow(I, nullptr, &ID, DFormat);
        *Out += "\n" + ID;
      }
    }
  }

  if (!XML && !RMFound)
    *Out += "ALERT:  no resource manager configured\n";
  // Comes after the walk over all managers because ShowedFailures is filled in there.
  if (!XML && C.ShowedFailures)
    *Out += "\nNOTE:  use 'krmctl -f messages <RMID>|AM' to clear stats/failures\n";
  return SUCCESS;
}
