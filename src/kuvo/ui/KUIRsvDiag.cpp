// Reservation diagnoses and listings (include/KUIRsvDiag.h).
#include "KUIRsvDiag.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KCache.h"
#include "KCred.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNode.h"
#include "KNodeDir.h"
#include "KPar.h"
#include "KRsvNL.h"
#include "KRsvShow.h"
#include "KRsvTable.h"
#include "KRsvTransQuery.h"
#include "KRsvXML.h"
#include "KS3.h"
#include "KSRTable.h"
#include "KSysForm.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUIAuthorize.h"
#include "KUISRequest.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KUKeyword.h"

namespace {

// kdiag's XML diagnosis (52 attributes).
const KRsvAttrEnum KUIRsvDiagAttrs[] = {
    kraName,         kraACL,          kraAAccount,       kraAGroup,        kraAUser,
    kraAQOS,         kraAllocNodeCount, kraAllocNodeList, kraAllocProcCount, kraAllocTaskCount,
    kraCharge,       kraCL,           kraComment,        kraCTime,         kraDuration,
    kraEndTime,      kraExcludeRsv,   kraExpireTime,     kraFlags,         kraGlobalID,
    kraHostExp,      kraLabel,        kraLastChargeTime, kraMessages,      kraOwner,
    kraOwnerPreemptQT, kraPartition,  kraPriority,       kraProfile,       kraReqArch,
    kraReqFeatureList, kraReqMemory,  kraReqNodeCount,   kraReqNodeList,   kraReqOS,
    kraReqTaskCount, kraReqTPN,       kraResources,      kraRsvAccessList, kraRsvGroup,
    kraRsvParent,    kraSID,          kraStartTime,      kraStatCBPS,      kraStatCRPS,
    kraStatTBPS,     kraStatTRPS,     kraSubType,        kraTrigger,       kraType,
    kraVariables,    kraVMList,       kraNONE};

// The profiles (37 attributes).
const KRsvAttrEnum KUIRsvProfAttrs[] = {
    kraName,         kraAAccount,       kraAGroup,        kraAUser,          kraAQOS,
    kraAllocNodeCount, kraAllocNodeList, kraAllocProcCount, kraAllocTaskCount, kraCharge,
    kraComment,      kraEndTime,        kraExpireTime,    kraFlags,          kraGlobalID,
    kraLabel,        kraPartition,      kraProfile,       kraReqArch,        kraReqFeatureList,
    kraReqMemory,    kraReqNodeCount,   kraReqNodeList,   kraReqOS,          kraReqTaskCount,
    kraRsvGroup,     kraSID,            kraStartTime,     kraStatCBPS,       kraStatCRPS,
    kraStatTBPS,     kraStatTRPS,       kraSubType,       kraTrigger,        kraType,
    kraVariables,    kraVMList,         kraNONE};

// The thread-safe diagnosis (55 attributes).
const KRsvAttrEnum KUIRsvDiagTSAttrs[] = {
    kraName,         kraACL,          kraAAccount,       kraAGroup,        kraAUser,
    kraAQOS,         kraAllocNodeCount, kraAllocNodeList, kraAllocProcCount, kraAllocTaskCount,
    kraCharge,       kraCL,           kraComment,        kraCTime,         kraDuration,
    kraEndTime,      kraExcludeRsv,   kraExpireTime,     kraFlags,         kraGlobalID,
    kraHostExp,      kraLabel,        kraLastChargeTime, kraMaxJob,        kraMessages,
    kraOwner,        kraOwnerPreemptQT, kraPartition,    kraPriority,      kraProfile,
    kraRequiredUserList, kraRequiredAcctList, kraReqArch, kraReqFeatureList, kraReqMemory,
    kraReqNodeCount, kraReqNodeList,  kraReqOS,          kraReqTaskCount,  kraReqTPN,
    kraResources,    kraRsvAccessList, kraRsvGroup,      kraRsvParent,     kraSID,
    kraStartTime,    kraStatCBPS,     kraStatCRPS,       kraStatTBPS,      kraStatTRPS,
    kraSubType,      kraTrigger,      kraType,           kraVariables,     kraVMList,
    kraNONE};

// The listing (7 attributes).
const KRsvAttrEnum KUIRsvListAttrs[] = {kraName,           kraType,         kraStartTime,
                                        kraEndTime,        kraAllocNodeCount, kraAllocProcCount,
                                        kraCTime,          kraNONE};

// The export: its XML part and its peer part.
const KRsvAttrEnum KUIRsvExportXMLAttrs[] = {kraComment, kraEndTime, kraFlags,  kraGlobalID,
                                             kraName,    kraResources, kraRsvGroup, kraSID,
                                             kraSpecName, kraStartTime, kraType, kraNONE};
// Written by KRsvToExportXML with the peer at hand, after KRsvToXML has built the element from the
// table above. As in every attribute table here, kraNONE closes the list, so a new attribute goes
// before it.
const KRsvAttrEnum KUIRsvExportAttrs[] = {kraHostExp, kraACL, kraOwner, kraNONE};

// A null bitmap counts as no role, so such a caller falls back to the authorization check on each
// reservation in KUIRsvDiagnose.
bool KUIRDAdminRole(const kbitmap_t *AuthBM)
{
  if (AuthBM == nullptr)
    return false;
  return bmisset(AuthBM, kcalOwner) == TRUE || bmisset(AuthBM, kcalAdmin1) == TRUE ||
         bmisset(AuthBM, kcalAdmin2) == TRUE || bmisset(AuthBM, kcalAdmin3) == TRUE;
}

// TRUE when R passes the name filter of a listing (with Overlap, overlap with Named).
bool KUIRDNameMatch(const krsv_t *R, const char *Name, const krsv_t *Named, bool Overlap)
{
  // No name means no filter. KUIRsvList turns an empty name and "[NONE]" into null before it calls
  // this.
  if (Name == nullptr)
    return true;
  if (strcmp(R->Name, Name) == 0)
    return true;
  // Reached only when the names differ. Named must be the reservation that was looked up under
  // Name; without it there are no nodes to compare, and the result is false.
  return Overlap && Named != nullptr &&
         KRsvHasOverlap(R, Named, TRUE, &Named->NL, nullptr, nullptr) == TRUE;
}

} // namespace

