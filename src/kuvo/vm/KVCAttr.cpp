// Virtual containers: attributes, XML, display and checkpoint records (include/KVCAttr.h).
#include "KVCAttr.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "KACL.h"
#include "KCredCfg.h"
#include "KCredDir.h"
#include "KJobFind.h"
#include "KJobXML.h"
#include "KLog.h"
#include "KMB.h"
#include "KNode.h"
#include "KNodeXML.h"
#include "KRsvTable.h"
#include "KRsvXML.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KVC.h"
#include "KVCTrans.h"
#include "KVCVar.h"
#include "KVM.h"
#include "KVMXML.h"
#include "KVar.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Message lifetime of a message set through the attribute: one year.
#define KVC_MB_LIFETIME 31536000L

// KVCToXML uses this list when it gets no AList, as both display and checkpointing do, so an
// attribute must stand here to reach a checkpoint record. Output follows this order, and kvcaNONE
// must stay last because the loop stops on it.
static const KVCAttrEnum __KVCDefaultXMLList[] = {
    kvcaACL,      kvcaCreateJob,    kvcaCreateTime, kvcaCreator,   kvcaDescription, kvcaFlags,
    kvcaJobs,     kvcaMessages,     kvcaName,       kvcaNodes,     kvcaOwner,       kvcaParentVCs,
    kvcaReqStartTime, kvcaRsvs,     kvcaVariables,  kvcaVCs,       kvcaVMs,
    kvcaThrottlePolicies, kvcaNONE};

// Splits Text at Delim; a double-quoted part stays whole and loses its quotes.
static std::vector<std::string> __KVCSplit(const char *Text, char Delim)
{
  // The result has at least one part, so callers may index [0] even for an empty text. Empty parts
  // are kept: a,,b gives "a", "" and "b", and callers that don't want them skip them. With ',' as
  // Delim, a,"b,c" gives "a" and "b,c".
  std::vector<std::string> Parts;
  std::string Cur;
  bool InQuote = false;
  for (const char *P = Text; *P != '\0'; P++) {
    if (*P == '"') {
      InQuote = !InQuote;
      continue;
    }
    if (*P == Delim && !InQuote) {
      Parts.push_back(Cur);
      Cur.clear();
      continue;
    }
    Cur += *P;
  }
  // The last part has no delimiter after it, so it is stored here. After an unclosed quote it
  // holds the whole rest of the text.
  Parts.push_back(Cur);
  return Parts;
}

// TRUE when Name is one element of the comma list List (whole-element match).
static bool __KVCInCommaList(const char *List, const char *Name)
{
  // Comparing split elements rather than searching the text keeps vm1 from matching inside vm10.
  // The comparison is case-sensitive.
  for (const std::string &E : __KVCSplit(List, ','))
    if (E == Name)
      return true;
  return false;
}

// Children and parents share one object type, so the type alone doesn't tell the direction of a
// link. __KVCSetMembers keeps a separate flag for that.
static KXMLOTypeEnum __KVCMemberType(KVCAttrEnum A)
{
  switch (A) {
  case kvcaJobs:
    return kxoJob;
  case kvcaNodes:
    return kxoNode;
  case kvcaRsvs:
    return kxoRsv;
  case kvcaVCs:
  case kvcaParentVCs:
    return kxoxVC;
  case kvcaVMs:
    return kxoxVM;
  default:
    return kxoNONE;
  }
}

// Returns the container's own list, not a copy, so the caller must not free it. Null means either
// an empty list or an attribute that holds no members.
static kln_t *__KVCMemberHead(const kvc_t *VC, KVCAttrEnum A)
{
  switch (A) {
  case kvcaJobs:
    return VC->Jobs;
  case kvcaNodes:
    return VC->Nodes;
  case kvcaRsvs:
    return VC->Rsvs;
  case kvcaVCs:
    return VC->VCs;
  case kvcaVMs:
    return VC->VMs;
  case kvcaParentVCs:
    return VC->ParentVCs;
  default:
    return nullptr;
  }
}

// The untyped result is really a pointer to the structure that belongs to OType, so callers must
// cast or pass it on with that same type. An unknown name and an unsupported type both give null.
static void *__KVCFindByName(const char *Name, KXMLOTypeEnum OType)
{
  switch (OType) {
  case kxoJob: {
    kjob_t *J = nullptr;
    return (KJobFind(Name, &J, kjsmExtended) == SUCCESS) ? J : nullptr;
  }
  case kxoNode: {
    knode_t *N = nullptr;
    return (KNodeFind(Name, &N) == SUCCESS) ? N : nullptr;
  }
  case kxoRsv: {
    krsv_t *R = nullptr;
    return (KRsvFind(Name, &R) == SUCCESS) ? R : nullptr;
  }
  case kxoxVC: {
    kvc_t *C = nullptr;
    return (KVCFind(Name, &C) == SUCCESS) ? C : nullptr;
  }
  case kxoxVM: {
    kvm_t *V = nullptr;
    return (KVMFind(Name, &V) == SUCCESS) ? V : nullptr;
  }
  default:
    return nullptr;
  }
}

