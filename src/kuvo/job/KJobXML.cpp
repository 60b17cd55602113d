// The job's XML form (include/KJobXML.h).
#include "KJobXML.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KJobAttrText.h"
#include "KJob.h"
#include "KSysJobSubmit.h"
#include "KUTime.h"
#include "KSysAuth.h"
#include "KParAccess.h"
#include "KNode.h"
#include "KJobDefaults.h"
#include "KJobSetAttr.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KReq.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KSysJobRecord.h"
#include "KXML.h"
#include "KXMLRead.h"
#include "KXMLTag.h"
#include "KXMLWrite.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Converts a job to XML and back, and builds the shorter queue summary and the additions for
// export. The writers are templates over a sink, either a tree element or a text tag, so both
// outputs get their attributes from the same code. A full job is written as attributes, partition
// priorities, stage lists, requirements, then variables, messages, triggers and system data; the
// attribute pass decides which of the variables, messages and triggers follow. Reading uses one
// routine for local and peer elements, with a peer held to an allow list of attributes and to
// fewer kinds of children.
static const int __JXDefault[] = {kjaAWDuration,  kjaEEWDuration, kjaHold,        kjaLastChargeTime,
                                  kjaQOSReq,      kjaReqReservation, kjaStartCount, kjaStatMSUtl,
                                  kjaStatPSDed,   kjaStatPSUtl,   kjaSysPrio,     kjaSysSMinTime,
                                  kjaUserPrio,    kjaVariables,   kjaLAST};

// Attributes a peer's element may set: what the job runs and where its files go, its
// progress and times. Credentials, priorities, holds, flags, environment and reservations
// are the receiving side's to decide.
static const KJobAttrEnum __JXPeerAllowed[] = {
    kjaArgs,          kjaAWDuration,  kjaCmdFile,     kjaCompletionCode, kjaCompletionTime,
    kjaDescription,   kjaDRMJID,      kjaEFile,       kjaEState,         kjaGJID,
    kjaIWD,           kjaJobName,     kjaMasterHost,  kjaOFile,          kjaReqAWDuration,
    kjaReqNodes,      kjaReqProcs,    kjaReqSMinTime, kjaRMError,        kjaRMOutput,
    kjaSRMJID,        kjaStartCount,  kjaStartTime,   kjaState,          kjaStatMSUtl,
    kjaStatPSDed,     kjaStatPSUtl,   kjaStdErr,      kjaStdIn,          kjaStdOut,
    kjaSubmitTime,    kjaSubState,    kjaSuspendDuration};

// An attribute missing from the list is refused, so a newly added attribute stays closed to peers
// until it is listed.
static bool __JXPeerMaySet(int A)
{
  for (KJobAttrEnum P : __JXPeerAllowed)
    if (P == A)
      return true;
  return false;
}

// A null manager counts as internal, and the name is compared without regard to case.
static bool __JXIsInternalRM(const krm_t *R)
{
  return R == nullptr || strcasecmp(R->Name, "internal") == 0;
}

// Outside the checkpoint the answer is true before J->Depend is looked at, so true does not mean
// that the job has a dependency. In the checkpoint, a job whose destination manager is of type
// krmtPBS leaves out an ordinary dependency but still writes a sync master or slave. The submit
// manager counts only when there is no destination manager.
bool KJobXMLWritesDepend(const kjob_t *J, kbool_t IsCP)
{
  if (IsCP != TRUE || bmisset(&J->IFlags, kjifHasInternalDependencies))
    return true;
  if (J->Depend == nullptr)
    return false;
  // Only a PBS-family manager keeps a job's dependencies itself (all but the job syncs): for
  // any other, or none, the record is their only copy across a restart.
  const krm_t *R = (J->DestinationRM != nullptr) ? J->DestinationRM : J->SubmitRM;
  if (R == nullptr || R->Type != krmtPBS)
    return true;
  return J->Depend->Type == kdJobSyncMaster || J->Depend->Type == kdJobSyncSlave;
}

// Where a job's elements go: a tree element or an element's text.
namespace {
// Sink that builds tree nodes. It borrows E and never frees it. The templates call both sinks by
// the same method names, so a method added here is needed in JXText as well. Each number is passed
// by address with a format constant, and that constant must match the pointed-to type.
struct JXTree {
  kxml_t *E;
  void Set(const char *A, const char *V) { KXMLSetAttr(E, A, V, kdfString); }
  void Long(const char *A, long V) { KXMLSetAttr(E, A, &V, kdfLong); }
  void Int(const char *A, int V) { KXMLSetAttr(E, A, &V, kdfInt); }
  void Double(const char *A, double V) { KXMLSetAttr(E, A, &V, kdfDouble); }
  void Par(const char *ID, long Prio, const long *Start)
  {
    kxml_t *C = nullptr;
    // A partition whose child cannot be created is dropped silently; the others are still written.
    if (KXMLAddChild(E, KXO[kxoPar], nullptr, &C) == FAILURE)
      return;
    KXMLSetAttr(C, "ID", ID, kdfString);
    KXMLSetAttr(C, "StartPriority", &Prio, kdfLong);
    if (Start != nullptr)
      KXMLSetAttr(C, "RsvStartTime", Start, kdfLong);
  }
};

// Sink that writes into a text tag. It keeps a reference, so the tag must outlive it; partition
// children go into the tag's child text instead of becoming nodes.
struct JXText {
  kxmltag_t &Tag;
  void Set(const char *A, const char *V) { Tag.Set(A, V); }
  void Long(const char *A, long V) { Tag.SetLong(A, V); }
  void Int(const char *A, int V) { Tag.SetInt(A, V); }
  void Double(const char *A, double V) { Tag.SetDouble(A, V); }
  void Par(const char *ID, long Prio, const long *Start)
  {
    // One tag per thread serves every partition, hence the Clear before use: without it, a
    // RsvStartTime set for one partition could turn up again in the next.
    static thread_local kxmltag_t C;
    C.Clear();
    C.Set("ID", ID);
    C.SetLong("StartPriority", Prio);
    if (Start != nullptr)
      C.SetLong("RsvStartTime", *Start);
    C.Write(Tag.Children(), KXO[kxoPar]);
  }
};
} // namespace

