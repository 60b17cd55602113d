// The krsvctl handler: request intake, the reservation expression, selection by name,
// pattern, user index or group, per-reservation authorisation and the sub-commands
// (include/KUIRsvCtl.h).
#include "KUIRsvCtl.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <syslog.h>
#include <vector>

#include "KCP.h"
#include "KCred.h"
#include "KDocDir.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KOS.h"
#include "KObjectEvent.h"
#include "KQOS.h"
#include "KRM.h"
#include "KRsvJob.h"
#include "KRsvJoin.h"
#include "KRsvNL.h"
#include "KRsvStatus.h"
#include "KRsvTable.h"
#include "KRsvText.h"
#include "KRsvXML.h"
#include "KS3.h"
#include "KSRRefresh.h"
#include "KSRTable.h"
#include "KTrig.h"
#include "KTrigDir.h"
#include "KUISaveReply.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUIAccept.h"
#include "KUIAuthorize.h"
#include "KSysAuth.h"
#include "KUIRsvDiag.h"
#include "KUISRequest.h"
#include "KURE.h"
#include "KUStr.h"
#include "KUTok.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KUKeyword.h"

// The position of each name is its KRsvCtlCmdEnum value: the request's action is looked up here,
// its index is cast to the enum, and KUIRCSelect indexes the table back for the log. A new
// sub-command must therefore go in at the same place in both. "[NONE]" holds index 0, which the
// handler refuses, and the closing null ends the table.
const char *const KRsvCtlCmds[] = {"[NONE]", "alloc",   "create", "destroy", "flush",
                                   "join",   "list",    "migrate", "modify", "query",
                                   "other",  "rebuild", "signal", "submit",  "show",
                                   nullptr};
// Fifteen names and the closing null make 16 entries, so krcmLAST has to be 15. This catches a
// name added on one side only, but not two names that changed places.
static_assert(sizeof(KRsvCtlCmds) / sizeof(KRsvCtlCmds[0]) == krcmLAST + 1);

namespace {

// KUIRCAddExp enforces this limit, so the expression text itself has at most 1023 characters.
constexpr int KUIRC_EXP_SIZE = 1024;   // reservation expression, terminator included
constexpr int KUIRC_MSG_SIZE = 8192;   // one authorisation or action message
constexpr int KUIRC_CREATE_SIZE = 65536;

// The reservation XML of "query" (41 attributes).
const KRsvAttrEnum KUIRsvQueryAttrs[] = {
    kraName,          kraAAccount,       kraAGroup,       kraAUser,         kraAQOS,
    kraAllocNodeCount, kraAllocNodeList, kraAllocProcCount, kraAllocTaskCount, kraCharge,
    kraComment,       kraEndTime,        kraExpireTime,   kraFlags,         kraGlobalID,
    kraHostExp,       kraLabel,          kraOwner,        kraPartition,     kraProfile,
    kraReqArch,       kraReqFeatureList, kraReqMemory,    kraReqNodeCount,  kraReqNodeList,
    kraReqOS,         kraReqTaskCount,   kraResources,    kraRsvGroup,      kraRsvParent,
    kraSID,           kraStartTime,      kraStatCBPS,     kraStatCRPS,      kraStatTBPS,
    kraStatTRPS,      kraSubType,        kraTrigger,      kraType,          kraVariables,
    kraVMList,        kraNONE};

// The separate declaration carries the format attribute, which lets the compiler check the
// arguments of each call against its format string.
std::string KUIRCFmt(const char *Format, ...) __attribute__((format(printf, 1, 2)));
std::string KUIRCFmt(const char *Format, ...)
{
  va_list Ap;
  va_start(Ap, Format);
  // The text is formatted twice, first with no buffer to learn its length. A va_list cannot be
  // read again after vsnprintf has used it, so the measuring pass works on a copy and Ap stays
  // fresh for the second.
  va_list Copy;
  va_copy(Copy, Ap);
  const int N = vsnprintf(nullptr, 0, Format, Copy);
  va_end(Copy);
  std::string Out;
  if (N > 0) {
    // One extra byte makes room for the terminator that vsnprintf writes, and the second resize
    // drops it again. A five-character text gets 6 bytes and ends with size 5. When N is zero or
    // negative, the result stays empty.
    Out.resize(static_cast<size_t>(N) + 1);
    vsnprintf(Out.data(), Out.size(), Format, Ap);
    Out.resize(static_cast<size_t>(N));
  }
  va_end(Ap);
  return Out;
}

int KUIRCEnd(ksocket_t *S, const std::string &Text, int Result)
{
  // Returning Result unchanged lets a caller add its last reply text and leave in a single
  // statement.
  KUISAddData(S, Text.c_str());
  return Result;
}

// The request's "Data" reply element, made when absent; null when it cannot be.
kxml_t *KUIRCData(ksocket_t *S)
{
  // The element is kept in S->SDE, so later calls in the same request get the same one, and a
  // query over several reservations gathers them all under one "Data".
  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE)
    return nullptr;
  return S->SDE;
}