// Comparator for qsort over an array of pointers, so each argument is the address of a slot and is
// dereferenced once more to reach the record. A null slot sorts as end time 0.
int __KTransRsvEndTimeLToH(const void *A, const void *B)
{
  const auto *RA = *static_cast<const ktransrsv_t *const *>(A);
  const auto *RB = *static_cast<const ktransrsv_t *const *>(B);
  const long EA = (RA != nullptr) ? RA->EndTime : 0;
  const long EB = (RB != nullptr) ? RB->EndTime : 0;
  // Gives -1, 0 or 1 without subtracting the times, whose difference might not fit an int. For
  // ends of 100 and 200 it is 0 - 1 = -1, so the earlier end comes first.
  return (EA > EB) - (EA < EB);
}

// Appends to Out either readable text or one XML document, for the single reservation R or for all
// that pass the filters. A reservation that is filtered out or not permitted is skipped silently,
// and the result is SUCCESS even when nothing matched.
int KUIRsvDiagnose(kbitmap_t *AuthBM, const char *Auth, krsv_t *R, std::string &Out,
                   const kpar_t *P, const char *DiagOpt, KFormatModeEnum Format,
                   kbitmap_t *Flags, KRsvTypeEnum Type)
{
  const bool XML = (Format == kfmXML);
  if (DiagOpt == nullptr)
    DiagOpt = "[NONE]";
  kxml_t *DE = nullptr;
  if (!XML) {
    Out += "Diagnosing Reservations\n";
    KRsvShowState(nullptr, Flags, nullptr, &Out, kfmHuman);
  } else if (R == nullptr) {
    // Only a diagnosis of many reservations needs a wrapper element. For a single R its own "rsv"
    // element becomes the root.
    KXMLCreateE(&DE, "Data");
  }
  // Processors of nodes in state Reserved, summed as 64-bit.
  long long RsvNodeProcs = 0;
  {
    node_iter It;
    knode_t *N = nullptr;
    while (It.get_next(&N) == SUCCESS)
      if (N != nullptr && N->State == knsReserved)
        RsvNodeProcs += N->CRes.Procs;
  }
  kgcred_t *U = nullptr;
  if (Auth != nullptr && Auth[0] != '\0')
    KUserAdd(Auth, &U); // the authenticated requestor's own record
  long long ActiveRsvProcs = 0;
  kxml_t *OneE = nullptr;
  rsv_iter Iter;
  KRsvIterInit(&Iter);
  krsv_t *RR = nullptr;
  // R is only compared with the table's entries and never read itself; the details always come
  // from the entry found in the table.
  while (KRsvTableIterate(&Iter, &RR) == SUCCESS) {
    if (RR == nullptr)
      continue;
    if (R != nullptr && RR != R)
      continue;
    // A null partition or one with index 0 selects every partition; only an index of 1 or more
    // narrows the list.
    if (P != nullptr && P->Index >= 1 && RR->PtIndex != P->Index)
      continue;
    // DiagOpt may be a reservation's name or its label, matched exactly and with case. The text
    // "[NONE]" turns this filter off.
    if (strcmp(DiagOpt, "[NONE]") != 0 && strcmp(RR->Name, DiagOpt) != 0 &&
        (RR->Label == nullptr || strcmp(RR->Label, DiagOpt) != 0))
      continue;
    if (Type != krtNONE && RR->Type != Type)
      continue;
    // An owner or one of the three admin levels sees every reservation without a further check.
    // For others the requestor's record U decides, and it stays null when Auth is null or empty.
    if (!KUIRDAdminRole(AuthBM) &&
        KUICheckAuthorization(U, nullptr, RR, kxoRsv, kcsDiagnose, krcmQuery, nullptr, nullptr,
                              0) == FALSE)
      continue;
    if (XML) {
      kxml_t *E = nullptr;
      if (KXMLCreateE(&E, "rsv") == SUCCESS) {
        KRsvShowState(RR, Flags, E, nullptr, kfmXML);
        // Each element ends up with one holder: the wrapper DE, or OneE as the root for a single
        // R, or it is destroyed at once.
        if (R == nullptr && DE != nullptr)
          KXMLAddE(DE, E);
        else if (OneE == nullptr)
          OneE = E;
        else
          KXMLDestroyE(&E);
      }
    } else {
      KRsvShowState(RR, Flags, nullptr, &Out, kfmHuman);
      KRsvDiagnoseState(RR, Flags, nullptr, &Out, kfmHuman);
    }
    // Only a reservation whose job is starting or running counts as active. One with AllocPC 8 and
    // a running job adds 8; one with no job adds nothing.
    if (RR->J != nullptr && (RR->J->State == kjsStarting || RR->J->State == kjsRunning))
      ActiveRsvProcs += RR->AllocPC;
    if (R != nullptr)
      break;
  }
  // With a DiagOpt the loop has counted only the matching reservations, so the totals are left
  // out.
  if (!XML && strcmp(DiagOpt, "[NONE]") == 0 &&
      (AuthBM == nullptr || bmisset(AuthBM, kcalOwner) == FALSE)) {
    char Line[KMAX_LINE];
    snprintf(Line, sizeof(Line), "\nActive Reserved Processors: %lld\n", ActiveRsvProcs);
    Out += Line;
    const long long Ded = KPar[0].DRes.Procs;
    // The processors of reserved nodes and those of active job reservations together should equal
    // what partition 0 has dedicated. With 16 on reserved nodes and 8 active, a dedicated count of
    // 24 prints nothing, while 32 prints the line with 24 != 32.
    if (RsvNodeProcs + ActiveRsvProcs != Ded) {
      snprintf(Line, sizeof(Line),
               "INFO:  active procs reserved does not equal active procs utilized (%lld != "
               "%lld)\n", RsvNodeProcs + ActiveRsvProcs, Ded);
      Out += Line;
    }
  }
  if (XML) {
    // Picks the root that was built: the single element or the wrapper. It is null when R did not
    // pass the filters, and Out then stays as it was.
    kxml_t *E = (R != nullptr) ? OneE : DE;
    if (E != nullptr) {
      std::string Text;
      // A failed conversion is logged and adds nothing to Out; it does not change the return
      // value. The tree is destroyed either way, as Text holds its own copy.
      if (KXMLToKString(E, Text, nullptr, TRUE, FALSE) == FAILURE)
        KLOG(3, fUI, klALERT, "could not convert XML to string in %s\n", __func__);
      else
        Out += Text;
      KXMLDestroyE(&E);
    }
  }
  return SUCCESS;
}

