// The queue display from the object cache: the same reply as the live display, built on a
// client-pool thread from transition records under the cache's read locks. The nodes are
// counted first under the node read lock, released before the job read lock is taken; the
// job read lock is held while the job elements are written. The cache hands the jobs over in
// the display's order (KCacheJobShownBefore): the blocked section and the idle jobs that no
// ranking places need no sort. On the text road the reply is written once, front to back,
// into the buffer the data element takes over: each section's jobs are chosen and counted
// before its start tag is written.
#include "KUIShowQueueThreadSafe.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "KCache.h"
#include "KClass.h"
#include "KCred.h"
#include "KJobTransXML.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNodeConst.h"
#include "KPar.h"
#include "KQOS.h"
#include "KS3.h"
#include "KString.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUINodeReply.h"
#include "KUIQueueShow.h"
#include "KUISRequest.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "KXMLTag.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Compares two values without a difference that can overflow.
template <typename T> int KUIShowQueueTSCmp(T A, T B)
{
  return (A < B) ? -1 : ((A > B) ? 1 : 0);
}

const ktransjob_t *KUIShowQueueTSRec(const void *P)
{
  return *static_cast<const ktransjob_t *const *>(P);
}

const ktransjob_t *KUIShowQueueTSAt(const karray_t *L, int I)
{
  return static_cast<const ktransjob_t *>(KUArrayListGetPtr(L, I));
}

// How many records ahead a section's walk asks for the copy it writes next (the copies lie
// apart in memory and a display reads most of each record).
#define KUI_TS_AHEAD 4

// A job listed in a section, with the reason of its hold (blocked jobs; null: none).
struct KUIShowQueueTSEntry {
  const ktransjob_t *J;
  const char *Hold;
};

// The calling thread's list of the jobs section T lists, in the display's order; emptied
// first when Empty.
std::vector<KUIShowQueueTSEntry> &KUIShowQueueTSListed(KJobStateTypeEnum T, bool Empty = true)
{
  static thread_local std::vector<KUIShowQueueTSEntry> Listed[kjstLAST];
  if (Empty)
    Listed[T].clear();
  return Listed[T];
}

// The calling thread's places of ranked idle jobs (the place in the last ranking, the job),
// emptied.
std::vector<std::pair<int, const ktransjob_t *>> &KUIShowQueueTSRanked()
{
  static thread_local std::vector<std::pair<int, const ktransjob_t *>> Ranked;
  Ranked.clear();
  return Ranked;
}

// Room a thread keeps in each of its lists between requests, in bytes: the lists of a display
// of a few thousand jobs. A larger list is given back as its request ends: every client thread
// that served a display of the whole queue would otherwise keep room for all of it for good,
// and growing a list again costs its display next to nothing.
constexpr size_t KUIShowQueueTSKeepBytes = 64 << 10;

// Gives back the room of a large list.
template <typename T> void KUIShowQueueTSTrim(std::vector<T> &V)
{
  if (V.capacity() * sizeof(T) > KUIShowQueueTSKeepBytes)
    std::vector<T>().swap(V);
}

// The lists of one request. A thread keeps its record between requests (Begin empties it),
// so a display allocates no list; lists grown past a bound and the constraint lists (made
// only for a request that names one) are given back at the end of each request.
struct KUIShowQueueTSLists {
  karray_t Active, Blocked, Idle, IdleRsv, Completed, Masters, Nodes;
  karray_t JobCons, NodeCons;
  KUIShowQueueTSLists() = default;
  ~KUIShowQueueTSLists()
  {
    for (karray_t *A : Pointers())
      KUArrayListFree(A);
    End();
  }
  KUIShowQueueTSLists(const KUIShowQueueTSLists &) = delete;
  KUIShowQueueTSLists &operator=(const KUIShowQueueTSLists &) = delete;

  std::array<karray_t *, 7> Pointers()
  {
    return {&Active, &Blocked, &Idle, &IdleRsv, &Completed, &Masters, &Nodes};
  }
  // Empty pointer lists with room; FAILURE when room cannot be made.
  int Begin()
  {
    for (karray_t *A : Pointers()) {
      if (A->Array != nullptr) {
        A->NumItems = 0;
        A->NumEmptyItems = 0;
        continue;
      }
      if (KUArrayListCreate(A, sizeof(void *), 10) == FAILURE)
        return FAILURE;
    }
    // The constraint lists get room at their first constraint (a job constraint is 8 KB):
    // most requests name none, and an empty list without room matches as an empty one does.
    return SUCCESS;
  }
  void End()
  {
    constexpr int KeepItems = static_cast<int>(KUIShowQueueTSKeepBytes / sizeof(void *));
    for (karray_t *A : Pointers())
      if (A->ArraySize > KeepItems)
        KUArrayListFree(A);
    KUArrayListFree(&JobCons);
    KUArrayListFree(&NodeCons);
  }
};

