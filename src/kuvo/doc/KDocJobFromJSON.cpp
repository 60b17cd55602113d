// A job read back from its JSON document: the members the reader takes, applied in place.
#include "KDoc.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <json/json.h>

#include "KCred.h"
#include "KJRMX.h"
#include "KJob.h"
#include "KJobCL.h"
#include "KJobDefaults.h"
#include "KJobDepend.h"
#include "KJobGeometry.h"
#include "KJobGRes.h"
#include "KJobLife.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobStatus.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KPar.h"
#include "KQOS.h"
#include "KQOSAccess.h"
#include "KReqVMCheck.h"
#include "KRsvJob.h"
#include "KSchedAttr.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KWSJsonRead.h"
#include "KVM.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Every EMsg write here is bounded by this constant, not by a size from the caller, so a non-null
// EMsg must point to at least 1024 bytes.
#define KDOC_EMSG 1024
#define KJOB_DEFAULT_MAX_WC 200000000L // seconds, when the global partition sets no hard limit

// Ends each entry of the environment text that __KJsonJobSetEnvVars builds, so a value may itself
// hold commas, colons or spaces.
static const char RecordSep = '\x1e';

// A JSON integer literal within the signed 32-bit range; reals, strings and booleans are not.
static bool __KJsonInt(const Json::Value &V, int *Out)
{
  // The test is on type() because isInt() in JsonCpp also accepts a real with a whole value, such
  // as 3.0. The 64-bit read comes before the range check so that 2147483648 is refused rather than
  // wrapped. *Out is left untouched on failure, which callers rely on to keep their earlier value.
  if (V.type() == Json::intValue) {
    Json::Int64 I = V.asInt64();
    if (I < INT_MIN || I > INT_MAX)
      return false;
    *Out = static_cast<int>(I);
    return true;
  }
  // An unsigned value can be small as well as huge, since the type depends on how the tree was
  // built. It needs just the upper bound, as it cannot be negative.
  if (V.type() == Json::uintValue) {
    Json::UInt64 U = V.asUInt64();
    if (U > static_cast<Json::UInt64>(INT_MAX))
      return false;
    *Out = static_cast<int>(U);
    return true;
  }
  return false;
}

// Dates are 64-bit: a time past 2038 is a valid date, not a bad value.
static bool __KJsonLong(const Json::Value &V, long *Out)
{
  if (V.type() == Json::intValue) {
    *Out = static_cast<long>(V.asInt64());
    return true;
  }
  if (V.type() == Json::uintValue) {
    Json::UInt64 U = V.asUInt64();
    // Values from LONG_MAX + 1 upwards would turn negative in the cast, so they are refused as bad
    // dates.
    if (U > static_cast<Json::UInt64>(LONG_MAX))
      return false;
    *Out = static_cast<long>(U);
    return true;
  }
  return false;
}

// The same for a value of the web-services reader's tree: its whole numbers above the signed
// 64-bit range are never within range.
static bool __KJsonInt(const KWSJValue &V, int *Out)
{
  if (V.type() != kwsjtInt)
    return false;
  const int64_t I = V.asInt64();
  if (I < INT_MIN || I > INT_MAX)
    return false;
  *Out = static_cast<int>(I);
  return true;
}

static bool __KJsonLong(const KWSJValue &V, long *Out)
{
  if (V.type() != kwsjtInt)
    return false;
  *Out = static_cast<long>(V.asInt64());
  return true;
}

// Null passes as an object with no members, so a member written as null is not an invalid value.
// Both tree types go through this template.
template <class JV> static bool __KJsonObj(const JV &V)
{
  return V.isObject() || V.isNull();
}

// Null passes here too and counts as an empty list.
template <class JV> static bool __KJsonArr(const JV &V)
{
  return V.isArray() || V.isNull();
}

static void __KEMsg(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KDOC_EMSG);
}

// Reports an invalid member (log and EMsg) and returns FAILURE.
int __KJsonJobError(const kjob_t *J, KJobJsonFieldEnum Field, const char *Secondary, char *EMsg)
{
  // The field number indexes a name table, so a number outside the table's range gives an empty
  // name instead of a read past its end. With a Secondary the message joins the two names with a
  // dot, as in 'field.member'; without one both the dot and the second part are empty.
  const char *Name = (Field > kjjsonfNONE && Field < kjjsonfLast) ? KJobJsonField[Field] : "";
  const char *Dot = (Secondary != nullptr) ? "." : "";
  const char *Sec = (Secondary != nullptr) ? Secondary : "";
  KLOGEVENT(KWM_JOB_FIELD_VALUE, J->Name, Name, Dot, Sec);
  if (EMsg != nullptr)
    snprintf(EMsg, KDOC_EMSG, "Job '%s' has an invalid '%s%s%s' field value", J->Name, Name, Dot,
             Sec);
  return FAILURE;
}

// Replaces *Field with Text; "NONE" empties it.
static void __KSetEnvText(char **Field, const std::string &Text)
{
  KUStrDup(Field, (Text == "NONE") ? nullptr : Text.c_str());
}

static void __KSetEnvText(kjob_t *J, kjtext_t &Field, const std::string &Text)
{
  KJobSetText(J, Field, (Text == "NONE") ? nullptr : Text.c_str());
}