// Appends Value to the expression: the first value is copied, later ones follow a ",".
void KUIRCAddExp(std::string &Exp, const char *Value)
{
  // Adding "a" and then "b" gives "a,b". KUIRCSelect splits at these commas when it selects by
  // index or by group, but takes the text whole as a name or pattern.
  if (!Exp.empty())
    Exp += ",";
  Exp += Value;
  if (Exp.size() >= KUIRC_EXP_SIZE)
    Exp.resize(KUIRC_EXP_SIZE - 1);
}

// The instance number of a reservation name: the text after its first dot.
const char *KUIRCIndexOf(const krsv_t *R)
{
  // "batch.12" gives "12" and "a.b.3" gives "b.3", because the search stops at the first dot. A
  // name without a dot is returned whole. The result points into R->Name, so it is valid only as
  // long as R is.
  const char *Dot = strchr(R->Name, '.');
  return (Dot != nullptr) ? Dot + 1 : R->Name;
}

// What the selection read from the request.
struct kuirsvctl_t {
  // S, RE, Auth and U are borrowed pointers that this struct does not free. They have to outlive
  // the request, which holds because the struct lives on the stack of KUIRCServe.
  ksocket_t *S = nullptr;
  kxml_t *RE = nullptr;
  const char *Auth = "";
  kgcred_t *U = nullptr;
  KRsvCtlCmdEnum Cmd = krcmNONE;
  std::string Exp, Args, FlagText;
  kbitmap_t Flags;
  // These say how Exp is to be read: as user indexes, as group names or, with neither set, as one
  // name or pattern. If a request sets both, KUIRCSelect takes the index branch.
  bool ByIndex = false, ByGroup = false;
};

// Reads the Where children. FAILURE with the reply text in Err.
int KUIRCReadWhere(kuirsvctl_t &C, std::string &Err)
{
  char Name[KMAX_NAME];
  std::string Value(KMAX_BUFFER, '\0');
  kxml_t *CE = nullptr;
  int CTok = -1;
  // CE and CTok are declared outside the loop because they carry the position among the Where
  // children from one call to the next.
  while (KS3GetWhere(C.RE, &CE, &CTok, Name, sizeof(Name), Value.data(),
                     static_cast<int>(Value.size())) == SUCCESS) {
    const char *V = Value.c_str();
    switch (KUGetIndexCI(Name, KRsvAttr, FALSE, 0)) {
    case kraName:
      KUIRCAddExp(C.Exp, V);
      break;
    case kraUIndex:
      KUIRCAddExp(C.Exp, V);
      C.ByIndex = true;
      break;
    case kraRsvGroup:
      KUIRCAddExp(C.Exp, V);
      C.ByGroup = true;
      break;
    // Credentials are looked up only: naming one never creates it.
    case kraAAccount: {
      // The record found is dropped after the check. An unknown account ends the request, while a
      // known one does not narrow the selection; group, QOS and user work the same way.
      kgcred_t *A = nullptr;
      if (KAcctFind(V, &A) == FAILURE) {
        Err = "ERROR:    cannot locate requested account\n";
        return FAILURE;
      }
      break;
    }
    case kraAGroup: {
      kgcred_t *G = nullptr;
      if (KGroupFind(V, &G) == FAILURE) {
        Err = "ERROR:    cannot locate requested group\n";
        return FAILURE;
      }
      break;
    }
    case kraAQOS: {
      kqos_t *Q = nullptr;
      if (KQOSFind(V, &Q) == FAILURE) {
        Err = "ERROR:    cannot locate requested qos\n";
        return FAILURE;
      }
      break;
    }
    case kraAUser: {
      kgcred_t *U = nullptr;
      if (KUserFind(V, &U) == FAILURE) {
        Err = "ERROR:    cannot locate requested user\n";
        return FAILURE;
      }
      break;
    }
    default:
      // An attribute that has no case here, or a name missing from KRsvAttr, ends the whole
      // request instead of being ignored, so a mistyped condition cannot widen what a destroy or
      // modify acts on.
      Err = "ERROR:   incorrect reservation attribute\n";
      return FAILURE;
    }
  }
  return SUCCESS;
}

