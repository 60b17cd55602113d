// The available-resource report: entry checks, the request's state, the option list, the
// requirement-set loop (XML "Set" elements or one attribute-value text), the closing of each
// set, package and partition counts, co-allocation groups, the hard-policy start, then the
// head, search and result of the answer. Every exit after the state is made frees it.
#include "KClusterARes.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "KClusterAResReq.h"
#include "KCred.h"
#include "KCredDir.h"
#include "KJobCL.h"
#include "KJobEnv.h"
#include "KJobReq.h"
#include "KLog.h"
#include "KMessages.h"
#include "KPeer.h"
#include "KReq.h"
#include "KRsvAccess.h"
#include "KRsvPolicy.h"
#include "KRsvTable.h"
#include "KS3.h"
#include "KSysAuth.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KCLUSTER_ARES_FN "KClusterShowARes"
#define KCLUSTER_ARES_VALUE 65536 // bytes of one attribute value
#define KCLUSTER_ARES_CMDLINE 4096 // bytes of the request text kept for the answer

// The production steps of a report. A replacement table is laid over a copy of these, so the
// defaults stay available for restoring.
static const kclusterarescalls_t __KClusterAResDefaults{__KClusterAResHead, __KClusterAResSearch,
                                                        __KClusterAResResult};
static kclusterarescalls_t __KClusterAResCalls = __KClusterAResDefaults;

// Starts from the defaults on each call, so replacements do not add up: a table with only Search
// set brings Head and Result back to the defaults, and a null table restores all three steps.
void KClusterAResSetCalls(const kclusterarescalls_t *C)
{
  __KClusterAResCalls = __KClusterAResDefaults;
  if (C == nullptr)
    return;
  if (C->Head != nullptr)
    __KClusterAResCalls.Head = C->Head;
  if (C->Search != nullptr)
    __KClusterAResCalls.Search = C->Search;
  if (C->Result != nullptr)
    __KClusterAResCalls.Result = C->Result;
}

// The range check keeps an out-of-range protocol value from indexing past the name table; the
// entry log prints the value before anything has been validated.
static const char *__KClusterAResProto(KWireProtocolEnum P)
{
  return (P >= kwpNONE && P < kwpLAST) ? KWireProtocol[P] : "[NONE]";
}

// Only the five-character prefix is compared, in any letter case. A bare "peer:" passes too, so
// callers test Auth[5] before they use the rest as a name.
static bool __KClusterAResIsPeer(const char *Auth)
{
  return Auth != nullptr && strncasecmp(Auth, "peer:", 5) == 0;
}

// Sets at most one of the two results. "Peer:east" is looked up as the peer "PEER:east", other
// text as a user name. Both stay null for an empty requester or for "peer:" without a name, which
// is not tried as a user.
void __KClusterAResRequester(kclusterares_t &C, kgcred_t **U, kpsi_t **P)
{
  *U = nullptr;
  *P = nullptr;
  if (C.Auth == nullptr || C.Auth[0] == '\0')
    return;
  if (__KClusterAResIsPeer(C.Auth)) {
    if (C.Auth[5] != '\0')
      KPeerFind((std::string("PEER:") + (C.Auth + 5)).c_str(), FALSE, P, FALSE);
    return;
  }
  KUserFind(C.Auth, U);
}

