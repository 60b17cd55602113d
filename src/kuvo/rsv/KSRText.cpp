// Text and XML forms of standing reservations (include/KSRText.h).
#include "KSRText.h"

#include <cstdio>
#include <cstring>

#include "KACL.h"
#include "KCRes.h"
#include "KCfgShow.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNodeFeature.h"
#include "KObject.h"
#include "KJobMRRange.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUISRequest.h"
#include "KSRConfig.h"
#include "KSRTable.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The attributes KSRToString saves for a checkpoint, which KSRLoadCP later reads back. The name is
// not among them, so whoever stores the text must keep the name beside it. Like the other lists
// here, it must end with ksraNONE, where the loops stop.
const KSRAttrEnum KSRCPAttrList[] = {ksraStIdleTime, ksraStTotalTime, ksraDisabledTimes,
                                     ksraCharge,     ksraChargeAccount, ksraChargeUser,
                                     ksraNONE};

// What KSRDiagXML reports for each reservation. Entries for which KSRAToString has no case, such
// as ksraAccess, yield FAILURE there and are left out of the output.
const KSRAttrEnum KSRDiagAttrList[] = {
  ksraAccess, ksraActionTime, ksraAccountList, ksraCharge, ksraChargeAccount, ksraChargeUser,
  ksraClassList, ksraClusterList, ksraComment, ksraDays, ksraDepth, ksraDisable,
  ksraDisableTime, ksraDisabledTimes, ksraEndTime, ksraFlags, ksraGroupList, ksraHostList,
  ksraIdleTime, ksraJobAttrList, ksraMaxJob, ksraMaxTime, ksraMinMem, ksraMMB, ksraName,
  ksraNodeFeatures, ksraOS, ksraOwner, ksraOwnerPreemptQT, ksraPartition, ksraPeriod,
  ksraPriority, ksraProcLimit, ksraPSLimit, ksraQOSList, ksraRequiredUserList,
  ksraRequiredAcctList, ksraResources, ksraRollbackOffset, ksraRsvList, ksraStartTime,
  ksraStIdleTime, ksraStTotalTime, ksraTaskCount, ksraTaskLimit, ksraTimeLimit, ksraTPN,
  ksraTrigger, ksraType, ksraUserList, ksraWEndTime, ksraWStartTime, ksraNONE};

// Used by KSRToXML when the caller passes no list.
static const KSRAttrEnum __KSRTDefaultList[] = {
  ksraName,      ksraStIdleTime, ksraStTotalTime, ksraTaskCount, ksraCharge,
  ksraChargeAccount, ksraChargeUser, ksraStartTime, ksraEndTime, ksraVariables, ksraNONE};

// KSRShow prints these in this order. The name is absent because it already stands in the SRCFG
// prefix.
static const KSRAttrEnum __KSRTShowList[] = {
  ksraAccountList, ksraClassList, ksraClusterList, ksraDays, ksraEndTime, ksraFlags,
  ksraGroupList, ksraHostList, ksraJobAttrList, ksraMaxJob, ksraMinMem, ksraNodeFeatures,
  ksraOwner, ksraOwnerPreemptQT, ksraPeriod, ksraProfile, ksraQOSList,
  ksraRequiredUserList, ksraRequiredAcctList, ksraStartTime, ksraTaskCount, ksraTimeLimit,
  ksraTrigger, ksraUserList, ksraVariables, ksraNONE};

// Shared by the access list cases of KSRAToString. If nothing is written, String stays empty and
// that attribute counts as unset.
static void __KSRTACL(const ksrsv_t *SR, KAttrEnum Type, std::string &String)
{
  kbitmap_t Fmt;
  bmset(&Fmt, kfmHuman);
  KACLListShowKString(SR->ACL, Type, &Fmt, &String);
}

