// Reservation transactions (include/KTrans.h).
#include "KTrans.h"
#include "KCP.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "KCRes.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KObjectRsvDir.h"
#include "KRsvDir.h"
#include "KSchedDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KNodeDir.h"
#include "KUStr.h"
#include "KUTok.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Keeps a fixed table of numbered reservation offers and turns an offer into the settings of a
// reservation. KTransAdd fills a slot and numbers it from KSched.TransCounter; KTransFind leads
// from that number back to the slot. KTransApplyToRsv checks who is asking and then carries the
// offer's texts into the reservation. KTransSetLastCommittedTID moves a boundary in KSched, after
// which KTransCheckStatus frees the offers that KTransIsValid turns down. KTransToXML and
// KTransFromXML use the names below, indexed by KTransAttrEnum, and KTransLoadCP restores
// transactions from checkpoint lines.
const char *KTransAttr[] = {"[NONE]",     "ACL",      "NodeList",  "Duration",
                            "StartTime",  "Flags",    "OpSys",     "DRes",
                            "RsvProfile", "Label",    "DependentTIDList",
                            "KShowCmd",   "Cost",     "VCDescription",
                            "VCMaster",   "Variables", "VMUsage",  "NodeFeatures",
                            "Name",       "RsvID",    "IsValid",   nullptr};

// The ID tells the state of a slot: 0 is unused, -1 is freed, a positive number is the TID. Slots
// are taken from the front and scans such as KTransFind stop at the first 0, so no slot in use may
// lie behind a 0 slot.
KUVO_CONSTINIT ktrans_t KTrans[KMAX_TRANS]{};

// Largest node-list text and host expression handed to a reservation.
#define KTRANS_NODELIST_SIZE 65536
#define KTRANS_HOSTEXP_SIZE 65535

// Reads a positive decimal TID; 0 when Text is not one.
static int __TIDFromText(const char *Text, size_t Len)
{
  int V = 0;
  auto [End, Err] = std::from_chars(Text, Text + Len, V, 10);
  // The number must fill the whole text: "12" gives 12, while "12a", "+12", "0" and a value too
  // large for int give 0.
  return (Err == std::errc() && End == Text + Len && V > 0) ? V : 0;
}

// TRUE when slot S is taken by a transaction of at least KMAX_TRANS_USED TIDs ago.
static bool __IsStale(const ktrans_t *S)
{
  // With KMAX_TRANS_USED at 1,024 and the counter at 1,500, TID 476 gives 1,025 and is stale,
  // while TID 477 gives 1,024 and is kept. The 64-bit cast keeps the subtraction signed, as the
  // counter itself is unsigned.
  return S->ID > 0 && static_cast<int64_t>(KSched.TransCounter) - S->ID + 1 > KMAX_TRANS_USED;
}

// Raises TransCounter past ID: restored transactions never get their numbers handed out again.
static void __KeepCounterPast(int ID)
{
  // At counter 5, a restored TID 9 moves the counter to 10; a restored TID 3 leaves it at 5.
  if (ID > 0 && KSched.TransCounter <= static_cast<unsigned int>(ID))
    KSched.TransCounter = static_cast<unsigned int>(ID) + 1;
}

// Replaces the text of one attribute with a copy of Value; null or empty text just clears it.
// Value must not point into the old text, which is freed before the copy is made.
static void __SetVal(ktrans_t *T, int A, const char *Value)
{
  KUFree(&T->Val[A]);
  if (Value != nullptr && Value[0] != '\0')
    KUStrDup(&T->Val[A], Value);
}

void KTransReset()
{
  for (ktrans_t &T : KTrans) {
    KTransFree(&T);
    // KTransFree leaves a slot that was in use at -1, so the 0 has to be written after it.
    T.ID = 0;
    T.IsInvalid = FALSE;
  }
}