// Adds one element for each permitted reservation of the live table to the response S->SDE. Unlike
// KUIRsvDiagnose it gives no shortcut to admin roles: every reservation goes through
// KUICheckAuthorization.
int KUIRsvDiagnoseXML(ksocket_t *S, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  // A response element that is already there is kept and added to; a new one is made only when
  // there is none.
  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) {
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  kgcred_t *U = nullptr;
  if (Auth != nullptr && Auth[0] != '\0')
    KUserAdd(Auth, &U);
  std::string Op;
  if (S->RDE != nullptr)
    KXMLGetAttrKString(S->RDE, "op", nullptr, Op);
  // Bounds the name to KMAX_LINE - 1 characters. An empty op means every reservation, any other
  // must equal the name exactly.
  if (Op.size() >= KMAX_LINE)
    Op.resize(KMAX_LINE - 1);
  rsv_iter Iter;
  KRsvIterInit(&Iter);
  krsv_t *R = nullptr;
  while (KRsvTableIterate(&Iter, &R) == SUCCESS) {
    if (R == nullptr || (!Op.empty() && Op != R->Name))
      continue;
    if (KUICheckAuthorization(U, nullptr, R, kxoRsv, kcsDiagnose, krcmQuery, nullptr, nullptr,
                              0) == FALSE)
      continue;
    kxml_t *E = nullptr;
    // A reservation that cannot be converted is left out and the rest still go into the answer.
    if (KRsvToXML(R, &E, KUIRsvDiagAttrs, kfmNONE) == SUCCESS && E != nullptr)
      KXMLAddE(S->SDE, E);
  }
  return SUCCESS;
}