// Clears String, fills it for one attribute and returns FAILURE if it is still empty at the end.
// Callers rely on this to drop unset attributes, so SUCCESS means there is text to show. A null
// ModeBM means neither verbose nor XML.
int KSRAToString(const ksrsv_t *SR, KSRAttrEnum AIndex, std::string &String,
                 const kbitmap_t *ModeBM)
{
  String.clear();
  if (SR == nullptr)
    return FAILURE;
  const bool Verbose = (ModeBM != nullptr && bmisset(ModeBM, kcmVerbose) == TRUE);
  const bool XML = (ModeBM != nullptr && bmisset(ModeBM, kcmXML) == TRUE);
  char Buf[64];

  switch (AIndex) {
  case ksraAccountList: __KSRTACL(SR, kaAcct, String); break;
  case ksraClassList: __KSRTACL(SR, kaClass, String); break;
  case ksraClusterList: __KSRTACL(SR, kaCluster, String); break;
  case ksraGroupList: __KSRTACL(SR, kaGroup, String); break;
  case ksraJobAttrList: __KSRTACL(SR, kaJAttr, String); break;
  case ksraMinMem: __KSRTACL(SR, kaMemory, String); break;
  case ksraQOSList: __KSRTACL(SR, kaQOS, String); break;
  case ksraUserList: __KSRTACL(SR, kaUser, String); break;
  case ksraCharge:
    // An unset value is shown only in verbose mode. Values above NOTSET are folded to NOTSET
    // before they index KBool.
    if (SR->Charge != NOTSET || Verbose)
      String = KBool[(SR->Charge <= NOTSET) ? SR->Charge : NOTSET];
    break;
  case ksraChargeAccount:
  case ksraChargeUser: {
    const kgcred_t *C = (AIndex == ksraChargeAccount) ? SR->A : SR->U;
    if (C != nullptr)
      String = C->Name;
    else if (Verbose)
      String = "NONE";
    break;
  }
  case ksraDays:
    // Having all days set is no restriction, so the text stays empty and the attribute is omitted.
    if (bmisset(&SR->Days, KSRSV_DAYS_ALL) == TRUE)
      break;
    // Day 0 is held back and added last: with days 0, 1 and 3 set, the order is 1, 3, 0.
    for (int D = 1; D <= 6; D++) {
      if (bmisset(&SR->Days, D) == FALSE)
        continue;
      if (!String.empty())
        String += ',';
      String += KWeekDay[D];
    }
    if (bmisset(&SR->Days, 0) == TRUE) {
      if (!String.empty())
        String += ',';
      String += KWeekDay[0];
    }
    break;
  case ksraDepth:
    if (SR->Depth > 0)
      String = std::to_string(SR->Depth);
    break;
  case ksraDisable:
  case ksraIsDeleted: {
    // Anything other than TRUE counts as FALSE, and a false value appears only in verbose mode.
    unsigned char V = (AIndex == ksraDisable) ? SR->Disable : SR->IsDeleted;
    if (V == TRUE || Verbose)
      String = KBool[(V == TRUE) ? TRUE : FALSE];
    break;
  }
  case ksraDisabledTimes:
    // Zero ends the list, and 1 marks a time that KSRPeriodRefresh has found to be past. Entries
    // 1, 5000, 6000, 0 give "5000,6000".
    for (int I = 0; I < KMAX_SRSV_DEPTH && SR->DisabledTimes[I] != 0; I++) {
      if (SR->DisabledTimes[I] == 1)
        continue;
      if (!String.empty())
        String += ',';
      String += std::to_string(SR->DisabledTimes[I]);
    }
    break;
  case ksraEndTime:
  case ksraStartTime:
  case ksraRollbackOffset: {
    unsigned long V = (AIndex == ksraEndTime)     ? SR->EndTime
                      : (AIndex == ksraStartTime) ? SR->StartTime
                                                  : SR->RollbackOffset;
    if (V != 0)
      String = std::to_string((long)V);
    break;
  }
  case ksraOwnerPreemptQT:
    if (SR->OwnerPreemptQT > 0)
      String = std::to_string(SR->OwnerPreemptQT);
    break;
  case ksraFlags:
    for (int F = 1; F < krfLAST; F++) {
      if (bmisset(&SR->Flags, F) == FALSE)
        continue;
      if (!String.empty())
        String += ',';
      String += KRsvFlags[F];
    }
    break;
  case ksraHostList: String = SR->HostExp; break;
  // Has no test for zero, so this attribute is reported even when no limit is set.
  case ksraMaxJob: String = std::to_string(SR->MaxJob); break;
  case ksraMMB:
    if (SR->MB != nullptr) {
      std::string Out(KMAX_BUFFER, '\0');
      KMBPrintMessages(SR->MB, kfmHuman, FALSE, -1, Out.data(), (int)Out.size());
      // Copying through c_str() cuts the text at its terminator; otherwise String would keep all
      // KMAX_BUFFER characters, and never be empty.
      String = Out.c_str();
    }
    break;
  case ksraName: String = SR->Name; break;
  case ksraNodeFeatures: KNodeFeaturesToString(',', &SR->FBM, String); break;
  case ksraOS:
    if (SR->OS != nullptr)
      String = SR->OS;
    break;
  case ksraPartition: String = SR->PName; break;
  case ksraProfile:
    if (SR->Profile != nullptr)
      String = SR->Profile;
    break;
  case ksraRequiredAcctList:
    if (SR->RequiredAcctList != nullptr)
      String = SR->RequiredAcctList;
    break;
  case ksraRequiredUserList:
    if (SR->RequiredUserList != nullptr)
      String = SR->RequiredUserList;
    break;
  case ksraOwner:
    // The range check protects the index into KXOC below. An owner whose name cannot be found
    // leaves the text empty.
    if (SR->O != nullptr && SR->OType > kxoNONE && SR->OType < kxoLAST) {
      const char *OName = KOGetName(SR->O, SR->OType, nullptr);
      if (OName != nullptr)
        String = std::string(KXOC[SR->OType]) + ":" + OName;
    }
    break;
  case ksraPeriod:
    if (SR->Period != kpNONE && SR->Period < kpLAST)
      String = KCalPeriodType[SR->Period];
    break;
  case ksraResources:
    // Shown if the processor count differs from -1 or some generic resource is present.
    if (SR->DRes.Procs != -1 || SR->DRes.GenericRes.sum > 0)
      KCResToString(&SR->DRes, 0, kfmHuman, &String);
    break;
  case ksraRsvList:
    for (const krsv_t *R : SR->R) {
      if (R == nullptr)
        continue;
      if (!String.empty())
        String += ',';
      String += R->Name;
    }
    break;
  case ksraStIdleTime:
  case ksraStTotalTime: {
    double V = (AIndex == ksraStIdleTime) ? SR->IdleTime : SR->TotalTime;
    // Two decimals are kept, so 3.5 becomes "3.50" and a checkpointed time is exact only to
    // hundredths.
    if (V > 0.0 || Verbose) {
      snprintf(Buf, sizeof(Buf), "%.2f", V);
      String = Buf;
    }
    break;
  }
  case ksraTaskCount:
    if (SR->ReqTC > 0 || Verbose)
      String = std::to_string(SR->ReqTC);
    break;
  case ksraTimeLimit:
    // XML carries the bare number from the duration entry, while other output uses the readable
    // access list form.
    if (XML) {
      kacl_t *E = nullptr;
      if (KACLGet(SR->ACL, kaDuration, &E) == SUCCESS && E != nullptr)
        String = std::to_string((long)E->LVal);
    } else {
      __KSRTACL(SR, kaDuration, String);
    }
    break;
  case ksraTrigger:
    if (SR->T != nullptr)
      KTListDirToString(SR->T, TRUE, String);
    break;
  case ksraType:
    if (SR->Type != krtNONE && SR->Type < krtLAST)
      String = KRsvType[SR->Type];
    break;
  case ksraVariables:
    // Each variable ends with a semicolon, with or without a value: A set to 1 followed by a bare
    // B gives "A=1;B;". Entries without a name are skipped, and Ptr must point to a C string.
    for (const kln_t *V = SR->Variables; V != nullptr; V = V->Next) {
      if (V->Name == nullptr)
        continue;
      String += V->Name;
      if (V->Ptr != nullptr)
        String += std::string("=") + static_cast<const char *>(V->Ptr) + ";";
      else
        String += ";";
    }
    break;
  default:
    return FAILURE;
  }
  return String.empty() ? FAILURE : SUCCESS;
}