// Member lists, and PARENTVCS with the links the other way round.
static int __KVCSetMembers(kvc_t *VC, KVCAttrEnum A, const char *Text, KObjectSetModeEnum Mode)
{
  // With kSet, members not named in Text are removed first and the named ones are added
  // afterwards. If the list holds a and b and Text is "b,c", a is removed, then the add step runs
  // for b and c.
  const KXMLOTypeEnum OType = __KVCMemberType(A);
  const bool Parents = (A == kvcaParentVCs);
  if (Mode == kSet || Mode == kClear) {
    // The names and pointers are copied first because KVCRemoveObject changes the very list that
    // would otherwise be walked.
    std::vector<std::pair<std::string, void *>> Current;
    for (kln_t *L = __KVCMemberHead(VC, A); L != nullptr; L = L->Next)
      if (L->Name != nullptr)
        Current.emplace_back(L->Name, L->Ptr);
    for (auto &[Name, Ptr] : Current) {
      if (Ptr == nullptr)
        continue;
      // A member that stays is not unlinked and linked again. A null Text skips this test, so kSet
      // without text empties the list just as kClear does.
      if (Mode == kSet && Text != nullptr && __KVCInCommaList(Text, Name.c_str()))
        continue;
      // For PARENTVCS the listed object is the host and VC is its member, so the arguments swap
      // places.
      if (Parents)
        KVCRemoveObject(static_cast<kvc_t *>(Ptr), VC, kxoxVC);
      else
        KVCRemoveObject(VC, Ptr, OType);
    }
  }
  if (Mode == kClear || Text == nullptr)
    return SUCCESS;
  for (const std::string &Name : __KVCSplit(Text, ',')) {
    if (Name.empty())
      continue;
    void *O = __KVCFindByName(Name.c_str(), OType);
    // An unknown name is passed over without an error and the rest of the list still applies. The
    // caller gets SUCCESS either way.
    if (O == nullptr)
      continue;
    // The same swap as in the removal above: adding a parent means adding VC to that parent.
    kvc_t *Host = Parents ? static_cast<kvc_t *>(O) : VC;
    void *Member = Parents ? static_cast<void *>(VC) : O;
    if (Mode == kAdd || Mode == kSet)
      KVCAddObject(Host, Member, OType);
    else if (Mode == kUnset)
      KVCRemoveObject(Host, Member, OType);
  }
  return SUCCESS;
}

static int __KVCSetACL(kvc_t *VC, void **Value, KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  // Value is not a pointer to a pointer here. It is the text itself or the head of an ACL list,
  // cast to void **, and Format tells which.
  const char *Text = (Value != nullptr && Format == kdfString)
                         ? reinterpret_cast<const char *>(Value)
                         : nullptr;
  // No value and the text "[NONE]" both mean an empty list. They clear the ACL for mode 0, kSet
  // and kUnset, while the other modes leave it alone and still succeed.
  if (Value == nullptr || (Text != nullptr && strcmp(Text, "[NONE]") == 0)) {
    if (Mode == 0 || Mode == kSet || Mode == kUnset)
      KACLFreeList(&VC->ACL);
    return SUCCESS;
  }
  if (Format != kdfString) {
    const kacl_t *New = reinterpret_cast<const kacl_t *>(Value);
    if (Mode == kAdd)
      KACLMerge(&VC->ACL, New);
    else
      KACLCopy(&VC->ACL, New);
  } else if (Text[0] == '\0') {
    if (Mode == 0 || Mode == kSet)
      KACLFreeList(&VC->ACL);
  } else {
    // The loader takes a writable buffer, so it gets a private copy instead of the caller's text.
    std::string Line = Text;
    if (Mode == kUnset || Mode == kDecr) {
      // The entries to take away are parsed into a temporary list and subtracted from the real
      // one. The temporary list is freed before the result is checked, so the failure path
      // releases it too.
      kacl_t *Tmp = nullptr;
      const int RC = KACLLoadConfigLine(&Tmp, Line.data(), kSet, nullptr, FALSE);
      if (RC == SUCCESS)
        KACLSubtract(&VC->ACL, Tmp);
      KACLFreeList(&Tmp);
      if (RC == FAILURE)
        return FAILURE;
    } else if (Mode == kAdd) {
      if (KACLLoadConfigLine(&VC->ACL, Line.data(), kAdd, nullptr, FALSE) == FAILURE)
        return FAILURE;
    } else {
      KACLFreeList(&VC->ACL);
      if (KACLLoadConfigLine(&VC->ACL, Line.data(), Mode, nullptr, FALSE) == FAILURE)
        return FAILURE;
    }
  }
  // Runs over the whole list, not only the new entries, so after a successful load, merge or copy
  // each entry has positive affinity.
  for (kacl_t *E = VC->ACL; E != nullptr; E = E->Next)
    E->Affinity = knmPositiveAffinity;
  return SUCCESS;
}