// Takes the first slot that is unused, freed or stale, so old offers give way to new ones. A node
// list is required; the other attribute texts may be null or empty. The counter moves on only at
// the end, so a call that finds no slot uses up no number.
int KTransAdd(const char *Requestor, const char *NodeList, const char *Duration,
              const char *StartTime, const char *Flags, const char *OpSys, const char *DRes,
              const char *RsvProfile, const char *Label, const char *VCDescription,
              const char *VCMaster, const char *DependentTIDList, const char *KShowCmd,
              const char *ACLLine, const char *FeatureLine, int *TID)
{
  if (NodeList == nullptr || NodeList[0] == '\0')
    return FAILURE;

  ktrans_t *T = nullptr;
  for (int I = 0; I < KMAX_TRANS_USED; I++) {
    ktrans_t *S = &KTrans[I];
    if (S->ID == 0 || S->ID == -1 || __IsStale(S)) {
      T = S;
      break;
    }
  }
  if (T == nullptr) {
    KLOG(3, fTRANS, klINFO, "no free slot for a new transaction\n");
    return FAILURE;
  }
  // Releases the texts of a stale transaction; on an unused or freed slot this does nothing.
  KTransFree(T);

  T->ID = static_cast<int>(KSched.TransCounter);
  KUStrDup(&T->Requestor, Requestor);
  const struct {
    KTransAttrEnum A;
    const char *V;
  } Given[] = {{ktransaNodeList, NodeList},
               {ktransaDuration, Duration},
               {ktransaStartTime, StartTime},
               {ktransaFlags, Flags},
               {ktransaOpSys, OpSys},
               {ktransaDRes, DRes},
               {ktransaRsvProfile, RsvProfile},
               {ktransaLabel, Label},
               {ktransaVCDescription, VCDescription},
               {ktransaVCMaster, VCMaster},
               {ktransaDependentTIDList, DependentTIDList},
               {ktransaKShowCmd, KShowCmd},
               {ktransaACL, ACLLine},
               {ktransaNodeFeatures, FeatureLine}};
  for (const auto &G : Given)
    __SetVal(T, G.A, G.V);
  char Name[16];
  snprintf(Name, sizeof(Name), "%d", T->ID);
  // The TID is kept as the Name text too, because KTransFromXML reads the ID back from that
  // attribute.
  __SetVal(T, ktransaName, Name);
  KNLFromString(T->Val[ktransaNodeList], &T->NL, -1, FALSE);

  if (TID != nullptr)
    *TID = T->ID;
  KLOG(3, fTRANS, klINFO, "new TID '%d' created\n", T->ID);
  KSched.TransCounter++;
  return SUCCESS;
}

int KTransSet(int TID, KTransAttrEnum A, const char *Value)
{
  // The attributes behind ktransaName are refused: RsvID has a field of its own and IsValid is
  // worked out on demand.
  if (TID <= 0 || A <= ktransaNONE || A > ktransaName)
    return FAILURE;
  ktrans_t *T = nullptr;
  if (KTransFind(TID, nullptr, &T) == FAILURE)
    return FAILURE;
  __SetVal(T, A, Value);
  // NL is the parsed form of the node-list text and must follow it, since KTransHasNode consults
  // both.
  if (A == ktransaNodeList)
    KNLFromString(T->Val[ktransaNodeList], &T->NL, -1, FALSE);
  return SUCCESS;
}

// TRUE when User is a level-1 administrator.
static bool __IsAdmin1(const char *User)
{
  kbitmap_t Auth;
  // Auth is read only after the lookup has filled it; a failed lookup counts as not being an
  // administrator.
  return User != nullptr && KSchedDirAdminLevels(User, &Auth) == SUCCESS &&
         bmisset(&Auth, kcalAdmin1);
}

// A null Requestor skips the ownership test, as the lookups by bare TID in KTransSet and
// KTransIsValid do. Otherwise the requestor must own the transaction or be a level-1
// administrator. A refusal looks the same as an unknown TID: FAILURE, with *TP null.
int KTransFind(int TID, const char *Requestor, ktrans_t **TP)
{
  if (TP != nullptr)
    *TP = nullptr;
  if (TID <= 0)
    return FAILURE;
  for (int I = 0; I < KMAX_TRANS_USED; I++) {
    ktrans_t *T = &KTrans[I];
    if (T->ID == 0)
      break;
    if (T->ID != TID)
      continue;
    if (Requestor != nullptr &&
        (T->Requestor == nullptr || strcmp(T->Requestor, Requestor) != 0) &&
        !__IsAdmin1(Requestor))
      return FAILURE;
    if (TP != nullptr)
      *TP = T;
    return SUCCESS;
  }
  return FAILURE;
}