// "create": delegated to KUIRsvCreate.
int KUIRCCreate(kuirsvctl_t &C)
{
  ksocket_t *S = C.S;
  // The prefix is five characters long and matched without regard to case, so "peer:abc" looks up
  // the resource manager "abc". One that is found without krmfRsvImport is refused before
  // KUIRsvCreate runs.
  if (strncasecmp(C.Auth, "peer:", 5) == 0) {
    krm_t *RM = nullptr;
    if (KRMFind(C.Auth + 5, &RM) == SUCCESS && RM != nullptr &&
        bmisset(&RM->Flags, krmfRsvImport) == FALSE)
      return KUIRCEnd(S, "rsv import not enabled for peer", FAILURE);
  }
  std::vector<char> Buf(KUIRC_CREATE_SIZE, '\0');
  std::vector<krsv_t *> List;
  List.reserve(50);
  const int RC = KUIRsvCreate(C.RE, C.Auth, Buf.data(), KUIRC_CREATE_SIZE, TRUE, FALSE, &List);
  // A failure is answered as plain text even when XML was asked for. On success in XML mode the
  // message buffer is not sent; the reply instead carries one "rsv" child for each reservation in
  // List.
  if (bmisset(&C.Flags, kcmXML) == FALSE || RC == FAILURE)
    return KUIRCEnd(S, Buf.data(), RC);
  kxml_t *DE = KUIRCData(S);
  if (DE == nullptr)
    return KUIRCEnd(S, "ERROR:    internal error, cannot create response\n", FAILURE);
  for (krsv_t *R : List)
    KXMLAddChild(DE, "rsv", R->Name, nullptr);
  return RC;
}