static int __KVCSetOwner(kvc_t *VC, const char *Text)
{
  // "type:name"; the name ends at "," and a quoted part stays whole.
  std::vector<std::string> Parts = __KVCSplit(Text, ':');
  if (Parts.size() < 2)
    return FAILURE;
  std::string Name = Parts[1];
  // Only the first colon separates type from name. The later parts are joined again, so user:a:b
  // gives the name "a:b".
  for (size_t I = 2; I < Parts.size(); I++)
    Name += ":" + Parts[I];
  Name = __KVCSplit(Name.c_str(), ',')[0];
  KXMLOTypeEnum OType = kxoNONE;
  // The type word is matched against the KXO table without regard to case, and the index found is
  // the enum value. Empty table entries are skipped so that an empty type word can't match one.
  for (int I = 0; KXO[I] != nullptr; I++) {
    if (KXO[I][0] != '\0' && strcasecmp(KXO[I], Parts[0].c_str()) == 0) {
      OType = static_cast<KXMLOTypeEnum>(I);
      break;
    }
  }
  kgcred_t *C = nullptr;
  int RC = FAILURE;
  // Only users, groups and accounts can own a container, and the credential must already be known.
  // Otherwise the call fails before Owner or OwnerType is touched.
  switch (OType) {
  case kxoUser:
    RC = KCredDirUserFind(Name.c_str(), &C);
    break;
  case kxoGroup:
    RC = KCredDirGroupFind(Name.c_str(), &C);
    break;
  case kxoAcct:
    RC = KCredDirAcctFind(Name.c_str(), &C);
    break;
  default:
    return FAILURE;
  }
  if (RC == FAILURE || C == nullptr || Name.empty())
    return FAILURE;
  VC->Owner = Name;
  VC->OwnerType = OType;
  // The owner also gets an ACL entry of the form type==name. It is added with kAdd, so the entries
  // already there stay. A change of owner does not remove the entry of the previous one.
  std::string Entry = std::string(KXO[OType]) + "==" + Name;
  __KVCSetACL(VC, reinterpret_cast<void **>(Entry.data()), kdfString, kAdd);
  return SUCCESS;
}

static int __KVCSetFlags(kvc_t *VC, const char *Text, KObjectSetModeEnum Mode)
{
  if (Mode == kClear) {
    VC->Flags.clear();
    return SUCCESS;
  }
  if (Text == nullptr)
    return FAILURE;
  // The words are first gathered in a separate bitmap, and the mode then decides how it is
  // combined with the current flags. Words that match no flag name are ignored.
  kbitmap_t New;
  std::string Work = Text;
  // Colons count as commas, so both separators may be mixed in one text.
  for (char &C : Work)
    if (C == ':')
      C = ',';
  for (const std::string &W : __KVCSplit(Work.c_str(), ',')) {
    // Index 0 is not a settable flag, so the search starts at 1. KVCAToString skips it in the same
    // way.
    for (int I = 1; I < kvcfLAST; I++) {
      if (strcasecmp(W.c_str(), KVCFlags[I]) == 0) {
        bmset(&New, I);
        break;
      }
    }
  }
  switch (Mode) {
  // Replaces the whole set, so a flag missing from Text is switched off. kAdd and kUnset below
  // touch only the flags that were named.
  case kSet:
  case kSetOnEmpty:
    VC->Flags = New;
    break;
  case kAdd:
    for (int I = 1; I < kvcfLAST; I++)
      if (bmisset(&New, I))
        bmset(&VC->Flags, I);
    break;
  case kUnset:
  case kDecr:
    for (int I = 0; I < kvcfLAST; I++)
      if (bmisset(&New, I))
        bmunset(&VC->Flags, I);
    break;
  default:
    break;
  }
  return SUCCESS;
}

static int __KVCSetVariables(kvc_t *VC, const char *Text, KObjectSetModeEnum Mode)
{
  // kSet empties the table first, so variables not named in Text are lost. kAdd keeps them and
  // changes only the named ones.
  if (Mode == kSet || Mode == kClear)
    KUHTClear(&VC->Variables, TRUE, KUFree);
  if (Mode == kClear || Text == nullptr)
    return SUCCESS;
  for (const std::string &Part : __KVCSplit(Text, ':')) {
    if (Part.empty())
      continue;
    // Without '=' find returns npos, and substr then takes the whole part as the name. From
    // "A=1:B", A gets the value "1" and B has no value.
    const size_t Eq = Part.find('=');
    std::string Name = Part.substr(0, Eq);
    if (Name.empty())
      continue;
    const bool HasValue = (Eq != std::string::npos);
    std::string Value;
    if (HasValue) {
      Value = Part.substr(Eq + 1);
      // A value ends at a second '=', so "A=1=2" stores "1".
      const size_t Next = Value.find('=');
      if (Next != std::string::npos)
        Value.resize(Next);
    }
    if (Mode == kAdd || Mode == kSet) {
      // An empty value is treated like a missing one: Copy stays null and the name is stored
      // alone. Once the add succeeds the table owns Copy and frees it through KUFree. Only after a
      // failed add must it be freed here.
      char *Copy = nullptr;
      if (HasValue && !Value.empty())
        KUStrDup(&Copy, Value.c_str());
      if (KUHTAdd(&VC->Variables, Name.c_str(), Copy, nullptr, KUFree) == FAILURE)
        KUFree(&Copy);
      else if (Copy == nullptr) {
        // An update to "no value" must drop the old value as well.
        KUHTRemove(&VC->Variables, Name.c_str(), KUFree);
        KUHTAdd(&VC->Variables, Name.c_str(), nullptr, nullptr, KUFree);
      }
    } else if (Mode == kUnset || Mode == kDecr) {
      KUHTRemove(&VC->Variables, Name.c_str(), KUFree);
    }
  }
  return SUCCESS;
}