kbool_t KTransIsValid(int TID, kbool_t *IsPlaceholder)
{
  if (IsPlaceholder != nullptr)
    *IsPlaceholder = FALSE;
  ktrans_t *T = nullptr;
  if (KTransFind(TID, nullptr, &T) == FAILURE)
    return FALSE;
  krsv_t *R = nullptr;
  // An offer that still holds a placeholder reservation stays valid, whatever has been committed
  // since.
  if (T->RsvID != nullptr && KRsvDirFind(T->RsvID, &R) == SUCCESS && R != nullptr &&
      bmisset(&R->Flags, krfPlaceholder)) {
    if (IsPlaceholder != nullptr)
      *IsPlaceholder = TRUE;
    return TRUE;
  }
  // With 12 as the last committed TID, 12 is no longer valid and 13 is. A negative value means
  // that no such boundary is set.
  return (KSched.LastTransCommitted < 0 || KSched.LastTransCommitted < TID) ? TRUE : FALSE;
}

kbool_t KTransHasNode(const ktrans_t *T, const knode_t *N)
{
  if (T == nullptr || N == nullptr || T->Val[ktransaNodeList] == nullptr)
    return FALSE;
  // A quick text test that spares the list search for most misses. It can pass wrongly, as "n1" is
  // found inside "n10", so the parsed list decides.
  if (strstr(T->Val[ktransaNodeList], N->Name) == nullptr)
    return FALSE;
  int Index;
  return (KNLFind(&T->NL, N, &Index) == SUCCESS) ? TRUE : FALSE;
}

void KTransSetLastCommittedTID()
{
  // The counter holds the next number to hand out, so at 13 the boundary becomes 12 and the offers
  // made so far fall behind it.
  KSched.LastTransCommitted = static_cast<long>(KSched.TransCounter) - 1;
}

// Marks T withdrawn and releases its placeholder.
static void __Withdraw(ktrans_t *T)
{
  T->IsInvalid = TRUE;
  KUFree(&T->RsvID);
}

// Withdraws T and the transactions named in its dependent list. This goes one level deep: the
// dependents' own lists are not followed.
int KTransInvalidate(ktrans_t *T)
{
  if (T == nullptr)
    return FAILURE;
  __Withdraw(T);
  const char *List = T->Val[ktransaDependentTIDList];
  if (List == nullptr)
    return SUCCESS;
  // Entries that are not TIDs are skipped; the list ends at an empty entry.
  for (const char *P = List;;) {
    // For "12,x,15" this withdraws 12, skips x and withdraws 15; for "12,,15" it stops after 12.
    const char *Comma = strchr(P, ',');
    size_t Len = (Comma != nullptr) ? static_cast<size_t>(Comma - P) : strlen(P);
    if (Len == 0)
      break;
    int TID = __TIDFromText(P, Len);
    ktrans_t *D = nullptr;
    if (TID > 0 && KTransFind(TID, nullptr, &D) == SUCCESS)
      __Withdraw(D);
    if (Comma == nullptr)
      break;
    P = Comma + 1;
  }
  return SUCCESS;
}

// Marks the other transactions that share at least one node with T, going through T's parsed nodes
// one by one. Freed slots and transactions already marked are passed over.
int KTransInvalidateOthers(const ktrans_t *T)
{
  if (T == nullptr)
    return FAILURE;
  knode_t *N = nullptr;
  for (int NI = 0; KNLGetNodeAtIndex(&T->NL, NI, &N) == SUCCESS; NI++) {
    for (int I = 0; I < KMAX_TRANS_USED && KTrans[I].ID != 0; I++) {
      ktrans_t *O = &KTrans[I];
      if (O == T || O->ID == -1 || O->IsInvalid == TRUE)
        continue;
      if (KTransHasNode(O, N) == TRUE)
        O->IsInvalid = TRUE;
    }
  }
  return SUCCESS;
}

int KTransCheckStatus()
{
  for (int I = 0; I < KMAX_TRANS_USED && KTrans[I].ID != 0; I++) {
    ktrans_t *T = &KTrans[I];
    // Freeing turns the ID into -1, not 0, so the loop goes on to the slots behind it.
    if (T->ID != -1 && KTransIsValid(T->ID, nullptr) == FALSE)
      KTransFree(T);
  }
  return SUCCESS;
}

int KTransFree(ktrans_t *T)
{
  if (T == nullptr || T->ID == 0 || T->ID == -1)
    return SUCCESS;
  KUFree(&T->Requestor);
  for (char *&V : T->Val)
    KUFree(&V);
  KUFree(&T->RsvID);
  T->NL = knl_t{};
  T->IsInvalid = FALSE;
  // With 0 here, KTransFind and the other scans would stop at this slot and miss the transactions
  // behind it.
  T->ID = -1;
  return SUCCESS;
}