// Stores the path twice: as given, and with the server host in front for the remote form. Host
// "h1" and path "/tmp/o" give "h1:/tmp/o". The remote text is cut to 1024 characters; the plain
// path is passed on uncut.
static int __KJsonJobSetFilePath(kjob_t *J, kjtext_t &Path, kjtext_t &RemotePath,
                                 const std::string &Text)
{
  KJobSetText(J, Path, Text.c_str());
  char Host[65] = {}; // at most 64 characters of the server host
  // The getter receives the address of a pointer to the buffer along with the buffer's size. Host
  // starts zeroed, so it is a valid empty string if nothing is written to it.
  char *HP = Host;
  KSchedGetAttr(ksaServer, kdfString, reinterpret_cast<void **>(&HP), sizeof(Host));
  std::string Server = Host;
  std::string Remote = Server + ":" + Text;
  if (Remote.size() > 1024)
    Remote.resize(1024);
  KJobSetText(J, RemotePath, Remote.c_str());
  return SUCCESS;
}

// Builds the whole environment as one text and replaces the old one. {"A":"1","B":null} becomes
// "A:1", separator, "B", separator: a null value leaves the name alone without a colon. A value of
// another type is reported; the strict mode then fails before J is changed, while the lenient mode
// keeps the bare name.
template <class JV>
static int __KJsonJobSetEnvVars(kjob_t *J, const JV &V, bool Strict, char *EMsg)
{
  std::string Text;
  std::string Names; // what the log says: the values may be the user's secrets
  for (const std::string &Name : V.getMemberNames()) {
    const auto &Val = V[Name];
    Names += (Names.empty() ? "" : ",") + Name;
    Text += Name;
    if (Val.isString()) {
      Text += ':';
      Text += Val.asString();
    } else if (!Val.isNull()) {
      __KJsonJobError(J, kjjsonfEnvironmentVariables, Name.c_str(), EMsg);
      if (Strict)
        return FAILURE;
    }
    Text += RecordSep;
  }
  // An empty object or null clears the base environment, and the flag below is still set: the
  // environment was specified, as empty.
  KJobSetText(J, J->Env.BaseEnv, Text.empty() ? nullptr : Text.c_str());
  KLOG(7, fSTRUCT, klINFO, "job %s environment set to variables %s\n", J->Name, Names.c_str());
  bmset(&J->IFlags, kjifEnvSpecified);
  return SUCCESS;
}

// Adds flags to those the job has; none is cleared by leaving it out of the list. A name that
// matches neither the flag table nor the two extra names below is skipped without an error.
template <class JV>
static int __KJsonJobSetFlags(kjob_t *J, const JV &V, char *EMsg)
{
  kreq_t *RQ = J->Req[0];
  if (RQ == nullptr) {
    KLOGEVENT(KWM_MISSING_JOB_REQ, J->Name);
    __KEMsg(EMsg, "Invalid job, no requirements");
    return FAILURE;
  }
  for (unsigned Ix1 = 0; Ix1 < V.size(); Ix1++) {
    const auto &E = V[Ix1];
    if (!E.isString())
      return __KJsonJobError(J, kjjsonfFlags, nullptr, EMsg);
    std::string S = E.asString();
    // Index 0 is the value for no match, so a flag counts as found from 1 upwards.
    int F = KUGetIndexCI(S.c_str(), KJobFlags, TRUE, 0);
    if (F > 0) {
      bmset(&J->SpecFlags, F);
      KLOG(5, fSTRUCT, klINFO, "Flag %s set for job %s\n", KJobFlags[F], J->Name);
      // A job without resources must show zero in both the requirement and the job's own totals,
      // or the two would disagree. It also gets kjfNoRMStart. The task count reader later ignores
      // a count of 0 when Procs is 0, which leaves these zeros in place.
      if (F == kjfNoResources) {
        RQ->DRes.Procs = RQ->DRes.Mem = RQ->DRes.Swap = RQ->DRes.Disk = 0;
        RQ->TaskCount = RQ->NodeCount = 0;
        RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = 0;
        J->Request.TC = J->Request.NC = 0;
        J->TotalProcCount = 0;
        bmset(&J->SpecFlags, kjfNoRMStart);
      }
    } else if (strcasecmp(S.c_str(), "EXITONTRIGCOMPLETION") == 0) {
      bmset(&J->IFlags, kjifExitOnTrigCompletion);
    } else if (strcasecmp(S.c_str(), "NOIMPLICITCANCEL") == 0) {
      bmset(&J->IFlags, kjifNoImplicitCancel);
    }
  }
  // The specified flags are merged into the effective ones once, after the whole list has been
  // read.
  bmor(&J->Flags, &J->SpecFlags);
  return SUCCESS;
}

static int __KJsonJobSetState(kjob_t *J, const std::string &Text)
{
  int S = kjsNONE;
  for (int I = 0; KJobState[I] != nullptr; I++)
    if (strcasecmp(KJobState[I], Text.c_str()) == 0) {
      S = I;
      break;
    }
  // Hold is not stored as a state: it becomes a user hold on an idle job.
  if (S == kjsHold) {
    bmset(&J->Hold, khUser);
    S = kjsIdle;
  } else if (S == kjsUnknown) {
    if (J->EState == kjsSuspended || J->EState == kjsIdle || J->EState == kjsNONE)
      S = kjsSuspended;
  } else if (S == kjsIdle && (J->State == kjsStarting || J->State == kjsRunning) &&
             J->Rsv != nullptr) {
    // The job goes back from starting or running to idle, so it gives up its reservation. This
    // happens before the new state is stored, while J->State still has the old one.
    KLOGEVENT(KWM_JOB_RELEASING_RESERVATION, J->Name);
    KJobReleaseRsv(J, FALSE, FALSE);
  }
  KJobStoreState(J, static_cast<KJobStateEnum>(S));
  return SUCCESS;
}

