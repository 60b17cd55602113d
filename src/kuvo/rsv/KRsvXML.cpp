// The XML form of a reservation (include/KRsvXML.h).
#include "KRsvXML.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <strings.h>

#include "KACL.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KOMap.h"
#include "KPar.h"
#include "KRsvAttr.h"
#include "KTrigDir.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KVar.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The attributes KRsvToXML writes when its caller passes no list. kraNONE must stay last, since
// the walk stops there and keeps no count. kraCL, kraMessages and kraTrigger are absent: CL
// entries and messages are written whatever the list says, while triggers go out only when a
// caller's own list names them.
const KRsvAttrEnum KRsvXMLDefaultAttrs[] = {kraName, kraLabel, kraAllocNodeList, kraType,
    kraStartTime, kraEndTime, kraCTime, kraDuration, kraACL, kraComment, kraExcludeRsv,
    kraExpireTime, kraFlags, kraLastChargeTime, kraCharge, kraAAccount, kraAGroup, kraAUser,
    kraAQOS, kraPartition, kraPriority, kraResources, kraHostExp, kraHostExpIsSpecified,
    kraRequiredUserList, kraRequiredAcctList, kraReqArch, kraReqFeatureList, kraReqFeatureMode,
    kraReqMemory, kraReqNodeCount, kraReqNodeList, kraReqOS, kraReqTaskCount, kraRsvAccessList,
    kraRsvGroup, kraRsvParent, kraSpecName, kraStatCBPS, kraStatCRPS, kraStatTBPS, kraStatTRPS,
    kraSubType, kraSysJobID, kraOwner, kraOwnerPreemptQT, kraVariables, kraGlobalID, kraSID,
    kraNONE};

// The shorter default used by KRsvToExportXML, also ended by kraNONE. An attribute added here has
// no effect until the switch in that method has a case for it.
const KRsvAttrEnum KRsvXMLExportAttrs[] = {kraACL, kraHostExp, kraReqNodeList, kraOwner, kraNONE};

static int __KRsvXMLFreeValue(void **P)
{
  return KUFree(reinterpret_cast<char **>(P));
}

// A caller may hand in an element of its own, which is then filled in place; a new one is made
// only when *EP is null.
static int __KRsvXMLNewE(kxml_t **EP)
{
  if (*EP != nullptr)
    return SUCCESS;
  return KXMLCreateE(EP, KXO[kxoRsv]);
}

// Appends one child per typed entry of L ("CL" elements when IsCL).
static void __KRsvXMLAddACL(kxml_t *E, const kacl_t *L, kbool_t IsCL)
{
  for (const kacl_t *A = L; A != nullptr; A = A->Next) {
    if (A->Type <= kaNONE || A->Type >= kaLAST)
      continue;
    kxml_t *C = nullptr;
    if (KACLToXML(A, &C, nullptr, IsCL) == SUCCESS && C != nullptr)
      KXMLAddE(E, C);
  }
}

static void __KRsvXMLAddMessages(kxml_t *E, const krsv_t *R)
{
  // The messages arrive as XML text, so they are parsed into an element and hung below E as a
  // child instead of being stored as an attribute.
  std::string Text;
  if (R->MB == nullptr || KRsvAToString(R, kraMessages, Text, kfmNONE) == FAILURE || Text.empty())
    return;
  kxml_t *C = nullptr;
  if (KXMLFromLocalString(&C, Text.c_str()) == SUCCESS && C != nullptr)
    KXMLAddE(E, C);
}