// Selection by user index, by group, by name or by pattern. Fills Names; FAILURE or an
// early SUCCESS ends the request (Done set).
int KUIRCSelect(kuirsvctl_t &C, std::vector<std::string> &Names, bool &Done)
{
  ksocket_t *S = C.S;
  Done = false;
  // Names are kept, not pointers, because the action loop may release a reservation that a later
  // entry refers to. KUIRCActions looks each name up again before using it.
  auto Add = [&Names](const krsv_t *R) { Names.emplace_back(R->Name); };
  if (C.ByIndex) {
    // The tokeniser works on a writable copy, so C.Exp stays whole for the event log further down.
    std::string Copy(C.Exp);
    char *Save = nullptr;
    for (char *Tok = KUStrTok(Copy.data(), ", \t\n:", &Save); Tok != nullptr;
         Tok = KUStrTok(nullptr, ", \t\n:", &Save)) {
      krsv_t *Found = nullptr;
      rsv_iter Iter;
      KRsvIterInit(&Iter);
      krsv_t *R = nullptr;
      // The table is scanned from the start for each token and the first match wins, so a token
      // adds at most one reservation.
      while (KRsvTableIterate(&Iter, &R) == SUCCESS) {
        // Job reservations and standing-reservation instances carry no user index.
        if (R == nullptr || R->Type == krtJob || bmisset(&R->Flags, krfStanding) == TRUE)
          continue;
        // With token "12", a reservation named "batch.12" matches. The comparison is on text, so
        // "012" would not match it.
        if (strcmp(KUIRCIndexOf(R), Tok) == 0) {
          Found = R;
          break;
        }
      }
      if (Found != nullptr) {
        KLOG(3, fUI, klTRACE2, "reservation '%s' located by index\n", Found->Name);
        Add(Found);
      } else {
        // An index that is not found adds its own error line and the remaining tokens are still
        // tried. The request fails as a whole only if no token matched, which is checked at the
        // end of this function.
        KUISAddData(S, KUIRCFmt("ERROR:    cannot locate reservation %s\n", Tok).c_str());
      }
    }
  } else if (C.ByGroup) {
    std::string Copy(C.Exp);
    char *Save = nullptr;
    for (char *Tok = KUStrTok(Copy.data(), ", \t:", &Save); Tok != nullptr;
         Tok = KUStrTok(nullptr, ", \t:", &Save)) {
      rsv_iter Iter;
      KRsvIterInit(&Iter);
      krsv_t *R = nullptr;
      while (KRsvTableIterate(&Iter, &R) == SUCCESS) {
        // Unlike an index, a group name can match several reservations, so the scan runs to the
        // end of the table and adds each member.
        if (R != nullptr && R->RsvGroup != nullptr && strcmp(R->RsvGroup, Tok) == 0) {
          KLOG(3, fUI, klTRACE2, "reservation '%s' located by group '%s'\n", R->Name, Tok);
          Add(R);
        }
      }
    }
  } else {
    if (C.Exp.empty()) {
      Done = true;
      return KUIRCEnd(S, "ERROR:    no reservation specified\n", FAILURE);
    }
    krsv_t *R = nullptr;
    // The exact name is tried before the pattern, so a reservation whose name happens to look like
    // a pattern can still be picked by itself.
    if (KRsvFind(C.Exp.c_str(), &R) == SUCCESS && R != nullptr) {
      Add(R);
    } else if (KUStringIsRE(C.Exp.c_str()) == TRUE) {
      karray_t List;
      KUArrayListCreate(&List, sizeof(void *), 10);
      std::vector<char> Msg(65536, '\0');
      const int RC = KUREToList(C.Exp.c_str(), kxoRsv, nullptr, &List, FALSE, Msg.data(), 65536);
      // "Release ALL" means the reservations administrators and users made: a job's own
      // reservation is the scheduler's, made again at its next pass; it is released only
      // when named (by its name or a pattern other than ALL).
      const bool KeepJobs = C.Cmd == krcmDestroy && (C.Exp == "ALL" || C.Exp == "[ALL]");
      if (RC == SUCCESS)
        for (int I = 0; I < List.NumItems; I++) {
          krsv_t *LR = static_cast<krsv_t *>(KUArrayListGetPtr(&List, I));
          if (LR != nullptr && !(KeepJobs && LR->Type == krtJob))
            Add(LR);
        }
      // The list is freed before either way out of this block. That is fine for Names, which holds
      // copies of the text and nothing from the list.
      KUArrayListFree(&List);
      if (RC == FAILURE) {
        Done = true;
        return KUIRCEnd(S, KUIRCFmt("ERROR:  '%s' does not match any reservations\n",
                                    C.Exp.c_str()), FAILURE);
      }
    }
    // Nothing was selected by name or by pattern. For the exact text "ALL" this is not an error:
    // the reply is an empty "Data" element in XML mode, or an INFO line otherwise, and the request
    // succeeds.
    if (Names.empty()) {
      Done = true;
      if (C.Exp != "ALL")
        return KUIRCEnd(S, KUIRCFmt("ERROR:  '%s' does not match any reservations\n",
                                    C.Exp.c_str()), FAILURE);
      if (bmisset(&C.Flags, kcmXML) == TRUE) {
        if (KUIRCData(S) == nullptr)
          return KUIRCEnd(S, "ERROR:    cannot create response\n", FAILURE);
        return SUCCESS;
      }
      return KUIRCEnd(S, "INFO:     No reservations on the system\n", SUCCESS);
    }
  }
  // The event is logged before the empty check below, so an index or group request that matched
  // nothing is still recorded, with a count of 0.
  char Count[32];
  snprintf(Count, sizeof(Count), "%zu", Names.size());
  KLOGEVENT(KWM_RSV_OPERATION, KRsvCtlCmds[C.Cmd], C.Exp.c_str(), Count);
  if ((C.ByIndex || C.ByGroup) && Names.empty()) {
    Done = true;
    return KUIRCEnd(S, "ERROR:  could not locate any matching reservations\n", FAILURE);
  }
  return SUCCESS;
}

// TRUE when the requestor has full access to the reservation-control service: what changing
// a standing reservation needs, checked before anything changes.
bool KUIRCFullAccess(const kuirsvctl_t &C)
{
  kbitmap_t AFlags;
  // KSysGetAuth fills AFlags for the requestor and this service, and only the kcalGranted bit is
  // accepted as full access.
  KSysGetAuth(C.Auth, kcsKRsvCtl, &AFlags);
  return bmisset(&AFlags, kcalGranted) == TRUE;
}

// Clears the disabled times of SR.
void KUIRCFlushSR(ksrsv_t *SR)
{
  // Zero marks a slot as free: KUIRCDestroy stores an instance's end time in the first slot that
  // holds 0 or 1.
  for (unsigned long &T : SR->DisabledTimes)
    T = 0;
}