template <typename Sink> static void __JXParPriorities(const kjob_t *J, Sink &&Out)
{
  for (int I = 1; I < KMAX_PAR; I++) {
    const kpar_t *P = &KPar[I];
    // An empty name ends the table, while a name starting with byte 1 only marks a slot to pass
    // over. Index 0 is left out by starting at 1.
    if (P->Name[0] == '\0')
      break;
    if (P->Name[0] == '\1' || !bmisset(&J->PAL, I))
      continue;
    const long Prio = (J->PStartPriority != nullptr) ? J->PStartPriority[I] : 0;
    // The reservation's start is given only for the partition of the first requirement. If that
    // PtIndex is 2 and the job may use partitions 1 to 3, all three get a priority but only
    // partition 2 gets RsvStartTime.
    if (J->Rsv != nullptr && J->Req[0] != nullptr && J->Req[0]->PtIndex == I) {
      const long Start = static_cast<long>(J->Rsv->StartTime);
      Out.Par(P->Name, Prio, &Start);
    } else {
      Out.Par(P->Name, Prio, nullptr);
    }
  }
}

// Returns a new element that the caller must attach or destroy, or null when the job has no
// variables or the element cannot be made.
static kxml_t *__JXVarsToXML(const kjob_t *J)
{
  kxml_t *VE = nullptr;
  if (J->Variables.NumItems <= 0 || KXMLCreateE(&VE, "Variables") == FAILURE)
    return nullptr;
  khashiter_t It{};
  char *Name = nullptr;
  void *Value = nullptr;
  while (KUHTIterate(&J->Variables, &Name, &Value, nullptr, &It) == SUCCESS) {
    kxml_t *C = nullptr;
    if (KXMLAddChild(VE, "Variable", static_cast<const char *>(Value), &C) == SUCCESS)
      KXMLSetAttr(C, "name", Name, kdfString);
  }
  return VE;
}

// Writes in two passes, so both sizes come before the first list entry: stage-in size, stage-out
// size, stage-in entries, stage-out entries. An attribute the job does not have adds no child.
int KJobDynAttrsToXML(const kdynamic_attr_t *DynAttrs, kxml_t *E)
{
  if (E == nullptr)
    return FAILURE;
  kdynamic_attr_t *Head = const_cast<kdynamic_attr_t *>(DynAttrs); // only read
  kdynamic_attr_t *const *L = &Head;
  const struct {
    KJobAttrEnum Size, List;
  } Kinds[] = {{kjaStageInSize, kjaStageIn}, {kjaStageOutSize, kjaStageOut}};
  for (const auto &K : Kinds) {
    unsigned long Size = 0;
    if (KJobGetDynamicAttr(L, K.Size, &Size, kdfMulong) ==
        SUCCESS) {
      char B[32];
      snprintf(B, sizeof(B), "%ld", static_cast<long>(Size));
      KXMLAddChild(E, KJobAttr[K.Size], B, nullptr);
    }
  }
  for (const auto &K : Kinds) {
    std::vector<std::string> Items;
    if (KJobGetDynamicAttr(L, K.List, &Items,
                           kdfStringArray) == SUCCESS)
      for (const std::string &I : Items)
        KXMLAddChild(E, KJobAttr[K.List], I.c_str(), nullptr);
  }
  return SUCCESS;
}

// The first element named Name (any case) at or below E, depth first.
static const kxml_t *__JXFindDeep(const kxml_t *E, const char *Name)
{
  for (int I = 0; I < E->CCount; I++) {
    const kxml_t *C = E->C[I];
    if (C == nullptr)
      continue;
    if (C->Name != nullptr && strcasecmp(C->Name, Name) == 0)
      return C;
    if (const kxml_t *D = __JXFindDeep(C, Name))
      return D;
  }
  return nullptr;
}

// Counterpart of KJobDynAttrsToXML, but not tied to its order. List entries are taken from the
// direct children of E only, while a size is searched for at any depth. What is not found leaves
// the job's present value alone.
int KJobDynAttrsFromXML(kdynamic_attr_t **DynAttrs, const kxml_t *E)
{
  if (DynAttrs == nullptr || E == nullptr)
    return FAILURE;
  const struct {
    KJobAttrEnum Size, List;
  } Kinds[] = {{kjaStageInSize, kjaStageIn}, {kjaStageOutSize, kjaStageOut}};
  for (const auto &K : Kinds) {
    std::vector<std::string> Items;
    for (int I = 0; I < E->CCount; I++)
      if (E->C[I] != nullptr && E->C[I]->Name != nullptr &&
          strcasecmp(E->C[I]->Name, KJobAttr[K.List]) == 0)
        Items.emplace_back((E->C[I]->Val != nullptr) ? E->C[I]->Val : "");
    if (!Items.empty())
      KJobSetDynamicAttr(DynAttrs, K.List, &Items, kdfStringArray);
    const kxml_t *S = __JXFindDeep(E, KJobAttr[K.Size]);
    int64_t MB = 0;
    // Text that does not parse as a number from 0 upwards leaves the size unset.
    if (S != nullptr && S->Val != nullptr &&
        KUParseInt64(S->Val, 10, 0, INT64_MAX, &MB, nullptr, nullptr) == kunOK) {
      unsigned long V = static_cast<unsigned long>(MB);
      KJobSetDynamicAttr(DynAttrs, K.Size, &V, kdfMulong);
    }
  }
  return SUCCESS;
}

// Bytes of names and values first reserved in a requirement element (KXMLReserveAttrs).
static constexpr int __JXReqPoolBytes = 256;

// The requirements' elements, each given to Out(RQ, AList, GRes): the attributes of AList and,
// with GRes, also the generic resources in full (a requirement kept by no resource manager,
// and in the checkpoint one of the internal manager). Nothing for an empty list.
template <typename Fn>
static void __JXEachReq(const kjob_t *J, const int *RQAList, kbool_t IsCP, Fn &&Out)
{
  // An empty list and a null list differ: an empty one asks for no requirement elements at all, a
  // null one gives an element per requirement with the index only.
  if (RQAList != nullptr && RQAList[0] == krqaLAST)
    return;
  static const int DefaultRQ[] = {krqaIndex, krqaLAST};
  const int *AList = (RQAList != nullptr) ? RQAList : DefaultRQ;
  // Stops at the first free slot, so requirements must occupy J->Req without gaps to be written.
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    const kreq_t *RQ = J->Req[I];
    // An index outside the table, or a slot whose name is empty, counts as having no manager, and
    // the generic resources are then written in full.
    const krm_t *R = (RQ->RMIndex >= 0 && RQ->RMIndex < KMAX_RM) ? &KRM[RQ->RMIndex] : nullptr;
    if (R != nullptr && R->Name[0] == '\0')
      R = nullptr;
    Out(RQ, AList, R == nullptr || (IsCP == TRUE && __JXIsInternalRM(R)));
  }
}