// Builds one configuration line: the SRCFG prefix, then name=value pairs, each followed by a
// space. VFlag other than 0 turns on verbose mode, which adds some attributes that are unset.
int KSRShow(const ksrsv_t *SR, std::string &String, int VFlag, int PIndex)
{
  String.clear();
  if (SR == nullptr)
    return FAILURE;
  // Returns SUCCESS with an empty String, so callers must test the text and not just the result.
  // The unsigned cast keeps names that begin with a byte above 127 from comparing as negative and
  // being dropped.
  if ((unsigned char)SR->Name[0] <= 1 || PIndex != 0)
    return SUCCESS;
  String = std::string("SRCFG[") + SR->Name + "] ";
  kbitmap_t Mode;
  if (VFlag != 0)
    bmset(&Mode, kcmVerbose);
  std::string Val;
  for (const KSRAttrEnum *A = __KSRTShowList; *A != ksraNONE; A++) {
    if (KSRAToString(SR, *A, Val, &Mode) == SUCCESS)
      String += std::string(KSRsvAttr[*A]) + "=" + Val + " ";
  }
  return SUCCESS;
}

int KSRConfigShow(int VFlag, int PIndex, std::string &String)
{
  KLOG(5, fUI, klTRACE1, "%s(SRP,%d,%d,String)\n", __func__, VFlag, PIndex);
  String.clear();
  std::string Line;
  for (const ksrsv_t *SR : KSRsv) {
    // A reservation with neither tasks nor a host expression is listed only when VFlag is set.
    if (SR == nullptr || (SR->ReqTC == 0 && SR->HostExp[0] == '\0' && VFlag == 0))
      continue;
    // KSRShow clears Line on entry, so nothing carries over from the reservation before.
    KSRShow(SR, Line, VFlag, PIndex);
    if (!Line.empty())
      String += Line + "\n";
  }
  return SUCCESS;
}