// "destroy" of one reservation; the reply line is added. Never changes the request result.
void KUIRCDestroy(kuirsvctl_t &C, krsv_t *R)
{
  ksocket_t *S = C.S;
  // Both refusals come before the first change, so a static or locked reservation is left exactly
  // as it was.
  if (bmisset(&R->Flags, krfStatic) == TRUE) {
    KUISAddData(S, KUIRCFmt("ERROR:  cannot release 'static' reservation %s\n", R->Name).c_str());
    return;
  }
  if (bmisset(&R->Flags, krfParentLock) == TRUE) {
    KUISAddData(S, KUIRCFmt("ERROR:  cannot release 'locked' reservation %s - must remove "
                            "parent object\n", R->Name).c_str());
    return;
  }
  const long Now = KSched.Time;
  const std::string Name(R->Name); // R may be gone once its job let go of it
  R->CancelIsPending = TRUE;
  if (bmisset(&R->Flags, krfStanding) == TRUE) {
    // The disabled time keeps the standing reservation from making this instance again.
    ksrsv_t *SR = nullptr;
    if (R->RsvParent != nullptr && KSRFind(R->RsvParent, &SR) == SUCCESS && SR != nullptr) {
      // This has to run before EndTime is overwritten below, since the slot needs the instance's
      // real end. An end of 1700000000 is stored as it is, while 2139999999 is stored as
      // 2140000000.
      for (unsigned long &T : SR->DisabledTimes)
        if (T == 0 || T == 1) {
          T = (R->EndTime == 2139999999UL) ? 2140000000UL : R->EndTime;
          break;
        }
    } else {
      // A missing parent only produces a warning and a log event; the instance is still released.
      KUISAddData(S, "WARNING:  cannot locate rsv parent\n");
      KLOGEVENT(KWM_LOCATE_RSV_PARENT_FAIL, (R->RsvGroup != nullptr) ? R->RsvGroup : "NULL",
                R->Name);
    }
  }
  // The reservation is not deleted here. Its end is moved one second into the past, so at time
  // 1000 it ended at 999, and the release calls further down deal with it.
  R->EndTime = static_cast<unsigned long>(Now - 1);
  R->MTime = static_cast<unsigned long>(Now - 1);
  R->ExpireTime = 0;
  // The text is built while R is still valid, because it is used again for syslog after the
  // release.
  const std::string Event = KUIRCFmt("reservation %s destroyed by %s", R->Name, C.Auth);
  KOWriteEvent(R, kxoRsv, krelRsvCancel, Event.c_str(), nullptr, nullptr);
  if (!KSched.MongoServer.empty() || !KSched.PelluneEndPoint.empty())
    KDocDirRsvToPellune(R);
  // The deadline is only ever moved closer. At time 1000 with an aggregation time of 30, a
  // deadline of 1100 becomes 1030 and one of 1020 stays. A negative aggregation time, or a
  // reservation that starts after the deadline, leaves it alone.
  if (static_cast<long>(R->StartTime) <= KUIDeadLine && KSched.AdminEventAggregationTime >= 0 &&
      Now + KSched.AdminEventAggregationTime < KUIDeadLine)
    KUIDeadLine = Now + KSched.AdminEventAggregationTime;
  // A job's reservation is let go through its job, the others through the general status check. R
  // must not be read after this point, which is why the lines below use only Name and Event.
  if (R->Type == krtJob && R->J != nullptr)
    KJobReleaseRsv(R->J, TRUE, TRUE);
  else
    KRsvCheckStatus(nullptr);
  KCPNoteChange();
  KOSSyslog(LOG_INFO, "%s", Event.c_str());
  KUISAddData(S, KUIRCFmt("reservation %s successfully released\n", Name.c_str()).c_str());
}


// "alloc": hands the generic-resource type of the first Set child to R.
int KUIRCAlloc(kuirsvctl_t &C, krsv_t *R)
{
  char Name[KMAX_NAME], Value[KMAX_NAME];
  kxml_t *CE = nullptr;
  int CTok = -1;
  char Type[KMAX_NAME] = "";
  // Only the first Set child is read. The prefix "gres.type=" is ten characters long, so
  // "gres.type=gpu" gives Type "gpu". A different name or prefix leaves Type empty and the request
  // is refused.
  if (KS3GetSet(C.RE, &CE, &CTok, Name, sizeof(Name), Value, sizeof(Value)) == SUCCESS &&
      strcasecmp(Name, "resource") == 0 && strncasecmp(Value, "gres.type=", 10) == 0)
    KUStrCpy(Type, Value + 10, sizeof(Type));
  if (Type[0] == '\0')
    return KUIRCEnd(C.S, "ERROR:  no allocation resource specified\n", FAILURE);
  char Msg[KMAX_LINE] = "";
  const int RC = KRsvAllocateGResType(R, Type, Msg);
  return KUIRCEnd(C.S, Msg, RC);
}