static int __KVCSetThrottle(kvc_t *VC, const char *Text, KObjectSetModeEnum Mode)
{
  // Only kSet has an effect. Other modes change nothing and still report success.
  if (Mode != kSet)
    return SUCCESS;
  kcredl_t *L = KVCGetThrottlePolicies(VC);
  if (L == nullptr)
    return FAILURE;
  // Limits are separated by colons and applied one by one. One that can't be applied is logged and
  // skipped, so the others still take effect and the call returns SUCCESS.
  for (const std::string &Part : __KVCSplit(Text, ':')) {
    if (Part.empty())
      continue;
    char EMsg[KMAX_LINE] = "";
    if (KCredProcessConfig(VC, kxoxVC, nullptr, Part.c_str(), L, nullptr, false, EMsg) ==
        FAILURE)
      KLOG(3, fSTRUCT, klWARNING, "VC '%s': limit '%s' not applied: %s\n", VC->Name,
           Part.c_str(), EMsg);
  }
  return SUCCESS;
}

int KVCSetAttr(kvc_t *VC, KVCAttrEnum A, void **Value, KDataFormatEnum Format,
               KObjectSetModeEnum Mode)
{
  if (VC == nullptr)
    return FAILURE;
  // Value carries the address of the data itself, cast to void **. For kdfString that is the first
  // character, and for numeric formats it is the number, so it must never be dereferenced as a
  // pointer to a pointer.
  const char *Text = (Value != nullptr) ? reinterpret_cast<const char *>(Value) : nullptr;
  const bool IsString = (Format == kdfString);
  int RC = SUCCESS;
  switch (A) {
  case kvcaACL:
    RC = __KVCSetACL(VC, Value, Format, Mode);
    break;
  case kvcaCreateJob:
    if (!IsString || Text == nullptr)
      return FAILURE;
    VC->CreateJob = Text;
    break;
  case kvcaCreateTime:
    if (Value == nullptr)
      return FAILURE;
    if (IsString) {
      errno = 0;
      char *End = nullptr;
      const long long T = strtoll(Text, &End, 10);
      // The whole text must be one number that isn't negative. Empty text, trailing characters as
      // in "12x" and values out of range are refused, and CreateTime keeps its old value.
      if (End == Text || *End != '\0' || errno == ERANGE || T < 0)
        return FAILURE;
      VC->CreateTime = static_cast<unsigned long>(T);
    } else {
      VC->CreateTime = static_cast<unsigned long>(*reinterpret_cast<long *>(Value));
    }
    break;
  case kvcaCreator: {
    if (!IsString || Text == nullptr)
      return FAILURE;
    kgcred_t *U = nullptr;
    // The creator must be a known user. VC keeps a pointer to the credential, not its name.
    if (KCredDirUserFind(Text, &U) == FAILURE || U == nullptr)
      return FAILURE;
    VC->Creator = U;
    break;
  }
  case kvcaDescription:
    if (!IsString)
      return FAILURE;
    // A description that is unset, or set without text, falls back to the container's name instead
    // of becoming empty.
    if (Text != nullptr && Mode != kUnset)
      VC->Description = Text;
    else
      VC->Description = VC->Name;
    break;
  case kvcaFlags:
    if (!IsString)
      return FAILURE;
    RC = __KVCSetFlags(VC, Text, Mode);
    break;
  case kvcaJobs:
  case kvcaNodes:
  case kvcaRsvs:
  case kvcaVCs:
  case kvcaVMs:
  case kvcaParentVCs:
    if (!IsString)
      return FAILURE;
    RC = __KVCSetMembers(VC, A, Text, Mode);
    break;
  case kvcaMessages:
    if (Text == nullptr)
      return FAILURE;
    RC = KMBAdd(&VC->MB, Text, nullptr, kmbtNONE, KSched.Time + KVC_MB_LIFETIME, 0, nullptr);
    break;
  case kvcaOwner:
    if (!IsString || Text == nullptr)
      return FAILURE;
    RC = __KVCSetOwner(VC, Text);
    break;
  case kvcaReqNodeSet:
    if (!IsString || Text == nullptr)
      return FAILURE;
    RC = KVCSetDynamicAttr(VC, kvcaReqNodeSet, Value, kdfString);
    break;
  case kvcaReqStartTime: {
    if (Value == nullptr)
      return FAILURE;
    unsigned long T = 0;
    if (Format == kdfMulong) {
      T = *reinterpret_cast<unsigned long *>(Value);
    } else if (IsString) {
      long Parsed = KUTimeFromString(Text);
      // A '+' in the text marks a time relative to now. If the text parses to 60 and KSched.Time
      // is 1000, 1060 is stored.
      if (strchr(Text, '+') != nullptr && Parsed > 0)
        Parsed += KSched.Time;
      T = (Parsed > 0) ? static_cast<unsigned long>(Parsed) : 0;
    } else {
      return FAILURE;
    }
    // A time of 0, which is also what a negative parse result becomes, leaves the stored start
    // time as it was, and the call still succeeds.
    if (T != 0)
      RC = KVCSetDynamicAttr(VC, kvcaReqStartTime, &T, kdfMulong);
    break;
  }
  case kvcaThrottlePolicies:
    if (!IsString || Text == nullptr)
      return FAILURE;
    RC = __KVCSetThrottle(VC, Text, Mode);
    break;
  case kvcaVariables:
    if (!IsString)
      return FAILURE;
    RC = __KVCSetVariables(VC, Text, Mode);
    break;
  default:
    return FAILURE;
  }
  // KVCTransition runs only after a successful change. The early returns above leave without it.
  if (RC == SUCCESS)
    KVCTransition(VC);
  return RC;
}