static const int __JXGResList[] = {krqaGRes, krqaCGRes, krqaLAST};

// Requirement elements as children of E.
static void __JXReqs(kjob_t *J, kxml_t *E, const int *RQAList, const char *NullVal, kbool_t IsCP)
{
  const kjobreqforms_t *F = KJobReqForms();
  // The converters come from a registered table; without a tree writer the job simply gets no
  // requirement children.
  if (F->ToXML == nullptr)
    return;
  __JXEachReq(J, RQAList, IsCP, [&](const kreq_t *RQ, const int *AList, bool GRes) {
    kxml_t *RE = nullptr;
    if (KXMLCreateE(&RE, KXO[kxoReq]) == FAILURE)
      return;
    // The element holds the list's attributes and maybe the two resource lists: its block is
    // made for those few (the first attribute would otherwise get a block for many, large
    // enough to take the allocator's slow path). A list that does not fit grows as usual.
    int Count = 2;
    // Finds the end of the list and adds room for the two resource attributes. For the default
    // list, AList[0] is krqaIndex and raises Count to 3, then AList[1] is krqaLAST and stops it:
    // one attribute plus two. The cap of 32 limits only the reservation, not what is written.
    while (Count < 32 && AList[Count - 2] != krqaLAST)
      Count++;
    KXMLReserveAttrs(RE, Count, __JXReqPoolBytes);
    F->ToXML(J, RQ, RE, AList, NullVal);
    if (GRes)
      F->ToXML(J, RQ, RE, __JXGResList, NullVal);
    // Once added, the element belongs to its parent; only a failed add leaves it to be destroyed
    // here. The other builders below follow the same rule.
    if (KXMLAddE(E, RE) == FAILURE)
      KXMLDestroyE(&RE);
  });
}

// The same elements written as text onto Out, without a tree (false: no text writer is
// registered, the caller takes the tree road).
static bool __JXReqsText(kjob_t *J, std::string &Out, const int *RQAList, const char *NullVal,
                         kbool_t IsCP)
{
  const kjobreqforms_t *F = KJobReqForms();
  // With neither writer registered this returns true, because the tree road would write nothing
  // either. False is returned only when a tree writer can take over.
  if (F->ToTag == nullptr)
    return F->ToXML == nullptr;
  static thread_local kxmltag_t RT;
  __JXEachReq(J, RQAList, IsCP, [&](const kreq_t *RQ, const int *AList, bool GRes) {
    // RT is shared by all requirements of the job, so attributes of the previous one must be
    // dropped first.
    RT.Clear();
    F->ToTag(J, RQ, RT, AList, NullVal);
    if (GRes)
      F->ToTag(J, RQ, RT, __JXGResList, NullVal);
    RT.Write(Out, KXO[kxoReq]);
  });
  return true;
}

// Two routes to the same child: the checkpoint builds it straight from the message buffer,
// anything else parses the text that KJobAToString gives for the messages. A failure is logged and
// leaves the job without a Messages child, but does not fail the job's output.
static void __JXMessages(const kjob_t *J, kxml_t *E, kbool_t IsCP)
{
  if (IsCP == TRUE) {
    // The checkpoint keeps each message's text whole: a line break stays in the value,
    // which the XML writer escapes, so the messages read back as they were.
    kxml_t *ME = nullptr;
    if (KXMLCreateE(&ME, "Messages") == FAILURE ||
        KMBPrintMessages(J->MessageBuffer, kfmXML, TRUE, -1, ME, 0) == nullptr) {
      KXMLDestroyE(&ME);
      KLOGEVENT(KWM_ENCODE_JOB_MESSAGE);
      return;
    }
    const kmb_t *M = J->MessageBuffer;
    for (int I = 0; I < ME->CCount && M != nullptr; I++, M = M->Next)
      if (ME->C[I] != nullptr && M->Data != nullptr && strchr(M->Data, '\n') != nullptr)
        KXMLSetAttr(ME->C[I], KMBAttr[kmbaData], M->Data, kdfString);
    if (KXMLAddE(E, ME) == FAILURE)
      KXMLDestroyE(&ME);
    return;
  }
  std::string Text;
  if (KJobAToString(J, kjaMessages, Text) == FAILURE) {
    KLOGEVENT(KWM_ENCODE_JOB_MESSAGE);
    return;
  }
  kxml_t *ME = nullptr;
  // No text means no child, so a reader does not meet an empty Messages element by this route.
  if (!Text.empty() && KXMLFromLocalString(&ME, Text.c_str()) == SUCCESS &&
      KXMLAddE(E, ME) == FAILURE)
    KXMLDestroyE(&ME);
}

// One "trig" child per real trigger of the job.
static void __JXTriggers(const kjob_t *J, kxml_t *E)
{
  if (J->Triggers == nullptr)
    return;
  for (int I = 0; I < J->Triggers->NumItems; I++) {
    const ktrig_t *T = KTListGet(J->Triggers, I);
    if (KTrigIsReal(T) == FALSE)
      continue;
    kxml_t *TE = nullptr;
    if (KXMLCreateE(&TE, "trig") == FAILURE)
      continue;
    // A trigger that cannot be converted is left out and the loop goes on with the next.
    if (KTrigDirToXML(T, TE, nullptr) == FAILURE || KXMLAddE(E, TE) == FAILURE)
      KXMLDestroyE(&TE);
  }
}