// The calling thread's lists, emptied for one request and trimmed when it ends.
struct KUIShowQueueTSListsUse {
  KUIShowQueueTSLists &L;
  KUIShowQueueTSListsUse() : L(Mine()) {}
  ~KUIShowQueueTSListsUse() { L.End(); }
  static KUIShowQueueTSLists &Mine()
  {
    static thread_local KUIShowQueueTSLists Kept;
    return Kept;
  }
};

// A fresh zeroed constraint of ElementSize bytes at the end of L, making L's room first.
void *KUIShowQueueTSAppendCons(karray_t *L, int ElementSize)
{
  if (L->Array == nullptr && KUArrayListCreate(L, ElementSize, 1) == FAILURE)
    return nullptr;
  return KUArrayListAppendEmpty(L);
}

int KUIShowQueueTSAddJobCons(karray_t *L, KJobAttrEnum A, const char *Value, long Long,
                             KCompEnum Cmp)
{
  auto *C = static_cast<kjobconstraint_t *>(KUIShowQueueTSAppendCons(L, sizeof(kjobconstraint_t)));
  if (C == nullptr)
    return FAILURE;
  C->AType = A;
  C->ACmp = Cmp;
  if (Value != nullptr)
    snprintf(C->AVal[0], sizeof(C->AVal[0]), "%s", Value);
  C->ALong[0] = Long;
  return SUCCESS;
}

bool KUIShowQueueTSCredExists(int T, const char *V)
{
  switch (T) {
  case kxoUser: {
    kgcred_t *U = nullptr;
    return KUserFind(V, &U) == SUCCESS;
  }
  case kxoGroup: {
    kgcred_t *G = nullptr;
    return KGroupFind(V, &G) == SUCCESS;
  }
  case kxoAcct: {
    kgcred_t *A = nullptr;
    return KAcctFind(V, &A) == SUCCESS;
  }
  case kxoClass: {
    kclass_t *C = nullptr;
    return KClassFind(V, &C) == SUCCESS;
  }
  case kxoQOS: {
    kqos_t *Q = nullptr;
    return KQOSFind(V, &Q) == SUCCESS;
  }
  default: return false;
  }
}

// Where-clauses into constraints; FAILURE with the reply text at the first refused one.
int KUIShowQueueTSWhere(ksocket_t *S, KUIShowQueueTSLists &L, kpar_t **PP)
{
  struct CredWhere {
    const char *Name;
    int OType;
    KJobAttrEnum Attr;
  };
  static const CredWhere Creds[] = {
      {"user", kxoUser, kjaUser},    {"group", kxoGroup, kjaGroup}, {"acct", kxoAcct, kjaAccount},
      {"class", kxoClass, kjaClass}, {"qos", kxoQOS, kjaQOS},
  };
  int Tok = -1;
  char Name[KMAX_NAME + 1];
  char Value[KMAX_LINE + 1];
  while (KS3GetWhere(S->RDE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) ==
         SUCCESS) {
    if (strcmp(Name, "partition") == 0) {
      if (KParFind(Value, PP) == FAILURE || *PP == nullptr) {
        KUISAddData(S, "ERROR:    unknown partition specified\n");
        return FAILURE;
      }
      continue;
    }
    // A value that does not fit a constraint would be matched by its cut prefix.
    const bool Fits = strlen(Value) < sizeof(kjobconstraint_t{}.AVal[0]);
    if (strcmp(Name, "nodefeature") == 0) {
      if (!Fits) {
        KUISAddData(S, "ERROR:    node feature too long\n");
        return FAILURE;
      }
      KUIShowQueueTSAddJobCons(&L.JobCons, kjaUMask, Value, 0, kcmpSEQ);
      continue;
    }
    const CredWhere *C = nullptr;
    for (const CredWhere &W : Creds)
      if (strcasecmp(Name, W.Name) == 0)
        C = &W;
    if (C == nullptr && strcasecmp(Name, KXO[kxoPar]) == 0)
      continue; // ignored, as the live display ignores it
    if (C == nullptr) {
      // A reservation filter needs the live reservations: refused rather than ignored, as a
      // display of every job would look like the answer. Other names as the live display.
      std::string Msg;
      if (strcasecmp(Name, KXO[kxoRsv]) == 0)
        Msg = "ERROR:    a reservation filter needs the live display (leave out --noblock)\n";
      else
        KStringAppendF(Msg, "ERROR:    invalid object type %s specified\n", Name);
      KUISAddData(S, Msg.c_str());
      return FAILURE;
    }
    // The live display's words for a credential it does not know.
    if (!Fits || !KUIShowQueueTSCredExists(C->OType, Value)) {
      std::string Msg;
      KStringAppendF(Msg, "ERROR:    cannot locate %s %s in Kuvo's historical data\n",
                     KXO[C->OType], Value);
      KUISAddData(S, Msg.c_str());
      return FAILURE;
    }
    KUIShowQueueTSAddJobCons(&L.JobCons, C->Attr, Value, 0, kcmpSSUB);
  }
  return SUCCESS;
}