// Out must be empty at the start, because a comma is put before a name whenever Out already holds
// text.
static void __KVCJoinNames(const kln_t *L, std::string *Out)
{
  for (; L != nullptr; L = L->Next) {
    if (L->Name == nullptr)
      continue;
    if (!Out->empty())
      *Out += ",";
    *Out += L->Name;
  }
}

int KVCAToString(const kvc_t *VC, KVCAttrEnum A, std::string *Out)
{
  if (Out == nullptr)
    return FAILURE;
  // Out is cleared before VC is checked, so a failed call can't leave old text behind. SUCCESS
  // with an empty Out means there is nothing to show. FAILURE means an unsupported attribute or a
  // dynamic attribute that couldn't be read.
  Out->clear();
  if (VC == nullptr)
    return FAILURE;
  char Buf[KMAX_LINE];
  switch (A) {
  case kvcaACL: {
    if (VC->ACL == nullptr)
      break;
    kbitmap_t BM;
    bmset(&BM, kfmAVP);
    bmset(&BM, kfmVerbose);
    KACLListShowKString(VC->ACL, kaNONE, &BM, Out);
    // The placeholder for an empty list is turned into empty text, so callers need only test for
    // emptiness.
    if (*Out == "[NONE]")
      Out->clear();
    break;
  }
  case kvcaCreateJob:
    *Out = VC->CreateJob;
    break;
  case kvcaCreator:
    if (VC->Creator != nullptr)
      *Out = VC->Creator->Name;
    break;
  case kvcaDescription:
    *Out = VC->Description;
    break;
  case kvcaName:
    *Out = VC->Name;
    break;
  case kvcaCreateTime:
    snprintf(Buf, sizeof(Buf), "%ld", static_cast<long>(VC->CreateTime));
    *Out = Buf;
    break;
  case kvcaFlags:
    for (int I = 1; I < kvcfLAST; I++) {
      if (!bmisset(&VC->Flags, I))
        continue;
      if (!Out->empty())
        *Out += ",";
      *Out += KVCFlags[I];
    }
    break;
  case kvcaJobs:
  case kvcaNodes:
  case kvcaParentVCs:
  case kvcaRsvs:
  case kvcaVCs:
  case kvcaVMs:
    __KVCJoinNames(__KVCMemberHead(VC, A), Out);
    break;
  case kvcaMessages:
    if (VC->MB != nullptr) {
      const char *M = KMBPrintMessages(VC->MB, kfmHuman, FALSE, -1, nullptr, 0);
      // Cuts long message text to KMAX_LINE - 1 characters.
      if (M != nullptr)
        *Out = std::string(M).substr(0, KMAX_LINE - 1);
    }
    break;
  case kvcaOwner:
    if (!VC->Owner.empty() && VC->OwnerType != kxoNONE)
      *Out = std::string(KXO[VC->OwnerType]) + ":" + VC->Owner;
    break;
  case kvcaReqNodeSet: {
    char *Set = nullptr;
    if (KVCGetDynamicAttr(VC, kvcaReqNodeSet, reinterpret_cast<void **>(&Set), kdfString) ==
        FAILURE)
      return FAILURE;
    if (Set != nullptr)
      *Out = Set;
    // The node set text read above belongs to this function, so it is freed once it has been
    // copied into Out.
    KUFree(&Set);
    break;
  }
  case kvcaReqStartTime: {
    unsigned long T = 0;
    if (KVCGetDynamicAttr(VC, kvcaReqStartTime, reinterpret_cast<void **>(&T), kdfMulong) ==
        FAILURE)
      return FAILURE;
    snprintf(Buf, sizeof(Buf), "%ld", static_cast<long>(T));
    *Out = Buf;
    break;
  }
  case kvcaThrottlePolicies: {
    void *P = nullptr;
    // Having no throttle policies is not an error here, and the result is simply empty. The list
    // still belongs to the container and is not freed.
    if (KVCGetDynamicAttr(VC, kvcaThrottlePolicies, &P, kdfOther) == FAILURE || P == nullptr)
      break;
    const kcredl_t *L = static_cast<const kcredl_t *>(P);
    static const KActivePolicyTypeEnum Kinds[] = {kptMaxJob, kptMaxPS, kptMaxNode, kptMaxProc,
                                                  kptMaxPE};
    for (KActivePolicyTypeEnum K : Kinds) {
      // A negative limit counts as unset. Soft 5 with hard 5, or with no hard limit, prints "5",
      // while soft 5 with hard 10 prints "5,10". Each entry ends in ':', which is the separator
      // __KVCSetThrottle splits on, and the empty part after the last one is skipped there.
      const long Soft = L->ActivePolicy.SLimit[K][0];
      const long Hard = L->ActivePolicy.HLimit[K][0];
      if (Soft < 0 && Hard < 0)
        continue; // unset
      if (Soft == Hard || Hard < 0)
        snprintf(Buf, sizeof(Buf), "%ld", Soft);
      else
        snprintf(Buf, sizeof(Buf), "%ld,%ld", Soft, Hard);
      *Out += std::string(KPolicyType[K]) + "=" + Buf + ":";
    }
    break;
  }
  case kvcaVariables:
    KUHTToStringDelim(&VC->Variables, *Out, ":");
    break;
  default:
    return FAILURE;
  }
  return SUCCESS;
}