// A "trig" child: the trigger of that id, restored and linked to the job.
static void __JXTriggerFromXML(kjob_t *J, const kxml_t *C)
{
  std::string TID;
  // The id is what the trigger is registered under, so a child without one is ignored.
  if (KXMLGetAttrKString(C, "TID", nullptr, TID) == FAILURE || TID.empty())
    return;
  ktrig_t *T = nullptr;
  if (KTrigDirAdd(TID.c_str(), nullptr, &T) == FAILURE || T == nullptr)
    return;
  // The order matters: the element's fields are loaded first and the owner is set afterwards, so
  // the job being read becomes the owner whatever the element held. Initialization comes last,
  // when the trigger already points to its job.
  KTrigDirFromXML(T, C);
  T->OType = kxoJob;
  KUStrDup(&T->OID, J->Name);
  T->O = J;
  KTrigDirInitialize(T, TRUE);
}

// The attributes of JAList (null: the default list) into Out (JXTree or JXText); tells which
// children the list asks for.
template <typename Sink>
static void __JXAttrs(kjob_t *J, const int *JAList, const char *NullVal, kbool_t IsCP,
                      kbool_t IsDisplay, Sink &&Out, bool *WantVars, bool *WantMessages,
                      bool *WantTrigs)
{
  if (J->NewTaskDefinition == 1)
    Out.Set("NewTaskDefinition", "TRUE");
  std::string T;
  // The list carries no length, so a caller's list must end with kjaLAST.
  for (const int *A = (JAList != nullptr) ? JAList : __JXDefault; *A != kjaLAST; A++) {
    // In this switch, continue finishes the attribute, while break passes it on to the general
    // text conversion below. Attributes that continue therefore never receive NullVal, even when
    // nothing was written for them.
    switch (*A) {
    case kjaNONE:
    case kjaReqNodes:
    case kjaRsvFailMsg: continue;
    case kjaAllocVMList:
      if (IsCP == TRUE)
        continue;
      break;
    case kjaBecameEligible:
      if (J->EligibleTime != 0)
        Out.Int(KJobAttr[*A], static_cast<int>(J->EligibleTime));
      continue;
    case kjaDepend:
      if (!KJobXMLWritesDepend(J, IsCP))
        continue;
      break;
    // Messages, triggers and variables are children, not attributes; here they only raise a flag
    // that the caller acts on after the requirements.
    case kjaMessages: *WantMessages = true; continue;
    case kjaReqProcs:
      // A display gets the total task count, and nothing at all when that is 0; other output takes
      // the converted text.
      if (IsDisplay == TRUE) {
        if (J->TotalTaskCount > 0)
          Out.Int(KJobAttr[*A], J->TotalTaskCount);
        continue;
      }
      break;
    case kjaReqReservation:
      if (!bmisset(&J->Flags, kjfAdvRsv) || J->ReqRID == nullptr)
        continue;
      break;
    case kjaTrigger: *WantTrigs = true; continue;
    case kjaVariables: *WantVars = true; continue;
    default: break;
    }
    // KJobAttr is indexed by this number below, so values outside the enumeration must not get
    // past here.
    if (*A <= kjaNONE || *A >= kjaLAST)
      continue;
    // T is reused for every attribute. Clearing it after a failure keeps leftover text from being
    // written under this attribute's name.
    if (KJobAToString(J, static_cast<KJobAttrEnum>(*A), T) == FAILURE)
      T.clear();
    if (!T.empty())
      Out.Set(KJobAttr[*A], T.c_str());
    else if (NullVal != nullptr)
      Out.Set(KJobAttr[*A], NullVal);
  }
}

// The children that follow the requirements, in their order, appended to E.
static void __JXChildrenAfterReqs(kjob_t *J, kxml_t *E, kbool_t IsCP, bool WantVars,
                                  bool WantMessages, bool WantTrigs)
{
  if (WantVars) {
    kxml_t *VE = __JXVarsToXML(J);
    if (VE != nullptr && KXMLAddE(E, VE) == FAILURE)
      KXMLDestroyE(&VE);
  }
  if (WantMessages && J->MessageBuffer != nullptr)
    __JXMessages(J, E, IsCP);
  if (WantTrigs)
    __JXTriggers(J, E);
  // System data does not depend on the attribute list: a job that has it always gets this child if
  // it can be built.
  if (J->System != nullptr) {
    kxml_t *SE = nullptr;
    if (KJobSystemToXML(J->System, &SE) == SUCCESS && KXMLAddE(E, SE) == FAILURE)
      KXMLDestroyE(&SE);
  }
}

// The children of J's element, in their order, appended to E (after the partitions'
// priorities, which the attribute sink wrote): the stage lists, the requirements, the
// variables, messages, triggers and the system job.
static void __JXChildren(kjob_t *J, kxml_t *E, const int *RQAList, const char *NullVal,
                         kbool_t IsCP, bool WantVars, bool WantMessages, bool WantTrigs)
{
  KJobDynAttrsToXML(J->DynAttrs, E);
  __JXReqs(J, E, RQAList, NullVal, IsCP);
  __JXChildrenAfterReqs(J, E, IsCP, WantVars, WantMessages, WantTrigs);
}

// Fills *EP if the caller passes an element, otherwise creates one that the caller then owns.
// FAILURE comes only from null arguments or a failed creation; a child that could not be built is
// missing from the result without changing the return value.
int KJobToXML(kjob_t *J, kxml_t **EP, const int *JAList, const int *RQAList, const char *NullVal,
              kbool_t IsCP, kbool_t IsDisplay)
{
  if (J == nullptr || EP == nullptr)
    return FAILURE;
  if (*EP == nullptr && KXMLCreateE(EP, KXO[kxoJob]) == FAILURE) {
    KLOG(0, fSTRUCT, klALERT, "failed to create xml for job '%s'\n", J->Name);
    return FAILURE;
  }
  kxml_t *E = *EP;
  bool WantVars = false, WantMessages = false, WantTrigs = false;
  __JXAttrs(J, JAList, NullVal, IsCP, IsDisplay, JXTree{E}, &WantVars, &WantMessages, &WantTrigs);
  if (KSched.PerPartitionScheduling == TRUE)
    __JXParPriorities(J, JXTree{E});
  __JXChildren(J, E, RQAList, NullVal, IsCP, WantVars, WantMessages, WantTrigs);
  return SUCCESS;
}