// The sections of the display in reply order.
const KJobStateTypeEnum KUIShowQueueTSOrder[] = {kjstActive, kjstEligible, kjstBlocked,
                                                 kjstCompleted};

// Remote when the destination names a manager the snapshot does not know, or a peer.
bool KUIShowQueueTSRemoteRM(const kshowqstate_t &St, std::string_view RM)
{
  for (const kshowqrm_t &R : St.RMs)
    if (R.Name == RM)
      return R.Type == krmtKuvo;
  return true;
}

struct KUIShowQueueTSTotals {
  int LocalAlloc = 0, RemoteAlloc = 0;
  int Up[2] = {}, Active[2] = {}, Idle[2] = {}, UpProcs[2] = {}, IdleProcs[2] = {}, Config[2] = {};
};

// Where the reply goes: a tree of elements in the data element, or, when the reply data takes
// text (include/KUINodeReply.h), the same elements written as text into one per-thread buffer
// that the data element then takes over. Both give the same bytes on the wire.
struct KUIShowQueueTSOut {
  bool Text = false;
  bool Want[kjstLAST] = {};   // the sections asked for
  kxml_t *CE = nullptr;       // tree: the "cluster" element (borrowed from the data element)
  kxml_t *QE[kjstLAST] = {};  // tree: the sections (borrowed from the data element)
  std::string *Inner = nullptr; // text: the data element's text (thread's buffer)
  kxmltag_t *Tag = nullptr;    // text: the element being written (thread's record)
  const char *Flags = "";
  const char *Auth = "";
  kjobtransview_t View; // text: the request's view, worked out at the first job
  bool ViewMade = false;
  const kjobtransview_t &ViewOf()
  {
    if (!ViewMade)
      KJobTransitionViewFor(Flags, Auth, &View);
    ViewMade = true;
    return View;
  }

  // The data element's "Object" and "cluster" and the sections' elements (tree), or the
  // text's start and the cluster element with its totals and notes (text). FAILURE, reply
  // text added, when the tree cannot be made.
  int Begin(ksocket_t *S, const KUIShowQueueTSTotals &Tot, const kshowqstate_t &St,
            bool IsAdmin, size_t Room);
  // Writes section T listing the jobs of Listed, Count its count.
  void Section(KJobStateTypeEnum T, const std::vector<KUIShowQueueTSEntry> &Listed, int Count);
  // Sets the cluster totals, notes and section counts (tree) or makes the data element of
  // the text. FAILURE, reply text added, when the data element cannot be set.
  int End(ksocket_t *S, const KUIShowQueueTSTotals &Tot, const int *Count,
          const kshowqstate_t &St, bool IsAdmin);

 private:
  // Lists job J in section T, with the reason of its hold when Hold is not null.
  void Job(KJobStateTypeEnum T, const ktransjob_t *J, const char *Hold);
};

