// The reservation attribute renderer (include/KRsvAttr.h).
#include "KRsvAttr.h"

#include <cstdio>

#include "KACL.h"
#include "KCRes.h"
#include "KJob.h"
#include "KMB.h"
#include "KNodeFeature.h"
#include "KObject.h"
#include "KTrigDir.h"
#include "KXML.h"
#include "KString.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Turns one attribute of a reservation into text for display, storage or XML. KRsvAToString
// empties the caller's buffer and then switches on the attribute; the small helpers before it
// write plain numbers, texts and name lists and leave the buffer alone when a value counts as
// unset. An unset attribute is therefore a success with empty text, and failure is kept for a null
// reservation or an attribute the switch does not handle. Values that index a name table are
// range-checked or clamped before the lookup.
static void __ShowInt(std::string &Buf, long V)
{
  if (V >= 1)
    Buf = std::to_string(V);
}

static void __ShowText(std::string &Buf, const char *T)
{
  if (T != nullptr)
    Buf = T;
}

// Joins the names with commas, stopping at the first null entry or after KMAX_RSV_LIST entries, so
// a completely full list needs no null at its end. The entries a, b, null give "a,b".
static void __ShowNames(std::string &Buf, char *const *List)
{
  if (List == nullptr)
    return;
  for (int I = 0; I < KMAX_RSV_LIST && List[I] != nullptr; I++) {
    if (I > 0)
      Buf += ',';
    Buf += List[I];
  }
}

// Tells which side of a credential entry holds its value: Name for these three comparisons, the
// number LVal for the others.
static bool __IsStringCmp(int Cmp)
{
  return Cmp == kcmpSSUB || Cmp == kcmpSNE || Cmp == kcmpSEQ;
}