// Adds the matching profiles from KRsvProf to the element *DataE, which the caller must have
// created. The caller also supplies the requestor's record U; TypeList is only written to the log.
int __KUIRsvProfShow(ksocket_t *S, kgcred_t *U, const char *Name, kxml_t **DataE,
                     const char *TypeList)
{
  if (S == nullptr || DataE == nullptr)
    return FAILURE;
  if (*DataE == nullptr) {
    KUISAddData(S, "ERROR:    internal failure\n");
    return FAILURE;
  }
  KLOG(3, fUI, klTRACE3, "%s(%s,%s)\n", __func__, (Name != nullptr) ? Name : "NULL",
       (TypeList != nullptr) ? TypeList : "NULL");
  // A null or empty name and "all" in any case select every profile. Any other name is compared
  // with case.
  const bool All = Name == nullptr || Name[0] == '\0' || strcasecmp(Name, "all") == 0;
  for (krsv_t *P : KRsvProf) {
    // Slots of KRsvProf may be empty, so null and nameless entries are passed over before the name
    // is used.
    if (P == nullptr || P->Name[0] == '\0')
      continue;
    if (!All && strcmp(P->Name, Name) != 0)
      continue;
    kbool_t IsAdmin = FALSE;
    if (KUICheckAuthorization(U, nullptr, P, kxoRsv, kcsKRsvCtl, krcmQuery, &IsAdmin, nullptr,
                              0) == FALSE)
      continue;
    kxml_t *E = nullptr;
    // Unlike the diagnoses, a failed conversion ends the whole command. Profiles added before it
    // stay in *DataE.
    if (KRsvToXML(P, &E, KUIRsvProfAttrs, kfmNONE) == FAILURE || E == nullptr) {
      KUISAddData(S, "ERROR:    internal failure\n");
      return FAILURE;
    }
    KXMLAddE(*DataE, E);
  }
  return SUCCESS;
}