// The cluster's attributes in the order the tree sets them.
struct KUIShowQueueTSTotal {
  const char *Name;
  int V;
};
std::array<KUIShowQueueTSTotal, 14> KUIShowQueueTSTotalsOf(const KUIShowQueueTSTotals &Tot)
{
  return {{
      {"LocalUpNodes", Tot.Up[0]},          {"LocalActiveNodes", Tot.Active[0]},
      {"RemoteUpNodes", Tot.Up[1]},         {"RemoteActiveNodes", Tot.Active[1]},
      {"RemoteUpProcs", Tot.UpProcs[1]},    {"RemoteIdleProcs", Tot.IdleProcs[1]},
      {"RemoteAllocProcs", Tot.RemoteAlloc}, {"RemoteIdleNodes", Tot.Idle[1]},
      {"RemoteConfigNodes", Tot.Config[1]}, {"LocalUpProcs", Tot.UpProcs[0]},
      {"LocalIdleProcs", Tot.IdleProcs[0]}, {"LocalAllocProcs", Tot.LocalAlloc},
      {"LocalIdleNodes", Tot.Idle[0]},      {"LocalConfigNodes", Tot.Config[0]},
  }};
}

int KUIShowQueueTSOut::Begin(ksocket_t *S, const KUIShowQueueTSTotals &Tot,
                             const kshowqstate_t &St, bool IsAdmin, size_t Room)
{
  if (Text) {
    // Kept between replies, so a large display does not grow its buffers again each time;
    // the last display's buffer went with its data element, and the reply that freed it
    // gave it back to this thread.
    static thread_local std::string Buffer;
    static thread_local kxmltag_t ThreadTag;
    Inner = &Buffer;
    Tag = &ThreadTag;
    KXMLTextBufferTake(Buffer);
    // Room for the whole reply at once: a buffer grown by doubling would copy (and fault
    // in) a large display several times over.
    Buffer.reserve(Room);
    Buffer.assign("<Data>");
    Buffer += '<';
    Buffer += KSON[ksonObject];
    Buffer += ">queue</";
    Buffer += KSON[ksonObject];
    Buffer += '>';
    // Records of their own, so each keeps the order of its names between replies.
    static thread_local kxmltag_t C;
    C.Clear();
    for (const KUIShowQueueTSTotal &A : KUIShowQueueTSTotalsOf(Tot))
      C.SetInt(A.Name, A.V);
    C.SetLong("time", St.Valid ? St.Now : 0);
    std::vector<std::string> Notes;
    KUIShowqNotesList(&St, IsAdmin ? TRUE : FALSE, Notes);
    if (!Notes.empty()) {
      static thread_local kxmltag_t N;
      for (const std::string &Note : Notes) {
        N.Clear();
        N.Set("note", Note);
        N.Write(C.Children(), "comment");
      }
    }
    C.Write(Buffer, "cluster");
    return SUCCESS;
  }
  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) {
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  kxml_t *DE = S->SDE;
  kxml_t *OE = nullptr;
  if (KXMLGetChildCI(DE, "Object", nullptr, &OE) == FAILURE)
    KS3SetObject(DE, "queue");
  bool Failed = KXMLCreateE(&CE, "cluster") == FAILURE;
  if (!Failed)
    KXMLAddE(DE, CE);
  for (KJobStateTypeEnum T : KUIShowQueueTSOrder) {
    if (Failed || !Want[T])
      continue;
    Failed = KXMLCreateE(&QE[T], "queue") == FAILURE;
    if (Failed)
      break;
    KXMLSetAttr(QE[T], "option", KJobStateType[T], kdfString);
    if (T == kjstCompleted) {
      long Purge = KSched.JobCPurgeTime;
      KXMLSetAttr(QE[T], "purgetime", &Purge, kdfLong);
    }
    KXMLAddE(DE, QE[T]);
  }
  if (Failed) {
    KUISAddData(S, "ERROR:    internal failure\n");
    return FAILURE;
  }
  return SUCCESS;
}

void KUIShowQueueTSOut::Job(KJobStateTypeEnum T, const ktransjob_t *J, const char *Hold)
{
  if (Text) {
    // The copy's kept text where it has one for this request.
    KJobTransitionBaseAppend(J, ViewOf(), T, Hold, *Tag, *Inner);
    return;
  }
  kxml_t *JE = nullptr;
  if (KJobTransitionBaseToXML(J, &JE, Flags, Auth, T) == SUCCESS && JE != nullptr) {
    if (Hold != nullptr)
      KXMLSetAttr(JE, "HoldReason", Hold, kdfString);
    KXMLAddE(QE[T], JE);
  } else {
    KXMLDestroyE(&JE);
  }
}