// Appends Name to Out as a host expression that matches exactly that name: every character
// with a meaning in regular expressions is escaped.
static void __AppendExactName(std::string &Out, const char *Name)
{
  // Without the anchors, a node called n1 would also match n10.
  Out.push_back('^');
  for (const char *P = Name; *P != '\0'; P++) {
    // The loop condition keeps the terminator away from strchr, which would report it as found.
    if (strchr("\\^$.|?*+()[]{}", *P) != nullptr)
      Out.push_back('\\');
    Out.push_back(*P);
  }
  Out.push_back('$');
}

// Sets the operating system OS on every node named in the node-list text List; a name is
// tried whole, then up to its first ":".
static void __SetNodesOS(const char *List, const char *OS)
{
  // Works on a copy, because the tokenizer and the cut at the colon both write into the text.
  std::string Text(List);
  char *Save = nullptr;
  for (char *Tok = KUStrTok(Text.data(), ",", &Save); Tok != nullptr;
       Tok = KUStrTok(nullptr, ",", &Save)) {
    knode_t *N = nullptr;
    if (KNodeDirFind(Tok, &N) == FAILURE) {
      // For an entry such as "n1:4" the whole text is looked up first, then "n1". Names found
      // neither way are skipped.
      char *Colon = strchr(Tok, ':');
      if (Colon == nullptr)
        continue;
      *Colon = '\0';
      if (KNodeDirFind(Tok, &N) == FAILURE)
        continue;
    }
    KNodeDirSetAttr(N, knaOS, reinterpret_cast<void **>(const_cast<char *>(OS)), kdfString, kSet);
  }
}

// A time value of an offer (decimal seconds; text that is not a number gives 0, text after
// the number is ignored) into *Out. false, logged, for a value outside 0 to Max. A null
// Text gives 0.
static bool __TimeValue(const char *Text, int64_t Max, int TID, int64_t *Out)
{
  *Out = 0;
  if (Text == nullptr)
    return true;
  int64_t V = 0;
  const char *Rest = nullptr;
  char EMsg[KMAX_LINE];
  switch (KUParseInt64(Text, 10, 0, Max, &V, &Rest, EMsg)) {
  case kunOK:
    *Out = V;
    return true;
  // Not an error: *Out keeps the 0 stored at the top.
  case kunNotNumber:
    return true;
  case kunOutOfRange:
    break;
  }
  KLOG(3, fTRANS, klINFO, "transaction %d not applied: %s\n", TID, EMsg);
  return false;
}