// Job attributes written for each member job when KVCToXML gives full output. kjaLAST ends the
// list.
static const int __KVCJobXMLList[] = {
    kjaJobID,      kjaAccount,        kjaArgs,     kjaClass,      kjaCmdFile,
    kjaDescription, kjaFlags,         kjaGroup,    kjaPAL,        kjaQOS,
    kjaRCL,        kjaReqAWDuration,  kjaHostList, kjaReqNodes,   kjaReqReservation,
    kjaRM,         kjaStatPSDed,      kjaSysPrio,  kjaTemplateFlags, kjaTrigger,
    kjaUser,       kjaVMUsagePolicy,  kjaLAST};

// Node attributes for full output, ended by knaNONE.
static const KNodeAttrEnum __KVCNodeXMLList[] = {
    knaNodeID, knaArch,     knaAvlGRes,   knaCfgGRes, knaAvlTime, knaFeatures, knaHopCount,
    knaLoad,   knaNodeState, knaOS,       knaOSList,  knaProcSpeed, knaRADisk, knaRAMem,
    knaRAProc, knaRASwap,   knaRCDisk,    knaRCMem,   knaRCProc,  knaRCSwap,   knaSpeed,
    knaVMOSList, knaNONE};

int KVCToXML(const kvc_t *VC, kxml_t *E, const KVCAttrEnum *AList, kbool_t FullXML)
{
  if (VC == nullptr || E == nullptr)
    return FAILURE;
  const KVCAttrEnum *List = (AList != nullptr) ? AList : __KVCDefaultXMLList;
  bool WantACL = false;
  for (const KVCAttrEnum *A = List; *A != kvcaNONE; A++) {
    switch (*A) {
    case kvcaACL:
      // Only noted here. The ACL is written after the loop as child elements, one for each entry,
      // which is the form KVCFromXML reads back.
      WantACL = true;
      continue;
    case kvcaJobs:
    case kvcaNodes:
    case kvcaParentVCs:
    case kvcaRsvs:
    case kvcaVCs:
    case kvcaVMs:
      // In full mode the members follow below as complete child elements, so their name lists are
      // left out. Parents are left out altogether, since no element is written for them.
      if (FullXML == TRUE)
        continue;
      break;
    case kvcaVariables:
      KUAddVarsToXML(E, &VC->Variables);
      continue;
    case kvcaMessages:
      if (VC->MB != nullptr) {
        kxml_t *ME = nullptr;
        if (KXMLCreateE(&ME, "MESSAGES") == SUCCESS) {
          KMBPrintMessages(VC->MB, kfmXML, FALSE, -1, ME, 0);
          KXMLAddE(E, ME);
        }
      }
      continue;
    default:
      break;
    }
    std::string Text;
    // Empty values produce no attribute, so a reader can't tell an unset attribute from an empty
    // one.
    if (KVCAToString(VC, *A, &Text) == SUCCESS && !Text.empty())
      KXMLSetAttr(E, KVCAttr[*A], Text.c_str(), kdfString);
  }
  if (FullXML == TRUE) {
    for (const kln_t *L = VC->Jobs; L != nullptr; L = L->Next) {
      kxml_t *JE = nullptr;
      if (L->Ptr != nullptr && KJobToXML(static_cast<kjob_t *>(L->Ptr), &JE, __KVCJobXMLList,
                                         nullptr, nullptr, FALSE, TRUE) == SUCCESS)
        KXMLAddE(E, JE);
    }
    for (const kln_t *L = VC->Nodes; L != nullptr; L = L->Next) {
      kxml_t *NE = nullptr;
      if (L->Ptr == nullptr || KXMLCreateE(&NE, "node") == FAILURE)
        continue;
      KNodeToXML(static_cast<knode_t *>(L->Ptr), NE, __KVCNodeXMLList, nullptr, false, false,
                 nullptr, nullptr);
      KXMLAddE(E, NE);
    }
    for (const kln_t *L = VC->Rsvs; L != nullptr; L = L->Next) {
      kxml_t *RE = nullptr;
      if (L->Ptr != nullptr &&
          KRsvToXML(static_cast<const krsv_t *>(L->Ptr), &RE, nullptr, kfmHuman) == SUCCESS)
        KXMLAddE(E, RE);
    }
    for (const kln_t *L = VC->VMs; L != nullptr; L = L->Next) {
      kxml_t *VE = nullptr;
      if (L->Ptr == nullptr || KXMLCreateE(&VE, "vm") == FAILURE)
        continue;
      KVMToXML(static_cast<const kvm_t *>(L->Ptr), VE, nullptr);
      KXMLAddE(E, VE);
    }
    for (const kln_t *L = VC->VCs; L != nullptr; L = L->Next) {
      kxml_t *CE = nullptr;
      if (L->Ptr == nullptr || KXMLCreateE(&CE, KXO[kxoxVC]) == FAILURE)
        continue;
      // Child containers are written with the same list and mode, down to the lowest level.
      // Nothing here remembers which containers were visited, so the recursion relies on the links
      // forming no cycle. A child with two parents appears under both.
      KVCToXML(static_cast<const kvc_t *>(L->Ptr), CE, AList, FullXML);
      KXMLAddE(E, CE);
    }
  }
  if (WantACL) {
    for (const kacl_t *A = VC->ACL; A != nullptr; A = A->Next) {
      kxml_t *AE = nullptr;
      if (KACLToXML(A, &AE, nullptr, FALSE) == SUCCESS)
        KXMLAddE(E, AE);
    }
  }
  return SUCCESS;
}