// Answers from the reservation records in the cache, under its read lock, and does not walk the
// live table. The names in "op" and the type in the request narrow the list, then each record is
// checked against the requestor.
int KUIRsvDiagnoseThreadSafe(ksocket_t *S, kbitmap_t *, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  // Auth is read below as a string, both for its first character and in the comparison with the
  // creator, so null becomes empty.
  if (Auth == nullptr)
    Auth = "";
  std::string Op;
  std::vector<std::string> OpNames;
  karray_t Cons;
  KUArrayListCreate(&Cons, sizeof(krsvconstraint_t), 4);
  if (S->RDE != nullptr && KXMLGetAttrKString(S->RDE, "op", nullptr, Op) == SUCCESS &&
      !Op.empty()) {
    // strtok_r writes into the text it splits, so it works on a copy. It also drops empty pieces:
    // "a,,b" gives the two names a and b, and "," gives none, which reads as no name filter.
    std::string Copy(Op);
    char *Save = nullptr;
    for (char *Tok = strtok_r(Copy.data(), ",", &Save); Tok != nullptr;
         Tok = strtok_r(nullptr, ",", &Save)) {
      OpNames.emplace_back(Tok);
      // Each name is kept twice: as a constraint that limits what the cache returns, and in
      // OpNames for the exact comparison in the loop below.
      auto *C = static_cast<krsvconstraint_t *>(KUArrayListAppendEmpty(&Cons));
      if (C != nullptr) {
        C->AType = kraName;
        C->ACmp = kcmpEQ2;
        KUStrCpy(C->AVal[0], Tok, KMAX_NAME);
      }
    }
  }
  // The type filter: the first Where clause with a value in the raw request.
  std::string TypeFilter;
  if (S->RBuffer != nullptr) {
    const char *Text = strchr(S->RBuffer, '<');
    kxml_t *Copy = nullptr;
    if (Text != nullptr && KXMLFromString(&Copy, Text) == SUCCESS && Copy != nullptr) {
      // The Where clauses may sit under a "Request" child or directly under the root, so the root
      // serves when there is no such child.
      kxml_t *RQ = nullptr;
      const kxml_t *From = Copy;
      if (KXMLGetChild(Copy, "Request", nullptr, &RQ) == SUCCESS && RQ != nullptr)
        From = RQ;
      char Name[KMAX_NAME];
      char Value[KMAX_LINE];
      int Tok = -1;
      while (KS3GetWhere(From, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) ==
             SUCCESS)
        if (Value[0] != '\0') {
          // Only the value is looked at, not the clause's name. It is copied into TypeFilter
          // because the parsed tree is destroyed right after.
          TypeFilter = Value;
          break;
        }
      KXMLDestroyE(&Copy);
    }
  }

  karray_t List;
  KUArrayListCreate(&List, sizeof(void *), 10);
  // The list holds pointers to records, so the lock stays held through sorting, filtering and
  // conversion and is released only after the last record has been used.
  kcachereadhold_t Lock(KCacheRsvLock);
  if (!Lock.Take()) {
    KUArrayListFree(&Cons);
    KUArrayListFree(&List);
    KUISAddData(S, "ERROR:    cannot read object cache\n");
    return FAILURE;
  }
  // The cache reads the reservations any constraint names (all without names).
  KCacheReadRsvs(&List, (Cons.NumItems > 0) ? &Cons : nullptr);
  KUArrayListFree(&Cons);
  // Orders the records by end time, earliest first, which is also the order of the elements in the
  // response.
  if (List.NumItems > 1)
    qsort(List.Array, static_cast<size_t>(List.NumItems), sizeof(void *), __KTransRsvEndTimeLToH);
  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) {
    Lock.Release();
    KUArrayListFree(&List);
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  // A pool thread adds no user: an unknown requestor has no record, and is no creator.
  kgcred_t *U = nullptr;
  KUserFind(Auth, &U);
  for (int I = 0; I < List.NumItems; I++) {
    const auto *T = static_cast<const ktransrsv_t *>(KUArrayListGetPtr(&List, I));
    if (T == nullptr || T->Name.empty())
      break;
    if (T->Name[0] == '\1')
      continue;
    if (!OpNames.empty()) {
      bool Hit = false;
      for (const std::string &N : OpNames)
        Hit = Hit || (N == T->Name);
      if (!Hit)
        continue;
    }
    // The type is compared without regard to case, unlike the reservation names above.
    if (!TypeFilter.empty() && strcasecmp(TypeFilter.c_str(), T->Type.c_str()) != 0)
      continue;
    // The creator of a reservation sees it without an authorization check. The test for a
    // non-empty Auth keeps an unnamed requestor from matching a record whose AUser is empty.
    if (Auth[0] != '\0' && T->AUser == Auth) {
      KLOG(3, fUI, klTRACE2, "User %s is creator of Rsv %s\n", Auth, T->Name.c_str());
    } else if (KUICheckAuthorization(U, nullptr, nullptr, kxoRsv, kcsDiagnose, krcmQuery,
                                     nullptr, nullptr, 0) == FALSE) {
      continue;
    }
    kxml_t *E = nullptr;
    if (KRsvTransitionToXML(T, &E, KUIRsvDiagTSAttrs) == SUCCESS && E != nullptr)
      KXMLAddE(S->SDE, E);
  }
  Lock.Release();
  KUArrayListFree(&List);
  return SUCCESS;
}