// Text counterpart of KJobToXML, with the same attributes and the same order of children. Tag is
// empty after any failure. Unwritable tells the failures apart: it becomes true only when a child
// could not be written as text, and stays false for a null job or a failed allocation.
int KJobToTag(kjob_t *J, const int *JAList, const int *RQAList, const char *NullVal,
              kbool_t IsCP, kbool_t IsDisplay, kxmltag_t &Tag, bool *Unwritable)
{
  Tag.Clear();
  if (Unwritable != nullptr)
    *Unwritable = false;
  if (J == nullptr)
    return FAILURE;
  bool WantVars = false, WantMessages = false, WantTrigs = false;
  __JXAttrs(J, JAList, NullVal, IsCP, IsDisplay, JXText{Tag}, &WantVars, &WantMessages,
            &WantTrigs);
  if (KSched.PerPartitionScheduling == TRUE)
    __JXParPriorities(J, JXText{Tag});
  // The requirements are written straight as text; the other children are few and built
  // by other libraries' element writers: they are made as elements under a holder and
  // written out as text in their order (the stage lists before the requirements).
  kxml_t *H = nullptr;
  // The holder is never written itself; only its children reach the tag.
  if (KXMLCreateE(&H, KXO[kxoJob]) == FAILURE) {
    KLOG(0, fSTRUCT, klALERT, "failed to create xml for job '%s'\n", J->Name);
    Tag.Clear();
    return FAILURE;
  }
  int RC = SUCCESS;
  int Done = 0; // children of H written so far
  // Writes only what was added to H since the last call. With two stage children, the first call
  // leaves Done at 2; the requirements then go directly into the text, and the next call starts at
  // child 2. Skipping the call before the requirements would put the stage lists after them. After
  // one failure, RC turns later calls into no-ops.
  auto Flush = [&]() {
    for (; Done < H->CCount && RC == SUCCESS; Done++)
      if (H->C[Done] != nullptr)
        RC = KXMLAppendChildText(H->C[Done], Tag.Children(), FALSE);
  };
  KJobDynAttrsToXML(J->DynAttrs, H);
  Flush();
  if (!__JXReqsText(J, Tag.Children(), RQAList, NullVal, IsCP)) {
    __JXReqs(J, H, RQAList, NullVal, IsCP);
    Flush();
  }
  __JXChildrenAfterReqs(J, H, IsCP, WantVars, WantMessages, WantTrigs);
  Flush();
  // Freed before the result is checked, so the failing path does not leak the holder.
  KXMLDestroyE(&H);
  if (RC == FAILURE) {
    Tag.Clear();
    if (Unwritable != nullptr)
      *Unwritable = true;
  }
  return RC;
}

// Applies attributes first, then children, then stage data and task counts. Results of the
// attribute setter are not looked at; past the null checks, only a requirement index that is too
// large gives FAILURE. Nothing is rolled back in that case: the job keeps what was already
// applied.
static int __JXFromXML(kjob_t *J, const kxml_t *E, KObjectSetModeEnum Mode, bool Peer)
{
  if (J == nullptr || E == nullptr)
    return FAILURE;
  for (int I = 0; I < E->ACount; I++) {
    const char *Name = E->AName[I];
    const char *Val = (E->AVal[I] != nullptr) ? E->AVal[I] : "";
    const int A = KUGetIndex(Name, KJobAttr, FALSE, kjaNONE);
    // Unknown names are skipped, so an element with extra attributes still loads.
    if (A <= kjaNONE || A >= kjaLAST || (Peer && !__JXPeerMaySet(A)))
      continue;
    // The value is a dependency type, optionally followed by a colon and a message. For "X:host
    // down:more", X is looked up as the type and "host down" becomes the message; text from the
    // second colon on is dropped. Without a colon the whole value is the type, and the old message
    // is cleared all the same.
    if (A == kjaDependBlock) {
      std::string V(Val);
      const size_t C1 = V.find(':');
      const int D = KUGetIndex(V.substr(0, C1).c_str(), KDependType, FALSE, kdNONE);
      J->DependBlockReason = static_cast<KDependEnum>(D);
      KUFree(&J->DependBlockMsg);
      if (C1 != std::string::npos) {
        std::string Msg = V.substr(C1 + 1);
        Msg = Msg.substr(0, Msg.find(':'));
        if (!Msg.empty())
          KUStrDup(&J->DependBlockMsg, Msg.c_str());
      }
      continue;
    }
    // A job's own ID is not set again; only a different one reaches the setter.
    if (A == kjaJobID && strcasecmp(Val, J->Name) == 0)
      continue;
    std::string Copy(Val); // the setter may split its text in place
    KJobSetAttr(J, static_cast<KJobAttrEnum>(A), reinterpret_cast<void **>(Copy.data()),
                kdfString, Mode);
  }
  // The counts are zeroed so that the requirement readers start from nothing, not on top of the
  // old numbers. If TC was 8 and is still 0 after the children, 8 is put back at the end; any
  // other result stands. NC is treated the same way.
  const int KeptTC = J->Request.TC, KeptNC = J->Request.NC;
  J->Request.TC = 0;
  J->Request.NC = 0;
  int RC = SUCCESS;
  const kjobreqforms_t *F = KJobReqForms();
  for (int I = 0; I < E->CCount && RC == SUCCESS; I++) {
    const kxml_t *C = E->C[I];
    if (C == nullptr || C->Name == nullptr)
      continue;
    if (strcmp(C->Name, "Messages") == 0) {
      KMBFromXML(&J->MessageBuffer, C);
    } else if (strcmp(C->Name, KXO[kxoReq]) == 0) {
      std::string Idx;
      int64_t N = 0;
      // A requirement with a missing or unreadable index is skipped, whereas an index beyond the
      // job's slots stops the reading with FAILURE.
      if (KXMLGetAttrKString(C, "Index", nullptr, Idx) == FAILURE ||
          KUParseInt64(Idx.c_str(), 10, 0, INT64_MAX, &N, nullptr, nullptr) != kunOK)
        continue;
      if (N >= KMAX_REQ_PER_JOB) {
        RC = FAILURE;
        break;
      }
      // Slots fill in order: an index past the first free slot takes that slot.
      kreq_t *RQ = J->Req[N];
      // Creates requirements until slot N exists. If only slot 0 is in use and N is 2, the first
      // new requirement has index 1, RQ goes back to null, and the second pass creates index 2;
      // the one at index 1 remains. A failed creation ends the loop with RQ null, and this child
      // is then ignored.
      while (RQ == nullptr) {
        if (KReqCreate(J, &RQ) == FAILURE || RQ == nullptr) {
          RQ = nullptr;
          break;
        }
        if (RQ->Index != N)
          RQ = (J->Req[N] != nullptr) ? J->Req.Get(N) : nullptr;
      }
      if (RQ != nullptr && F->FromXML != nullptr)
        F->FromXML(J, RQ, C);
    } else if (strcmp(C->Name, "trig") == 0 && !Peer) {
      __JXTriggerFromXML(J, C);
    } else if (strcmp(C->Name, "Variables") == 0 && !Peer) {
      for (int V = 0; V < C->CCount; V++) {
        const kxml_t *VE = C->C[V];
        std::string Name;
        if (VE == nullptr || KXMLGetAttrKString(VE, "name", nullptr, Name) == FAILURE ||
            Name.empty())
          continue;
        // The table gets its own copy of the text together with KUFree to release it. If the add
        // fails the copy is still ours and is freed here. A variable without text is stored with a
        // null value.
        char *Value = nullptr;
        if (VE->Val != nullptr)
          KUStrDup(&Value, VE->Val);
        if (KUHTAdd(&J->Variables, Name.c_str(), Value, nullptr, KUFree) == FAILURE)
          KUFree(&Value);
      }
    } else if (strcmp(C->Name, "system") == 0 && !Peer) {
      if (KJobCreateSystemData(J) == SUCCESS) {
        // The job type tested next comes from this element, so the data must be loaded before
        // deciding whether a provisioning job needs its credential.
        KJobSystemFromXML(J->System, C);
        if (J->System->JobType == ksjtOSProvision || J->System->JobType == ksjtOSProvision2)
          KSysJobAddQOSCredForProvision(J);
      }
    }
    // "tx", "ArrayInfo" and "mtjobstat" children are not read; a peer's are never taken.
  }
  // Runs after a failed requirement too, as does the restoring of the counts below, so the job is
  // not left with zeroed counts.
  KJobDynAttrsFromXML(&J->DynAttrs, E);
  if (J->Request.TC == 0)
    J->Request.TC = KeptTC;
  if (J->Request.NC == 0)
    J->Request.NC = KeptNC;
  return RC;
}