void KUIShowQueueTSOut::Section(KJobStateTypeEnum T, const std::vector<KUIShowQueueTSEntry> &Listed,
                                int Count)
{
  if (!Want[T])
    return;
  if (Text) {
    static thread_local kxmltag_t Q;
    Q.Clear();
    Q.Set("option", KJobStateType[T]);
    if (T == kjstCompleted)
      Q.SetLong("purgetime", KSched.JobCPurgeTime);
    Q.SetInt("count", Count);
    Q.WriteOpen(*Inner, "queue");
    if (Listed.empty()) {
      *Inner += "/>";
      return;
    }
    *Inner += '>';
  }
  // The look ahead of the walk: on the text road a record far ahead gets the lines that lead
  // to its kept text and a nearer one the text itself; a tree reads whole records.
  const size_t N = Listed.size();
  for (size_t I = 0; I < N; I++) {
    const ktransjob_t *Far = (I + 2 * KUI_TS_AHEAD < N) ? Listed[I + 2 * KUI_TS_AHEAD].J : nullptr;
    const ktransjob_t *Near = (I + KUI_TS_AHEAD < N) ? Listed[I + KUI_TS_AHEAD].J : nullptr;
    if (Text) {
      KJobTransitionPrefetchShown(Far, 0);
      KJobTransitionPrefetchShown(Near, 1);
    } else {
      KJobTransitionPrefetch(Near);
    }
    Job(T, Listed[I].J, Listed[I].Hold);
  }
  if (Text)
    *Inner += "</queue>";
}

int KUIShowQueueTSOut::End(ksocket_t *S, const KUIShowQueueTSTotals &Tot, const int *Count,
                           const kshowqstate_t &St, bool IsAdmin)
{
  if (!Text) {
    for (KJobStateTypeEnum T : KUIShowQueueTSOrder)
      if (QE[T] != nullptr)
        KXMLSetAttr(QE[T], "count", &Count[T], kdfInt);
    for (const KUIShowQueueTSTotal &A : KUIShowQueueTSTotalsOf(Tot))
      KXMLSetAttr(CE, A.Name, &A.V, kdfInt);
    const long Now = (St.Valid) ? St.Now : 0;
    KXMLSetAttr(CE, "time", &Now, kdfLong);
    KUIShowqNotesFromState(&St, IsAdmin ? TRUE : FALSE, CE);
    return SUCCESS;
  }
  std::string &Buf = *Inner;
  Buf += "</Data>";
  // The data element takes the buffer over (the checks of KUIReplySetDataText were made
  // when the road was chosen, and nothing has touched the data element since): the text is
  // not copied again.
  kxml_t *D = nullptr;
  const int RC = KXMLCreateTextOwnE(&D, "Data", Buf, 0);
  if (RC == SUCCESS) {
    KXMLDestroyE(&S->SDE);
    S->SDE = D;
  }
  // A very large display gives its buffer back rather than holding it in every thread; one
  // of some ten thousand jobs keeps it, as the live display keeps its own.
  constexpr size_t Keep = 4 << 20;
  if (Buf.capacity() > Keep)
    std::string().swap(Buf);
  if (RC == FAILURE) {
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  return SUCCESS;
}

} // namespace

int __KTransJobRemainingTimeCompLToH(const void *A, const void *B)
{
  const ktransjob_t *JA = KUIShowQueueTSRec(A);
  const ktransjob_t *JB = KUIShowQueueTSRec(B);
  // Differences of two longs of wall time in seconds: far from the long range.
  const int C = KUIShowQueueTSCmp(JA->RequestedMaxWalltime - JA->UsedWalltime,
                                  JB->RequestedMaxWalltime - JB->UsedWalltime);
  return (C != 0) ? C : KUIShowqNameCmp(JA->Name, JB->Name);
}

int __KTransJobCompletionTimeCompLToH(const void *A, const void *B)
{
  const ktransjob_t *JA = KUIShowQueueTSRec(A);
  const ktransjob_t *JB = KUIShowQueueTSRec(B);
  const int C = KUIShowQueueTSCmp(JA->CompletionTime, JB->CompletionTime);
  return (C != 0) ? C : KUIShowqNameCmp(JA->Name, JB->Name);
}

int __KTransJobPriorityCompHToL(const void *A, const void *B)
{
  return KUIShowQueueTSCmp(KUIShowQueueTSRec(B)->Priority, KUIShowQueueTSRec(A)->Priority);
}