// Adds the listing to DE in two passes: first the reservations of jobs, reached through the job
// table, then the others from the reservation table. EMsg must have room for KMAX_LINE characters
// and is cleared first.
int KUIRsvList(const char *Auth, const char *Name, kpar_t *P, kbitmap_t *Flags, kxml_t *DE,
               char *EMsg)
{
  if (DE == nullptr || EMsg == nullptr)
    return FAILURE;
  EMsg[0] = '\0';
  kgcred_t *U = nullptr;
  // Looks the requestor up without adding a user. An unknown one is no error: the result is
  // SUCCESS, with a note in EMsg and nothing added to DE.
  if (Auth == nullptr || KUserFind(Auth, &U) == FAILURE || U == nullptr) {
    KUStrCpy(EMsg, "INFO:  no reservations located for requestor\n", KMAX_LINE);
    return SUCCESS;
  }
  // Brings the ways of giving no name down to null, the form KUIRDNameMatch takes as no filter.
  if (Name != nullptr && (Name[0] == '\0' || strcmp(Name, "[NONE]") == 0))
    Name = nullptr;
  krsv_t *Named = nullptr;
  // A given name must exist even when no overlap is asked for, so a mistyped name is reported and
  // does not give an empty list.
  if (Name != nullptr && (KRsvFind(Name, &Named) == FAILURE || Named == nullptr)) {
    snprintf(EMsg, KMAX_LINE, "\ncannot locate specified reservation '%s'\n", Name);
    return FAILURE;
  }
  const bool Overlap = Flags != nullptr && bmisset(Flags, kcmOverlap) == TRUE;
  {
    const int AList[] = {ksysatime, 0};
    kxml_t *SE = nullptr;
    // The system element goes in first, ahead of any reservation. If it cannot be built, the
    // listing goes on without it.
    if (KSysToXML(&KSched, &SE, AList, nullptr, TRUE) == SUCCESS && SE != nullptr)
      KXMLAddE(DE, SE);
    kxml_t *XE = nullptr;
    if (KXMLCreateE(&XE, "data") == SUCCESS) {
      KXMLSetAttr(XE, "data", "data", kdfString);
      KXMLAddE(DE, XE);
    }
  }
  // Every refusal is logged as an event. The callers test the name first, so reservations that
  // were not asked for cause no such events. U is known to be non-null here.
  auto Allowed = [&](krsv_t *R) {
    char Msg[KMAX_LINE];
    if (KUICheckAuthorization(U, nullptr, R, kxoRsv, kcsRsvShow, krcmList, nullptr, Msg,
                              sizeof(Msg)) == TRUE)
      return true;
    KLOGEVENT(KWM_USER_NOT_AUTHORIZED, U->Name, "show reservation");
    return false;
  };
  const long Now = KSched.Time;
  if (KJobTableSize() > 0) {
    job_iter JI;
    KJobIterInit(&JI);
    kjob_t *J = nullptr;
    while (KJobTableIterate(&JI, &J) == SUCCESS) {
      if (J == nullptr)
        continue;
      // A job is matched through its partition bitmap PAL, whereas the second pass compares the
      // reservation's own partition index. Here too index 0 means no filter.
      if (P != nullptr && P->Index >= 1 &&
          bmisset(&J->PAL, static_cast<unsigned>(P->Index)) == FALSE)
        continue;
      if (J->Rsv == nullptr) {
        KLOG(3, fUI, klTRACE2, "job '%s' has no reservation\n", J->Name);
        continue;
      }
      // The name filter and the permission are tested once per job, on J->Rsv. The loop below then
      // lists the reservations held by the job's requirements.
      if (!KUIRDNameMatch(J->Rsv, Name, Named, Overlap) || !Allowed(J->Rsv))
        continue;
      // The requirements fill the array from the front, so the first null ends them, and
      // KMAX_REQ_PER_JOB bounds the loop when the array is full.
      for (int RI = 0; RI < KMAX_REQ_PER_JOB && J->Req[RI] != nullptr; RI++) {
        krsv_t *R = J->Req[RI]->R;
        if (R == nullptr)
          continue;
        kxml_t *E = nullptr;
        if (KRsvToXML(R, &E, KUIRsvListAttrs, kfmNONE) == FAILURE || E == nullptr)
          continue;
        // The state is derived from the start time. At time 400 a start of 500 gives "Idle", while
        // 400 or earlier gives "Running".
        if (R->Type == krtJob)
          KXMLSetAttr(E, "state", (static_cast<long>(R->StartTime) > Now) ? "Idle" : "Running",
                      kdfString);
        KXMLAddE(DE, E);
        KLOG(3, fUI, klTRACE2, "job '%s' added to reservation list\n", J->Name);
      }
    }
  }
  rsv_iter Iter;
  KRsvIterInit(&Iter);
  krsv_t *R = nullptr;
  while (KRsvTableIterate(&Iter, &R) == SUCCESS) {
    // Job reservations belong to the pass above and would appear twice if they were taken here
    // too. Those of type krtMeta are not listed at all.
    if (R == nullptr || R->Type == krtJob || R->Type == krtMeta)
      continue;
    if (P != nullptr && P->Index >= 1 && R->PtIndex != P->Index)
      continue;
    if (!KUIRDNameMatch(R, Name, Named, Overlap) || !Allowed(R))
      continue;
    kxml_t *E = nullptr;
    if (KRsvToXML(R, &E, KUIRsvListAttrs, kfmNONE) == SUCCESS && E != nullptr) {
      KXMLAddE(DE, E);
      KLOG(3, fUI, klTRACE2, "reservation '%s' added to reservation list\n", R->Name);
    }
  }
  return SUCCESS;
}