// Carries the offer T into R. The order matters: ownership and times are checked while R is still
// untouched, then the profile is applied, and the offer's own values come last so that they
// override the profile's. Attributes the offer lacks leave the matching fields of R as they are.
int KTransApplyToRsv(const ktrans_t *T, krsv_t *R, const char *Requestor)
{
  if (T == nullptr || R == nullptr || Requestor == nullptr || Requestor[0] == '\0')
    return FAILURE;
  // Somebody else's offer is not theirs to take.
  if ((T->Requestor == nullptr || strcmp(T->Requestor, Requestor) != 0) && !__IsAdmin1(Requestor)) {
    KLOG(3, fTRANS, klINFO, "user '%s' may not use transaction %d of '%s'\n", Requestor, T->ID,
         (T->Requestor != nullptr) ? T->Requestor : "");
    return FAILURE;
  }
  const char *const *V = T->Val;

  // The times are read before R changes: a start or duration cut to fit its field would give
  // the reservation other times than were offered.
  int64_t Start = 0, Duration = 0;
  // The limits are those of the target fields: Duration is stored as an int, so a larger value is
  // refused here.
  if (!__TimeValue(V[ktransaStartTime], LONG_MAX, T->ID, &Start) ||
      !__TimeValue(V[ktransaDuration], INT_MAX, T->ID, &Duration))
    return FAILURE;

  krsv_t *Profile = nullptr;
  if (V[ktransaRsvProfile] != nullptr && KRsvDirProfileFind(V[ktransaRsvProfile], &Profile) == SUCCESS)
    KRsvDirFromProfile(R, nullptr, Profile);

  bmset(&R->IFlags, krifTIDRsv);

  char NodeList[KTRANS_NODELIST_SIZE] = "";
  KUStrCpy(NodeList, (V[ktransaNodeList] != nullptr) ? V[ktransaNodeList] : "", sizeof(NodeList));
  KNLFromString(NodeList, &R->ReqNL, -1, FALSE);
  if (KNLIsEmpty(&R->ReqNL) == TRUE)
    return FAILURE;

  // Builds one alternative for each node, so nodes n1.a and n2 give ^n1\.a$|^n2$.
  std::string HostExp;
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(&R->ReqNL, I, &N) == SUCCESS; I++) {
    if (I > 0)
      HostExp.push_back('|');
    __AppendExactName(HostExp, N->Name);
  }
  if (HostExp.size() > KTRANS_HOSTEXP_SIZE)
    HostExp.resize(KTRANS_HOSTEXP_SIZE);
  KUFree(&R->HostExp);
  if (!HostExp.empty())
    KUStrDup(&R->HostExp, HostExp.c_str());
  R->HostExpIsSpecified = TRUE;
  R->ReqHLMode = khlmExactSet;

  if (V[ktransaStartTime] != nullptr)
    R->StartTime = static_cast<unsigned long>(Start);
  if (V[ktransaDuration] != nullptr) {
    R->Duration = static_cast<int>(Duration);
    // Counts from R's start, whether that came from the offer or was there before: start 1000 and
    // duration 600 give end 1600.
    R->EndTime = R->StartTime + static_cast<unsigned long>(R->Duration);
  }
  if (V[ktransaFlags] != nullptr && strstr(V[ktransaFlags], "TIMEFLEX") != nullptr)
    bmset(&R->Flags, krfTimeFlex);

  if (V[ktransaOpSys] != nullptr) {
    R->ReqOS = KUMAGetIndex(keOpsys, V[ktransaOpSys], kAdd);
    __SetNodesOS(NodeList, V[ktransaOpSys]);
  }

  if (V[ktransaDRes] != nullptr) {
    KCResClear(&R->DRes);
    KCResFromString(&R->DRes, V[ktransaDRes]);
    R->ReqTPN = 1;
    // A request for generic resources without processors gets its task count from the nodes: a sum
    // of 4 gives 4, and a sum of 0 or 1 gives 1. A count of 2 or more already in R is kept.
    if (R->DRes.Procs == 0 && R->DRes.GenericRes.sum > 0 && R->ReqTC < 2)
      R->ReqTC = (KNLSumTC(&R->ReqNL) > 1) ? KNLSumTC(&R->ReqNL) : 1;
  }

  if (V[ktransaLabel] != nullptr)
    KUStrDup(&R->Label, V[ktransaLabel]);

  const struct {
    KTransAttrEnum TA;
    KRsvAttrEnum RA;
  } Added[] = {{ktransaACL, kraACL},
               {ktransaVariables, kraVariables},
               {ktransaNodeFeatures, kraReqFeatureList}};
  for (const auto &A : Added) {
    if (V[A.TA] == nullptr)
      continue;
    std::string Value(V[A.TA]); // the setter may split its text
    KObjectRsvSetAttr(R, A.RA, reinterpret_cast<void **>(Value.data()), kdfString, kAdd);
  }
  return SUCCESS;
}

// Appends to Out without clearing it, and appends nothing for an attribute that is unset, which is
// how KTransToXML knows to leave it out. The two VC attributes are not written even when set.
int KTransAToString(const ktrans_t *T, KTransAttrEnum A, std::string &Out)
{
  if (T == nullptr)
    return SUCCESS;
  switch (A) {
  case ktransaVCDescription:
  case ktransaVCMaster:
    break;
  case ktransaRsvID:
    if (T->RsvID != nullptr)
      Out += T->RsvID;
    break;
  case ktransaIsValid:
    // Worked out at the time of the call from the commit boundary and the placeholder, not read
    // from a stored text.
    Out += (KTransIsValid(T->ID, nullptr) == TRUE) ? "TRUE" : "FALSE";
    break;
  default:
    if (A > ktransaNONE && A < ktransaLAST && T->Val[A] != nullptr)
      Out += T->Val[A];
    break;
  }
  return SUCCESS;
}