int KJobFromXML(kjob_t *J, const kxml_t *E, KObjectSetModeEnum Mode)
{
  return __JXFromXML(J, E, Mode, false);
}

// Uses the allow list for attributes. Of the children, messages, requirements and stage data are
// still read, but triggers, variables and system data are ignored.
int KJobFromPeerXML(kjob_t *J, const kxml_t *E, KObjectSetModeEnum Mode)
{
  return __JXFromXML(J, E, Mode, true);
}

// -- the queue display's summary and the peer view

const char *KJobSectionStateName(KJobStateEnum State, KJobStateTypeEnum Section, bool Canceling,
                                 KJobSubStateEnum SubState, const kbitmap_t &Hold)
{
  // A state outside the enumeration shows the name of kjsNONE, which keeps the table lookup in
  // range.
  const char *S = (State > kjsNONE && State < kjsLAST) ? KJobState[State] : KJobState[kjsNONE];
  // The tests run from strongest to weakest: a completed job shows its plain state, then canceling
  // wins over the sub-state, and the sub-state over holds. Of several holds only the first tested
  // is named, so a job with both user and system holds shows "UserHold".
  if (Section == kjstCompleted)
    return S;
  if (Canceling)
    return "Canceling";
  switch (SubState) {
  case kjsstMigrated: return "Migrated";
  case kjsstProlog: return "Starting";
  case kjsstEpilog: return "Ending";
  default: break;
  }
  if (bmisset(&Hold, khBatch))
    return "BatchHold";
  if (bmisset(&Hold, khUser))
    return "UserHold";
  if (bmisset(&Hold, khSystem))
    return "SystemHold";
  if (bmisset(&Hold, khDefer))
    return "Deferred";
  return S;
}

static const char *__JXUIState(const kjob_t *J, KJobStateTypeEnum SType)
{
  // The canceled flag alone is not enough: the job must also have a destination manager or be
  // marked for purging.
  const bool Canceling = (J->DestinationRM != nullptr || bmisset(&J->IFlags, kjifPurge)) &&
                         bmisset(&J->IFlags, kjifWasCanceled);
  return KJobSectionStateName(J->State, SType, Canceling, J->SubState, J->Hold);
}

