// The job attribute writer (include/KJobSetAttr.h): the dispatch, the shared value readers,
// and the attributes of identity, credentials, state, holds, flags and priority. Times,
// resources and placement are in KJobSetAttrPlace.cpp; environment, messages, variables,
// dependencies and templates in KJobSetAttrEnv.cpp.
#include "KJobSetAttr.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "KACL.h"
#include "KCPSpool.h"
#include "KClass.h"
#include "KCred.h"
#include "KCredAttr.h"
#include "KFU.h"
#include "KJob.h"
#include "KJobDefaults.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobSetAttrInt.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMessages.h"
#include "KQOS.h"
#include "KRM.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "KJobTrans.h"
#include "kuvo-global.h"

#define __JSA_RELATIVE_PRIO 2000000000L // a system priority above this base is relative to it
// User priorities are held between these two bounds by __KJobAdjustUserPriority. System priorities
// do not pass through them.
#define __JSA_MAX_UPRIO 1023L
#define __JSA_MIN_UPRIO -1024L

// Names of the value forms in the entry trace line.
static const char *__JSAFormatName(KDataFormatEnum F)
{
  switch (F) {
  case kdfString: return "string";
  case kdfInt: return "int";
  case kdfLong: return "long";
  case kdfDouble: return "double";
  case kdfOther: return "other";
  default: return "[NONE]";
  }
}

// -- shared value readers (KJobSetAttrInt.h)

const char *KJSAText(void **Value, KDataFormatEnum Format)
{
  // Value is itself the address of the characters, not of a pointer to them, so a cast is enough.
  // Any other form yields null, and so does a null Value in string form, which means callers have
  // one test for "no text".
  return (Format == kdfString) ? reinterpret_cast<const char *>(Value) : nullptr;
}

// Gives one of three answers. kjsanOK means Out was written; kjsanNone means there was no value or
// the caller does not accept its form; kjsanBad means the text was not a number, which is logged
// here. Out is left alone in the last two cases, so a caller can preset it with a default.
KJSANumEnum KJSAGetLong(const kjob_t *J, KJobAttrEnum A, void **Value, KDataFormatEnum Format,
                        KJSATextEnum Kind, bool AcceptInt, bool AcceptLong, long *Out)
{
  if (Value == nullptr)
    return kjsanNone;
  if (Format == kdfInt && AcceptInt) {
    *Out = *reinterpret_cast<int *>(Value);
    return kjsanOK;
  }
  if (Format == kdfLong && AcceptLong) {
    *Out = *reinterpret_cast<long *>(Value);
    return kjsanOK;
  }
  if (Format != kdfString)
    return kjsanNone;
  const char *Text = reinterpret_cast<const char *>(Value);
  // Time text is left wholly to KUTimeFromString, so this kind is never reported as kjsanBad.
  if (Kind == kjsatTime) {
    *Out = KUTimeFromString(Text);
    return kjsanOK;
  }
  int64_t V = 0;
  char EMsg[KMAX_LINE] = "";
  // Only the decimal kind fixes the base at 10. The full 64-bit range is let through, so a caller
  // with a narrower field must check the range itself, as __JSAInt does.
  if (KUParseInt64(Text, (Kind == kjsatDecimal) ? 10 : 0, INT64_MIN, INT64_MAX, &V, nullptr,
                   EMsg) != kunOK) {
    KLOG(2, fSTRUCT, klERROR, "invalid value '%s' for attribute %s of job %s (%s)\n", Text,
         KJobAttr[A], J->Name, EMsg);
    return kjsanBad;
  }
  *Out = static_cast<long>(V);
  return kjsanOK;
}

kjgrid_t *KJSAGrid(kjob_t *J)
{
  return KJobGridGet(J);
}

// -- helpers of this area

// Splits a credential text into the local name (before the first "/") and the peer's name
// (the word after it, up to a blank, tab or newline).
static void __JSACredSplit(const char *Text, std::string &Local, std::string &Peer)
{
  // For example "staff/remote extra" gives Local "staff" and Peer "remote". Without a slash the
  // whole text, blanks included, stays in Local and Peer is empty.
  Local = Text;
  Peer.clear();
  const size_t Slash = Local.find('/');
  if (Slash == std::string::npos)
    return;
  // The peer part has to be copied out before Local is cut at the slash, because both come from
  // the same string.
  Peer = Local.substr(Slash + 1);
  Local.resize(Slash);
  const size_t End = Peer.find_first_of(" \t\n");
  if (End != std::string::npos)
    Peer.resize(End);
}

// Field selects which name of the grid record is written, so class, group, QOS and user share this
// helper. An empty Peer leaves an earlier peer name in place and does not cause a grid record to
// be made.
static void __JSAGridName(kjob_t *J, char *kjgrid_t::*Field, const std::string &Peer)
{
  if (Peer.empty())
    return;
  kjgrid_t *G = KJSAGrid(J);
  if (G != nullptr)
    KUStrDup(&(G->*Field), Peer.c_str());
}