// Checks the protocol, makes sure a parsed request exists, reads its clauses, flags and name, then
// hands over to KUIRsvList or KNodeDirShowRsv by object type. Every failure after the null check
// leaves an error text in the response.
int KUIShowRes(ksocket_t *S, kbitmap_t *, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  if (S->WireProtocol != kwpXML && S->WireProtocol != kwpS32) {
    KUISAddData(S, "ERROR:    corrupt command received\n");
    return FAILURE;
  }
  if (S->RDE == nullptr) {
    // Parsing starts at the first '<', so anything that precedes the XML in the buffer is skipped.
    const char *Text = (S->RBuffer != nullptr) ? strchr(S->RBuffer, '<') : nullptr;
    kxml_t *E = nullptr;
    if (Text == nullptr || KXMLFromString(&E, Text) == FAILURE || E == nullptr) {
      KLOGEVENT(KWM_CORRUPT_COMMAND_RECEIVED, "showres");
      KUISAddData(S, "ERROR:    corrupt command received\n");
      return FAILURE;
    }
    // The parsed request is kept in the socket, where the reads below expect it and where it
    // remains after the return.
    S->RDE = E;
  }
  kpar_t *P = nullptr;
  int OType = 0;
  {
    char Name[KMAX_NAME];
    char Value[KMAX_LINE];
    int Tok = -1;
    // All clauses are read, so when one is repeated the last one counts. Clauses with other names
    // are ignored.
    while (KS3GetWhere(S->RDE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) ==
           SUCCESS) {
      if (strcasecmp(Name, "partition") == 0) {
        // An unknown partition ends the command; going on with a null P would list every
        // partition.
        if (KParFind(Value, &P) == FAILURE) {
          char Line[KMAX_LINE * 2];
          snprintf(Line, sizeof(Line), "ERROR:  invalid partition \"%s\" specified\n", Value);
          KUISAddData(S, Line);
          return FAILURE;
        }
      } else if (strcmp(Name, "Object") == 0) {
        OType = KUGetIndexCI(Value, KXOC, FALSE, 0);
      }
    }
  }
  kbitmap_t Flags;
  std::string FlagText;
  KXMLGetAttrKString(S->RDE, "flags", nullptr, FlagText);
  bmfromstring(FlagText.c_str(), KClientMode, &Flags, nullptr);
  if (strcasestr(FlagText.c_str(), "showfree") != nullptr)
    bmset(&Flags, kcmNonBlock);
  char Op[KMAX_NAME] = "[NONE]";
  // A missing or empty name becomes "[NONE]", which KUIRsvList treats as no name. The copy also
  // restores the default, whatever the failed read left in Op.
  if (KXMLGetAttr(S->RDE, "op", nullptr, Op, sizeof(Op)) == FAILURE || Op[0] == '\0')
    KUStrCpy(Op, "[NONE]", sizeof(Op));
  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) {
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  char EMsg[KMAX_LINE] = "";
  int RC = FAILURE;
  if (OType == kxoJob) {
    RC = KUIRsvList(Auth, Op, P, &Flags, S->SDE, EMsg);
  } else if (OType == kxoNode) {
    RC = KNodeDirShowRsv(Auth, Op, P, &Flags, S->SDE, EMsg);
  } else {
    // Also reached when the request has no Object clause, as OType then keeps its initial 0.
    char TypeText[KMAX_NAME];
    snprintf(TypeText, sizeof(TypeText), "%d", OType);
    KLOGEVENT(KWM_UNEXPECTED_OBJECT_TYPE, TypeText);
    char Line[KMAX_LINE];
    snprintf(Line, sizeof(Line), "ERROR:    reservation type '%d' not handled\n", OType);
    KUISAddData(S, Line);
    return FAILURE;
  }
  if (RC == FAILURE) {
    KUISAddData(S, EMsg);
    return FAILURE;
  }
  return SUCCESS;
}