// The queue display's summary of J into Out (JXTree or JXText); J has a first requirement.
template <typename Sink>
static void __JXBase(const kjob_t *J, KJobStateTypeEnum SType, kbool_t DoShowTaskList,
                     kbool_t DoVerbose, const char *Auth, Sink &&Out)
{
  const bool HasAuth = Auth != nullptr && Auth[0] != '\0';
  const kgcred_t *U = J->Credential.U;
  // The requestor's rights are looked up only where they decide: credentials of another
  // user's job while the display hides them (a queue display asks once per job).
  bool Hide = HasAuth && bmisset(&KSched.DisplayFlags, kcdHideCreds) && U != nullptr &&
              strcasecmp(Auth, U->Name) != 0;
  // Hide is only a candidate up to here; a requestor who is granted access turns it off again. It
  // is already false when there is no requestor, when the display does not hide credentials, or
  // when the job is the requestor's own, so those cases skip the lookup.
  if (Hide) {
    KSvcEnum Svc = kcsNONE;
    KCCToKCS(kccShow, &Svc);
    kbitmap_t Access;
    KSysGetAuth(Auth, Svc, &Access);
    Hide = !bmisset(&Access, kcalGranted);
  }
  // At most 63 characters, as the state buffer of the tree's writers held.
  char State[64];
  KUStrCpy(State, __JXUIState(J, SType), sizeof(State));
  // An empty value is left out even when hiding, so the dashes appear only where there is a value
  // to hide.
  auto Text = [&](int A, const char *V, bool MayHide) {
    if (V != nullptr && V[0] != '\0')
      Out.Set(KJobAttr[A], (MayHide && Hide) ? "--------" : V);
  };
  auto Long = [&](int A, long V) { Out.Long(KJobAttr[A], V); };
  // The CPU limit stands in for the wall-clock limit only if partition 0 has the flag and the job
  // has a nonzero CPU limit.
  const long Duration = (bmisset(&KPar[0].Flags, kpfUseCPUTime) && J->CPULimit != 0)
                            ? J->CPULimit
                            : J->WCLimit;
  const int Procs = (J->TotalTaskCount > 0) ? J->TotalTaskCount : J->TotalProcCount;
  Text(kjaJobID, J->Name, true);
  Text(kjaJobName, J->AName, true);
  Text(kjaGJID, J->SystemJID, true);
  Text(kjaDRMJID, J->DRMJID, true);
  Text(kjaState, State, false);
  Text(kjaUser, (U != nullptr) ? U->Name : nullptr, true);
  Text(kjaGroup, (J->Credential.G != nullptr) ? J->Credential.G->Name : nullptr, true);
  Text(kjaAccount, (J->Credential.A != nullptr) ? J->Credential.A->Name : nullptr, true);
  // A QOS with index 0 is not shown.
  if (J->Credential.Q != nullptr && J->Credential.Q->Index != 0)
    Text(kjaQOS, J->Credential.Q->Name, true);
  Text(kjaClass, (J->Credential.C != nullptr) ? J->Credential.C->Name : nullptr, true);
  const kreq_t *RQ = J->Req[0];
  // A first requirement with a partition of its own names just that one. Otherwise the access list
  // is shown, and only in verbose output: a full list is shortened to the name of partition 0, and
  // an empty one writes nothing.
  if (RQ->PtIndex > 0 && RQ->PtIndex < KMAX_PAR) {
    Text(kjaPAL, KPar[RQ->PtIndex].Name, false);
  } else if (DoVerbose == TRUE) {
    bool All = true;
    for (int I = 0; I < KMAX_PAR && All; I++)
      All = bmisset(&J->PAL, I);
    char PB[KMAX_LINE] = "";
    if (All)
      Text(kjaPAL, KPar[0].Name, false);
    else if (!bmisclear(&J->PAL) && KPALToString(&J->PAL, ",", PB) != nullptr)
      Text(kjaPAL, PB, false);
  }
  Long(kjaStartTime, static_cast<long>(J->StartTime));
  Long(kjaSubmitTime, static_cast<long>(J->SubmitTime));
  // Only durations at the extremes go through the formatter; a limit of 3600 is simply written as
  // the number 3600.
  if (Duration >= KMAX_TIME - 1 || Duration < -(KMAX_TIME - 2)) {
    char B[64];
    KULToTStringSeconds(Duration, B, sizeof(B));
    Text(kjaReqAWDuration, B, false);
  } else {
    // The plain number, as KULToTStringSeconds writes a finite duration.
    Long(kjaReqAWDuration, Duration);
  }
  Long(kjaSuspendDuration, J->SWallTime);
  Out.Int(KJobAttr[kjaReqProcs], Procs);
  if (J->Request.NC > 0)
    Out.Int(KJobAttr[kjaReqNodes], J->Request.NC);
  if (J->EffQueueDuration > 0)
    Long(kjaEEWDuration, J->EffQueueDuration);
  if (J->CurrentStartPriority != 0)
    Long(kjaStartPriority, J->CurrentStartPriority);
  if (J->Rsv != nullptr)
    Long(kjaRsvStartTime, static_cast<long>(J->Rsv->StartTime));
  // Run priority, usage, memory and master host belong to jobs that have run, so other sections do
  // not get them.
  if (SType == kjstActive || SType == kjstCompleted) {
    Long(kjaRunPriority, J->RunPriority);
    Out.Double(KJobAttr[kjaStatPSDed], J->PSDedicated);
    Out.Double(KJobAttr[kjaStatPSUtl], J->PSUtilized);
    if (SType == kjstCompleted) {
      std::string Code = std::to_string(J->CompletionCode);
      // A canceled job with code 271 shows "CNCLD(271)", and with code 0 just "CNCLD"; without the
      // cancel flag the bare number is shown.
      if (bmisset(&J->IFlags, kjifWasCanceled))
        Code = (J->CompletionCode != 0) ? "CNCLD(" + Code + ")" : "CNCLD";
      Text(kjaCompletionCode, Code.c_str(), false);
      Long(kjaCompletionTime, static_cast<long>(J->CompletionTime));
    }
    if (RQ->DRes.Mem > 0) {
      // Memory is held per task: 512 with 4 tasks gives 2048. The cast comes before the
      // multiplication so that the product is computed as a long.
      const long Mem = static_cast<long>(RQ->DRes.Mem) * RQ->TaskCount;
      Long(kjaReqMem, Mem);
    }
    if (J->MasterHostName != nullptr && J->MasterHostName[0] != '\0') {
      // Without a recorded master host, the first allocated node stands in for it.
      Text(kjaMasterHost, J->MasterHostName, false);
    } else if (J->NodeList.Array != nullptr && J->NodeList.Array[0].N != nullptr) {
      char Line[KMAX_LINE];
      Text(kjaMasterHost, KNodeAdjustName(J->NodeList.Array[0].N->Name, 0, Line), false);
    }
    Long(kjaAWDuration, J->AWallTime);
  }
  if (DoShowTaskList == TRUE) {
    std::string List;
    // The length is tested before each entry, so the list stops growing once it reaches 65536
    // characters, though the last entry may run past that. Name and rack are joined without a
    // separator: node "n" in rack 2, slot 5 becomes "n2:5;".
    for (int I = 0; J->NodeList.Array != nullptr && I < J->NodeList.Size &&
                    J->NodeList.Array[I].N != nullptr && List.size() < 65536;
         I++) {
      const knode_t *N = J->NodeList.Array[I].N;
      List += std::string(N->Name) + std::to_string(N->RackIndex) + ":" +
              std::to_string(N->SlotIndex) + ";";
    }
    Text(kjaAllocNodeList, List.c_str(), false);
  }
  if (KSched.PerPartitionScheduling == TRUE)
    __JXParPriorities(J, Out);
  if (J->System != nullptr && J->System->ProxyUser != nullptr)
    Out.Set("ProxyUser", J->System->ProxyUser);
}