// Lists the reservation profiles with their trigger, comment and task count where present. VFlag
// and PIndex go to the log only and do not change the output.
int KRsvProfileConfigShow(int VFlag, int PIndex, std::string &String)
{
  KLOG(5, fUI, klTRACE1, "%s(RPP,%d,%d,String)\n", __func__, VFlag, PIndex);
  String.clear();
  for (const krsv_t *P : KRsvProf) {
    // An empty slot or empty name ends the table, whereas a name starting with byte 1 marks a
    // single entry to pass over.
    if (P == nullptr || P->Name[0] == '\0')
      break;
    if (P->Name[0] == '\1')
      continue;
    std::string Text;
    if (P->T != nullptr)
      Text += std::string("  ") + KRsvAttr[kraTrigger] + "=set";
    if (P->Comment != nullptr)
      Text += std::string("  ") + KRsvAttr[kraComment] + "='" + P->Comment + "'";
    if (P->ReqTC > 0)
      Text += std::string("  ") + KRsvAttr[kraReqTaskCount] + "=" + std::to_string(P->ReqTC);
    // Long comments could make the text grow without bound, so it is capped before it is formatted
    // into the fixed-size Line.
    if (Text.size() > KMAX_LINE)
      Text.resize(KMAX_LINE);
    std::string Line(KMAX_BUFFER, '\0');
    KUShowSSArray("RSVPROFILE", P->Name, Text.c_str(), Line.data(), (int)Line.size());
    String += Line.c_str();
  }
  return SUCCESS;
}

// -- XML