int KRsvAToString(const krsv_t *R, KRsvAttrEnum AIndex, std::string &Buf, KFormatModeEnum Mode)
{
  // Emptied before the null check, so a failed call leaves no old text behind. The cases that
  // append, such as kraCreds and kraVariables, also rely on starting from an empty buffer.
  Buf.clear();
  if (R == nullptr)
    return FAILURE;
  switch (AIndex) {
  case kraAAccount: if (R->A != nullptr) Buf = R->A->Name; break;
  case kraAGroup: if (R->G != nullptr) Buf = R->G->Name; break;
  case kraAQOS: if (R->Q != nullptr) Buf = R->Q->Name; break;
  case kraAUser: if (R->U != nullptr) Buf = R->U->Name; break;
  case kraACL:
  case kraCL: {
    const kacl_t *L = (AIndex == kraACL) ? R->ACL : R->CL;
    kbitmap_t F;
    bmset(&F, kfmAVP);
    bmset(&F, kfmVerbose);
    if (L != nullptr)
      KACLListShowKString(L, kaNONE, &F, &Buf);
    // The list printer's word for an empty list is removed, so an empty list and a missing one
    // both come out as empty text.
    if (Buf == "[NONE]")
      Buf.clear();
    break;
  }
  case kraAllocNodeCount: __ShowInt(Buf, R->AllocNC); break;
  case kraAllocProcCount: __ShowInt(Buf, R->AllocPC); break;
  case kraAllocTaskCount: __ShowInt(Buf, R->AllocTC); break;
  case kraMaxJob: __ShowInt(Buf, R->MaxJob); break;
  case kraReqMemory: __ShowInt(Buf, R->ReqMemory); break;
  case kraReqNodeCount: __ShowInt(Buf, R->ReqNC); break;
  case kraReqTaskCount: __ShowInt(Buf, R->ReqTC); break;
  case kraReqTPN: __ShowInt(Buf, R->ReqTPN); break;
  case kraAllocNodeList:
    R->NL.ToString(0, (Mode == kfmAVP) ? nullptr : ",", '\0', 1, Buf);
    break;
  case kraReqNodeList:
    R->ReqNL.ToString(1, ",", '\0', 1, Buf);
    break;
  case kraCharge:
    // Charge indexes KBool, so values above 2 are clamped to its third entry: 7 reads KBool[2].
    Buf = KBool[(R->Charge <= 2) ? R->Charge : 2];
    break;
  case kraComment:
    if (R->Comment != nullptr) {
      if (Mode == kfmAVP)
        KUKStringPack(R->Comment, Buf);
      else
        Buf = R->Comment;
    }
    break;
  case kraCreds:
    for (const kacl_t *E = R->CL; E != nullptr; E = E->Next) {
      // Type indexes KAttrO below, so an entry outside the open range is skipped. The comma
      // depends on Buf having text, not on the position, so a skipped first entry leaves no
      // leading comma.
      if (E->Type <= kaNONE || E->Type >= kaLAST)
        continue;
      if (!Buf.empty())
        Buf += ',';
      Buf += KAttrO[E->Type];
      Buf += '=';
      if (__IsStringCmp(E->Cmp))
        Buf += (E->Name != nullptr) ? E->Name : "";
      else
        Buf += std::to_string(static_cast<long>(E->LVal));
    }
    break;
  case kraCTime: if (R->CTime != 0) Buf = std::to_string(R->CTime); break;
  case kraStartTime: if (R->StartTime != 0) Buf = std::to_string(R->StartTime); break;
  case kraEndTime: if (R->EndTime != 0) Buf = std::to_string(R->EndTime); break;
  case kraExpireTime: if (R->ExpireTime != 0) Buf = std::to_string(R->ExpireTime); break;
  case kraDuration:
    // The subtraction is done on signed values, so an end before the start gives a negative length
    // instead of wrapping: 100 to 40 gives "-60". Equal times give empty text.
    if (R->EndTime != R->StartTime)
      Buf = std::to_string(static_cast<long>(R->EndTime) - static_cast<long>(R->StartTime));
    break;
  case kraLastChargeTime: __ShowInt(Buf, R->LastChargeTime); break;
  case kraOwnerPreemptQT: __ShowInt(Buf, R->OwnerPreemptQT); break;
  case kraPriority: __ShowInt(Buf, R->Priority); break;
  // The four usage counters bypass __ShowInt, so a zero is written as "0" and not dropped.
  case kraStatCBPS: Buf = std::to_string(R->CBPS); break;
  case kraStatCRPS: Buf = std::to_string(R->CRPS); break;
  case kraStatTBPS: Buf = std::to_string(R->TBPS); break;
  case kraStatTRPS: Buf = std::to_string(R->TRPS); break;
  case kraExcludeRsv: __ShowNames(Buf, R->RsvExcludeList); break;
  case kraRsvAccessList: __ShowNames(Buf, R->RsvAList); break;
  case kraFlags: bmtostring(&R->Flags, KRsvFlags, Buf, nullptr, nullptr); break;
  case kraGlobalID: __ShowText(Buf, R->SystemRID); break;
  case kraSID: __ShowText(Buf, R->SystemID); break;
  case kraHostExp: __ShowText(Buf, R->HostExp); break;
  case kraRequiredAcctList: __ShowText(Buf, R->RequiredAcctList); break;
  case kraRequiredUserList: __ShowText(Buf, R->RequiredUserList); break;
  case kraRsvGroup: __ShowText(Buf, R->RsvGroup); break;
  case kraRsvParent: __ShowText(Buf, R->RsvParent); break;
  case kraSpecName: __ShowText(Buf, R->SpecName); break;
  case kraSysJobID: __ShowText(Buf, R->SysJobID); break;
  case kraSysJobTemplate: __ShowText(Buf, R->SysJobTemplate); break;
  case kraHostExpIsSpecified:
    // An expression that KRsvLoadCP derived itself carries the value 2 and gives empty text here;
    // one that was asked for gives "TRUE".
    if (R->HostExpIsSpecified == TRUE)
      Buf = "TRUE";
    break;
  case kraJState:
    if (R->Type == krtJob && R->J != nullptr && R->J->State >= 0 && R->J->State < kjsLAST)
      Buf = KJobState[R->J->State];
    break;
  case kraLabel: __ShowText(Buf, R->Label); break;
  case kraName: Buf = R->Name; break;
  case kraMessages:
    if (R->MB != nullptr) {
      kxml_t *E = nullptr;
      // The element is destroyed whether or not any message was printed into it; text is produced
      // only when the printer returned something.
      if (KXMLCreateE(&E, "Messages") == SUCCESS) {
        if (KMBPrintMessages(R->MB, kfmXML, FALSE, -1, E, 0) != nullptr)
          KXMLToKString(E, Buf, nullptr, TRUE, FALSE);
        KXMLDestroyE(&E);
      }
    }
    break;
  case kraOwner:
    if (R->Owner != nullptr && R->OType > kxoNONE && R->OType < kxoLAST) {
      const char *Name = KOGetName(R->Owner, R->OType, nullptr);
      Buf = std::string(KXOC[R->OType]) + ":" + ((Name != nullptr) ? Name : "");
    }
    break;
  case kraPartition:
    Buf = (R->PtIndex < 1 || R->PtIndex > KMAX_PAR) ? "ALL" : KPar[R->PtIndex].Name;
    break;
  case kraReqArch:
    if (R->ReqArch > 0 && R->ReqArch < KMAX_ATTR)
      Buf = KAList[keArch][R->ReqArch];
    break;
  case kraReqOS:
    if (R->ReqOS > 0 && R->ReqOS < KMAX_ATTR)
      Buf = KAList[keOpsys][R->ReqOS];
    break;
  case kraReqFeatureList:
    if (bmisclear(&R->ReqFBM) == FALSE)
      KNodeFeaturesToString(',', &R->ReqFBM, Buf);
    break;
  case kraReqFeatureMode:
    // kclAND gives empty text, so a reader that finds no mode has to take it as that one.
    if (R->ReqFMode > kclAND && R->ReqFMode <= kclNOT)
      Buf = KRsvCLogic[R->ReqFMode];
    break;
  case kraSubType:
    if (R->SubType > krsubNONE && R->SubType < krsubLAST)
      Buf = KRsvSubType[R->SubType];
    break;
  case kraVMUsagePolicy:
    if (R->VMUsagePolicy > kvmupNONE && R->VMUsagePolicy < kvmupLAST)
      Buf = KVMUsagePolicy[R->VMUsagePolicy];
    break;
  case kraType:
    if (R->Type >= 1 && R->Type < krtLAST)
      Buf = KRsvType[R->Type];
    break;
  case kraResources:
    KCResToString(&R->DRes, 0, kfmAVP, &Buf);
    if (Buf == "[NONE]")
      Buf.clear();
    break;
  case kraTrigger:
    if (R->T != nullptr)
      KTListDirToString(R->T, TRUE, Buf);
    break;
  case kraVariables:
    for (const kln_t *V = R->Variables; V != nullptr; V = V->Next) {
      // Each named variable ends with a semicolon, the last one too; a null or empty value drops
      // the equals sign. A with value 1 and B without a value give "A=1;B;".
      if (V->Name == nullptr)
        continue;
      Buf += V->Name;
      if (V->Ptr != nullptr && static_cast<const char *>(V->Ptr)[0] != '\0') {
        Buf += '=';
        Buf += static_cast<const char *>(V->Ptr);
      }
      Buf += ';';
    }
    break;
  case kraProfile:
  // Accepted but without text here, so a caller sees an unset attribute and not the failure of the
  // default case.
  case kraVMList:
    break;
  default:
    return FAILURE;
  }
  return SUCCESS;
}