// "query" of one reservation. Stop set when the request ends after it.
int KUIRCQuery(kuirsvctl_t &C, krsv_t *R, bool &Stop)
{
  ksocket_t *S = C.S;
  // This form answers for one reservation only, the first that the requestor may query. The reply
  // reads "n1,n2", or "n1:4,n2:8" with the verbose flag, where the number is the node's task count
  // from the node list.
  if (C.Args == "resources") {
    Stop = true;
    std::string Out;
    for (int I = 0; I < R->NL.Size; I++) {
      knode_t *N = nullptr;
      if (KNLGetNodeAtIndex(&R->NL, I, &N) == FAILURE || N == nullptr)
        break;
      if (!Out.empty())
        Out += ",";
      Out += N->Name;
      if (bmisset(&C.Flags, kcmVerbose) == TRUE)
        Out += ":" + std::to_string(KNLGetTCAtIndex(&R->NL, I));
    }
    if (!Out.empty())
      KUISAddData(S, Out.c_str());
    return SUCCESS;
  }
  if (C.Args == "export") {
    kxml_t *DE = KUIRCData(S);
    if (DE == nullptr) {
      Stop = true;
      return KUIRCEnd(S, "ERROR:    cannot create response\n", FAILURE);
    }
    // The output goes into the shared "Data" element, so the loop can go on to the next
    // reservation. A failure sets Stop and ends the request.
    if (KUIExportRsvQuery(R, nullptr, C.Auth, DE) == FAILURE) {
      Stop = true;
      return FAILURE;
    }
    return SUCCESS;
  }
  if (C.Args == "wiki") {
    std::string Line;
    KRsvToWikiString(R, nullptr, Line);
    KUISAddData(S, Line.c_str());
    return SUCCESS;
  }
  kxml_t *DE = KUIRCData(S);
  if (DE == nullptr) {
    Stop = true;
    return KUIRCEnd(S, "ERROR:    cannot create response\n", FAILURE);
  }
  kxml_t *RE = nullptr;
  if (KRsvToXML(R, &RE, KUIRsvQueryAttrs, kfmNONE) == SUCCESS)
    KXMLAddE(DE, RE);
  return SUCCESS;
}

// The action loop over the selected names.
int KUIRCActions(kuirsvctl_t &C, const std::vector<std::string> &Names)
{
  ksocket_t *S = C.S;
  int Result = SUCCESS;
  for (size_t I = 0; I < Names.size(); I++) {
    krsv_t *R = nullptr;
    if (KRsvFind(Names[I].c_str(), &R) == FAILURE || R == nullptr)
      continue; // removed by an earlier step of this request
    std::vector<char> AuthMsg(KUIRC_MSG_SIZE, '\0');
    kbool_t IsAdmin = FALSE;
    // Authorisation is decided for each reservation on its own, so one request may act on some of
    // the selected names and be refused on others.
    if (KUICheckAuthorization(C.U, nullptr, R, kxoRsv, kcsKRsvCtl, C.Cmd, &IsAdmin,
                              AuthMsg.data(), KUIRC_MSG_SIZE) == FALSE) {
      // For list and query, a refused reservation is left out without a message, so the reply does
      // not reveal that it exists. The other sub-commands report the refusal and make the result a
      // failure.
      if (C.Cmd != krcmList && C.Cmd != krcmQuery) {
        std::string Line(AuthMsg.data());
        if (Line.empty() || Line.back() != '\n')
          Line += "\n";
        KUISAddData(S, Line.c_str());
        Result = FAILURE;
      }
      if (I + 1 == Names.size())
        return (C.Cmd == krcmQuery) ? SUCCESS : FAILURE;
      continue;
    }
    switch (C.Cmd) {
    case krcmAlloc:
      // The allocation goes to the first authorised reservation and ends the request, whatever
      // other names were selected.
      return KUIRCAlloc(C, R);
    case krcmDestroy:
      KUIRCDestroy(C, R);
      break;
    case krcmFlush: {
      ksrsv_t *SR = nullptr;
      // A flush gets here only when the expression was not itself the name of a standing
      // reservation, a case KUIRCServe answers earlier. The standing reservation is now found
      // through the group of the selected instance.
      if (R->RsvGroup == nullptr || KSRFind(R->RsvGroup, &SR) == FAILURE || SR == nullptr) {
        KUISAddData(S, KUIRCFmt("reservation '%s' does not belong to a standing reservation\n",
                                R->Name).c_str());
        Result = FAILURE;
        break;
      }
      KUIRCFlushSR(SR);
      KCPNoteChange();
      KUISAddData(S, KUIRCFmt("SR[%s] successfully cleared disabled times\n", SR->Name).c_str());
      break;
    }
    case krcmJoin:
    case krcmMigrate: {
      const bool Join = (C.Cmd == krcmJoin);
      krsv_t *Other = nullptr;
      // Args names the second reservation. It is looked up afresh for each selected name, since an
      // earlier pass may have changed the table.
      if (C.Args.empty() || KRsvFind(C.Args.c_str(), &Other) == FAILURE || Other == nullptr) {
        KUISAddData(S, KUIRCFmt("invalid reservation '%s'\n", C.Args.c_str()).c_str());
        break;
      }
      char Msg[KMAX_LINE] = "";
      // Only KRsvJoin is given Msg, so the text after "--" in a failed migrate reply is empty.
      const int RC = Join ? KRsvJoin(R, Other, Msg) : KRsvMigrate(R, Other);
      if (RC == SUCCESS) {
        KCPNoteChange();
        KUISAddData(S, KUIRCFmt("successfully %s rsv '%s' to rsv '%s'\n",
                                Join ? "joined" : "migrated", C.Args.c_str(), Names[I].c_str()).c_str());
      } else {
        KUISAddData(S, KUIRCFmt("could not %s rsv '%s' to rsv '%s' -- %s\n",
                                Join ? "join" : "migrate", Names[I].c_str(), C.Args.c_str(),
                                Msg).c_str());
      }
      Result = RC;
      break;
    }
    case krcmList:
      // The trailing space separates the names when several are listed.
      KUISAddData(S, (Names[I] + " ").c_str());
      break;
    case krcmModify: {
      if (bmisset(&R->Flags, krfStanding) == TRUE) {
        KUISAddData(S, KUIRCFmt("ERROR:  cannot modify 'standing' reservation %s\n",
                                R->Name).c_str());
        Result = FAILURE;
        break;
      }
      char Msg[KMAX_LINE] = "";
      const int RC = KUIRsvCtlModify(R, C.RE, Msg);
      KUISAddData(S, Msg);
      // The first failed modification ends the request. Msg has been sent by then, and changes
      // already made to earlier reservations stay.
      if (RC == FAILURE)
        return FAILURE;
      break;
    }
    case krcmQuery: {
      bool Stop = false;
      const int RC = KUIRCQuery(C, R, Stop);
      if (Stop)
        return RC;
      break;
    }
    case krcmSignal: {
      // Index 0 stands for no match, so only a positive index is cast to an event type and
      // reported.
      const int E = KUGetIndexCI(C.Args.c_str(), KTrigEventType, FALSE, 0);
      if (E > 0) {
        KTrigDirReportEvent(R, nullptr, kxoRsv, static_cast<KTrigEventTypeEnum>(E),
                      static_cast<unsigned long>(KSched.Time), TRUE);
        KUISAddData(S, KUIRCFmt("signal '%s' successfully sent to rsv '%s'\n",
                                KTrigEventType[E], Names[I].c_str()).c_str());
      } else {
        KUISAddData(S, KUIRCFmt("invalid signal '%s' for rsv '%s'\n", C.Args.c_str(),
                                Names[I].c_str()).c_str());
      }
      break;
    }
    default: // other, rebuild, submit, show: selection and authorisation only
      break;
    }
  }
  return Result;
}

