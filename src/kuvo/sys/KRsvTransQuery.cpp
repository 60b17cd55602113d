// Reservation transition records as the object cache and the thread-safe queries read them
// (include/KRsvTransQuery.h).
#include "KRsvTransQuery.h"

#include <cstdio>
#include <cstring>

#include "KLog.h"
#include "KUArray.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"

// The caller's pointer is overwritten without being freed, so it must not still own a record. The
// new record is value-initialized and belongs to the caller until KRsvTransitionFree.
int KRsvTransitionAllocate(ktransrsv_t **Record)
{
  if (Record == nullptr)
    return FAILURE;
  *Record = new ktransrsv_t();
  return SUCCESS;
}

// Takes the address of the pointer so that it can be cleared after the delete: a second call
// through the same pointer then returns FAILURE instead of deleting twice.
int KRsvTransitionFree(ktransrsv_t **Record)
{
  if (Record == nullptr || *Record == nullptr)
    return FAILURE;
  // Every part of the record is a value or an owner: delete releases it all.
  delete *Record;
  *Record = nullptr;
  return SUCCESS;
}

int KRsvTransitionCopy(const ktransrsv_t *Src, ktransrsv_t *Dst)
{
  if (Src == nullptr || Dst == nullptr)
    return FAILURE;
  // Copying a record onto itself is skipped but still counts as SUCCESS.
  if (Src != Dst)
    *Dst = *Src; // strings and lists are values: the copy owns its own
  return SUCCESS;
}

// With no list, an empty list or a list of null items nothing is filtered and the record passes.
// With constraints "a" and "b", a record named "b" fails the first comparison and matches on the
// second.
kbool_t KRsvTransitionMatchesConstraints(const ktransrsv_t *R, const karray_t *ConstraintList)
{
  if (R == nullptr)
    return FALSE;
  KLOG(7, fSTRUCT, klTRACE3, "Checking rsv %s against constraint list.\n", R->Name.c_str());
  if (ConstraintList == nullptr)
    return TRUE;
  // The constraints are name filters, one per requested reservation: a record that any of
  // them names matches (requiring all of them to name it would match nothing for two names).
  bool Any = false;
  for (int I = 0; I < ConstraintList->NumItems; I++) {
    const krsvconstraint_t *C =
        static_cast<const krsvconstraint_t *>(KUArrayListGet(ConstraintList, I));
    if (C == nullptr)
      continue;
    Any = true;
    // A name that would fill the whole constraint field cannot match. Without the size test,
    // strncmp would stop at the end of the field and could accept a longer name that merely begins
    // with the same characters.
    if (R->Name.size() < sizeof(C->AVal[0]) &&
        strncmp(C->AVal[0], R->Name.c_str(), sizeof(C->AVal[0])) == 0)
      return TRUE;
  }
  return Any ? FALSE : TRUE;
}

// The text field holding attribute A, or null when A is not a plain text of the record.
static const std::string *__RTQText(const ktransrsv_t *R, KRsvAttrEnum A)
{
  switch (A) {
  case kraAAccount: return &R->AAccount;
  case kraAGroup: return &R->AGroup;
  case kraAQOS: return &R->AQOS;
  case kraAUser: return &R->AUser;
  case kraComment: return &R->Comment;
  case kraExcludeRsv: return &R->ExcludeRsv;
  case kraFlags: return &R->Flags;
  case kraGlobalID: return &R->GlobalID;
  case kraHostExp: return &R->HostExp;
  case kraLabel: return &R->Label;
  case kraMessages: return &R->Messages;
  case kraOwner: return &R->Owner;
  case kraPartition: return &R->Partition;
  case kraProfile: return &R->Profile;
  case kraRequiredAcctList: return &R->RequiredAcctList;
  case kraRequiredUserList: return &R->RequiredUserList;
  case kraReqArch: return &R->ReqArch;
  case kraReqFeatureList: return &R->ReqFeatureList;
  case kraReqMemory: return &R->ReqMemory;
  case kraReqNodeCount: return &R->ReqNodeCount;
  case kraReqNodeList: return &R->ReqNodeList;
  case kraReqOS: return &R->ReqOS;
  case kraResources: return &R->Resources;
  case kraRsvAccessList: return &R->RsvAccessList;
  case kraRsvGroup: return &R->RsvGroup;
  case kraRsvParent: return &R->RsvParent;
  case kraSID: return &R->SID;
  case kraSubType: return &R->SubType;
  case kraReqTaskCount: return &R->ReqTaskCount;
  case kraReqTPN: return &R->ReqTPN;
  case kraTrigger: return &R->Trigger;
  case kraType: return &R->Type;
  case kraVMList: return &R->VMList;
  case kraName: return &R->Name;
  default: return nullptr;
  }
}