static void __KRsvXMLAddTriggers(kxml_t *E, const krsv_t *R)
{
  if (R->T == nullptr)
    return;
  const bool IsProfile = bmisset(&R->IFlags, krifReservationProfile);
  ktrig_t **List = reinterpret_cast<ktrig_t **>(R->T->Array);
  for (int I = 0; I < R->T->NumItems; I++) {
    ktrig_t *T = List[I];
    // A slot can hold null or the value 1 in place of a trigger, and neither may be dereferenced.
    if (T == nullptr || T == reinterpret_cast<ktrig_t *>(1))
      continue;
    // The triggers of a profile are written without asking KTrigIsReal; for any other reservation,
    // those that fail the test are left out.
    if (!IsProfile && KTrigIsReal(T) == FALSE)
      continue;
    kxml_t *C = nullptr;
    if (KXMLCreateE(&C, "trig") == FAILURE)
      continue;
    // Once added, C belongs to E. If the conversion fails nothing else refers to it, so it is
    // destroyed here.
    if (KTrigDirToXML(T, C, nullptr) == SUCCESS)
      KXMLAddE(E, C);
    else
      KXMLDestroyE(&C);
  }
}

int KRsvToXML(const krsv_t *R, kxml_t **EP, const KRsvAttrEnum *SAList, KFormatModeEnum Mode)
{
  if (R == nullptr || EP == nullptr)
    return FAILURE;
  if (__KRsvXMLNewE(EP) == FAILURE)
    return FAILURE;
  kxml_t *E = *EP;
  const KRsvAttrEnum *List = (SAList != nullptr) ? SAList : KRsvXMLDefaultAttrs;
  bool WantVariables = false, WantTriggers = false;
  std::string Text;
  for (int I = 0; List[I] != kraNONE; I++) {
    KRsvAttrEnum A = List[I];
    switch (A) {
    // These three become child elements after the loop whether or not the list names them, so
    // naming them must not also produce an attribute.
    case kraACL:
    case kraCL:
    case kraMessages:
      continue;
    case kraTrigger: WantTriggers = true; continue;
    case kraVariables: WantVariables = true; continue;
    case kraHostExp:
      // A derived expression has done its work once the nodes are held.
      if (R->HostExpIsSpecified == 2 && KNLIsEmpty(&R->NL) == FALSE)
        continue;
      break;
    default:
      break;
    }
    if (A <= kraNONE || A >= kraLAST)
      continue;
    // An attribute that cannot be turned into text is logged and skipped; the rest of the
    // reservation is still written.
    if (KRsvAToString(R, A, Text, Mode) == FAILURE) {
      KLOGEVENT(KWM_RSV_ATTR_TO_STRING, R->Name, KRsvAttr[A]);
      continue;
    }
    // Empty text writes no attribute, so a reader cannot tell an empty value from one that was
    // never set.
    if (!Text.empty())
      KXMLSetAttr(E, KRsvAttr[A], Text.c_str(), kdfString);
  }
  __KRsvXMLAddMessages(E, R);
  __KRsvXMLAddACL(E, R->ACL, FALSE);
  __KRsvXMLAddACL(E, R->CL, TRUE);
  if (WantVariables && R->Variables != nullptr)
    KUAddVarsLLToXML(E, R->Variables);
  if (WantTriggers)
    __KRsvXMLAddTriggers(E, R);
  return SUCCESS;
}

static void __KRsvXMLNote(char *EMsg, const std::string &Text)
{
  // Only the first problem is kept, because a later one finds EMsg already filled. KRsvFromXML
  // empties EMsg before the first call.
  if (EMsg != nullptr && EMsg[0] == '\0')
    KUStrCpy(EMsg, Text.c_str(), KMAX_LINE);
}

// The processor-second statistics the writer stores: the attribute setter does not take them,
// so they are read here, lest a restored reservation lose its statistics. TRUE when A is one.
static bool __KRsvXMLReadStat(krsv_t *R, int A, const std::string &Value, bool *Ok)
{
  long *Field = nullptr;
  switch (A) {
  case kraStatCBPS: Field = &R->CBPS; break;
  case kraStatCRPS: Field = &R->CRPS; break;
  case kraStatTBPS: Field = &R->TBPS; break;
  case kraStatTRPS: Field = &R->TRPS; break;
  default: return false;
  }
  // The accepted range is 0 to LONG_MAX. Text such as "-5" gives *Ok false and leaves the old
  // statistic in place, yet the result is still true, so the attribute is not passed on to the
  // setter.
  int64_t V = 0;
  *Ok = (KUParseInt64(Value.c_str(), 10, 0, LONG_MAX, &V, nullptr, nullptr) == kunOK);
  if (*Ok)
    *Field = static_cast<long>(V);
  return true;
}