int KUIShowQueueThreadSafe(ksocket_t *S, kbitmap_t *CFlagBM, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  if (Auth == nullptr)
    Auth = "";
  const bool IsAdmin = CFlagBM != nullptr &&
                       (bmisset(CFlagBM, kcalAdmin1) || bmisset(CFlagBM, kcalAdmin2) ||
                        bmisset(CFlagBM, kcalAdmin3));

  char Obj[KMAX_NAME] = {};
  if (S->RDE == nullptr || KS3GetObject(S->RDE, Obj) == FAILURE ||
      KUGetIndexCI(Obj, KXO, FALSE, kxoNONE) == kxoNONE) {
    std::string Text = (S->RBuffer != nullptr) ? std::string(S->RBuffer).substr(0, 1024) : "";
    KLOGEVENT(KWM_CORRUPT_COMMAND_RECEIVED, Text.c_str());
    KUISAddData(S, "ERROR:    corrupt command received\n");
    return FAILURE;
  }

  std::string Flags;
  KXMLGetAttrKString(S->RDE, "flags", nullptr, Flags);
  kbitmap_t Modes;
  if (!Flags.empty())
    bmfromstring(Flags.c_str(), KClientMode, &Modes, nullptr);
  const bool Summary = bmisset(&Modes, kcmSummary);

  KUIShowQueueTSListsUse Use;
  KUIShowQueueTSLists &L = Use.L;
  if (L.Begin() == FAILURE) {
    KUISAddData(S, "ERROR:    internal failure\n");
    return FAILURE;
  }
  kpar_t *P = nullptr;
  if (KUIShowQueueTSWhere(S, L, &P) == FAILURE)
    return FAILURE;

  std::string Option;
  const bool HasOption = KXMLGetAttrKString(S->RDE, "option", nullptr, Option) == SUCCESS;
  kbitmap_t Sections;
  if (!Option.empty())
    bmfromstring(Option.c_str(), KJobStateType, &Sections, ",[] \t\n");
  bmunset(&Sections, kjstNONE);
  if (bmisclear(&Sections)) {
    bmset(&Sections, kjstActive);
    bmset(&Sections, kjstEligible);
    bmset(&Sections, kjstBlocked);
  }
  const bool HideBlockedFlag = bmisset(&KSched.DisplayFlags, kcdHideBlocked);
  const bool HideRule = HideBlockedFlag && !IsAdmin && !(HasOption && Option == "blocked");
  // Hidden jobs show only to administrators asking for verbose listings (the request's
  // flags, or "verbose" among the sections asked for).
  const bool ShowHidden =
      IsAdmin && (bmisset(&Modes, kcmVerbose) || Option.find("verbose") != std::string::npos);

  if (P != nullptr && P->Index != 0) {
    KUIShowQueueTSAddJobCons(&L.JobCons, kjaPAL, nullptr, P->Index, kcmpEQ);
    // A name longer than the constraint's room is filtered below instead of cut.
    const size_t Len = strlen(P->Name);
    auto *NC = (Len < sizeof(knodeconstraint_t{}.AVal[0]))
                   ? static_cast<knodeconstraint_t *>(
                         KUIShowQueueTSAppendCons(&L.NodeCons, sizeof(knodeconstraint_t)))
                   : nullptr;
    if (NC != nullptr) {
      NC->AType = knaPartition;
      NC->ACmp = kcmpEQ;
      memcpy(NC->AVal[0], P->Name, Len + 1);
    }
  }
  if (!IsAdmin && bmisset(&KSched.Flags, kschedfShowUserJobsOnly)) {
    // A cut name could match another user's jobs.
    if (strlen(Auth) >= sizeof(kjobconstraint_t{}.AVal[0])) {
      KUISAddData(S, "ERROR:    unknown user specified\n");
      return FAILURE;
    }
    KUIShowQueueTSAddJobCons(&L.JobCons, kjaUser, Auth, 0, kcmpSSUB);
  }

  // The resource managers and partitions as the main thread last saw them.
  const std::shared_ptr<const kshowqstate_t> Shared = KUIShowqStateShared();
  const kshowqstate_t &St = *Shared;

  // A job the last refresh found hidden is left out (listed nowhere, counted nowhere) unless
  // the request may see it; the marks are few, so a queue without any looks nothing up.
  const kshowqmarks_t *Marks = St.Marks.get();
  auto Hidden = [&](const ktransjob_t *J) {
    if (Marks == nullptr || ShowHidden)
      return false;
    const kshowqmark_t *M = KUIShowqMarkOf(St, J->Name);
    return M != nullptr && M->Hidden;
  };
  // The reason of a listed blocked job's hold, where its block record says hold.
  const int HoldPar = (P != nullptr) ? P->Index : -1;
  auto HoldReason = [&](const ktransjob_t *J) -> const char * {
    if (Marks == nullptr)
      return nullptr;
    const kshowqmark_t *M = KUIShowqMarkOf(St, J->Name);
    if (M == nullptr || M->HoldReason == khrNONE ||
        std::find(M->HeldIn.begin(), M->HeldIn.end(), HoldPar) == M->HeldIn.end())
      return nullptr;
    return KHoldReason[M->HoldReason];
  };

  KUIShowQueueTSOut Out;
  Out.Text = KUIReplyDataTakesText(S);
  Out.Flags = Flags.c_str();
  Out.Auth = Auth;
  for (KJobStateTypeEnum T : KUIShowQueueTSOrder)
    Out.Want[T] = bmisset(&Sections, T);

  // The nodes first: the cluster element, written before the sections, counts them.
  KUIShowQueueTSTotals Tot;
  kcachereadhold_t NodeLock(KCacheNodeLock);
  if (NodeLock.Take()) {
    KCacheReadNodes(&L.Nodes, &L.NodeCons);
    for (int I = 0; I < L.Nodes.NumItems; I++) {
      const auto *N = static_cast<const ktransnode_t *>(KUArrayListGetPtr(&L.Nodes, I));
      if (N == nullptr || (P != nullptr && P->Index != 0 && N->Partition != P->Name))
        continue;
      const bool Remote = std::find(St.PeerPartitions.begin(), St.PeerPartitions.end(),
                                    N->Partition) != St.PeerPartitions.end();
      const int X = Remote ? 1 : 0;
      // Active by the partitions' rule (the live display's): a node whose only job is
      // suspended runs no task and is not active, whatever state its manager reports.
      if (KNodeStateIsUp(N->State)) {
        Tot.Up[X]++;
        Tot.IdleProcs[X] += N->AvailableProcessors;
        Tot.UpProcs[X] += N->ConfiguredProcessors;
        if (KNodeCountsActive(N->State, N->TaskCount))
          Tot.Active[X]++;
        else
          Tot.Idle[X]++;
      }
      Tot.Config[X]++;
    }
    NodeLock.Release();
  }

  kcachereadhold_t JobLock(KCacheJobLock);
  if (!JobLock.Take()) {
    KUISAddData(S, "ERROR:    internal failure\n");
    return FAILURE;
  }
  // The active jobs are read whatever sections are shown: the cluster's allocated
  // processors count them, as the live display's do (and a running job is never taken for a
  // blocked one).
  kbitmap_t Read = Sections;
  bmset(&Read, kjstActive);
  bool AnyEnded = false;
  KCacheReadJobsForShowq(&Read, P, &L.JobCons, &L.Active, &L.Blocked, &L.Idle, &L.IdleRsv,
                         &L.Completed, &L.Masters, &AnyEnded);
  // No ended job at all, whoever's: the completed section is left out, as the live display
  // leaves it out for an empty completed-job table.
  if (!AnyEnded)
    Out.Want[kjstCompleted] = false;

  // Each section's jobs chosen and counted, before anything is written.
  int Count[kjstLAST] = {};
  std::vector<KUIShowQueueTSEntry> &ActiveListed = KUIShowQueueTSListed(kjstActive);
  std::vector<KUIShowQueueTSEntry> &EligibleListed = KUIShowQueueTSListed(kjstEligible);
  std::vector<KUIShowQueueTSEntry> &BlockedListed = KUIShowQueueTSListed(kjstBlocked);
  std::vector<KUIShowQueueTSEntry> &CompletedListed = KUIShowQueueTSListed(kjstCompleted);
  {
    const bool List = Out.Want[kjstActive] && !Summary;
    if (L.Active.NumItems > 1 && List)
      qsort(L.Active.Array, L.Active.NumItems, sizeof(void *), __KTransJobRemainingTimeCompLToH);
    for (int I = 0; I < L.Active.NumItems; I++) {
      const ktransjob_t *J = KUIShowQueueTSAt(&L.Active, I);
      if (J == nullptr || Hidden(J))
        continue;
      Count[kjstActive]++;
      if (!J->DestinationRM.empty() && KUIShowQueueTSRemoteRM(St, J->DestinationRM))
        Tot.RemoteAlloc += J->MaxProcessorCount;
      else if (J->State != kjsSuspended)
        Tot.LocalAlloc += J->MaxProcessorCount;
      if (List)
        ActiveListed.push_back({J, nullptr});
    }
  }
  if (Out.Want[kjstEligible]) {
    // The last iteration's list in its order, then the idle jobs it does not hold (released
    // or submitted since) by submission, as the live display lists them: the two lists come
    // in that order, and the places are looked up once per job.
    std::vector<std::pair<int, const ktransjob_t *>> &Ranked = KUIShowQueueTSRanked();
    const kshowqorder_t *Order = St.EligibleOrder.get();
    // The unranked jobs of each list, in order, into the front of their list.
    int Unranked[2] = {};
    karray_t *Lists[2] = {&L.IdleRsv, &L.Idle};
    for (int K = 0; K < 2; K++) {
      karray_t *List = Lists[K];
      for (int I = 0; I < List->NumItems; I++) {
        const ktransjob_t *J = KUIShowQueueTSAt(List, I);
        if (J == nullptr || Hidden(J))
          continue;
        Count[kjstEligible]++;
        if (Summary)
          continue;
        if (Order != nullptr) {
          const int Place = Order->Find(J->Name);
          if (Place >= 0) {
            Ranked.emplace_back(Place, J);
            continue;
          }
        }
        reinterpret_cast<void **>(List->Array)[Unranked[K]++] = const_cast<ktransjob_t *>(J);
      }
    }
    std::sort(Ranked.begin(), Ranked.end(),
              [](const auto &A, const auto &B) { return A.first < B.first; });
    for (const auto &R : Ranked)
      EligibleListed.push_back({R.second, nullptr});
    // The two ordered runs merged.
    int A = 0, B = 0;
    while (A < Unranked[0] || B < Unranked[1]) {
      const ktransjob_t *JA = (A < Unranked[0]) ? KUIShowQueueTSAt(&L.IdleRsv, A) : nullptr;
      const ktransjob_t *JB = (B < Unranked[1]) ? KUIShowQueueTSAt(&L.Idle, B) : nullptr;
      if (JB == nullptr || (JA != nullptr && KCacheJobShownBefore(JA, JB))) {
        EligibleListed.push_back({JA, nullptr});
        A++;
      } else {
        EligibleListed.push_back({JB, nullptr});
        B++;
      }
    }
    KUIShowQueueTSTrim(Ranked);
  }
  if (Out.Want[kjstBlocked]) {
    for (int I = 0; I < L.Blocked.NumItems; I++) {
      const ktransjob_t *J = KUIShowQueueTSAt(&L.Blocked, I);
      if (J == nullptr)
        continue;
      Count[kjstBlocked]++;
      // Another user's blocked job under the hidden-blocked rule is counted, not listed, as
      // the live display counts it.
      if (HideRule && !J->User.empty() && J->User != Auth)
        continue;
      if (Hidden(J)) {
        Count[kjstBlocked]--;
        continue;
      }
      if (!Summary)
        BlockedListed.push_back({J, HoldReason(J)});
    }
  }
  if (Out.Want[kjstCompleted]) {
    if (L.Completed.NumItems > 1)
      qsort(L.Completed.Array, L.Completed.NumItems, sizeof(void *),
            __KTransJobCompletionTimeCompLToH);
    for (int I = 0; I < L.Completed.NumItems; I++) {
      const ktransjob_t *J = KUIShowQueueTSAt(&L.Completed, I);
      if (J == nullptr || Hidden(J))
        continue;
      Count[kjstCompleted]++;
      if (!Summary)
        CompletedListed.push_back({J, nullptr});
    }
  }

  // Then the reply, front to back, with room for as many bytes per job element as this
  // thread's last display wrote (a fifth more), so that it is not grown on the way.
  static thread_local size_t PerJob = 256;
  size_t Listed = 0;
  for (KJobStateTypeEnum T : KUIShowQueueTSOrder)
    Listed += KUIShowQueueTSListed(T, false).size();
  if (Out.Begin(S, Tot, St, IsAdmin, 4096 + Listed * (PerJob + PerJob / 5)) == FAILURE)
    return FAILURE;
  const size_t Head = Out.Text ? Out.Inner->size() : 0;
  for (KJobStateTypeEnum T : KUIShowQueueTSOrder) {
    Out.Section(T, KUIShowQueueTSListed(T, false), Count[T]);
    KUIShowQueueTSTrim(KUIShowQueueTSListed(T, false));
  }
  if (Out.Text && Listed > 0)
    PerJob = std::max<size_t>(64, (Out.Inner->size() - Head) / Listed);
  JobLock.Release();
  return Out.End(S, Tot, Count, St, IsAdmin);
}