// Decides in two stages: a requester granted the reservation control service may use any existing
// reservation, others only those whose access check accepts their probe job. An unknown name gives
// the same FALSE as a refused one.
kbool_t __KClusterAResMayUseRsv(kclusterares_t &C, const char *Name)
{
  krsv_t *R = nullptr;
  if (Name == nullptr || KRsvFind(Name, &R) == FAILURE || R == nullptr)
    return FALSE;
  // RsvAdmin is negative until the first existing reservation is asked about. The verdict and the
  // probe job are then kept in C for later names, and __KClusterAResFree releases the job.
  if (C.RsvAdmin < 0) {
    kgcred_t *U = nullptr;
    kpsi_t *P = nullptr;
    __KClusterAResRequester(C, &U, &P);
    // An unresolved requester leaves Who empty, which settles RsvAdmin at 0 without asking for an
    // authorization.
    std::string Who = (U != nullptr)   ? std::string(U->Name)
                      : (P != nullptr) ? std::string("PEER:") + P->Name
                                       : std::string();
    kbitmap_t AF;
    C.RsvAdmin = (!Who.empty() && KSysGetAuth(Who.c_str(), kcsKRsvCtl, &AF) == SUCCESS &&
                  bmisset(&AF, kcalGranted) == TRUE)
                     ? 1
                     : 0;
    // Others may use what the reservation's access list grants their own credentials;
    // the probe carries nothing the request itself named.
    if (C.RsvAdmin == 0 && KJobMakeTemp(&C.RequesterJ) == SUCCESS) {
      kjob_t *J = C.RequesterJ;
      J->Credential.U = U;
      // A peer or an unknown requester has no user record, so the probe keeps a null user and gets
      // no group or account from here.
      if (U != nullptr)
        KCredDirUserGetCreds(U, &J->Credential.G, nullptr, &J->Credential.A, nullptr);
      KJobBuildCL(J);
    }
  }
  if (C.RsvAdmin == 1)
    return TRUE;
  // The probe could not be created. RsvAdmin is already 0, so creation is not tried again and
  // later names in this request are refused too.
  if (C.RequesterJ == nullptr)
    return FALSE;
  return (KRsvCheckJAccess(R, C.RequesterJ, nullptr, -1, nullptr, TRUE, nullptr, nullptr, nullptr,
                           nullptr) == SUCCESS)
             ? TRUE
             : FALSE;
}

// Can be called twice for one set: set 0 is opened by __KClusterAResPrepare and again by the set
// loop. The text fields and the time range are reset each time, while the pseudo-job, its limits
// and the policy level are set up only when the job is first made.
int __KClusterAResOpenSet(kclusterares_t &C, int R)
{
  kclusteraresset_t &S = C.Set[R];
  S.Variables.clear();
  S.Account = C.AccountName;
  S.ProcsRequested = false;
  S.CoAllocKey[0] = '\0';
  S.CostVariables[0] = '\0';
  // This writes into the caller's array, which needs an entry for each set opened. A start of 0
  // means none was requested, and the range search then begins at the current time.
  C.RRange[R].STime = 0;
  C.RRange[R].ETime = KMAX_TIME;
  if (C.J[R] == nullptr) {
    if (KJobMakeTemp(&C.J[R]) == FAILURE || C.J[R] == nullptr)
      return FAILURE;
    kjob_t *J = C.J[R];
    // Borrowed from the job, not a separate allocation: RQ[R] is valid only as long as J[R] lives.
    C.RQ[R] = J->Req[0];
    C.RQ[R]->Index = R;
    J->WCLimit = J->SpecWCLimit[0] = J->SpecWCLimit[1] = 1;
    S.PolicyLevel = kptOff;
    snprintf(J->Name, sizeof(J->Name), "kshow-req:%d", R);
  }
  S.RsvProfile[0] = '\0';
  S.Label[0] = '\0';
  S.VCDescription[0] = '\0';
  return SUCCESS;
}