// An equality entry with neutral affinity for the credential in J's credential list; with
// OnlyIfListed the entry is made only when the list already holds something.
static void __JSACLEntry(kjob_t *J, KAttrEnum Type, const char *Name, bool OnlyIfListed)
{
  if (OnlyIfListed && J->Credential.CL == nullptr)
    return;
  KACLSet(&J->Credential.CL, Type, Name, kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
}

// The hold set named by Text: hold names separated by commas, brackets or blanks (any
// case); a text that begins with a digit names none.
static void __JSAHoldsFromText(const char *Text, kbitmap_t *Set)
{
  if (isdigit(static_cast<unsigned char>(Text[0])))
    return;
  // strtok_r writes terminators into the text it splits, so it works on a copy and the caller's
  // value stays intact. The other word loops in this file do the same.
  std::string Copy(Text);
  char *Save = nullptr;
  for (char *W = strtok_r(Copy.data(), ",[] \t\n", &Save); W != nullptr;
       W = strtok_r(nullptr, ",[] \t\n", &Save)) {
    // Words that name no hold are skipped without an error, so a text of unknown words leaves the
    // set empty.
    const int T = KUGetIndexCI(W, KHoldType, FALSE, 0);
    if (T > khNONE && T <= khAll)
      bmset(Set, T);
  }
}

// -- attribute rows

static int __JSAHold(kjob_t *J, void **Value, KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  kbitmap_t Set;
  if (Format == kdfString) {
    const char *Text = KJSAText(Value, Format);
    // An empty or null text means "release everything": the set becomes khAll and the caller's
    // Mode is overridden with kUnset.
    if (Text == nullptr || Text[0] == '\0') {
      bmset(&Set, khAll);
      Mode = kUnset;
    } else {
      __JSAHoldsFromText(Text, &Set);
    }
  } else if (Format == kdfOther && Value != nullptr) {
    // In the kdfOther form Value points to a ready-made kbitmap_t, which is copied. With any
    // remaining form the set stays empty and is still handed to KJobSetHoldAttr, which decides the
    // result.
    Set = *reinterpret_cast<const kbitmap_t *>(Value);
  }
  return KJobSetHoldAttr(J, &Set, Mode);
}

static int __JSAFlags(kjob_t *J, void **Value, KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  // Flags are taken by name only. A long is refused with its own event, and other non-text forms
  // are refused silently.
  if (Format == kdfLong) {
    KLOGEVENT(KWM_JOB_FLAGS_INVALID_SOURCE);
    return FAILURE;
  }
  if (Format != kdfString)
    return FAILURE;
  const char *Text = KJSAText(Value, Format);
  if (Text == nullptr)
    Text = "";

  // Words are split at colons as well as commas, so "ADVRES:res1" gives the words "ADVRES" and
  // "res1". A word that is no flag name, as a reservation name usually is, is passed over.
  kbitmap_t Named;
  std::string Copy(Text);
  char *Save = nullptr;
  for (char *W = strtok_r(Copy.data(), ",:", &Save); W != nullptr;
       W = strtok_r(nullptr, ",:", &Save)) {
    const int F = KUGetIndexCI(W, KJobFlags, FALSE, 0);
    if (F > kjfNONE && F < kjfLAST)
      bmset(&Named, F);
  }
  // Text without a single known flag is refused before the job is touched. Empty text passes, and
  // with kSet it therefore clears SpecFlags.
  if (Text[0] != '\0' && bmisclear(&Named) == TRUE)
    return FAILURE;

  // The reservation name runs from after "ADVRES:" to the next comma. "ADVRES:res1,OTHER" gives
  // "res1"; with no comma, find returns npos and the minimum falls back to the string's size.
  // Clearing modes skip this step, so they leave the stored names alone.
  const char *Adv = strstr(Text, "ADVRES:");
  if (Adv != nullptr && Mode != kUnset && Mode != kDecr) {
    std::string RID(Adv + strlen("ADVRES:"));
    RID.resize(std::min({RID.find(','), RID.size(), static_cast<size_t>(KMAX_LINE)}));
    if (!RID.empty()) {
      KJobSetText(J, J->PeerReqRID, RID.c_str());
      // PeerReqRID takes each new name, while ReqRID is filled only when it is still null, so a
      // reservation already requested is kept.
      if (J->ReqRID == nullptr)
        KUStrDup(&J->ReqRID, RID.c_str());
    }
  }

  // Only SpecFlags, the flags as specified, are changed here; J->Flags is not touched. An unlisted
  // mode changes nothing and still succeeds.
  switch (Mode) {
  case kSet:
  case kSetOnEmpty:
    J->SpecFlags = Named;
    break;
  case kAdd:
    bmor(&J->SpecFlags, &Named);
    break;
  case kUnset:
  case kDecr:
    for (int F = kjfNONE + 1; F < kjfLAST; F++)
      if (bmisset(&Named, F) == TRUE)
        bmunset(&J->SpecFlags, F);
    break;
  default:
    break;
  }
  return SUCCESS;
}

// Generic job attributes: each word is a name in the scheduler's table of job features.
// Adding may register a new name, but never past the table's limit; clearing only looks up.
static int __JSAGAttr(kjob_t *J, void **Value, KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  const char *Text = KJSAText(Value, Format);
  if (Text == nullptr)
    return (Format == kdfString) ? SUCCESS : FAILURE;
  // All three setting modes add bits to AttrBM. None of them clears attributes set earlier, so
  // removing one takes a clearing mode.
  const bool Adding = (Mode == kSet || Mode == kAdd || Mode == kSetOnEmpty);
  std::string Copy(Text);
  char *Save = nullptr;
  for (char *W = strtok_r(Copy.data(), ",=:", &Save); W != nullptr;
       W = strtok_r(nullptr, ",=:", &Save)) {
    const int I = KUMAGetIndex(keJFeature, W, Adding ? kAdd : kVerify);
    // Valid feature indexes start at 1; zero or less means no entry was found or could be made.
    if (I <= 0) {
      if (!Adding)
        continue; // an unknown name is set on no job
      KLOG(2, fSTRUCT, klERROR,
           "cannot set attribute '%s' for job %s (job attribute table is full)\n", W, J->Name);
      // Words handled before this one keep their bits, so a failure can leave part of the list
      // applied.
      return FAILURE;
    }
    if (Adding) {
      bmset(&J->AttrBM, I);
      KLOG(7, fSTRUCT, klTRACE2, "attribute '%s' set for job %s\n", W, J->Name);
    } else {
      bmunset(&J->AttrBM, I);
      KLOG(7, fSTRUCT, klTRACE2, "attribute '%s' cleared for job %s\n", W, J->Name);
    }
  }
  return SUCCESS;
}

static int __JSAAccount(kjob_t *J, void **Value, KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  return SetAccountAttrOnJob(J, KJSAText(Value, Format), Mode);
}

// Missing text, which includes every non-string form, counts as nothing to do and succeeds. With
// kSetOnEmpty a class already present wins. "batch/remote" sets the local class "batch" and
// records "remote" as the peer's class name in the grid record.
static int __JSAClass(kjob_t *J, const char *Text, KObjectSetModeEnum Mode)
{
  if (Text == nullptr || (Mode == kSetOnEmpty && J->Credential.C != nullptr))
    return SUCCESS;
  std::string Local, Peer;
  __JSACredSplit(Text, Local, Peer);
  kclass_t *C = nullptr;
  // The credential is assigned only after KClassAdd has handed back an object, so a failure leaves
  // the job with its previous class. Group, QOS and user follow the same order.
  if (KClassAdd(Local.c_str(), &C) == FAILURE || C == nullptr) {
    KLOGEVENT(KWM_JOB_ADD_CLASS_ATTR, J->Name, Local.c_str());
    return FAILURE;
  }
  J->Credential.C = C;
  __JSACLEntry(J, kaClass, C->Name, true);
  __JSAGridName(J, &kjgrid_t::Class, Peer);
  return SUCCESS;
}

static int __JSAGroup(kjob_t *J, const char *Text, KObjectSetModeEnum Mode)
{
  if (Text == nullptr || (Mode == kSetOnEmpty && J->Credential.G != nullptr))
    return SUCCESS;
  std::string Local, Peer;
  __JSACredSplit(Text, Local, Peer);
  // "%DEFAULT" stands for the default group of the job's user, so the user must be set before the
  // group. Without a user or a default group the call fails and the group stays as it was.
  if (strcasecmp(Local.c_str(), "%DEFAULT") == 0) {
    if (J->Credential.U == nullptr || J->Credential.U->F.GDef == nullptr)
      return FAILURE;
    Local = J->Credential.U->F.GDef->Name;
  }
  kgcred_t *G = nullptr;
  if (KGroupAdd(Local.c_str(), &G) == FAILURE || G == nullptr) {
    KLOGEVENT(KWM_ADD_GROUP_TO_JOB_FAILURE, J->Name, Local.c_str());
    return FAILURE;
  }
  J->Credential.G = G;
  __JSACLEntry(J, kaGroup, G->Name, true);
  __JSAGridName(J, &kjgrid_t::Group, Peer);
  return SUCCESS;
}

static int __JSAQOS(kjob_t *J, const char *Text, KObjectSetModeEnum Mode, bool Requested)
{
  if (Text == nullptr)
    return SUCCESS;
  // Requested selects which of the two QOS fields is tested here and written below, so a job may
  // hold a requested QOS while its credential QOS is still empty.
  if (Mode == kSetOnEmpty && (Requested ? J->QOSRequested : J->Credential.Q) != nullptr)
    return SUCCESS;
  std::string Local, Peer;
  __JSACredSplit(Text, Local, Peer);
  kqos_t *Q = nullptr;
  if (KQOSAdd(Local.c_str(), &Q) == FAILURE || Q == nullptr) {
    KLOGEVENT(KWM_ADD_QOS_TO_JOB_FAILURE, J->Name, Local.c_str());
    return FAILURE;
  }
  // A requested QOS is only noted, with its peer name. It does not go through KJobSetQOS and gets
  // no credential list entry, since it is not the QOS in effect.
  if (Requested) {
    J->QOSRequested = Q;
    __JSAGridName(J, &kjgrid_t::QOSReq, Peer);
    return SUCCESS;
  }
  KJobSetQOS(J, Q);
  __JSACLEntry(J, kaQOS, Q->Name, true);
  __JSAGridName(J, &kjgrid_t::QOS, Peer);
  return SUCCESS;
}

static int __JSAUser(kjob_t *J, const char *Text, KObjectSetModeEnum Mode)
{
  if (Text == nullptr || (Mode == kSetOnEmpty && J->Credential.U != nullptr))
    return SUCCESS;
  std::string Local, Peer;
  __JSACredSplit(Text, Local, Peer);
  kgcred_t *U = nullptr;
  if (KUserAdd(Local.c_str(), &U) == FAILURE || U == nullptr) {
    KLOGEVENT(KWM_ADD_USER_TO_JOB_FAILURE, J->Name, Local.c_str());
    return FAILURE;
  }
  J->Credential.U = U;
  // Unlike class, group and QOS, the user is entered even when the credential list is still empty,
  // so this call may be the one that starts the list.
  __JSACLEntry(J, kaUser, U->Name, false);
  __JSAGridName(J, &kjgrid_t::User, Peer);
  return SUCCESS;
}

// The job's id. A filed job is re-filed under the new id; an id another live job holds is
// refused and nothing changes (filing would fail and leave this job unfiled).
static int __JSAJobID(kjob_t *J, const char *Text, KObjectSetModeEnum Mode)
{
  // This test comes before the empty-text check, so with kSetOnEmpty a job that has an id succeeds
  // even when no text is given.
  if (Mode == kSetOnEmpty && J->Name[0] != '\0')
    return SUCCESS;
  if (Text == nullptr || Text[0] == '\0') {
    KLOG(2, fSTRUCT, klERROR, "cannot give job %s an empty id\n", J->Name);
    return FAILURE;
  }
  if (KFUIsValidObjectName(Text) == FALSE) {
    // An id with a blank, a "/" or a control byte could never be found, removed or filed.
    KLOG(2, fSTRUCT, klERROR,
         "cannot give job %s the id '%.64s': ids are 1 to %d printable characters without "
         "blank or '/'\n",
         J->Name, Text, KMAX_NAME - 1);
    return FAILURE;
  }
  char NewName[KMAX_NAME + 1];
  KUStrCpy(NewName, Text, sizeof(NewName));
  if (strcmp(NewName, J->Name) == 0)
    return SUCCESS;
  // Temporary jobs and templates are renamed in place, with neither the check for another holder
  // nor any change to the job table.
  if (bmisset(&J->IFlags, kjifTemporaryJob) == TRUE || bmisset(&J->IFlags, kjifIsTemplate) == TRUE) {
    KUStrCpy(J->Name, NewName, sizeof(J->Name));
    return SUCCESS;
  }
  kjob_t *Holder = nullptr;
  // Finding this same job under the new id is no conflict; only a different holder blocks the
  // rename.
  if (KJobFindHTLookup(NewName, &Holder, FALSE) == SUCCESS && Holder != J) {
    KLOG(2, fSTRUCT, klERROR, "cannot rename job %s to %s (the id is in use)\n", J->Name,
         NewName);
    return FAILURE;
  }
  // The old entry must go before J->Name is overwritten, because the name is the key. It is
  // removed only if it leads to this very job, so an entry belonging to another job of that name
  // survives.
  kjob_t *Filed = nullptr;
  if (J->Name[0] != '\0' && KJobTableFind(J->Name, &Filed) == SUCCESS && Filed == J)
    KJobTableRemove(J->Name);
  KUStrCpy(J->Name, NewName, sizeof(J->Name));
  KJobTableInsert(J->Name, J);
  return SUCCESS;
}

// Writes AName, the job's given name; the id in J->Name is untouched. Null text and names with a
// blank are refused, each with its own event.
static int __JSAJobName(kjob_t *J, const char *Text)
{
  if (Text == nullptr) {
    KLOGEVENT(KWM_NULL_JOB_NAME, J->Name);
    return FAILURE;
  }
  if (strchr(Text, ' ') != nullptr) {
    KLOGEVENT(KWM_SPACES_IN_JOB_NAME, Text, J->Name);
    return FAILURE;
  }
  KJobSetText(J, J->AName, Text);
  return SUCCESS;
}

static int __JSADRMJID(kjob_t *J, const char *Text)
{
  // Temporary jobs stay out of the DRMJID table but still get the text below. For the others the
  // old entry is removed first, while J->DRMJID still holds its key, and only if it leads to this
  // job.
  if (bmisset(&J->IFlags, kjifTemporaryJob) == FALSE) {
    kjob_t *Old = nullptr;
    if (J->DRMJID != nullptr && KJobDRMJIDTableFind(J->DRMJID, &Old) == SUCCESS && Old == J)
      KJobDRMJIDTableRemove(J->DRMJID);
    if (Text != nullptr && Text[0] != '\0')
      KJobDRMJIDTableInsert(Text, J);
  }
  KJobSetText(J, J->DRMJID, Text);
  // One job whose DRMJID differs from its id is enough to turn this scheduler-wide switch on.
  // Nothing here turns it off again.
  if (Text != nullptr && strcmp(Text, J->Name) != 0)
    KSched.UseDRMJID = TRUE;
  return SUCCESS;
}

// The job's global id. When the server names jobs by it, the job is renamed; the spool file
// under the old name is removed only once the rename has succeeded, so a refused rename
// leaves the job and its file as they were.
static int __JSAGJID(kjob_t *J, const char *Text)
{
  if (Text == nullptr)
    return SUCCESS;
  std::string ID(Text);
  // Only the first word counts: "k.12,k.13" becomes "k.12". If no separator is found, npos is
  // larger than the size and the text keeps its full length.
  ID.resize(std::min(ID.find_first_of(", \t\n/"), ID.size()));
  if (J->SystemJID != nullptr && ID == J->SystemJID)
    return SUCCESS;
  if (!KJobHasGrid(J))
    J->GridForm = kjgfEmpty; // an empty record, kept as its form
  KJobSetText(J, J->SystemJID, ID.c_str());
  // The job's flags, its specified flags or the scheduler-wide setting can each ask for the
  // rename. Otherwise the global id is only stored in SystemJID.
  const bool UseID = bmisset(&J->Flags, kjfUseKuvoJobID) == TRUE ||
                     bmisset(&J->SpecFlags, kjfUseKuvoJobID) == TRUE || KSched.UseKuvoJobID == TRUE;
  if (!UseID || ID.empty() || ID == J->Name)
    return SUCCESS;
  // The spool file name is fetched while the job still has its old name; after the rename the old
  // path could no longer be derived from J.
  char OldFile[KMAX_LINE] = "";
  const bool HasFile = KJobPtrIsValid(J) == TRUE &&
                       KCPGetCPFileName(J, OldFile, sizeof(OldFile)) == SUCCESS;
  if (KJobRename(J, ID.c_str()) == FAILURE) {
    KLOG(2, fSTRUCT, klERROR, "cannot rename job %s to its global id %s\n", J->Name, ID.c_str());
    return FAILURE;
  }
  if (HasFile) {
    KFURemove(OldFile);
    KCPSpoolNoteFile(OldFile, false); // a later job of the old name writes its first record in place
  }
  KSched.UseDRMJID = TRUE;
  return SUCCESS;
}

static int __JSASID(kjob_t *J, const char *Text)
{
  if (Text == nullptr)
    return SUCCESS;
  std::string Copy(Text);
  char *Save = nullptr;
  char *First = strtok_r(Copy.data(), ", \t\n/", &Save);
  if (First == nullptr)
    return SUCCESS;
  // An id counts as already recorded if it is in the record's SID list or, for a job without a
  // record, if the kjgfSID form stands for it. Repeating such an id is then a cheap no-op.
  const bool Known = (J->Grid != nullptr) ? KULLCheckCS(J->Grid->SID, First, nullptr) == SUCCESS
                                           : J->GridForm == kjgfSID;
  if (J->SystemID != nullptr && strcmp(First, J->SystemID) == 0 && Known)
    return SUCCESS;
  char *Next = strtok_r(nullptr, ", \t\n/", &Save);
  // A job given one system id with no other grid data (every job submitted here: this
  // server's name) keeps the id as its grid form instead of a record.
  const bool Compact = J->Grid == nullptr && J->GridForm != kjgfSID && Next == nullptr;
  kjgrid_t *G = Compact ? nullptr : KJSAGrid(J);
  // The record is obtained before any field is written, so failing to get one leaves the job
  // unchanged.
  if (!Compact && G == nullptr)
    return FAILURE;
  KJobSetText(J, J->SystemID, First);
  if (Compact)
    J->GridForm = kjgfSID;
  krm_t *R = nullptr;
  // An id with no matching resource manager is not an error: the event is logged, SystemRM keeps
  // its value and the id is still stored.
  if (KRMFindByPeer(First, &R, TRUE) == SUCCESS && R != nullptr)
    J->SystemRM = R;
  else
    KLOGEVENT(KWM_FIND_PEER, J->Name, First);
  if (G != nullptr) {
    KULLAdd(&G->SID, First, nullptr, nullptr, nullptr);
    for (char *W = Next; W != nullptr; W = strtok_r(nullptr, ", \t\n/", &Save))
      KULLAdd(&G->SID, W, nullptr, nullptr, nullptr);
  }
  return SUCCESS;
}

static int __JSAState(kjob_t *J, void **Value, KDataFormatEnum Format)
{
  if (Value == nullptr)
    return SUCCESS;
  int S = kjsNONE;
  if (Format == kdfString)
    S = KUGetIndex(reinterpret_cast<const char *>(Value), KJobState, FALSE, kjsNONE);
  else if (Format == kdfInt)
    S = *reinterpret_cast<int *>(Value);
  // An unknown state name, an out-of-range number or another value form is ignored with SUCCESS.
  // Only a real state reaches KJobSetState.
  if (S <= kjsNONE || S >= kjsLAST)
    return SUCCESS;
  return KJobSetState(J, static_cast<KJobStateEnum>(S));
}

static int __JSACompletionCode(kjob_t *J, void **Value, KDataFormatEnum Format)
{
  if (Value == nullptr)
    return SUCCESS;
  if (Format == kdfInt) {
    J->CompletionCode = *reinterpret_cast<int *>(Value);
  } else if (Format == kdfLong) {
    J->CompletionCode = static_cast<int>(*reinterpret_cast<long *>(Value));
  } else if (Format == kdfString) {
    const char *Text = reinterpret_cast<const char *>(Value);
    int64_t Code = 0;
    // A "CNCLD" prefix marks the job as cancelled. The number is read from just past the bracket,
    // so "CNCLD(271)" is parsed from "271)". Plain "CNCLD", or a bracket with no readable number,
    // gives code 0 instead of a failure.
    if (strncmp(Text, "CNCLD", 5) == 0) {
      bmset(&J->IFlags, kjifWasCanceled);
      const char *Rest = nullptr;
      if (Text[5] == '(' &&
          KUParseInt64(Text + 6, 10, INT32_MIN, INT32_MAX, &Code, &Rest, nullptr) != kunOK)
        Code = 0;
    } else if (KUParseInt64(Text, 10, INT32_MIN, INT32_MAX, &Code, nullptr, nullptr) != kunOK) {
      KLOG(2, fSTRUCT, klERROR, "invalid value '%s' for attribute %s of job %s\n", Text,
           KJobAttr[kjaCompletionCode], J->Name);
      return FAILURE;
    }
    J->CompletionCode = static_cast<int>(Code);
  }
  return SUCCESS;
}

static int __JSASysPrio(kjob_t *J, void **Value, KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  if (Mode == kUnset) {
    J->SystemPrio = 0;
    return SUCCESS;
  }
  if (Value == nullptr)
    return SUCCESS;
  // A long is stored as it stands, so a relative priority passed in this form must already include
  // __JSA_RELATIVE_PRIO.
  if (Format == kdfLong) {
    J->SystemPrio = *reinterpret_cast<long *>(Value);
    return SUCCESS;
  }
  if (Format != kdfString)
    return FAILURE;
  const char *Text = reinterpret_cast<const char *>(Value);
  int64_t V = 0;
  char EMsg[KMAX_LINE] = "";
  // Text is limited to 1000000000 either way. Absolute values then end where relative ones,
  // shifted by the base, begin, and the two ranges meet only at 1000000000.
  if (KUParseInt64(Text, 10, -__JSA_RELATIVE_PRIO / 2, __JSA_RELATIVE_PRIO / 2, &V, nullptr,
                   EMsg) != kunOK) {
    KLOG(2, fSTRUCT, klERROR, "invalid value '%s' for attribute %s of job %s (%s)\n", Text,
         KJobAttr[kjaSysPrio], J->Name, EMsg);
    return FAILURE;
  }
  // A sign makes the value relative: "+5" is stored as 2000000005 and "-5" as 1999999995, while
  // "5" stays 5. The plus sign has to be tested in the text because the parsed number no longer
  // shows it.
  J->SystemPrio = (Text[0] == '+' || V < 0) ? V + __JSA_RELATIVE_PRIO : V;
  return SUCCESS;
}

static int __JSAUserPrio(kjob_t *J, void **Value, KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  long V = 0;
  // Unsetting, or passing no value, skips the reader and leaves V at 0, which resets the user
  // priority. A value that is present but unreadable or of an unaccepted form fails instead.
  if (Mode != kUnset && Value != nullptr) {
    const KJSANumEnum R = KJSAGetLong(J, kjaUserPrio, Value, Format, kjsatDecimal, true, true, &V);
    if (R == kjsanBad)
      return FAILURE;
    if (R == kjsanNone)
      return FAILURE;
  }
  J->UPriority = __KJobAdjustUserPriority(V);
  return SUCCESS;
}

static int __JSADouble(kjob_t *J, KJobAttrEnum A, void **Value, KDataFormatEnum Format, double *Dst)
{
  if (Value == nullptr)
    return SUCCESS;
  if (Format == kdfDouble) {
    *Dst = *reinterpret_cast<double *>(Value);
    return SUCCESS;
  }
  if (Format != kdfString)
    return FAILURE;
  const char *Text = reinterpret_cast<const char *>(Value);
  char *End = nullptr;
  const double D = strtod(Text, &End);
  // strtod stops at the first character it cannot use, so "12.5s" is taken as 12.5. Only text that
  // does not start with a number is refused, and the field then keeps its value.
  if (End == Text) {
    KLOG(2, fSTRUCT, klERROR, "invalid value '%s' for attribute %s of job %s\n", Text,
         KJobAttr[A], J->Name);
    return FAILURE;
  }
  *Dst = D;
  return SUCCESS;
}

static int __JSAVMUsagePolicy(kjob_t *J, const char *Text)
{
  if (Text == nullptr)
    return SUCCESS;
  kreq_t *RQ = J->Req[0];
  int P = KUGetIndexCI(Text, KVMUsagePolicy, FALSE, kvmupNONE);
  // The creating and the persistent policy are both stored as kvmupVMCreate and differ only in
  // kjifDestroyDynamicVM. This test must come before the one that rewrites P, or a persistent VM
  // would be marked for destruction too.
  if (P == kvmupVMCreate)
    bmset(&J->IFlags, kjifDestroyDynamicVM);
  if (P == kvmupVMCreatePersist) {
    P = kvmupVMCreate;
    bmunset(&J->IFlags, kjifDestroyDynamicVM);
  }
  if (RQ == nullptr)
    return FAILURE;
  RQ->VMUsagePolicy = static_cast<KVMUsagePolicyEnum>(P);
  return (P == kvmupNONE) ? FAILURE : SUCCESS;
}

// Reads a counter from text (decimal) or an int; null changes nothing.
static int __JSAInt(kjob_t *J, KJobAttrEnum A, void **Value, KDataFormatEnum Format, bool AcceptInt,
                    int *Dst)
{
  long V = 0;
  const KJSANumEnum R = KJSAGetLong(J, A, Value, Format, kjsatDecimal, AcceptInt, false, &V);
  if (R == kjsanBad)
    return FAILURE;
  if (R == kjsanOK) {
    // Where long has 64 bits a value such as 3000000000 parses well but does not fit an int, so it
    // is refused here rather than cut down by the cast.
    if (V < INT32_MIN || V > INT32_MAX) {
      KLOG(2, fSTRUCT, klERROR, "value %ld for attribute %s of job %s is out of range\n", V,
           KJobAttr[A], J->Name);
      return FAILURE;
    }
    *Dst = static_cast<int>(V);
  }
  return SUCCESS;
}

// The rows of this area; KJSA_UNHANDLED for the others.
static int __JSAIdentity(kjob_t *J, KJobAttrEnum A, void **Value, KDataFormatEnum Format,
                         KObjectSetModeEnum Mode)
{
  // Text is null for non-string forms. Rows that take only text use it directly; rows that also
  // accept numbers or bitmaps read Value and Format themselves.
  const char *Text = KJSAText(Value, Format);
  switch (A) {
  case kjaAccount: return __JSAAccount(J, Value, Format, Mode);
  case kjaClass: return __JSAClass(J, Text, Mode);
  case kjaGroup: return __JSAGroup(J, Text, Mode);
  case kjaQOS: return __JSAQOS(J, Text, Mode, false);
  case kjaQOSReq: return __JSAQOS(J, Text, Mode, true);
  case kjaUser: return __JSAUser(J, Text, Mode);
  case kjaOwner: KUStrDup(&J->Owner, Text); return SUCCESS;
  case kjaJobID: return __JSAJobID(J, Text, Mode);
  case kjaJobName: return __JSAJobName(J, Text);
  case kjaSRMJID:
    if (Mode == kSetOnEmpty && J->SRMJID != nullptr)
      return SUCCESS;
    KJobSetText(J, J->SRMJID, Text);
    return SUCCESS;
  case kjaDRMJID: return __JSADRMJID(J, Text);
  case kjaGJID: return __JSAGJID(J, Text);
  case kjaSID: return __JSASID(J, Text);
  case kjaHopCount: {
    // No hops (the count every record of a job submitted here holds) needs no record: the
    // job has a grid record from here on, which its form stands for while it has none.
    int Hops = (J->Grid != nullptr) ? J->Grid->HopCount : 0;
    if (Value != nullptr && __JSAInt(J, A, Value, Format, true, &Hops) == FAILURE)
      return FAILURE;
    // A null Value means zero hops, even if the record holds another count.
    if (Value == nullptr)
      Hops = 0;
    // The form is changed only from kjgfNONE, so a job whose form stands for a system id keeps it.
    // A nonzero count, or a record that already exists, goes on to the record below.
    if (J->Grid == nullptr && Hops == 0) {
      if (J->GridForm == kjgfNONE)
        J->GridForm = kjgfEmpty;
      return SUCCESS;
    }
    kjgrid_t *G = KJSAGrid(J);
    if (G != nullptr)
      G->HopCount = Hops;
    return SUCCESS;
  }
  case kjaState: return __JSAState(J, Value, Format);
  case kjaHold: return __JSAHold(J, Value, Format, Mode);
  case kjaHoldTime: {
    long V = 0;
    const KJSANumEnum R = KJSAGetLong(J, A, Value, Format, kjsatDecimal, true, false, &V);
    if (R == kjsanBad)
      return FAILURE;
    if (R == kjsanOK)
      J->HoldTime = static_cast<unsigned long>(V);
    return SUCCESS;
  }
  case kjaFlags: return __JSAFlags(J, Value, Format, Mode);
  case kjaGAttr: return __JSAGAttr(J, Value, Format, Mode);
  case kjaIsInteractive:
    J->IsInteractive = KUBoolFromString(Text, TRUE);
    bmset(&J->SpecFlags, kjfInteractive);
    bmset(&J->Flags, kjfInteractive);
    return SUCCESS;
  case kjaIsRestartable: {
    const kbool_t B = KUBoolFromString(Text, TRUE);
    bmsetbool(&J->Flags, kjfRestartable, B);
    bmsetbool(&J->SpecFlags, kjfRestartable, B);
    return SUCCESS;
  }
  case kjaIsSuspendable:
    bmsetbool(&J->SpecFlags, kjfSuspendable, KUBoolFromString(Text, TRUE));
    return SUCCESS;
  // This row only ever sets the flag; a false or missing value leaves it as it is.
  case kjaServiceJob:
    if (KUBoolFromString(Text, FALSE) == TRUE)
      bmset(&J->IFlags, kjifServiceJob);
    return SUCCESS;
  case kjaCompletionCode: return __JSACompletionCode(J, Value, Format);
  case kjaSysPrio: return __JSASysPrio(J, Value, Format, Mode);
  case kjaUserPrio: return __JSAUserPrio(J, Value, Format, Mode);
  case kjaPreemptCount:
    if (Text == nullptr || Text[0] == '\0')
      return SUCCESS;
    return __JSAInt(J, A, Value, Format, false, &J->PreemptCount);
  case kjaStartCount: return __JSAInt(J, A, Value, Format, true, &J->StartCount);
  case kjaCost: return __JSADouble(J, A, Value, Format, &J->Cost);
  case kjaStatMSUtl: return __JSADouble(J, A, Value, Format, &J->MSUtilized);
  case kjaStatPSDed: return __JSADouble(J, A, Value, Format, &J->PSDedicated);
  case kjaStatPSUtl: return __JSADouble(J, A, Value, Format, &J->PSUtilized);
  case kjaVM:
    if (Text != nullptr && strstr(Text, "destroyvm") != nullptr)
      bmset(&J->IFlags, kjifDestroyDynamicVM);
    return SUCCESS;
  case kjaVMUsagePolicy: return __JSAVMUsagePolicy(J, Text);
  case kjaStorage:
    if (Text != nullptr && strstr(Text, "destroystorage") != nullptr)
      bmset(&J->IFlags, kjifDestroyDynamicStorage);
    return SUCCESS;
  case kjaDescription: KJobSetText(J, J->Description, Text); return SUCCESS;
  case kjaLastChargeTime: {
    if (Text == nullptr || Text[0] == '\0')
      return SUCCESS;
    long V = 0;
    // With both number forms switched off only decimal text is accepted. Empty or missing text has
    // already returned above without a change.
    if (KJSAGetLong(J, A, Value, Format, kjsatDecimal, false, false, &V) != kjsanOK)
      return FAILURE;
    J->LastChargeTime = V;
    return SUCCESS;
  }
  // This value tells KJobSetAttr to offer the attribute to the next writer; it is distinct from a
  // failure.
  default: return KJSA_UNHANDLED;
  }
}

// -- public

int KJobSetAttr(kjob_t *J, KJobAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                KObjectSetModeEnum Mode)
{
  // Worked out before the trace line because AIndex also indexes KJobAttr there; an index out of
  // range is printed as "[NONE]" and then refused.
  const bool Known = AIndex > kjaNONE && AIndex < kjaLAST;
  KLOG(7, fSTRUCT, klTRACE3, "%s(%s,%s,%s,%d)\n", "KJobSetAttr",
       (J != nullptr) ? J->Name : "NULL", Known ? KJobAttr[AIndex] : "[NONE]",
       __JSAFormatName(Format), static_cast<int>(Mode));
  if (J == nullptr || !Known)
    return FAILURE;
  // The cache copy must be rebuilt; generic attributes only change AttrBM, which the copy's
  // fingerprint reads, and the poll sets them again every time.
  if (AIndex != kjaGAttr)
    KJobMarkChanged(J);
  // The three writers are tried in turn until one knows the attribute. The job has been marked
  // changed by now, so a write that is refused also leads to a rebuild of its cache copy.
  int RC = __JSAIdentity(J, AIndex, Value, Format, Mode);
  if (RC == KJSA_UNHANDLED)
    RC = KJobSetAttrPlace(J, AIndex, Value, Format, Mode);
  if (RC == KJSA_UNHANDLED)
    RC = KJobSetAttrEnv(J, AIndex, Value, Format, Mode);
  // KJSA_UNHANDLED stays internal: an attribute that no writer knows is reported to the caller as
  // a plain failure.
  return (RC == KJSA_UNHANDLED) ? FAILURE : RC;
}

// Negative values are only limited from below: -5 stays -5 and -3000 becomes -1024. Positive ones
// count only when the flag on KPar[0] allows them: 50 then stays 50 and 5000 becomes 1023, but
// without the flag both become 0.
long __KJobAdjustUserPriority(long Priority)
{
  if (Priority <= 0)
    return (Priority < __JSA_MIN_UPRIO) ? __JSA_MIN_UPRIO : Priority;
  if (bmisset(&KPar[0].Flags, kpfEnablePosUserPriority) == FALSE)
    return 0;
  return (Priority > __JSA_MAX_UPRIO) ? __JSA_MAX_UPRIO : Priority;
}