// Out is cleared first, so an attribute without a printable value gives SUCCESS with an empty
// text, while an attribute not handled here gives FAILURE. KRsvTransitionToXML omits both.
int KRsvTransitionAToString(const ktransrsv_t *R, KRsvAttrEnum A, std::string &Out)
{
  Out.clear();
  if (R == nullptr)
    return FAILURE;
  if (const std::string *S = __RTQText(R, A)) {
    Out = *S;
    return SUCCESS;
  }
  char Buf[64];
  auto Long = [&](long V) { snprintf(Buf, sizeof(Buf), "%ld", V); Out = Buf; };
  switch (A) {
  case kraAllocNodeCount: Long(R->AllocNodeCount); break;
  case kraAllocProcCount: Long(R->AllocProcCount); break;
  case kraAllocTaskCount: Long(R->AllocTaskCount); break;
  // A limit of zero or less leaves Out empty rather than printing the number.
  case kraMaxJob:
    if (R->MaxJob > 0)
      Long(R->MaxJob);
    break;
  case kraCharge: Out = R->Charge ? "TRUE" : "FALSE"; break;
  case kraCTime: Long(R->CTime); break;
  case kraExpireTime: Long(R->ExpireTime); break;
  case kraLastChargeTime: Long(R->LastChargeTime); break;
  case kraPriority: Long(R->Priority); break;
  case kraStartTime: Long(R->StartTime); break;
  case kraStatCBPS: Long(R->StatCBPS); break;
  case kraStatCRPS: Long(R->StatCRPS); break;
  case kraStatTBPS: Long(R->StatTBPS); break;
  case kraStatTRPS: Long(R->StatTRPS); break;
  case kraOwnerPreemptQT:
    if (R->OwnerPreemptQT > 0)
      Long(R->OwnerPreemptQT);
    break;
  // The end time decides, not the duration: an EndTime of KMAX_TIME - 1 or later prints INFINITY,
  // while KMAX_TIME - 2 still prints the stored Duration.
  case kraDuration:
    if (R->EndTime > KMAX_TIME - 2)
      Out = "INFINITY";
    else
      Long(R->Duration);
    break;
  case kraEndTime:
    if (KULToTStringSeconds(R->EndTime, Buf, sizeof(Buf)) != nullptr)
      Out = Buf;
    break;
  // Lists such as kraACL, kraCL, kraAllocNodeList and kraVariables end up here;
  // KRsvTransitionToXML reads those fields itself.
  default: return FAILURE;
  }
  return SUCCESS;
}

// Used when the caller names no attributes. The closing kraNONE must stay last, because the loop
// in KRsvTransitionToXML stops at nothing else.
static const KRsvAttrEnum __RTQDefaultList[] = {kraName, kraACL, kraAAccount, kraAGroup,
    kraAUser, kraAQOS, kraAllocNodeCount, kraAllocNodeList, kraAllocProcCount,
    kraAllocTaskCount, kraCharge, kraCL, kraComment, kraCTime, kraDuration, kraEndTime,
    kraExcludeRsv, kraExpireTime, kraFlags, kraGlobalID, kraHostExp, kraLabel,
    kraLastChargeTime, kraMaxJob, kraMessages, kraOwner, kraOwnerPreemptQT, kraPartition,
    kraPriority, kraProfile, kraRequiredUserList, kraRequiredAcctList, kraReqArch,
    kraReqFeatureList, kraReqMemory, kraReqNodeCount, kraReqNodeList, kraReqOS,
    kraReqTaskCount, kraReqTPN, kraResources, kraRsvAccessList, kraRsvGroup, kraRsvParent,
    kraSID, kraStartTime, kraStatCBPS, kraStatCRPS, kraStatTBPS, kraStatTRPS, kraSubType,
    kraTrigger, kraType, kraVariables, kraVMList, kraNONE};

// Parses each stored text and adds the element as a child of E; text that does not parse
// adds nothing.
static void __RTQAddChildren(kxml_t *E, const std::vector<std::string> &Texts)
{
  for (const std::string &T : Texts) {
    kxml_t *C = nullptr;
    // The element passes to E when KXMLAddE succeeds. If it is parsed but cannot be attached, it
    // still belongs to this loop and is destroyed here.
    if (KXMLFromString(&C, T.c_str()) == SUCCESS && KXMLAddE(E, C) == FAILURE)
      KXMLDestroyE(&C);
  }
}

// The caller receives the finished element through EP, which stays null on a failed creation. An
// AttrList of the caller's own must end with kraNONE too; its order is the order in which
// attributes are set.
int KRsvTransitionToXML(const ktransrsv_t *R, kxml_t **EP, const KRsvAttrEnum *AttrList)
{
  if (R == nullptr || EP == nullptr)
    return FAILURE;
  *EP = nullptr;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "rsv") == FAILURE)
    return FAILURE;
  const KRsvAttrEnum *List = (AttrList != nullptr) ? AttrList : __RTQDefaultList;
  std::string Text;
  for (int I = 0; List[I] != kraNONE; I++) {
    const KRsvAttrEnum A = List[I];
    const char *Key = KRsvAttr[A];
    switch (A) {
    case kraACL: __RTQAddChildren(E, R->ACL); break;
    case kraCL: __RTQAddChildren(E, R->CL); break;
    // Set even when the text is empty, unlike the attributes that go through the default case.
    case kraAllocNodeList:
      KXMLSetAttr(E, Key, R->AllocNodeList.c_str(), kdfString);
      break;
    case kraVariables: KXMLSetAttr(E, Key, R->Variables.c_str(), kdfString); break;
    // Needs its own case to leave out a zero time: the default case would write it as "0", since
    // KRsvTransitionAToString prints any value of this field.
    case kraExpireTime:
      if (R->ExpireTime != 0)
        KXMLSetAttr(E, Key, &R->ExpireTime, kdfLong);
      break;
    case kraMaxJob:
      if (R->MaxJob > 0)
        KXMLSetAttr(E, Key, &R->MaxJob, kdfInt);
      break;
    // The messages are stored as XML text, so they become child elements here, although
    // KRsvTransitionAToString returns the same field as plain text.
    case kraMessages:
      if (!R->Messages.empty())
        __RTQAddChildren(E, {R->Messages});
      break;
    default:
      // Unset texts add no attribute, but a number of zero does: a Priority of 0 gives the text
      // "0", which is not empty.
      if (KRsvTransitionAToString(R, A, Text) == SUCCESS && !Text.empty())
        KXMLSetAttr(E, Key, Text.c_str(), kdfString);
      break;
    }
  }
  *EP = E;
  return SUCCESS;
}