void KSRToXML(const ksrsv_t *SR, kxml_t *E, const KSRAttrEnum *SAList)
{
  if (SR == nullptr || E == nullptr)
    return;
  const KSRAttrEnum *List = (SAList != nullptr) ? SAList : __KSRTDefaultList;
  kbitmap_t Mode;
  // XML mode makes the time limit a plain number. Verbose is not set, so unset charge, time and
  // task values are omitted.
  bmset(&Mode, kcmXML);
  std::string Val;
  for (const KSRAttrEnum *A = List; *A != ksraNONE; A++) {
    if (KSRAToString(SR, *A, Val, &Mode) == SUCCESS)
      KXMLSetAttr(E, KSRsvAttr[*A], Val.c_str(), kdfString);
  }
  // Access entries are also added as child elements, whichever attribute list was chosen.
  // KSRFromXML reads attributes only and ignores these children.
  for (const kacl_t *ACL = SR->ACL; ACL != nullptr; ACL = ACL->Next) {
    if (ACL->Type == kaNONE)
      continue;
    kxml_t *C = nullptr;
    if (KACLToXML(ACL, &C, nullptr, FALSE) == SUCCESS && C != nullptr)
      KXMLAddE(E, C);
  }
}

// Produces the checkpoint text. The element is temporary and is destroyed whether or not the
// conversion to text succeeds.
int KSRToString(const ksrsv_t *SR, std::string &Buf)
{
  Buf.clear();
  if (SR == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, KXO[kxoSRsv]) == FAILURE)
    return FAILURE;
  KSRToXML(SR, E, KSRCPAttrList);
  int Rc = KXMLToKString(E, Buf, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  return Rc;
}

// Applies each XML attribute whose name exactly matches an entry of KSRsvAttr. Unknown names are
// ignored, and the result of KSRSetAttr is not examined, so SUCCESS does not mean that every value
// was accepted.
int KSRFromXML(ksrsv_t *SR, const kxml_t *E)
{
  if (SR == nullptr || E == nullptr)
    return FAILURE;
  for (int I = 0; I < E->ACount; I++) {
    const char *Name = E->AName[I];
    // A missing value is passed on as an empty string, never as null.
    const char *Val = (E->AVal[I] != nullptr) ? E->AVal[I] : "";
    for (int A = ksraNONE + 1; A < ksraLAST; A++) {
      if (strcmp(Name, KSRsvAttr[A]) != 0)
        continue;
      // The cast only fits the string pointer to the generic parameter; kdfString says how it is
      // to be read.
      KSRSetAttr(SR, static_cast<KSRAttrEnum>(A),
                 reinterpret_cast<void **>(const_cast<char *>(Val)), kdfString);
      break;
    }
  }
  return SUCCESS;
}

// Returns FAILURE without touching SR if Buf does not parse. The parsed tree lives only for this
// call.
int KSRFromString(ksrsv_t *SR, const char *Buf)
{
  if (SR == nullptr || Buf == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLFromString(&E, Buf) == FAILURE || E == nullptr)
    return FAILURE;
  int Rc = KSRFromXML(SR, E);
  KXMLDestroyE(&E);
  return Rc;
}

// Restores the saved usage of a reservation from its checkpoint text. The text is read into a
// scratch record, so that just the disabled times, idle time and total time reach the live one and
// its configuration stays as it is.
int KSRLoadCP(const char *Name, const char *XML)
{
  if (Name == nullptr || XML == nullptr)
    return FAILURE;
  ksrsv_t *Tmp = new ksrsv_t("temp_standing_rsv");
  // Set by hand because the checkpoint attributes hold no name, and the search below compares
  // names.
  KUStrCpy(Tmp->Name, Name, sizeof(Tmp->Name));
  KSRFromString(Tmp, XML);
  ksrsv_t *Live = nullptr;
  for (ksrsv_t *SR : KSRsv) {
    // Only a reservation that is configured, with tasks or a host expression, can take the saved
    // values.
    if (SR != nullptr && (SR->ReqTC > 0 || SR->HostExp[0] != '\0') &&
        strcmp(SR->Name, Tmp->Name) == 0) {
      Live = SR;
      break;
    }
  }
  if (Live != nullptr) {
    memcpy(Live->DisabledTimes, Tmp->DisabledTimes, sizeof(Live->DisabledTimes));
    Live->IdleTime = Tmp->IdleTime;
    Live->TotalTime = Tmp->TotalTime;
  } else {
    // A checkpoint whose reservation no longer exists is no error: it is logged, and the result is
    // still SUCCESS.
    KLOG(5, fCKPT, klTRACE2, "cannot locate checkpointed sres '%s', ignoring\n", Name);
  }
  KSRDestroy(&Tmp);
  return SUCCESS;
}