// The names of Text (cut at ":", blanks, tabs and line feeds) that the requester may use,
// joined by ":" into C's global access list; names that do not fit are dropped.
static void __KClusterAResGlobalRsvList(kclusterares_t &C, const char *Text)
{
  // strtok_r writes terminators into the text it cuts, so it works on a copy.
  std::string Copy(Text), Out;
  char *Save = nullptr;
  for (char *W = strtok_r(Copy.data(), ": \t\n", &Save); W != nullptr;
       W = strtok_r(nullptr, ": \t\n", &Save)) {
    if (__KClusterAResMayUseRsv(C, W) == FALSE) {
      KLOG(3, fUI, klTRACE1, "reservation '%s' left out of the access list in %s\n", W,
           KCLUSTER_ARES_FN);
      continue;
    }
    // The extra 1 counts the ":" and the comparison leaves room for the terminator. The first name
    // that does not fit ends the loop, so shorter names behind it are dropped as well.
    if (Out.size() + strlen(W) + 1 >= sizeof(C.RsvAccessList))
      break;
    if (!Out.empty())
      Out += ":";
    Out += W;
  }
  // Replaces the former list: a second access list option wins over the first, and one without
  // usable names empties it.
  KUStrCpy(C.RsvAccessList, Out.c_str(), sizeof(C.RsvAccessList));
}

// The "option" list of an XML request: tokens cut at ",", each tested for every keyword.
static void __KClusterAResOptions(kclusterares_t &C, const char *Option)
{
  std::string Copy(Option);
  char *Save = nullptr;
  for (char *Tok = strtok_r(Copy.data(), ",", &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, ",", &Save)) {
    // The value starts behind "VC=", so "VC=lab" stores "lab", while "VC=" alone is too short and
    // changes nothing.
    if (strcasestr(Tok, "VC") != nullptr && strlen(Tok) > 3 && Tok[2] == '=')
      KUStrCpy(C.VCMaster, Tok + 3, sizeof(C.VCMaster));
    if (strcasestr(Tok, "INTERSECTION") != nullptr)
      C.Intersection = true;
    if (strcasestr(Tok, "NOAGGREGATE") != nullptr)
      C.Aggregate = false;
    if (strcasestr(Tok, "TIMELOCK") != nullptr)
      C.OffsetUsed = true;
    // 14 is the 13 letters of the keyword plus one separator: "RSVACCESSLIST=r1:r2" passes on
    // "r1:r2". Names are joined by ":" here because a comma would already have ended the token.
    if (strcasestr(Tok, "RSVACCESSLIST") != nullptr)
      __KClusterAResGlobalRsvList(C, (strlen(Tok) > 14) ? Tok + 14 : "");
  }
}

// Runs once a set's attributes are applied, since they may have given the job an account or an
// access list of its own; both take precedence over the request-wide values.
static void __KClusterAResCloseSet(kclusterares_t &C, int R)
{
  kclusteraresset_t &S = C.Set[R];
  kjob_t *J = C.J[R];
  // The request's own account (a peer's name) is used when it exists; it is never created.
  if (S.Account != "ANY" && S.Account != "[ALL]" && J->Credential.A == nullptr) {
    kgcred_t *A = nullptr;
    if (KAcctFind(S.Account.c_str(), &A) == SUCCESS)
      J->Credential.A = A;
    else
      KLOG(7, fUI, klTRACE3, "account '%s' unknown, set %d has none in %s\n", S.Account.c_str(),
           R, KCLUSTER_ARES_FN);
  }
  // Comes after the account lookup so that the list is built with the account in place.
  KJobBuildCL(J);
  if (C.RsvAccessList[0] != '\0' && J->RsvAList == nullptr)
    __KClusterAResSetRsvAList(C, J, C.RsvAccessList);
}