int KVCFromXML(kvc_t *VC, const kxml_t *E)
{
  if (VC == nullptr || E == nullptr)
    return FAILURE;
  // Tries each known attribute name and applies those present with kSet. Results are ignored, so
  // one that KVCSetAttr refuses, such as the name, doesn't stop the rest from loading. Members are
  // found by name, so the objects must exist before this runs.
  for (int I = kvcaNONE + 1; I < kvcaLAST; I++) {
    std::string Val;
    if (KXMLGetAttrKString(E, KVCAttr[I], nullptr, Val) == FAILURE)
      continue;
    if (I == kvcaThrottlePolicies)
      KVCGetThrottlePolicies(VC);
    KVCSetAttr(VC, static_cast<KVCAttrEnum>(I), reinterpret_cast<void **>(Val.data()), kdfString,
               kSet);
  }
  kxml_t *C = nullptr;
  int CTok = -1;
  if (KXMLGetChild(E, "Variables", &CTok, &C) == SUCCESS)
    KUAddVarsFromXML(C, &VC->Variables);
  // The token holds the position of the child search, so it is reset to -1 before looking for
  // another element name. In the ACL loop it is kept between calls to step to the next entry.
  CTok = -1;
  if (KXMLGetChild(E, "MESSAGES", &CTok, &C) == SUCCESS)
    KMBFromXML(&VC->MB, C);
  CTok = -1;
  while (KXMLGetChild(E, "ACL", &CTok, &C) == SUCCESS)
    KACLFromXML(&VC->ACL, C, FALSE);
  for (kacl_t *A = VC->ACL; A != nullptr; A = A->Next)
    A->Affinity = knmPositiveAffinity;
  // Variables, messages and ACL entries went into VC directly and not through KVCSetAttr, so the
  // transition has to be run once more.
  KVCTransition(VC);
  return SUCCESS;
}

int KVCFromString(kvc_t *VC, const char *Text)
{
  if (VC == nullptr || Text == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLFromLocalString(&E, Text) == FAILURE)
    return FAILURE;
  // Only text that can't be parsed makes this function fail. The tree is needed just for the load
  // and is destroyed afterwards.
  KVCFromXML(VC, E);
  KXMLDestroyE(&E);
  return SUCCESS;
}

int __KVCPrintOneVC(std::string *Out, const kvc_t *VC, KFormatModeEnum Format, kbool_t FullXML,
                    int Indent)
{
  if (Out == nullptr || VC == nullptr)
    return FAILURE;
  // Containers with the harvest flag are left out of the output, and this is not reported as an
  // error.
  if (bmisset(&VC->IFlags, kvcifHarvest))
    return SUCCESS;
  if (Format == kfmXML) {
    kxml_t *E = nullptr;
    if (KXMLCreateE(&E, KXO[kxoxVC]) == FAILURE)
      return FAILURE;
    KVCToXML(VC, E, nullptr, FullXML);
    KXMLToKString(E, *Out, nullptr, TRUE, FALSE);
    KXMLDestroyE(&E);
    return SUCCESS;
  }
  if (Format != kfmNONE && Format != kfmHuman)
    return SUCCESS;
  // Only full output is indented, by four spaces for each level: a container at Indent 2 starts
  // after 8 spaces.
  const std::string P((FullXML == TRUE) ? 4 * Indent : 0, ' ');
  std::string T;
  *Out += P + "VC[" + VC->Name + "]";
  if (!VC->Description.empty())
    *Out += " (" + VC->Description + ")";
  *Out += "\n";
  KVCAToString(VC, kvcaCreateTime, &T);
  *Out += P + "    Create Time: " + T;
  if (VC->Creator != nullptr)
    *Out += std::string("    Creator: ") + VC->Creator->Name;
  *Out += "\n";
  if (KVCAToString(VC, kvcaOwner, &T) == SUCCESS && !T.empty())
    *Out += P + "    Owner: " + T + "\n";
  if (VC->ACL != nullptr && KVCAToString(VC, kvcaACL, &T) == SUCCESS)
    *Out += P + "    ACL:   " + T + "\n";
  static const struct {
    KVCAttrEnum A;
    const char *Label;
  } Lists[] = {{kvcaJobs, "    Jobs:  "},
               {kvcaNodes, "    Nodes: "},
               {kvcaRsvs, "    Rsvs:  "},
               {kvcaVMs, "    VMs:   "}};
  for (const auto &L : Lists)
    if (KVCAToString(VC, L.A, &T) == SUCCESS && !T.empty())
      *Out += P + L.Label + T + "\n";
  if (KVCAToString(VC, kvcaVariables, &T) == SUCCESS && !T.empty())
    *Out += P + "    Vars:  " + T + "\n";
  if (KVCAToString(VC, kvcaFlags, &T) == SUCCESS && !T.empty())
    *Out += P + "    Flags: " + T + "\n";
  if (VC->VCs != nullptr && VC->VCs->Name != nullptr) {
    if (FullXML == TRUE) {
      *Out += P + "    VCs:\n";
      // Each child prints its own block one level deeper. A link without an object only makes the
      // nested call fail, which is ignored.
      for (const kln_t *L = VC->VCs; L != nullptr; L = L->Next)
        __KVCPrintOneVC(Out, static_cast<const kvc_t *>(L->Ptr), Format, FullXML, Indent + 1);
    } else if (KVCAToString(VC, kvcaVCs, &T) == SUCCESS) {
      *Out += P + "    VCs:   " + T + "\n";
    }
  }
  return SUCCESS;
}