// Raises or lowers JCount on each standing reservation instance that KJobGetOverlappingSRsvs lists
// for J. Calls must come in pairs, one with TRUE and a later one with FALSE, for the counts to
// return to where they were.
int KSRUpdateJobCount(kjob_t *J, kbool_t Increment)
{
  KLOG(7, fSTRUCT, klTRACE3, "%s(%s,%s)\n", __func__, (J != nullptr) ? J->Name : "NULL",
       KBool[(Increment == TRUE) ? TRUE : FALSE]);
  if (J == nullptr)
    return FAILURE;
  // With no standing reservations there is nothing to count, so the list is not even built.
  if (KSRsv.empty())
    return SUCCESS;
  karray_t List{};
  KUArrayListCreate(&List, sizeof(krsv_t *), 4);
  KJobGetOverlappingSRsvs(J, &List);
  for (int I = 0; I < List.NumItems; I++) {
    // The list was created with elements the size of a pointer, so its raw storage is read as an
    // array of krsv_t pointers.
    krsv_t *R = reinterpret_cast<krsv_t **>(List.Array)[I];
    if (R == nullptr)
      continue;
    if (Increment == TRUE) {
      R->JCount++;
    } else if (R->JCount > 0) {
      R->JCount--;
    } else {
      // A count already at zero is left there and reported as an event, so JCount is never taken
      // below zero here.
      KLOGEVENT(KWM_RSV_NEGATIVE_JOBCOUNT, R->Name, std::to_string(R->JCount).c_str());
      continue;
    }
    KLOG(7, fSTRUCT, klTRACE3, "reservation %s jobcount %s to %d\n", R->Name,
         (Increment == TRUE) ? "incremented" : "decremented", R->JCount);
  }
  KUArrayListFree(&List);
  return SUCCESS;
}

// Answers a diagnostic request with one element per standing reservation. An optional name in the
// request limits the answer to that reservation; a name that matches none gives an empty data
// element and SUCCESS.
int KSRDiagXML(ksocket_t *S, const kbitmap_t *, const char *)
{
  if (S == nullptr)
    return FAILURE;
  kxml_t *DE = nullptr;
  if (KXMLCreateE(&DE, KSON[ksonData]) == FAILURE || DE == nullptr) {
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  // From here on the response hangs on the socket, which is why DE is not destroyed in this
  // function.
  S->SDE = DE;
  char Filter[KMAX_LINE] = "";
  if (S->RDE != nullptr)
    KXMLGetAttr(S->RDE, KSAN[ksanOp], nullptr, Filter, sizeof(Filter));
  for (const ksrsv_t *SR : KSRsv) {
    if (SR == nullptr || (Filter[0] != '\0' && strcmp(SR->Name, Filter) != 0))
      continue;
    kxml_t *E = nullptr;
    // A reservation whose element cannot be created is left out, and the rest are still reported.
    if (KXMLCreateE(&E, KXO[kxoSRsv]) == FAILURE)
      continue;
    KSRToXML(SR, E, KSRDiagAttrList);
    KXMLAddE(DE, E);
  }
  return SUCCESS;
}

// Reports through IsGlobal whether the access list of at least one reservation with krfAllowGrid
// gives a global grid sandbox. IsGlobal may be null, and an empty table gives FALSE.
int KSRUpdateGridSandboxes(kbool_t *IsGlobal)
{
  kbool_t Global = FALSE;
  for (const ksrsv_t *SR : KSRsv) {
    if (SR == nullptr || bmisset(&SR->Flags, krfAllowGrid) == FALSE)
      continue;
    kbool_t G = FALSE;
    KACLCheckGridSandbox(SR->ACL, &G, nullptr, kSet);
    if (G == TRUE) {
      Global = TRUE;
      // One global sandbox settles the answer, so the remaining reservations need no look.
      break;
    }
  }
  if (IsGlobal != nullptr)
    *IsGlobal = Global;
  return SUCCESS;
}