// The attributes of one text request (all for set 0).
static int __KClusterAResParseText(kclusterares_t &C, const char *Text, char *EMsg)
{
  std::string Copy(Text);
  std::unique_ptr<char[]> Val(new char[KCLUSTER_ARES_VALUE]);
  char *Save = nullptr;
  for (char *Tok = strtok_r(Copy.data(), ",&? \t\n", &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, ",&? \t\n", &Save)) {
    char Name[KMAX_NAME + 1] = "";
    KCompEnum Cmp = kcmpNONE;
    // Clears the value of the previous token, as the buffer is shared by the whole loop.
    Val[0] = '\0';
    if (KUParseComp(Tok, Name, &Cmp, Val.get(), KCLUSTER_ARES_VALUE, FALSE, nullptr) == FAILURE) {
      KLOG(3, fUI, klTRACE1, "cannot parse request in %s\n", KCLUSTER_ARES_FN);
      return KUEMsgFail(EMsg, "ERROR:    cannot parse parameter '%.64s'\n", Tok);
    }
    // A bare NONE is turned into the bracketed spelling before the attribute is applied; XML
    // values are passed on unchanged.
    const char *V = (strcmp(Val.get(), "NONE") == 0) ? "[NONE]" : Val.get();
    if (__KClusterAResApplyAttr(C, 0, Name, Cmp, V, EMsg) == FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}

// The "Where" children of one "Set" element.
static int __KClusterAResParseSet(kclusterares_t &C, int R, const kxml_t *SE, char *EMsg)
{
  std::unique_ptr<char[]> Val(new char[KCLUSTER_ARES_VALUE]);
  kxml_t *WE = nullptr;
  int WTok = -1;
  char Name[KMAX_NAME + 1];
  while (KS3GetWhere(SE, &WE, &WTok, Name, sizeof(Name), Val.get(), KCLUSTER_ARES_VALUE) ==
         SUCCESS) {
    // Without an "op" attribute the comparison is "at least". An operator that is present but not
    // in the table becomes kcmpNONE instead.
    KCompEnum Cmp = kcmpGE;
    char Op[16];
    if (KXMLGetAttr(WE, "op", nullptr, Op, sizeof(Op)) == SUCCESS)
      Cmp = static_cast<KCompEnum>(KUGetIndexCI(Op, KAMOCmp, FALSE, kcmpNONE));
    if (__KClusterAResApplyAttr(C, R, Name, Cmp, Val.get(), EMsg) == FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}

// The requirement sets: one per "Set" element of an XML request (one without attributes when
// there is none), or set 0 from a text request.
static int __KClusterAResSets(kclusterares_t &C, const kxml_t *RE, const char *Text, char *EMsg)
{
  // STok is the cursor of the child walk: -1 starts at the first "Set", and each later call goes
  // on from the one before.
  int STok = -1;
  kxml_t *SE = nullptr;
  if (RE != nullptr && KXMLGetChild(RE, "Set", &STok, &SE) == FAILURE)
    SE = nullptr;
  int R = 0;
  for (;; R++) {
    if (R > 0 && (RE == nullptr || SE == nullptr))
      break;
    // Tested before the set is opened, because the per-set arrays have KCLUSTER_ARES_MAX_SET
    // entries and index R would lie past their end.
    if (R >= KCLUSTER_ARES_MAX_SET) {
      KLOGEVENT(KWM_TOO_MANY_COALLOCATION_REQUESTS, R + 1, KCLUSTER_ARES_MAX_SET);
      C.SetCount = R;
      return KUEMsgFail(EMsg, "ERROR:  too many co-allocation requests (%d > %d)\n", R + 1,
                        KCLUSTER_ARES_MAX_SET);
    }
    if (__KClusterAResOpenSet(C, R) == FAILURE) {
      C.SetCount = R;
      return KUEMsgFail(EMsg, "ERROR:    cannot create pseudo-job for set %d\n", R);
    }
    C.SetCount = R + 1;
    // Reached only for R = 0, when the XML has no "Set" element. Stepping R to 1 makes the final
    // count include the set just opened.
    if (RE != nullptr && SE == nullptr) {
      R++;
      break;
    }
    const int RC = (RE != nullptr) ? __KClusterAResParseSet(C, R, SE, EMsg)
                                   : __KClusterAResParseText(C, Text, EMsg);
    if (RC == FAILURE)
      return FAILURE;
    __KClusterAResCloseSet(C, R);
    if (RE != nullptr && KXMLGetChild(RE, "Set", &STok, &SE) == FAILURE)
      SE = nullptr;
  }
  C.SetCount = R;
  return SUCCESS;
}

// Sets sharing a non-empty key form a group; the rest go to Single. With keys a, "", a, b the
// result is one group {0, 2} and the singles 1 and 3. Both lists end with -1, which the search
// relies on to stop.
static void __KClusterAResCoAllocGroups(kclusterares_t &C)
{
  bool Taken[KCLUSTER_ARES_MAX_SET] = {};
  int G = 0, NS = 0;
  for (int R = 0; R < C.SetCount; R++) {
    if (Taken[R])
      continue;
    const char *Key = C.Set[R].CoAllocKey;
    int M = 0;
    if (Key[0] != '\0') {
      C.CoAlloc[G][M++] = R;
      for (int S = R + 1; S < C.SetCount; S++) {
        if (!Taken[S] && strcmp(C.Set[S].CoAllocKey, Key) == 0) {
          Taken[S] = true;
          C.CoAlloc[G][M++] = S;
        }
      }
    }
    // A key used by one set only makes no group. G does not advance, so the entry written to this
    // row is overwritten by the next group or by the end mark.
    if (M < 2) {
      C.Single[NS++] = R;
      continue;
    }
    C.CoAlloc[G][M] = -1;
    G++;
  }
  if (G < KCLUSTER_ARES_MAX_SET)
    C.CoAlloc[G][0] = -1;
  C.Single[NS] = -1;
}

// Turns the request into sets ready for the search. The order matters: set 0 is opened before its
// fields are filled, options are read before the sets, and the counts and groups are derived once
// all sets are known. On failure the state may be half built, which __KClusterAResFree copes with.
int __KClusterAResPrepare(kclusterares_t &C, KWireProtocolEnum SFormat, void *SReq, char *EMsg)
{
  KClusterAResScratchInit();
  KClusterARange[0][0].ETime = 0;
  C.NAllocPolicy = KPar[0].NAllocPolicy;
  C.SeekLong = KSched.SeekLong == TRUE;
  C.CmdLine.clear();
  C.RsvAccessList[0] = '\0';
  C.SFormat = SFormat;
  if (__KClusterAResOpenSet(C, 0) == FAILURE)
    return KUEMsgFail(EMsg, "ERROR:    cannot create pseudo-job for set %d\n", 0);
  C.SetCount = 1;

  const kxml_t *RE = nullptr;
  const char *Text = nullptr;
  if (SFormat == kwpXML) {
    RE = static_cast<const kxml_t *>(SReq);
    char Option[KMAX_LINE];
    if (KXMLGetAttr(RE, "option", nullptr, Option, sizeof(Option)) == FAILURE)
      Option[0] = '\0';
    std::unique_ptr<char[]> Buf(new char[KCLUSTER_ARES_CMDLINE]);
    if (KXMLToString(RE, Buf.get(), KCLUSTER_ARES_CMDLINE, nullptr, TRUE, FALSE) == SUCCESS)
      C.CmdLine = Buf.get();
    // Must precede the set loop: closing a set copies the global access list that these options
    // define.
    __KClusterAResOptions(C, Option);
    int Tok = -1;
    // Counts the elements really present, so it stays 0 when the request has none although
    // SetCount becomes 1.
    C.SetElementCount = 0;
    while (KXMLGetChild(RE, "Set", &Tok, nullptr) == SUCCESS)
      C.SetElementCount++;
  } else {
    Text = static_cast<const char *>(SReq);
    C.Aggregate = true;
    C.Intersection = false;
  }

  C.AccountName = (__KClusterAResIsPeer(C.Auth) && C.Auth[5] != '\0') ? C.Auth + 5 : "ANY";
  // Set 0 was opened before AccountName was known, so its account is filled in here; later
  // openings copy it themselves.
  C.Set[0].Account = C.AccountName;
  C.RQ[0]->Index = 0;
  C.RQ[0]->DRes.Procs = 1;
  C.J[0]->WCLimit = C.J[0]->SpecWCLimit[0] = C.J[0]->SpecWCLimit[1] = 1;
  C.Set[0].PolicyLevel = kptOff;

  if (__KClusterAResSets(C, RE, Text, EMsg) == FAILURE)
    return FAILURE;

  // The count multiplies the tasks of each set, so it waits until all sets are parsed. Both task
  // counts are scaled because the co-allocation search puts Request.TC in place of the
  // requirement's own count.
  if (C.PackageCount >= 2) {
    for (int R = 0; R < C.SetCount; R++) {
      // Multiplied in 64 bits so that overflow can be detected: 3 tasks times 4 gives 12, but
      // 1000000 times 3000 gives 3000000000, above the int limit of 2147483647, and the request is
      // refused.
      const long long TC = static_cast<long long>(C.RQ[R]->TaskCount) * C.PackageCount;
      const long long JTC = static_cast<long long>(C.J[R]->Request.TC) * C.PackageCount;
      if (TC > INT_MAX || JTC > INT_MAX || TC < INT_MIN || JTC < INT_MIN)
        return KUEMsgFail(EMsg, "ERROR:    task count of set %d times count %d is out of range\n",
                          R, C.PackageCount);
      C.RQ[R]->TaskCount = static_cast<int>(TC);
      C.J[R]->Request.TC = static_cast<int>(JTC);
    }
  }

  // Counts configured partitions other than the global one at index 0 and the shared one. An empty
  // name ends the table and '\1' marks a slot to skip. With a count of 0, or of 1 when no
  // partition was requested, the search stops after the global partition.
  C.ParCount = 0;
  for (int I = 1; I < KMAX_PAR; I++) {
    const kpar_t *P = &KPar[I];
    if (P->Name[0] == '\0')
      break;
    if (P->Name[0] == '\1' || P->ConfigNodes == 0 || I == KSched.SharedPtIndex)
      continue;
    C.ParCount++;
  }

  C.UseTID = bmisset(&C.FlagBM, kcmUseTID) == TRUE;
  C.LinkTID = bmisset(&C.FlagBM, kcmSummary) == TRUE;
  if (bmisset(&C.FlagBM, kcmFuture) == TRUE)
    C.FlexibleStart = true;
  // A single set has nothing to be aggregated with, so this overrides both the option list and the
  // text default.
  if (C.SetCount == 1)
    C.Aggregate = false;
  __KClusterAResCoAllocGroups(C);
  return SUCCESS;
}

// Walks all slots and tests each pointer, not SetCount, so it also fits a request that failed
// halfway through parsing.
void __KClusterAResFree(kclusterares_t &C)
{
  for (int R = 0; R < KCLUSTER_ARES_MAX_SET; R++) {
    if (C.RQ[R] != nullptr) {
      // The requirement belongs to the job, so what hangs off it is released while the job still
      // exists.
      KReqOptReqFree(&C.RQ[R]->OptReq);
      KReqFreeNestedNodeSet(&C.RQ[R]->NestedNodeSet);
      C.RQ[R] = nullptr;
    }
    if (C.J[R] != nullptr)
      KJobFreeTemp(&C.J[R]);
    C.Set[R].ACL.reset();
    C.Set[R].Variables.clear();
    C.Set[R].Geometry.clear();
  }
  if (C.RequesterJ != nullptr)
    KJobFreeTemp(&C.RequesterJ);
}

// Moves every set's requested start to the earliest time the hard policy limits allow.
static void __KClusterAResHardPolicy(kclusterares_t &C)
{
  // The level of set 0 decides for the whole request.
  if (C.Set[0].PolicyLevel != kptHard)
    return;
  for (int R = 0; R < C.SetCount; R++) {
    long T = static_cast<long>(C.RRange[R].STime);
    // The start is passed in and comes back moved; when no time can be found, the requested start
    // stays as it was.
    if (KPolicyGetEStartTime(C.J[R], kxoJob, &KPar[0], kptHard, &T, nullptr) == SUCCESS) {
      C.RRange[R].STime = static_cast<unsigned long>(T);
      // Under a hard policy the now-mode search compares this with the current time and lists no
      // windows when they differ.
      C.StartWindow[0].STime = static_cast<unsigned long>(T);
    }
  }
}

// Validates the arguments, builds the state and runs prepare, head, search and result, each of the
// last two only if the step before succeeded. The answer goes into the caller's element at *DRsp,
// and the starts in RRange may be changed on return.
int KClusterShowARes(char *Auth, KWireProtocolEnum DFormat, kbitmap_t *SFlagBM, krange_t *RRange,
                     KWireProtocolEnum SFormat, void *SReq, void **DRsp, int BufSize, int NSIndex,
                     unsigned char *NSIsComplete, char *EMsg)
{
  KLOG(2, fUI, klTRACE1, "%s(%s,%s,%s,%s,SReq,DRsp,%d,%d,NSIsComplete,EMsg)\n", KCLUSTER_ARES_FN,
       (Auth != nullptr) ? Auth : "NULL", __KClusterAResProto(DFormat),
       (RRange != nullptr) ? "RRange" : "NULL", __KClusterAResProto(SFormat), BufSize, NSIndex);
  if (EMsg == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }
  EMsg[0] = '\0';
  // Set before the remaining checks, so the caller sees a completed request on the error returns
  // below as well.
  if (NSIsComplete != nullptr)
    *NSIsComplete = TRUE;
  if (DRsp == nullptr || RRange == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return KUEMsgFail(EMsg, "ERROR:    invalid parameters\n");
  }
  // Only XML answers are built; another format fails with EMsg left empty.
  if (DFormat != kwpXML)
    return FAILURE;
  // A request must be there in one of the two forms it can take.
  if (*DRsp == nullptr || SReq == nullptr || (SFormat != kwpXML && SFormat != kwpAVP)) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return KUEMsgFail(EMsg, "ERROR:    invalid parameters\n");
  }

  // About 60 KB of per-set state: on the heap, fresh for every request.
  std::unique_ptr<kclusterares_t> CP(new kclusterares_t);
  kclusterares_t &C = *CP;
  C.Auth = Auth;
  C.DFormat = DFormat;
  C.RRange = RRange;
  C.Rsp = static_cast<kxml_t *>(*DRsp);
  C.BufSize = BufSize;
  C.NSIndex = NSIndex;
  if (SFlagBM != nullptr)
    C.FlagBM = *SFlagBM;

  int RC = __KClusterAResPrepare(C, SFormat, SReq, EMsg);
  if (RC == SUCCESS) {
    __KClusterAResCalls.Head(C);
    // Sits between head and search: the head is given the starts as requested, while the search
    // needs the moved ones.
    __KClusterAResHardPolicy(C);
    RC = __KClusterAResCalls.Search(C, EMsg);
    if (RC == SUCCESS)
      RC = __KClusterAResCalls.Result(C, EMsg);
  }
  // The smart pointer frees only the state structure. The temporary jobs it points to have to be
  // released here, whatever RC is.
  __KClusterAResFree(C);
  return RC;
}

int KClusterShowAResWrapper(char *Auth, KWireProtocolEnum DFormat, kbitmap_t *SFlagBM,
                            krange_t *RRange, KWireProtocolEnum SFormat, void *SReq, void **DRsp,
                            int BufSize, int NSIndex, unsigned char *NSIsComplete, char *EMsg)
{
  return KClusterShowARes(Auth, DFormat, SFlagBM, RRange, SFormat, SReq, DRsp, BufSize, NSIndex,
                          NSIsComplete, EMsg);
}