// The request itself; KUIRsvCtl answers it once its changes are saved.
int KUIRCServe(ksocket_t *S, kbitmap_t *AFlags, const char *Auth)
{
  // This is set before anything can fail, so that error replies also go out with the same protocol
  // setting.
  S->WireProtocol = kwpS32;
  KLOG(3, fUI, klINFO, "%s(S,%s,%s)\n", __func__, (AFlags != nullptr) ? "AFlags" : "NULL",
       (Auth != nullptr) ? Auth : "NULL");

  // The request is parsed here only if the connection holds raw text and no parsed element yet.
  // Whatever precedes the first "<" is skipped. Text without a "<" leaves RDE null and ends in the
  // "cannot locate command" reply below.
  if (S->RDE == nullptr && S->RBuffer != nullptr) {
    const char *Text = strchr(S->RBuffer, '<');
    if (Text != nullptr) {
      kxml_t *E = nullptr;
      if (KXMLFromString(&E, Text) == FAILURE || E == nullptr) {
        KLOGEVENT(KWM_CORRUPT_COMMAND_RECEIVED, "krsvctl");
        return KUIRCEnd(S, "ERROR:    corrupt command received\n", FAILURE);
      }
      S->RDE = E; // freed with the connection
    }
  }

  kuirsvctl_t C;
  C.S = S;
  C.RE = S->RDE;
  // The requestor is the authenticated one, never a name from the request.
  C.Auth = (Auth != nullptr) ? Auth : ((S->RID != nullptr) ? S->RID : "");

  char Action[KMAX_NAME] = "";
  if (C.RE == nullptr ||
      KXMLGetAttr(C.RE, "action", nullptr, Action, sizeof(Action)) == FAILURE) {
    char Raw[KMAX_LINE] = "";
    if (S->RBuffer != nullptr)
      KUStrCpy(Raw, S->RBuffer, sizeof(Raw));
    KLOGEVENT(KWM_LOCATE_COMMAND_FAIL, Raw);
    return KUIRCEnd(S, "ERROR:    cannot locate command\n", FAILURE);
  }
  std::string Err;
  if (KUIRCReadWhere(C, Err) == FAILURE)
    return KUIRCEnd(S, Err, FAILURE);
  {
    char Buf[KMAX_LINE] = "";
    KXMLGetAttr(C.RE, "flags", nullptr, Buf, sizeof(Buf));
    C.FlagText = Buf;
    bmfromstring(Buf, KClientMode, &C.Flags, nullptr);
    // The buffer is shared by both attributes, so it is emptied in between. Otherwise a request
    // without "args" could take its flags text as arguments.
    Buf[0] = '\0';
    KXMLGetAttr(C.RE, "args", nullptr, Buf, sizeof(Buf));
    C.Args = Buf;
  }
  const int CI = KUGetIndexCI(Action, KRsvCtlCmds, FALSE, 0);
  // Index 0 covers both an unknown action and the literal "[NONE]". Past this check CI is between
  // 1 and 14, so the cast and the later table lookup stay in range.
  if (CI <= 0 || CI >= krcmLAST) {
    KLOGEVENT(KWM_UNEXPECTED_SUBCOMMAND_RECEIVED, Action);
    return KUIRCEnd(S, KUIRCFmt("ERROR:    unexpected subcommand '%s'\n", Action), FAILURE);
  }
  C.Cmd = static_cast<KRsvCtlCmdEnum>(CI);
  // The authenticated requestor's own record: the connection named it, not the request.
  KUserAdd(C.Auth, &C.U);
  KUISClear(S);

  // These cases answer directly or mark the request as read-only. One that breaks out goes on to
  // the selection and the action loop below.
  switch (C.Cmd) {
  case krcmCreate:
    return KUIRCCreate(C);
  case krcmFlush: {
    ksrsv_t *SR = nullptr;
    // The expression is first tried as the name of a standing reservation. If there is none, the
    // selection below treats it as ordinary reservations and the flush goes through their group.
    if (KSRFind(C.Exp.c_str(), &SR) == SUCCESS && SR != nullptr) {
      if (!KUIRCFullAccess(C))
        return KUIRCEnd(S, "request is not authorized\n", FAILURE);
      KUIRCFlushSR(SR);
      KCPNoteChange();
      return KUIRCEnd(S, KUIRCFmt("SR[%s] successfully cleared disabled times\n", SR->Name),
                      SUCCESS);
    }
    break;
  }
  case krcmList:
    bmset(&S->Flags, ksftReadOnlyCommand);
    break;
  case krcmQuery:
    bmset(&S->Flags, ksftReadOnlyCommand);
    if (strcasecmp(C.Args.c_str(), "profile") == 0) {
      // The "Data" element has to exist first, because __KUIRsvProfShow is given S->SDE to fill.
      // This form skips the reservation selection, and Exp goes to that call unchanged.
      if (KUIRCData(S) == nullptr)
        return KUIRCEnd(S, "ERROR:    cannot create response\n", FAILURE);
      return __KUIRsvProfShow(S, C.U, C.Exp.c_str(), &S->SDE, nullptr);
    }
    break;
  case krcmRebuild: {
    ksrsv_t *SR = nullptr;
    if (KSRFind(C.Exp.c_str(), &SR) == FAILURE || SR == nullptr)
      return KUIRCEnd(S, KUIRCFmt("could not find standing reservation '%s'\n", C.Exp.c_str()),
                      SUCCESS);
    // The check comes before KSRRebuild, so a refused request leaves the standing reservation
    // untouched.
    if (!KUIRCFullAccess(C))
      return KUIRCEnd(S, "request is not authorized\n", FAILURE);
    if (KSRRebuild(SR) == SUCCESS)
      return KUIRCEnd(S, KUIRCFmt("successfully attempted to rebuild reservations for '%s'\n",
                                  SR->Name), SUCCESS);
    break;
  }
  default:
    break;
  }

  std::vector<std::string> Names;
  bool Done = false;
  const int RC = KUIRCSelect(C, Names, Done);
  // Done means the selection has already written the reply, whether a failure or the empty "ALL"
  // answer, so RC is final and the action loop must not run.
  if (Done)
    return RC;
  return KUIRCActions(C, Names);
}

} // namespace

int KUIRsvCtl(ksocket_t *S, kbitmap_t *AFlags, const char *Auth)
{
  return KUIServeSaved(S, AFlags, Auth, KUIRCServe);
}