// Adds one reservation, or the whole table when R is null, to DataE in the form meant for a peer.
// Reservations that are filtered out or cannot be converted are skipped, and the result is still
// SUCCESS.
int KUIExportRsvQuery(krsv_t *R, krm_t *PeerRM, const char *Auth, kxml_t *DataE)
{
  if (DataE == nullptr)
    return FAILURE;
  // The prefix is matched in any case and its 5 characters are cut off: "peer:east" gives the name
  // "east". Any other Auth is used whole as the name.
  const bool IsPeer = Auth != nullptr && strncasecmp(Auth, "peer:", 5) == 0;
  const char *PeerName = IsPeer ? Auth + 5 : Auth;
  auto Export = [&](krsv_t *X) {
    // Unless the peer has krmfLocalRsvExport set, it receives only reservations whose SystemID
    // equals its name; a missing SystemID or name means no match. Without a PeerRM nothing is held
    // back.
    if (PeerRM != nullptr && bmisset(&PeerRM->Flags, krmfLocalRsvExport) == FALSE &&
        (X->SystemID == nullptr || PeerName == nullptr || strcmp(X->SystemID, PeerName) != 0))
      return;
    kxml_t *E = nullptr;
    if (KRsvToXML(X, &E, KUIRsvExportXMLAttrs, kfmNONE) == FAILURE || E == nullptr)
      return;
    KRsvToExportXML(X, &E, KUIRsvExportAttrs, PeerRM);
    // A reservation with no SystemRID is given its own name as its global ID. This comes after
    // both conversions, on the finished element.
    if (X->SystemRID == nullptr)
      KXMLSetAttr(E, "GlobalID", X->Name, kdfString);
    KXMLAddE(DataE, E);
  };
  if (R != nullptr) {
    Export(R);
    return SUCCESS;
  }
  rsv_iter Iter;
  KRsvIterInit(&Iter);
  krsv_t *X = nullptr;
  while (KRsvTableIterate(&Iter, &X) == SUCCESS)
    if (X != nullptr)
      Export(X);
  return SUCCESS;
}