// Rebuilds the requested host list in document order. Neighbouring repeats fold into one entry
// with a higher task count: n1, n1, n2, n1 gives n1 with 2, n2 with 1 and n1 with 1. Names that
// cannot be found are logged and left out, and the result is still SUCCESS.
template <class JV>
static int __KJsonJobSetNodesRequested(kjob_t *J, const JV &V, char *EMsg)
{
  // An empty list fails before the old host list is cleared, so the lenient mode carries on with
  // that list unchanged.
  if (V.empty())
    return FAILURE;
  bmset(&J->IFlags, kjifHostList);
  KNLClear(&J->ReqHList);
  // Index is the last entry written, not the next free one. Any tells an empty list apart from a
  // list whose last entry is at 0.
  int Index = 0;
  bool Any = false;
  for (unsigned Ix2 = 0; Ix2 < V.size(); Ix2++) {
    const auto &E = V[Ix2];
    if (!E.isString())
      return __KJsonJobError(J, kjjsonfNodesRequested, nullptr, EMsg);
    std::string Name = E.asString();
    kvm_t *VM = nullptr;
    // With transparent VMs a VM name stands for the node that hosts it. Two VMs on the same node,
    // named one after the other, therefore fold into one entry with a count of 2.
    if (KSched.ManageTransparentVMs == TRUE && KVMFind(Name.c_str(), &VM) == SUCCESS &&
        VM != nullptr && VM->N != nullptr)
      Name = VM->N->Name;
    knode_t *N = nullptr;
    if (KNodeFind(Name.c_str(), &N) != SUCCESS || N == nullptr) {
      // The second try adds the default domain, with a dot only if the domain does not start with
      // one: "n1" becomes "n1.lan" for both "lan" and ".lan". Without a default domain there is no
      // second try.
      std::string Full = Name;
      if (KSched.DefaultDomain[0] != '\0' && KSched.DefaultDomain[0] != '.')
        Full += '.';
      Full += KSched.DefaultDomain;
      if (KSched.DefaultDomain[0] == '\0' || KNodeFind(Full.c_str(), &N) != SUCCESS)
        N = nullptr;
    }
    if (N == nullptr) {
      KLOG(3, fSTRUCT, klWARNING, "Cannot locate node '%s' for job '%s' hostlist\n", Name.c_str(),
           J->Name);
      continue;
    }
    knode_t *Cur = nullptr;
    if (Any && KNLGetNodeAtIndex(&J->ReqHList, Index, &Cur) == SUCCESS && Cur == N) {
      KNLAddTCAtIndex(&J->ReqHList, Index, 1);
      continue;
    }
    if (Any)
      Index++;
    KNLSetNodeAtIndex(&J->ReqHList, Index, N);
    KNLSetTCAtIndex(&J->ReqHList, Index, 1);
    Any = true;
  }
  // The terminator goes after the last entry: three entries end with Index 2, so it is put at 3.
  // If no node was found it goes at 0 and the list is empty.
  KNLTerminateAtIndex(&J->ReqHList, Any ? Index + 1 : 0);
  J->HLIndex = 0;
  // The host list belongs to the first requirement that asks for processors, or to requirement 0
  // if none does.
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    if (J->Req[I]->DRes.Procs != 0) {
      J->HLIndex = I;
      break;
    }
  return SUCCESS;
}

// Partitions are looked up, never created: a name is outside input.
template <class JV>
static int __KJsonJobSetPAL(kjob_t *J, const JV &V, char *EMsg)
{
  kbitmap_t BM;
  bool Got = false;
  for (unsigned Ix3 = 0; Ix3 < V.size(); Ix3++) {
    const auto &E = V[Ix3];
    if (!E.isString())
      return __KJsonJobError(J, kjjsonfPartitionAccessList, nullptr, EMsg);
    kpar_t *P = nullptr;
    // An unknown name is passed over as long as another one is found: with only p1 known, p1 and
    // p9 give the bit of p1 alone.
    if (KParFind(E.asString().c_str(), &P) == SUCCESS && P != nullptr) {
      bmset(&BM, P->Index);
      Got = true;
    }
  }
  // When names were given and none exists, the job is put on batch hold and its earlier partition
  // list is kept. An empty list skips this and is copied as it is.
  if (!V.empty() && !Got) {
    KJobSetHold(J, khBatch, KSched.DeferTime, khrRMReject, "Requested partition does not exist");
    return FAILURE;
  }
  bmcopy(&J->SpecPAL, &BM);
  return SUCCESS;
}

// Future times are clock skew: logged and replaced by now.
static long __KJsonPast(const kjob_t *J, long T, const char *Word)
{
  // With the scheduler's time at 1000, a date of 1060 is logged as a skew of 60 seconds and comes
  // back as 1000. A date equal to now passes unchanged.
  if (T <= KSched.Time)
    return T;
  char D[KMAX_NAME];
  KULToTString(T - KSched.Time, D);
  KLOGEVENT(KWM_CLOCK_SKEW_DETECTED, Word, J->Name, D);
  return KSched.Time;
}