// Hands over the new element in *EP only when complete; on failure the partly built one is
// destroyed and *EP stays null.
int KTransToXML(const ktrans_t *T, kxml_t **EP)
{
  if (T == nullptr || EP == nullptr)
    return FAILURE;
  *EP = nullptr;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, KXO[kxoxTrans]) == FAILURE)
    return FAILURE;
  for (int A = ktransaNONE + 1; A < ktransaLAST; A++) {
    std::string Text;
    KTransAToString(T, static_cast<KTransAttrEnum>(A), Text);
    if (!Text.empty() && KXMLSetAttr(E, KTransAttr[A], Text.c_str(), kdfString) == FAILURE) {
      KXMLDestroyE(&E);
      return FAILURE;
    }
  }
  *EP = E;
  return SUCCESS;
}

// Overlays the attributes found in E on T without clearing the others, so a caller who wants a
// clean restore frees T first.
int KTransFromXML(ktrans_t *T, const kxml_t *E)
{
  if (T == nullptr || E == nullptr)
    return FAILURE;
  for (int I = 0; I < E->ACount; I++) {
    const char *Name = E->AName[I];
    const char *Value = (E->AVal[I] != nullptr) ? E->AVal[I] : "";
    int A = KUGetIndexCI(Name, KTransAttr, FALSE, ktransaNONE);
    switch (A) {
    // An unknown name is logged and skipped, and the remaining attributes are still read.
    case ktransaNONE:
      KLOGEVENT(KWM_UNKNOWN_TRANSACTION_ATTR, Name);
      break;
    case ktransaVCDescription:
    case ktransaVCMaster:
    case ktransaIsValid:
      break;
    case ktransaName:
      __SetVal(T, A, Value);
      // The ID comes from the Name text, and the counter is pushed past it so that KTransAdd
      // cannot hand out the same number.
      T->ID = __TIDFromText(Value, strlen(Value));
      __KeepCounterPast(T->ID);
      break;
    case ktransaRsvID:
      KUFree(&T->RsvID);
      if (Value[0] != '\0')
        KUStrDup(&T->RsvID, Value);
      break;
    default:
      __SetVal(T, A, Value);
      if (A == ktransaNodeList)
        KNLFromString(T->Val[ktransaNodeList], &T->NL, -1, FALSE);
      break;
    }
  }
  return SUCCESS;
}

// Finds a slot for a restored transaction but does not clear it. A stale slot still holds its old
// texts, which KTransLoadCP frees before filling it.
int KTransFindEmptySlot(ktrans_t **TP)
{
  if (TP != nullptr)
    *TP = nullptr;
  for (int I = 0; I < KMAX_TRANS_USED; I++) {
    ktrans_t *S = &KTrans[I];
    // A freed slot (-1) counts as 1,024 TIDs old only once the counter has passed 1,022.
    if (S->ID == 0 || __IsStale(S) ||
        (S->ID == -1 && static_cast<int64_t>(KSched.TransCounter) + 2 > KMAX_TRANS_USED)) {
      if (TP != nullptr)
        *TP = S;
      return SUCCESS;
    }
  }
  return FAILURE;
}

// Restores one checkpoint line: a kind, a name, a time and then XML from the first "<". With a
// null T the slot is chosen here; a slot passed in is filled without being cleared first.
int KTransLoadCP(ktrans_t *T, const char *Line)
{
  if (Line == nullptr)
    return FAILURE;
  // 64 characters, the limit in the scan format, plus the terminator.
  char Kind[65], Name[65];
  long Time = 0;
  if (sscanf(Line, "%64s %64s %ld", Kind, Name, &Time) != 3)
    return FAILURE;
  // An outdated record is skipped on purpose, so it counts as SUCCESS.
  if (KCPRecordIsStale(Time) == TRUE)
    return SUCCESS;

  const char *XML = strchr(Line, '<');
  if (XML == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLFromLocalString(&E, XML) == FAILURE)
    return FAILURE;

  if (T == nullptr) {
    // A transaction already in the table is restored in place, never twice.
    int TID = __TIDFromText(Name, strlen(Name));
    if ((TID <= 0 || KTransFind(TID, nullptr, &T) == FAILURE) &&
        KTransFindEmptySlot(&T) == FAILURE) {
      KXMLDestroyE(&E);
      return FAILURE;
    }
    // Clears old values first, so attributes missing from the XML do not survive from the earlier
    // state. The ID is set again from the XML.
    KTransFree(T);
  }
  KTransFromXML(T, E);
  KXMLDestroyE(&E);
  return SUCCESS;
}