int KVCShowVCs(std::string *Out, const char *Expr, const kgcred_t *U, KFormatModeEnum Format,
               kbool_t FullXML)
{
  if (Out == nullptr)
    return FAILURE;
  Out->clear();
  std::string Work;
  // No expression, an empty one and "ALL" select all containers. Anything else must equal one name
  // exactly, including case.
  const bool All = (Expr == nullptr || Expr[0] == '\0' || strcmp(Expr, "ALL") == 0);
  khashiter_t It;
  KUHTIterInit(&It);
  void *O = nullptr;
  while (KUHTIterate(&KVC, nullptr, &O, nullptr, &It) == SUCCESS) {
    const kvc_t *VC = static_cast<const kvc_t *>(O);
    if (VC == nullptr)
      continue;
    if (!All && strcmp(VC->Name, Expr) != 0)
      continue;
    // In a full listing of all containers, one with a parent is skipped here because the parent
    // prints it nested. If A holds B, only A starts a block. Asking for B by name still shows it.
    if (All && FullXML == TRUE && VC->ParentVCs != nullptr && VC->ParentVCs->Name != nullptr)
      continue;
    // Without a user no access check is made. With one, containers that user can't access are
    // dropped without a message.
    if (U != nullptr && KVCUserHasAccess(VC, U) == FALSE)
      continue;
    __KVCPrintOneVC(&Work, VC, Format, FullXML, 0);
  }
  // If nothing was selected Out stays empty, even for XML, so callers don't get an empty vcs
  // element.
  if (Work.empty())
    return SUCCESS;
  if (Format == kfmXML)
    *Out = "<vcs>" + Work + "</vcs>";
  else
    *Out = Work;
  return SUCCESS;
}

int KVCCPRecords(std::vector<std::pair<std::string, std::string>> *Out)
{
  if (Out == nullptr)
    return FAILURE;
  Out->clear();
  khashiter_t It;
  KUHTIterInit(&It);
  void *O = nullptr;
  while (KUHTIterate(&KVC, nullptr, &O, nullptr, &It) == SUCCESS) {
    const kvc_t *VC = static_cast<const kvc_t *>(O);
    kxml_t *E = nullptr;
    if (VC == nullptr || KXMLCreateE(&E, KXO[kxoxVC]) == FAILURE)
      continue;
    // Records hold members as name lists, not as nested elements, because KVCFromXML restores
    // members from those attributes.
    KVCToXML(VC, E, nullptr, FALSE);
    std::string Text;
    if (KXMLToKString(E, Text, nullptr, TRUE, FALSE) == SUCCESS)
      Out->emplace_back(VC->Name, Text);
    KXMLDestroyE(&E);
  }
  return SUCCESS;
}

int KVCLoadCP(const char *Name, kbool_t Stale, const char *XML)
{
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  // The first record of a name wins. A later one is logged and refused, so it can't overwrite the
  // container already created.
  if (KVCFind(Name, nullptr) == SUCCESS) {
    KLOG(3, fCKPT, klWARNING, "duplicate checkpoint record of VC '%s' skipped\n", Name);
    return FAILURE;
  }
  kvc_t *VC = nullptr;
  if (KVCAllocate(&VC, nullptr, Name) == FAILURE || VC == nullptr)
    return FAILURE;
  // The XML is only stored here, not applied, since it may name containers whose records haven't
  // been loaded yet. KVCCPSecondPass applies it later. A stale record still creates the container
  // but leaves the description empty, so the second pass skips it.
  if (Stale != TRUE && XML != nullptr)
    VC->CheckpointDesc = XML;
  return SUCCESS;
}

int KVCCPSecondPass()
{
  // Call this after all records went through KVCLoadCP, so that links between containers can be
  // resolved by name. The containers are collected first, and attributes are set only after the
  // walk over the table has ended.
  std::vector<kvc_t *> Pending;
  khashiter_t It;
  KUHTIterInit(&It);
  void *O = nullptr;
  while (KUHTIterate(&KVC, nullptr, &O, nullptr, &It) == SUCCESS)
    if (O != nullptr && !static_cast<kvc_t *>(O)->CheckpointDesc.empty())
      Pending.push_back(static_cast<kvc_t *>(O));
  for (kvc_t *VC : Pending) {
    // The stored text is dropped once it has been parsed, so another pass won't apply it again. A
    // record that can't be parsed keeps its text, and the loop goes on with the next container.
    if (KVCFromString(VC, VC->CheckpointDesc.c_str()) == SUCCESS)
      VC->CheckpointDesc.clear();
  }
  return SUCCESS;
}