static void __KRsvXMLReadVariables(krsv_t *R, const kxml_t *E)
{
  kxml_t *VE = nullptr;
  if (KXMLGetChildCI(E, "Variables", nullptr, &VE) == FAILURE || VE == nullptr)
    return;
  for (int I = 0; I < VE->CCount; I++) {
    const kxml_t *C = VE->C[I];
    // Only the first eight letters are compared, without regard to case, so any child whose name
    // begins with "Variable" is read.
    if (C == nullptr || C->Name == nullptr || strncasecmp(C->Name, "Variable", 8) != 0)
      continue;
    std::string Name;
    if (KXMLGetAttrKString(C, "name", nullptr, Name) == FAILURE || Name.empty())
      continue;
    if (C->Val == nullptr || C->Val[0] == '\0')
      continue;
    char *Copy = nullptr;
    if (KUStrDup(&Copy, C->Val) == FAILURE)
      continue;
    // The list frees the copy later through __KRsvXMLFreeValue. When the add fails nobody else
    // holds it, so it is freed at once.
    if (KULLAdd(&R->Variables, Name.c_str(), Copy, nullptr, __KRsvXMLFreeValue) == FAILURE)
      KUFree(&Copy);
  }
}

// FAILURE means only that R or E was null. Attributes that are unknown or refused do not stop the
// read or change the SUCCESS result, so a caller that cares must look at EMsg.
int KRsvFromXML(krsv_t *R, const kxml_t *E, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (R == nullptr || E == nullptr)
    return FAILURE;
  for (int I = 0; I < E->ACount; I++) {
    const char *Name = E->AName[I];
    // The setter receives the characters themselves, cast to void **, and may write to them; this
    // copy keeps the element unchanged.
    std::string Value = (E->AVal[I] != nullptr) ? E->AVal[I] : "";
    int A = KUGetIndexCI(Name, KRsvAttr, FALSE, 0);
    if (A <= kraNONE || A >= kraLAST) {
      __KRsvXMLNote(EMsg, std::string("cannot process unknown rsv attribute '") + Name + "'");
      continue;
    }
    // The partition is added before the setter sees its name. "ALL" and an empty value name no
    // single partition and add nothing.
    if (A == kraPartition && Value != "ALL" && !Value.empty()) {
      kpar_t *P = nullptr;
      KParAdd(Value.c_str(), &P);
    }
    bool Ok = true;
    if (!__KRsvXMLReadStat(R, A, Value, &Ok))
      Ok = (KRsvSetAttr(R, static_cast<KRsvAttrEnum>(A), reinterpret_cast<void **>(Value.data()),
                        kdfString, kSet) == SUCCESS);
    // The message quotes the element's text again, not Value, which the setter could have changed.
    if (!Ok)
      __KRsvXMLNote(EMsg, std::string("cannot set rsv attribute ") + Name + " to '" +
                              ((E->AVal[I] != nullptr) ? E->AVal[I] : "") + "'");
  }
  kxml_t *C = nullptr;
  if (KXMLGetChild(E, "Messages", nullptr, &C) == SUCCESS && C != nullptr)
    KMBFromXML(&R->MB, C);
  // A client passes FALSE, so that reading a reservation there does not ask for credentials to be
  // created.
  const kbool_t CreateCreds = (KSched.IsClient == TRUE) ? FALSE : TRUE;
  // Each list is read with its own cursor (the children may come in any order) and, when
  // the element carries it, replaces the list whole: reading the same reservation again must
  // not add its entries a second time.
  for (const char *Kind : {"ACL", "CL"}) {
    kacl_t *Read = nullptr;
    int CTok = -1;
    while (KXMLGetChild(E, Kind, &CTok, &C) == SUCCESS)
      KACLFromXML(&Read, C, CreateCreds);
    // With no entries of this kind in the element, the list that R already holds is kept.
    if (Read == nullptr)
      continue;
    kacl_t **Field = (Kind[0] == 'A') ? &R->ACL : &R->CL;
    KACLFreeList(Field);
    *Field = Read;
  }
  __KRsvXMLReadVariables(R, E);
  return SUCCESS;
}