int KJobBaseToXML(const kjob_t *J, kxml_t **EP, KJobStateTypeEnum SType, kbool_t DoShowTaskList,
                  kbool_t DoVerbose, const char *Auth)
{
  if (J == nullptr || EP == nullptr)
    return FAILURE;
  *EP = nullptr;
  // __JXBase reads the first requirement without checking it, so a job without one must be refused
  // here. *EP was reset before, so the caller finds null after a failure, not an old pointer.
  if (J->Req[0] == nullptr || KXMLCreateE(EP, KXO[kxoJob]) == FAILURE)
    return FAILURE;
  __JXBase(J, SType, DoShowTaskList, DoVerbose, Auth, JXTree{*EP});
  return SUCCESS;
}

int KJobBaseToTag(const kjob_t *J, KJobStateTypeEnum SType, kbool_t DoShowTaskList,
                  kbool_t DoVerbose, const char *Auth, kxmltag_t &Tag)
{
  // Cleared before the checks, so a tag reused from another job does not keep its old content when
  // this one fails.
  Tag.Clear();
  if (J == nullptr || J->Req[0] == nullptr)
    return FAILURE;
  __JXBase(J, SType, DoShowTaskList, DoVerbose, Auth, JXText{Tag});
  return SUCCESS;
}

// Adds to an element that must already exist; unlike KJobToXML it does not create one. The
// Messages child has to be in place before the call for its sources to be changed.
int KJobToExportXML(const kjob_t *J, kxml_t **EP, const krm_t *R)
{
  if (J == nullptr || EP == nullptr || *EP == nullptr || R == nullptr)
    return FAILURE;
  kxml_t *E = *EP;
  // For a scheduler named "east" and a task count of 16 this gives "east:16"; the job's real nodes
  // are not listed.
  const std::string Alloc = std::string(KSched.Name) + ":" + std::to_string(J->Request.TC);
  KXMLSetAttr(E, KJobAttr[kjaAllocNodeList], Alloc.c_str(), kdfString);
  // Names go unmapped: the grid record's value first, else the job's own.
  const kjgrid_t *Gr = J->Grid;
  const kcred_t &C = J->Credential;
  const struct {
    int A;
    const char *Grid, *Own;
  } Creds[] = {
      {kjaUser, Gr ? Gr->User : nullptr, C.U ? C.U->Name : nullptr},
      {kjaGroup, Gr ? Gr->Group : nullptr, C.G ? C.G->Name : nullptr},
      {kjaClass, Gr ? Gr->Class : nullptr, C.C ? C.C->Name : nullptr},
      {kjaAccount, Gr ? Gr->Account : nullptr, C.A ? C.A->Name : nullptr},
      {kjaQOS, Gr ? Gr->QOS : nullptr, J->QOSDelivered ? J->QOSDelivered->Name : nullptr},
      {kjaQOSReq, Gr ? Gr->QOSReq : nullptr, J->QOSRequested ? J->QOSRequested->Name : nullptr}};
  for (const auto &X : Creds) {
    // An empty grid value counts as absent, so the job's own credential is used then as well; if
    // both are missing the attribute is not written.
    const char *V = (X.Grid != nullptr && X.Grid[0] != '\0') ? X.Grid : X.Own;
    if (V != nullptr && V[0] != '\0')
      KXMLSetAttr(E, KJobAttr[X.A], V, kdfString);
  }
  // A block reason is given only while the job is neither starting nor running, and the upper
  // bound keeps the index inside the name table. A message, if there is one, follows the reason
  // after ": ".
  if (J->State != kjsStarting && J->State != kjsRunning && J->MigrateBlockReason != kjneNONE &&
      J->MigrateBlockReason < kjneLAST) {
    std::string BR = KJobBlockReason[J->MigrateBlockReason];
    if (J->MigrateBlockMsg != nullptr && J->MigrateBlockMsg[0] != '\0')
      BR += std::string(": ") + J->MigrateBlockMsg;
    KXMLSetAttr(E, KJobAttr[kjaBlockReason], BR.c_str(), kdfString);
  }
  if (J->Env.RMOutput != nullptr && J->Env.RMOutput[0] != '\0')
    KXMLSetAttr(E, KJobAttr[kjaOFile], J->Env.RMOutput, kdfString);
  if (J->Env.RMError != nullptr && J->Env.RMError[0] != '\0')
    KXMLSetAttr(E, KJobAttr[kjaEFile], J->Env.RMError, kdfString);
  // A job that came with a system ID keeps that ID and its job ID there, and its local name goes
  // out as the DRM job ID. Any other job is presented as this scheduler's own, with the local name
  // as the source job ID.
  if (J->SystemID != nullptr && J->SystemID[0] != '\0') {
    KXMLSetAttr(E, KJobAttr[kjaRM], J->SystemID, kdfString);
    if (J->SystemJID != nullptr)
      KXMLSetAttr(E, KJobAttr[kjaSRMJID], J->SystemJID, kdfString);
    KXMLSetAttr(E, KJobAttr[kjaDRMJID], J->Name, kdfString);
  } else {
    KXMLSetAttr(E, KJobAttr[kjaRM], KSched.Name, kdfString);
    KXMLSetAttr(E, KJobAttr[kjaSRMJID], J->Name, kdfString);
  }
  kxml_t *ME = nullptr;
  // Each message is given this scheduler's name as its source, replacing what the buffer held.
  if (J->MessageBuffer != nullptr && KXMLGetChild(E, "Messages", nullptr, &ME) == SUCCESS)
    for (int I = 0; I < ME->CCount; I++)
      if (ME->C[I] != nullptr)
        KXMLSetAttr(ME->C[I], KMBAttr[kmbaSource], KSched.Name, kdfString);
  // The home directory is appended to the variables attribute after a ';', which leaves variables
  // already written there in place.
  if (C.U != nullptr && C.U->HomeDir != nullptr && C.U->HomeDir[0] != '\0')
    KXMLAppendAttr(E, KJobAttr[kjaVariables], (std::string("RHOME=") + C.U->HomeDir).c_str(), ';');
  return SUCCESS;
}