template <class JV>
static int __KJsonJobSetDates(kjob_t *J, const JV &V, bool Strict, char *EMsg)
{
  struct Row { KJobDateFieldEnum F; };
  // The dates are applied in this fixed order, whatever their order in the document.
  const KJobDateFieldEnum Order[] = {kjdfLastUpdatedDate, kjdfSubmitDate, kjdfEarliestStartDate,
                                     kjdfDeadlineDate, kjdfStartDate, kjdfCompletedDate};
  for (KJobDateFieldEnum F : Order) {
    const char *Name = KJobDateField[F];
    if (!V.isMember(Name))
      continue;
    long L = 0;
    // A negative start date takes the same path as a value of the wrong type: reported, then fatal
    // in strict mode and skipped otherwise.
    if (!__KJsonLong(V[Name], &L) || (F == kjdfStartDate && L < 0)) {
      __KJsonJobError(J, kjjsonfDates, Name, EMsg);
      if (Strict)
        return FAILURE;
      continue;
    }
    switch (F) {
    case kjdfLastUpdatedDate:
      J->MTime = J->ATime = L;
      break;
    case kjdfSubmitDate:
      J->SubmitTime = static_cast<unsigned long>(__KJsonPast(J, L, "queue"));
      break;
    case kjdfEarliestStartDate: {
      // The setter reads the value where the pointer points.
      KJobSetAttr(J, kjaReqSMinTime, reinterpret_cast<void **>(&L), kdfLong, kSet);
      break;
    }
    case kjdfDeadlineDate: {
      // The setter reads the value where the pointer points.
      KJobSetAttr(J, kjaReqCMaxTime, reinterpret_cast<void **>(&L), kdfLong, kSet);
      break;
    }
    case kjdfStartDate: {
      L = __KJsonPast(J, L, "start");
      // A start time of 0 means not set yet, so the first start date is stored without a change
      // event.
      if (J->StartTime != 0 && J->StartTime != static_cast<unsigned long>(L)) {
        std::string Old = std::to_string(J->StartTime), New = std::to_string(L);
        KLOGEVENT(KWM_JOB_START_TIME_CHANGED, Old.c_str(), New.c_str(), J->Name);
      }
      J->StartTime = static_cast<unsigned long>(L);
      // The dispatch time is filled from the start time just once; a value already there is kept.
      if (J->DispatchTime == 0)
        J->DispatchTime = J->StartTime;
      break;
    }
    case kjdfCompletedDate:
      J->CompletionTime = static_cast<unsigned long>(__KJsonPast(J, L, "completion"));
      break;
    default:
      break;
    }
  }
  return SUCCESS;
}

// The credentials; an unknown QoS fails the reading whatever the strict flag.
template <class JV>
static int __KJsonJobSetCredentials(kjob_t *J, const JV &V, bool Strict, bool *Fatal,
                                    char *EMsg)
{
  // Account and group come before the QoS, so they are already in J when KQOSGetAccess is called
  // with it.
  const KJobCredentialFieldEnum Order[] = {kjcfAccount, kjcfGroup, kjcfQOS, kjcfUser};
  for (KJobCredentialFieldEnum F : Order) {
    const char *Name = KJobCredentialField[F];
    if (!V.isMember(Name))
      continue;
    if (!V[Name].isString()) {
      __KJsonJobError(J, kjjsonfCredentials, Name, EMsg);
      if (Strict)
        return FAILURE;
      continue;
    }
    std::string S = V[Name].asString();
    if (F == kjcfAccount) {
      if (KAcctAdd(S.c_str(), &J->Credential.A) != SUCCESS)
        KLOGEVENT(KWM_ADD_ACCOUNT_TO_JOB_FAILURE, J->Name, S.c_str());
    } else if (F == kjcfGroup) {
      // A group that starts with '$' is not looked up or added. It sets a flag that asks for the
      // local group, and the job's current group stays as it is.
      if (!S.empty() && S[0] == '$')
        bmset(&J->IFlags, kjifUseLocalGroup);
      else if (KGroupAdd(S.c_str(), &J->Credential.G) != SUCCESS)
        KLOGEVENT(KWM_ADD_GROUP_TO_JOB_FAILURE, J->Name, S.c_str());
    } else if (F == kjcfQOS) {
      kqos_t *Q = nullptr;
      if (KQOSFind(S.c_str(), &Q) != SUCCESS || Q == nullptr) {
        if (EMsg != nullptr)
          snprintf(EMsg, KDOC_EMSG, "Could not find QOS '%s' for job '%s'", S.c_str(), J->Name);
        *Fatal = true;
        return FAILURE;
      }
      // The requested QoS is recorded even when access is refused below, so QOSRequested can
      // differ from the QoS the job really gets.
      J->QOSRequested = Q;
      kqos_t *QDef = nullptr;
      // Only a QoS the job may use is granted; otherwise its default.
      if (KQOSGetAccess(J, Q, nullptr, nullptr, &QDef) == SUCCESS)
        KJobSetQOS(J, Q);
      else
        KJobSetQOS(J, QDef);
    } else {
      if (KUserAdd(S.c_str(), &J->Credential.U) != SUCCESS)
        KLOGEVENT(KWM_ADD_USER_TO_JOB_FAILURE, J->Name, S.c_str());
      // EUser names a user the job wants to run as. If it is the same as the job's own user it is
      // redundant and is cleared. If the proxy is not allowed, the job is held, but the reading
      // goes on and still succeeds.
      if (J->Credential.U != nullptr && !KUStrIsEmpty(J->EUser)) {
        if (strcmp(J->EUser, J->Credential.U->Name) == 0)
          KUStrDup(&J->EUser, nullptr);
        else if (KJobAllowProxy(J, J->EUser) == 0) // 1 and 2 allow
          KJobSetHold(J, khBatch, 0, khrCredAccess, "job not authorized to use proxy credentials");
      }
    }
  }
  return SUCCESS;
}

