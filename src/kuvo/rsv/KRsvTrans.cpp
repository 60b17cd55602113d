// Reservation transition records (include/KRsvTrans.h).
#include "KRsvTrans.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "KACL.h"
#include "KDocDir.h"
#include "KOTransition.h"
#include "KRsvAttr.h"
#include "KRsvTransQuery.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

int KRsvTransition(krsv_t *R, kbool_t IsDeleted)
{
  if (R == nullptr)
    return SUCCESS;
  ktransrsv_t *T = nullptr;
  KRsvTransitionAllocate(&T);
  if (IsDeleted == TRUE) {
    T->Name.assign(R->Name, strnlen(R->Name, KMAX_NAME - 1));
    bmset(&T->TFlags, ktransfDeleteExisting);
  } else {
    KRsvToTransitionStruct(R, T);
  }
  // From here on the cache thread owns the record.
  KOExportTransition(kxoRsv, T);
  return SUCCESS;
}

// The XML text of each entry of list L (element "CL" when IsCL, else "ACL"), written without
// building the element. An entry whose text (with the declaration and line break the XML
// writers count) would not fit 1,024 bytes is left out, as the element's writer refuses it.
static void __RTAppendACL(const kacl_t *L, kbool_t IsCL, std::vector<std::string> &Out)
{
  constexpr size_t Room = 1024 - 23;
  // Room for every entry at once: the list grows once, not once per doubling.
  size_t Count = 0;
  for (const kacl_t *E = L; E != nullptr; E = E->Next)
    Count++;
  Out.reserve(Out.size() + Count);
  for (const kacl_t *E = L; E != nullptr; E = E->Next) {
    // Written in place at the end of the list; taken back when it is not kept.
    std::string &Text = Out.emplace_back();
    Text.reserve(128); // an entry's text is short: one allocation, not one per doubling
    if (KACLToXMLText(E, IsCL, Text) == FAILURE || Text.size() > Room)
      Out.pop_back();
  }
}

int KRsvToTransitionStruct(krsv_t *R, ktransrsv_t *T)
{
  if (R == nullptr || T == nullptr)
    return FAILURE;
  if (!KSched.MongoServer.empty() || !KSched.PelluneEndPoint.empty())
    KDocDirRsvToPellune(R);
  // Each text is written straight into its field (the writer empties it first).
  auto Text = [&](KRsvAttrEnum A, std::string &Field) { KRsvAToString(R, A, Field, kfmNONE); };
  Text(kraName, T->Name);
  if (T->Name.size() > KMAX_NAME - 1)
    T->Name.resize(KMAX_NAME - 1);
  __RTAppendACL(R->ACL, FALSE, T->ACL);
  T->Charge = (R->Charge == TRUE);
  Text(kraAAccount, T->AAccount);
  Text(kraAGroup, T->AGroup);
  Text(kraAUser, T->AUser);
  Text(kraAQOS, T->AQOS);
  T->RequiredUserList = (R->RequiredUserList != nullptr) ? R->RequiredUserList : "";
  T->RequiredAcctList = (R->RequiredAcctList != nullptr) ? R->RequiredAcctList : "";
  T->AllocNodeCount = R->AllocNC;
  Text(kraAllocNodeList, T->AllocNodeList);
  T->AllocProcCount = R->AllocPC;
  T->AllocTaskCount = R->AllocTC;
  T->Priority = R->Priority;
  T->MaxJob = R->MaxJob;
  __RTAppendACL(R->CL, TRUE, T->CL);
  Text(kraComment, T->Comment);
  T->CTime = static_cast<long>(R->CTime);
  T->Duration = static_cast<long>(R->EndTime) - static_cast<long>(R->StartTime);
  T->EndTime = static_cast<long>(R->EndTime);
  Text(kraExcludeRsv, T->ExcludeRsv);
  T->ExpireTime = static_cast<long>(R->ExpireTime);
  Text(kraFlags, T->Flags);
  Text(kraGlobalID, T->GlobalID);
  Text(kraHostExp, T->HostExp);
  T->History.clear();
  Text(kraLabel, T->Label);
  T->LastChargeTime = R->LastChargeTime;
  T->OwnerPreemptQT = R->OwnerPreemptQT;
  Text(kraMessages, T->Messages);
  Text(kraOwner, T->Owner);
  Text(kraPartition, T->Partition);
  Text(kraProfile, T->Profile);
  Text(kraReqArch, T->ReqArch);
  Text(kraReqFeatureList, T->ReqFeatureList);
  Text(kraReqMemory, T->ReqMemory);
  Text(kraReqNodeCount, T->ReqNodeCount);
  Text(kraReqNodeList, T->ReqNodeList);
  Text(kraReqOS, T->ReqOS);
  Text(kraReqTaskCount, T->ReqTaskCount);
  Text(kraReqTPN, T->ReqTPN);
  Text(kraResources, T->Resources);
  Text(kraRsvAccessList, T->RsvAccessList);
  Text(kraRsvGroup, T->RsvGroup);
  Text(kraRsvParent, T->RsvParent);
  Text(kraSID, T->SID);
  T->StartTime = static_cast<long>(R->StartTime);
  T->StatCBPS = R->CBPS;
  T->StatCRPS = R->CRPS;
  T->StatTBPS = R->TBPS;
  T->StatTRPS = R->TRPS;
  Text(kraSubType, T->SubType);
  Text(kraTrigger, T->Trigger);
  Text(kraType, T->Type);
  Text(kraVariables, T->Variables);
  Text(kraVMList, T->VMList);
  return SUCCESS;
}