// Lists the held nodes as "name:tasks," pairs. Nodes n1 with 4 tasks and n2 with 2 give
// "n1:4,n2:2,", a node count of 2 and a task count of 6. The tasks per node are written as "1"
// whatever the counts are.
static void __KRsvXMLExportHostExp(kxml_t *E, const krsv_t *R, const komap_t *OMap)
{
  if (KNLIsEmpty(&R->NL) == TRUE)
    return;
  std::string Text;
  int NC = 0, TC = 0;
  char Mapped[KMAX_OMAPNAME];
  for (int I = 0; I < R->NL.Size; I++) {
    const knalloc_old_t &Ent = R->NL.Array[I];
    // An entry without a node ends the list, even when Size is larger.
    if (Ent.N == nullptr)
      break;
    const char *Name = Ent.N->Name;
    // A node that the object map does not translate keeps its own name.
    if (KOMap(OMap, kxoNode, Name, FALSE, FALSE, Mapped) == SUCCESS)
      Name = Mapped;
    Text += Name;
    Text += ":" + std::to_string(Ent.TC) + ",";
    NC++;
    TC += Ent.TC;
  }
  KXMLSetAttr(E, KRsvAttr[kraHostExp], Text.c_str(), kdfString);
  KXMLSetAttr(E, KRsvAttr[kraReqNodeCount], &NC, kdfInt);
  KXMLSetAttr(E, KRsvAttr[kraReqTaskCount], &TC, kdfInt);
  KXMLSetAttr(E, KRsvAttr[kraReqTPN], "1", kdfString);
}

int KRsvToExportXML(const krsv_t *R, kxml_t **EP, const KRsvAttrEnum *SAList, const krm_t *PR)
{
  if (R == nullptr || EP == nullptr)
    return FAILURE;
  if (__KRsvXMLNewE(EP) == FAILURE)
    return FAILURE;
  kxml_t *E = *EP;
  const komap_t *OMap = (PR != nullptr) ? PR->OMap : nullptr;
  const KRsvAttrEnum *List = (SAList != nullptr) ? SAList : KRsvXMLExportAttrs;
  std::string Text;
  for (int I = 0; List[I] != kraNONE; I++) {
    switch (List[I]) {
    // Unlike KRsvToXML, which writes a child for each entry, this joins the shown entries with ';'
    // into a single attribute. Entries that show as nothing add no separator.
    case kraACL: {
      std::string All;
      kbitmap_t Format;
      char Line[KMAX_LINE];
      for (const kacl_t *A = R->ACL; A != nullptr; A = A->Next) {
        Line[0] = '\0';
        if (KACLShow(A, &Format, FALSE, const_cast<komap_t *>(OMap), FALSE, Line) == nullptr ||
            Line[0] == '\0')
          continue;
        if (!All.empty())
          All += ';';
        All += Line;
      }
      if (!All.empty())
        KXMLSetAttr(E, KRsvAttr[kraACL], All.c_str(), kdfString);
      break;
    }
    case kraHostExp: __KRsvXMLExportHostExp(E, R, OMap); break;
    case kraOwner:
    case kraReqNodeList:
      if (KRsvAToString(R, List[I], Text, kfmNONE) == SUCCESS && !Text.empty())
        KXMLSetAttr(E, KRsvAttr[List[I]], Text.c_str(), kdfString);
      break;
    default:
      break;
    }
  }
  return SUCCESS;
}