// A negative duration means none was given. The limit is then the hard wall clock limit of the
// global partition, or the default if that is missing or 0: -1 with a hard limit of 86400 gives
// 86400, and with no policy 200000000. A duration of 0 is taken as it is.
static void __KJsonJobSetDuration(kjob_t *J, int D)
{
  long WC = D;
  if (D < 0) {
    bmset(&J->IFlags, kjifWCNotSpecified);
    const kpu_t *P = KPar[0].L.JobPolicy;
    long Hard = (P != nullptr) ? P->HLimit[kptMaxWC][0] : 0;
    WC = (Hard > 0) ? Hard : KJOB_DEFAULT_MAX_WC;
  }
  J->SpecWCLimit[0] = J->SpecWCLimit[1] = WC;
  // The effective limit is set here only when the global partition does not use machine speed;
  // otherwise just the specified limits change.
  if (bmisset(&KPar[0].Flags, kpfUseMachineSpeed) == FALSE)
    J->WCLimit = WC;
}

// -- requirements

template <class JV>
static int __KJsonJobSetRequirementsT(kjob_t *J, int *TaskList, const JV &V, bool Strict,
                              char *EMsg)
{
  // Ends the list before anything can return, so the caller finds an empty task list instead of
  // old entries.
  if (TaskList != nullptr)
    TaskList[0] = -1;
  if (V.empty())
    return SUCCESS;
  // Element 0 is applied to the job's first requirement. The unsigned literal selects the array
  // index; a plain 0 is also a null pointer constant and could match a lookup by name.
  const auto &E = V[0u];
  if (!E.isObject())
    return __KJsonJobError(J, kjjsonfRequirements, nullptr, EMsg);
  kreq_t *RQ = J->Req[0];
  if (RQ == nullptr) {
    KLOGEVENT(KWM_MISSING_JOB_REQ_AT_INDEX, J->Name, "0");
    if (EMsg != nullptr)
      snprintf(EMsg, KDOC_EMSG, "Invalid job %s, no requirement at index %d", J->Name, 0);
    return FAILURE;
  }
  // Bad reports the member and returns true when the caller must stop, which is the strict mode.
  auto Bad = [&](KJobRequirementFieldEnum F) {
    __KJsonJobError(J, kjjsonfRequirements, KJobRequirementField[F], EMsg);
    return Strict;
  };
  // Str and Int return false when the reading must fail, and Present tells whether Out holds a new
  // value. A task count written as "4" in lenient mode is reported, Present is false and the
  // result is true, so the job's count stays as it was.
  auto Str = [&](KJobRequirementFieldEnum F, std::string &Out, bool &Present) {
    Present = E.isMember(KJobRequirementField[F]);
    if (!Present)
      return true;
    if (!E[KJobRequirementField[F]].isString()) {
      Present = false;
      return !Bad(F);
    }
    Out = E[KJobRequirementField[F]].asString();
    return true;
  };
  auto Int = [&](KJobRequirementFieldEnum F, int &Out, bool &Present) {
    Present = E.isMember(KJobRequirementField[F]);
    if (!Present)
      return true;
    if (!__KJsonInt(E[KJobRequirementField[F]], &Out)) {
      Present = false;
      return !Bad(F);
    }
    return true;
  };
  std::string S;
  bool Has = false;
  if (!Str(kjrfArchitecture, S, Has))
    return FAILURE;
  if (Has)
    RQ->Arch = (S == "NONE") ? 0 : KUMAGetIndex(keArch, S.c_str(), kAdd);

  const char *RName = KJobRequirementField[kjrfResourcesPerTask];
  if (E.isMember(RName)) {
    const auto &R = E[RName];
    if (!__KJsonObj(R)) {
      if (Bad(kjrfResourcesPerTask))
        return FAILURE;
    } else {
      for (const std::string &N : R.getMemberNames()) {
        int C = 0;
        if (!__KJsonInt(R[N], &C)) {
          if (Bad(kjrfResourcesPerTask))
            return FAILURE;
          continue;
        }
        // The processor count must be an integer like the others, but it is not applied here.
        if (N == KResourceTypeField[krestfProcessors])
          continue;
        // A name that is not memory, swap or disk is a generic resource. It needs a count of at
        // least 1, and its name must get an index before it is added to the job. A count of 0 is
        // logged and skipped, even in strict mode.
        if (N == KResourceTypeField[krestfMemory])
          RQ->ReqNR[krMem] = C;
        else if (N == KResourceTypeField[krestfSwap])
          RQ->ReqNR[krSwap] = C;
        else if (N == KResourceTypeField[krestfDisk])
          RQ->ReqNR[krDisk] = C;
        else if (C < 1)
          KLOGEVENT(KWM_INVALID_GRES_VALUE, std::to_string(C).c_str(), N.c_str(),
                    "(not a positive number)");
        else if (KUMAGetIndex(keGRes, N.c_str(), kAdd) > 0)
          KJobAddRequiredGRes(J, N.c_str(), C, kxaGRes, FALSE, FALSE, nullptr);
      }
    }
  }

  const char *FName = KJobRequirementField[kjrfFeatures];
  if (E.isMember(FName)) {
    const auto &FA = E[FName];
    if (!__KJsonArr(FA)) {
      if (Bad(kjrfFeatures))
        return FAILURE;
    } else {
      // The features in the document replace the earlier ones, so an empty list or null removes
      // them. A job that names several features matches on any of them, as the mode is OR.
      bmclear(&RQ->ReqFBM);
      bmclear(&RQ->SpecFBM);
      RQ->ReqFMode = kclOR;
      for (unsigned Ix4 = 0; Ix4 < FA.size(); Ix4++) {
        const auto &F = FA[Ix4];
        if (!F.isString()) {
          if (Bad(kjrfFeatures))
            return FAILURE;
          continue;
        }
        int I = KNodeFeatureGetIndex(F.asString().c_str(), kAdd);
        if (I > 0) {
          bmset(&RQ->ReqFBM, I);
          bmset(&RQ->SpecFBM, I);
        }
      }
      // If the attribute map has an entry, the job's flags are worked out again. This runs once,
      // after the feature bits are complete.
      if (KSched.NodeToJobAttrMap[0][0] != '\0') {
        KJobUpdateFlags(J);
        KJobBuildCL(J);
      }
      CheckVMJobFeatureConditions(J, RQ);
    }
  }

  if (!Str(kjrfImage, S, Has))
    return FAILURE;
  if (Has)
    RQ->Opsys = (S == "NONE") ? 0 : KUMAGetIndex(keOpsys, S.c_str(), kAdd);

  int T = 0;
  if (!Int(kjrfTaskCount, T, Has))
    return FAILURE;
  // A count of 0 for a requirement without processors is ignored, which keeps the counts of a job
  // that uses no resources.
  if (Has && !(T == 0 && RQ->DRes.Procs == 0)) {
    if (J->State == kjsStarting || J->State == kjsRunning) {
      // R is T less the tasks of the other requirements that use processors: 8 with 2 tasks
      // elsewhere leaves 6.
      int R = T;
      for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
        if (J->Req[I]->Index != RQ->Index && J->Req[I]->DRes.Procs != 0)
          R -= J->Req[I]->TaskCount;
      if (bmisset(&J->IFlags, kjifIsNew) == TRUE) {
        RQ->TaskCount = RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = T;
        RQ->TaskRequestList[2] = 0;
        if (J->Req[1] != nullptr)
          J->Request.TC += R;
        else
          J->Request.TC = R;
        return SUCCESS;
      }
      // For a job that already runs and is not new, the count is compared and a mismatch logged;
      // the job's counts do not change.
      if (R != 0 && T != J->Request.TC && J->Req[1] == nullptr)
        KLOG(3, fSTRUCT, klWARNING, "job '%s' TC (%d) does not match TC from RM (%d)\n", J->Name,
             J->Request.TC, T);
    } else {
      if (J->TotalTaskCount != 0 && J->TotalTaskCount != T)
        KLOG(7, fSTRUCT, klINFO, "job %s RM task count %d does not match requested ttc %d)\n",
             J->Name, T, J->TotalTaskCount);
      // A task geometry fixes the layout by itself, so it is parsed again and T is not used.
      if (!KUStrIsEmpty(J->Geometry)) {
        KJobParseGeometry(J, J->Geometry, FALSE, nullptr);
      } else {
        J->Request.TC = RQ->TaskCount = RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = T;
        RQ->TaskRequestList[2] = 0;
        if (bmisset(&J->IFlags, kjifMaxNodes) == TRUE)
          RQ->TasksPerNode = RQ->TaskCount;
      }
    }
  }

  // Read after the task count, so an explicit value replaces the one set above for kjifMaxNodes.
  if (!Int(kjrfTasksPerNode, T, Has))
    return FAILURE;
  if (Has)
    RQ->TasksPerNode = T;

  const char *NName = KJobRequirementField[kjrfNodes];
  if (E.isMember(NName)) {
    const auto &NA = E[NName];
    if (!__KJsonArr(NA)) {
      if (Bad(kjrfNodes))
        return FAILURE;
    } else {
      if (TaskList == nullptr)
        goto next_element; // without a task list the node count is not read either
      // The caller's TaskList must have room for JobMaxTaskCount entries, as that is the only
      // bound used below.
      int Max = KSched.JobMaxTaskCount;
      int P = 0;
      for (unsigned Ix5 = 0; Ix5 < NA.size(); Ix5++) {
        const auto &N = NA[Ix5];
        if (!N.isString())
          return __KJsonJobError(J, kjjsonfRequirements, NName, EMsg);
        std::string Text = N.asString();
        // Keeps one slot free for the closing -1.
        if (P >= Max - 1)
          break;
        // A text with both brackets is expanded as a range; another text is taken as one node. The
        // parser gets a writable copy, so that the warning can still show the original text. A
        // range of 3 tasks followed by one plain name moves P to 4, and -1 goes in slot 4. Names
        // that cannot be read are logged, not treated as errors.
        if (Text.find('[') != std::string::npos && Text.find(']') != std::string::npos) {
          knl_t NL;
          std::string Copy = Text;
          int Count = 0;
          if (KUNLFromRangeString(Copy.data(), ",", &NL, 1, false, false) == SUCCESS) {
            KUTLFromNL(&NL, TaskList + P, Max - P, &Count);
            P += Count;
          } else {
            KLOG(3, fSTRUCT, klWARNING, "Cannot expand range-based allocated node range '%s'\n",
                 Text.c_str());
          }
        } else if (KUTLFromNodeId(Text.c_str(), TaskList + P, Max - P) == SUCCESS) {
          P++;
        } else {
          KLOG(3, fSTRUCT, klWARNING, "Cannot process non-range tasklist '%s'\n", Text.c_str());
        }
      }
      TaskList[P] = -1;
      J->Alloc.TC = P;
    }
  }

  if (!Int(kjrfNodeCount, T, Has))
    return FAILURE;
  if (Has) {
    // With kjifMaxNodes set, the node count in the document does not replace the job's own.
    if (bmisset(&J->IFlags, kjifMaxNodes) == TRUE)
      return SUCCESS;
    // The old count is saved before it is overwritten, so that KJobTransition runs only when the
    // number really changed.
    int Old = RQ->NodeCount;
    J->Request.NC = RQ->NodeCount = T;
    if (T != Old)
      KJobTransition(J, FALSE, FALSE);
  }

next_element:
  // A second element must be an object, but its members are not applied.
  if (V.size() > 1 && !V[1].isObject())
    return __KJsonJobError(J, kjjsonfRequirements, nullptr, EMsg);
  return SUCCESS;
}

// -- the job

// True when J is the record the active or completed job table holds under its name.
static bool __KJsonJobIsTabled(const kjob_t *J)
{
  kjob_t *F = nullptr;
  // The comparison is by address: another record with the same name does not make J a tabled job.
  if (KJobTableFind(J->Name, &F) == SUCCESS && F == J)
    return true;
  F = nullptr;
  return KCJobTableFind(J->Name, &F) == SUCCESS && F == J;
}

// Members are applied one at a time as they are met, with no rollback: a strict failure leaves the
// earlier ones in J. The lenient mode skips a bad member and goes on, so EMsg may hold text
// although the result is SUCCESS, and a later error overwrites an earlier one.
template <class JV>
static int __KJobFromJSONT(kjob_t *J, const JV &V, int *TaskList, unsigned char Strict,
                           char *EMsg)
{
  if (J == nullptr)
    return FAILURE;
  if (TaskList != nullptr)
    TaskList[0] = -1;
  // A null document changes nothing in the job and succeeds.
  if (V.isNull())
    return SUCCESS;
  if (!V.isObject()) {
    __KEMsg(EMsg, "job document is not an object");
    return FAILURE;
  }
  bool IsStrict = (Strict != 0);
  for (const std::string &Name : V.getMemberNames()) {
    const auto &M = V[Name];
    int F = kjjsonfNONE;
    // The first slot with a matching name wins. This matters for a name that appears more than
    // once in the table.
    for (int I = 1; I < kjjsonfLast; I++)
      if (Name == KJobJsonField[I]) {
        F = I;
        break;
      }
    KJobJsonFieldEnum FE = static_cast<KJobJsonFieldEnum>(F);
    bool Valid = true;
    int N = 0;
    // A case that ends in break leaves its Valid flag to the common check below the switch. A case
    // that ends in continue has already reported its own errors, so they are not reported twice.
    switch (FE) {
    case kjjsonfCommandFile:
      if ((Valid = M.isString()))
        __KSetEnvText(&J->Env.Cmd, M.asString());
      break;
    case kjjsonfCommandLineArguments:
      if ((Valid = M.isString()))
        __KSetEnvText(J, J->Env.Args, M.asString());
      break;
    case kjjsonfCompletionCode:
      if ((Valid = __KJsonInt(M, &N)))
        J->CompletionCode = N;
      break;
    case kjjsonfCredentials: {
      if (!(Valid = __KJsonObj(M)))
        break;
      bool Fatal = false;
      if (__KJsonJobSetCredentials(J, M, IsStrict, &Fatal, EMsg) == FAILURE &&
          (Fatal || IsStrict))
        return FAILURE;
      continue;
    }
    case kjjsonfCustomName:
      if ((Valid = M.isString()))
        KJobSetText(J, J->AName, M.asString().c_str());
      break;
    case kjjsonfDates:
      if (!(Valid = __KJsonObj(M)))
        break;
      if (__KJsonJobSetDates(J, M, IsStrict, EMsg) == FAILURE)
        return FAILURE;
      continue;
    case kjjsonfDuration:
      if ((Valid = __KJsonInt(M, &N)))
        __KJsonJobSetDuration(J, N);
      break;
    case kjjsonfDurationSuspended:
      // The value is checked for its type but not stored.
      Valid = __KJsonInt(M, &N);
      break;
    case kjjsonfEnvironmentVariables:
      if (!(Valid = __KJsonObj(M)))
        break;
      if (__KJsonJobSetEnvVars(J, M, IsStrict, EMsg) == FAILURE)
        return FAILURE;
      continue;
    case kjjsonfFlags:
      if ((Valid = __KJsonArr(M)) && __KJsonJobSetFlags(J, M, EMsg) == FAILURE) {
        if (IsStrict)
          return FAILURE;
      }
      if (Valid)
        continue;
      break;
    case kjjsonfInitialWorkingDirectory:
      if ((Valid = M.isString()))
        KJobSetText(J, J->Env.IWD, M.asString().c_str());
      break;
    case kjjsonfDName: { // the first slot named "name": the job's name
      if (!(Valid = M.isString()))
        break;
      char New[sizeof(J->Name)];
      // The new name is cut to the size of J->Name before the comparison, so a long name that
      // shortens to the current one does not count as a rename.
      KUStrCpy(New, M.asString().c_str(), sizeof(New));
      if (strcmp(New, J->Name) != 0 && __KJsonJobIsTabled(J)) {
        // The job tables find a job by its name: a tabled job keeps it.
        KLOG(3, fSTRUCT, klWARNING, "job '%s' is in the job table; not renamed to '%s'\n",
             J->Name, New);
        if (EMsg != nullptr)
          snprintf(EMsg, KDOC_EMSG, "Job '%s' is in the job table; its name cannot change to '%s'",
                   J->Name, New);
        if (IsStrict)
          return FAILURE;
        continue;
      }
      KUStrCpy(J->Name, New, sizeof(J->Name));
      break;
    }
    case kjjsonfNodesRequested:
      if ((Valid = __KJsonArr(M)) && __KJsonJobSetNodesRequested(J, M, EMsg) == FAILURE &&
          IsStrict)
        return FAILURE;
      if (Valid)
        continue;
      break;
    case kjjsonfPartitionAccessList:
      if ((Valid = __KJsonArr(M)) && __KJsonJobSetPAL(J, M, EMsg) == FAILURE && IsStrict)
        return FAILURE;
      if (Valid)
        continue;
      break;
    case kjjsonfPriorities:
      if (!(Valid = __KJsonObj(M)))
        break;
      // The system priority is applied to job templates alone. For other jobs the value is checked
      // and then dropped.
      if (M.isMember(KJobJsonField[kjjsonfPSystem])) {
        if (!__KJsonInt(M[KJobJsonField[kjjsonfPSystem]], &N)) {
          __KJsonJobError(J, kjjsonfPriorities, KJobJsonField[kjjsonfPSystem], EMsg);
          if (IsStrict)
            return FAILURE;
        } else if (bmisset(&J->IFlags, kjifIsTemplate) == TRUE) {
          J->SystemPrio = N;
        }
      }
      continue;
    case kjjsonfRequirements:
      if ((Valid = __KJsonArr(M)) &&
          __KJsonJobSetRequirementsT(J, TaskList, M, IsStrict, EMsg) == FAILURE && IsStrict)
        return FAILURE;
      if (Valid)
        continue;
      break;
    case kjjsonfReservationRequested:
      if ((Valid = M.isString())) {
        // Here the setter takes the text pointer itself, cast to void **, unlike the dates, where
        // it takes the address of the value. The local copy provides writable text that lives
        // until the call returns.
        std::string S = M.asString();
        KJobSetAttr(J, kjaReqReservation, reinterpret_cast<void **>(S.data()), kdfString, kSet);
      }
      break;
    case kjjsonfResourceManagerExtension:
      if ((Valid = M.isString())) {
        std::string S = M.asString();
        // An extension without "DEPEND" drops the dependencies the job had. This comes before the
        // new string is processed, so dependencies set by that string are not lost.
        if (J->Depend != nullptr && S.find("DEPEND") == std::string::npos)
          KJobDependDestroy(J);
        KJobSetAttr(J, kjaRMXString, reinterpret_cast<void **>(S.data()), kdfString, kSet);
        if (J->RMXString != nullptr &&
            KJobProcessExtensionString(J, J->RMXString, kxaNONE, nullptr, EMsg) == FAILURE) {
          KLOG(3, fSTRUCT, klWARNING, "Cannot process extension line '%s' for job %s\n",
               J->RMXString != nullptr ? J->RMXString : "NULL", J->Name);
          // A string that cannot be processed fails the reading in lenient mode too.
          return FAILURE;
        }
      }
      break;
    case kjjsonfRmStandardErrorFilePath:
      if ((Valid = M.isString()))
        __KJsonJobSetFilePath(J, J->Env.Error, J->Env.RMError, M.asString());
      break;
    case kjjsonfRmStandardOutputFilePath:
      if ((Valid = M.isString()))
        __KJsonJobSetFilePath(J, J->Env.Output, J->Env.RMOutput, M.asString());
      break;
    case kjjsonfStates:
      if (!(Valid = __KJsonObj(M)))
        break;
      if (M.isMember(KJobJsonField[kjjsonfSState])) {
        const auto &S = M[KJobJsonField[kjjsonfSState]];
        if (S.isString())
          __KJsonJobSetState(J, S.asString());
        else {
          __KJsonJobError(J, kjjsonfStates, KJobJsonField[kjjsonfSState], EMsg);
          if (IsStrict)
            return FAILURE;
        }
      }
      continue;
    default:
      // An unknown field is logged and skipped in strict mode as well, so a document may carry
      // members this reader does not use.
      KLOG(4, fSTRUCT, klINFO, "Ignoring unsupported job '%s' field '%s'\n", J->Name,
           Name.c_str());
      continue;
    }
    if (!Valid) {
      __KJsonJobError(J, FE, nullptr, EMsg);
      if (IsStrict)
        return FAILURE;
    }
  }
  return SUCCESS;
}

// This can return FAILURE with Strict false as well, for instance when the first element is not an
// object or the job has no requirement. The caller decides what that means; __KJobFromJSONT
// ignores it in lenient mode.
int __KJsonJobSetRequirements(kjob_t *J, int *TaskList, const Json::Value &V, bool Strict,
                              char *EMsg)
{
  return __KJsonJobSetRequirementsT(J, TaskList, V, Strict, EMsg);
}

// The two overloads differ in the tree type alone and share one template, so a rule changed there
// holds for both readers.
int KJobFromJSON(kjob_t *J, const Json::Value &V, int *TaskList, unsigned char Strict, char *EMsg)
{
  return __KJobFromJSONT(J, V, TaskList, Strict, EMsg);
}

int KJobFromJSON(kjob_t *J, const KWSJValue &V, int *TaskList, unsigned char Strict, char *EMsg)
{
  return __KJobFromJSONT(J, V, TaskList, Strict, EMsg);
}
