// The setter of the generic credential vocabulary and the trigger attachment of credentials.
#include "KCredAttr.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <strings.h>

#include "KACL.h"
#include "KClass.h"
#include "KCred.h"
#include "KCredCfg.h"
#include "KCredFields.h"
#include "KCredConst.h"
#include "KCredGen.h"
#include "KCredLimit.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KObject.h"
#include "KParAccess.h"
#include "KStat.h"
#include "KJobDir.h"
#include "KPolicy.h"
#include "KQOS.h"
#include "KSchedLock.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Which policy record of a limit set a limit key writes.
enum __PolicyEnum { __pActive, __pIdle, __pRsv, __pRsvActive };

// Maps one attribute key to the place its limit is stored: a policy record of the limit set and
// the row of SLimit and HLimit inside it.
struct __LimitRow {
  KCredAttrEnum Attr;
  __PolicyEnum Policy;
  KActivePolicyTypeEnum Kind;
};

// Active and idle keys share the same kinds and differ only in the policy: kcaMaxJob and
// kcaMaxIJob both write kptMaxJob, one in the active record, the other in the idle one. A key
// listed here is handled by __SetLimit before the setter's switch is reached.
const __LimitRow __LimitRows[] = {
  {kcaMaxJob, __pActive, kptMaxJob},        {kcaMaxNode, __pActive, kptMaxNode},
  {kcaMaxPE, __pActive, kptMaxPE},          {kcaMaxProc, __pActive, kptMaxProc},
  {kcaMaxPS, __pActive, kptMaxPS},          {kcaMaxWC, __pActive, kptMaxWC},
  {kcaMaxMem, __pActive, kptMaxMem},        {kcaMaxGRes, __pActive, kptMaxGRes},
  {kcaMaxArrayJob, __pActive, kptMaxArrayJob},
  {kcaMaxIJob, __pIdle, kptMaxJob},         {kcaMaxINode, __pIdle, kptMaxNode},
  {kcaMaxIProc, __pIdle, kptMaxProc},       {kcaMaxIPS, __pIdle, kptMaxPS},
  {kcaMaxIWC, __pIdle, kptMaxWC},           {kcaMaxIGRes, __pIdle, kptMaxGRes},
  {kcaMaxIArrayJob, __pIdle, kptMaxArrayJob},
  {kcaRMaxDuration, __pRsv, kptMaxWC},      {kcaRMaxProc, __pRsv, kptMaxProc},
  {kcaRMaxPS, __pRsv, kptMaxPS},
  {kcaRMaxCount, __pRsvActive, kptMaxJob},  {kcaRMaxTotalDuration, __pRsvActive, kptMaxWC},
  {kcaRMaxTotalProc, __pRsvActive, kptMaxProc}, {kcaRMaxTotalPS, __pRsvActive, kptMaxPS},
};

// Null means the key is not a plain limit; both __KCredAttrLimitsOnly and __KCredSetAttr decide on
// that.
const __LimitRow *__FindLimitRow(KCredAttrEnum Attr)
{
  for (const __LimitRow &R : __LimitRows)
    if (R.Attr == Attr)
      return &R;
  return nullptr;
}

// The policy record a row writes, created when missing; null when it cannot be created.
kpu_t *__GetPolicy(kcredl_t *L, __PolicyEnum Which)
{
  kpu_t **PP = nullptr;
  switch (Which) {
  // The active policy is embedded in the limit set and always exists; the other three are pointers
  // that are filled on first use.
  case __pActive: return &L->ActivePolicy;
  case __pIdle: PP = &L->IdlePolicy; break;
  case __pRsv: PP = &L->RsvPolicy; break;
  case __pRsvActive: PP = &L->RsvActivePolicy; break;
  }
  if (*PP == nullptr)
    KPUCreate(PP);
  return *PP;
}

// Finds or creates the credential Name of OType through the type's add function.
void *__AddCred(KXMLOTypeEnum OType, const char *Name)
{
  // The add functions return an existing record for a known name, so this covers both cases. Null
  // stands for a type without an add function as well as for a failed add.
  switch (OType) {
  case kxoUser:
  case kxoGroup:
  case kxoAcct: {
    kgcred_t *C = nullptr;
    int RC = (OType == kxoUser)    ? KUserAdd(Name, &C)
             : (OType == kxoGroup) ? KGroupAdd(Name, &C)
                                   : KAcctAdd(Name, &C);
    return (RC == SUCCESS) ? C : nullptr;
  }
  case kxoClass: {
    kclass_t *C = nullptr;
    return (KClassAdd(Name, &C) == SUCCESS) ? C : nullptr;
  }
  case kxoQOS: {
    kqos_t *Q = nullptr;
    return (KQOSAdd(Name, &Q) == SUCCESS) ? Q : nullptr;
  }
  default:
    return nullptr;
  }
}

// The object type a per-object index names: the first KXOC name that TYPE begins, compared
// without regard to case. kxoNONE when none does.
KXMLOTypeEnum __IndexType(const char *Type)
{
  if (Type == nullptr || Type[0] == '\0')
    return kxoNONE;
  // The length of the given text limits the comparison, so an abbreviation is enough, and when
  // several names begin with it the earliest table entry wins.
  const size_t Len = strlen(Type);
  for (int I = 1; KXOC[I] != nullptr; I++) {
    if (KXOC[I][0] != '\0' && strncasecmp(KXOC[I], Type, Len) == 0)
      return static_cast<KXMLOTypeEnum>(I);
  }
  return kxoNONE;
}

// Fills the unset partition slots 1..31 of Kind from slot 0 when scheduling per partition.
void __SpreadToPartitions(kpu_t *PU, int Kind)
{
  // With slot 0 at 10, slot 1 at 4 and slot 2 at 0, slot 1 keeps 4 and slot 2 becomes 10. Zero
  // counts as unset, and a slot 0 that is zero or negative is not spread.
  if (KSched.PerPartitionScheduling != TRUE)
    return;
  for (int I = 1; I < KMAX_PAR; I++) {
    if (PU->SLimit[Kind][I] == 0 && PU->SLimit[Kind][0] > 0)
      PU->SLimit[Kind][I] = PU->SLimit[Kind][0];
    if (PU->HLimit[Kind][I] == 0 && PU->HLimit[Kind][0] > 0)
      PU->HLimit[Kind][I] = PU->HLimit[Kind][0];
  }
}

// The generic-resource limit record of Name in PU's GLimit table, created when missing.
kgpu_t *__GetGLimit(kpu_t *PU, const char *Name)
{
  if (PU->GLimit == nullptr) {
    PU->GLimit = new (std::nothrow) khash_t{};
    if (PU->GLimit == nullptr || KUHTCreate(PU->GLimit, 0) == FAILURE)
      return nullptr;
  }
  void *V = nullptr;
  // Names are matched without regard to case. The table is given KUFree as the release function
  // for its records, so a record is freed here only when the insert fails.
  if (KUHTGetCI(PU->GLimit, Name, &V, nullptr) == SUCCESS && V != nullptr)
    return static_cast<kgpu_t *>(V);
  kgpu_t *G = static_cast<kgpu_t *>(kucalloc(__FILE__, __LINE__, 1, sizeof(kgpu_t)));
  if (G == nullptr)
    return nullptr;
  if (KUHTAddCI(PU->GLimit, Name, G, nullptr, KUFree) == FAILURE) {
    KUFree(reinterpret_cast<void **>(&G));
    return nullptr;
  }
  return G;
}

// A limit key: the pair goes to the row's policy record, to a generic resource, or to the
// per-object records the index names.
int __SetLimit(kcredl_t *L, const __LimitRow *Row, int PIndex, const char *Value,
               const char *Index)
{
  // Value is parsed before anything is created or written, so a malformed limit leaves the
  // credential as it was.
  long Soft = -1;
  long Hard = -1;
  if (__KCredParseLimit(Value, &Soft, &Hard) == FAILURE)
    return FAILURE;
  kpu_t *PU = __GetPolicy(L, Row->Policy);
  if (PU == nullptr)
    return FAILURE;

  // For a generic resource limit the index is the resource name, not a credential type. It is
  // lowered and registered in the keGRes index; a result of 0 or less means the name could not be
  // given a place there.
  if (Index != nullptr && Index[0] != '\0' && Row->Kind == kptMaxGRes) {
    char Name[KMAX_NAME];
    KUStrCpy(Name, Index, sizeof(Name));
    KUStrToLower(Name);
    if (KUMAGetIndex(keGRes, Name, kAdd) <= 0)
      return FAILURE;
    kgpu_t *G = __GetGLimit(PU, Name);
    if (G == nullptr)
      return FAILURE;
    KGPUInitialize(G);
    G->SLimit[PIndex] = Soft;
    G->HLimit[PIndex] = Hard;
    return SUCCESS;
  }

  if (Index != nullptr && Index[0] != '\0') {
    // TYPE or TYPE:NAME[,NAME...]: limits of named credentials within this one.
    std::string Copy(Index);
    // Names points into Copy, so Copy must outlive the loop below. "USER:ann,bob" is split into
    // "USER" and "ann,bob".
    char *Names = strchr(Copy.data(), ':');
    if (Names != nullptr)
      *Names++ = '\0';
    const KXMLOTypeEnum OType = __IndexType(Copy.c_str());
    // An index that names no credential type is passed over without an error.
    if (!KCredIsCred(OType))
      return SUCCESS;
    const KLimitTypeEnum LT = (Row->Policy == __pIdle) ? klIdle : klActive;
    // Writes the pair into the record for credential O within this limit set. Clearing Inherited
    // marks the values as set for this pairing itself. A name that could not be added arrives as
    // null and is skipped, so the other names still take effect.
    auto SetOne = [&](void *O) {
      kpu_t *OP = nullptr;
      if (O == nullptr || KLimitGetKPU(L, O, OType, LT, &OP) == FAILURE)
        return;
      OP->SLimit[Row->Kind][PIndex] = Soft;
      OP->HLimit[Row->Kind][PIndex] = Hard;
      OP->Inherited = FALSE;
    };
    // A type without names sets the limit on that type's default credential.
    if (Names == nullptr || Names[0] == '\0') {
      SetOne(KCredGetDefault(OType));
      return SUCCESS;
    }
    char *Save = nullptr;
    // Credentials not known yet are created, so a limit can be given for a user who has no record
    // so far.
    for (char *N = strtok_r(Names, ":,", &Save); N != nullptr; N = strtok_r(nullptr, ":,", &Save))
      SetOne(__AddCred(OType, N));
    return SUCCESS;
  }

  PU->SLimit[Row->Kind][PIndex] = Soft;
  PU->HLimit[Row->Kind][PIndex] = Hard;
  // Only a limit for slot 0 is spread; a limit for one partition stays in that partition.
  if (PIndex == 0)
    __SpreadToPartitions(PU, Row->Kind);
  return SUCCESS;
}

// Reads a decimal int; FAILURE for text that is not one whole number in the int range.
int __ReadInt(const char *S, int *Out)
{
  // " 12 " gives 12, while "12x", "+5", an empty text and a number beyond the int range fail. Out
  // is left unchanged on failure, so callers can preset a default.
  if (S == nullptr)
    return FAILURE;
  while (isspace(static_cast<unsigned char>(*S)))
    S++;
  const char *End = S + strlen(S);
  while (End > S && isspace(static_cast<unsigned char>(End[-1])))
    End--;
  int V = 0;
  auto [P, EC] = std::from_chars(S, End, V);
  if (EC != std::errc() || P != End || P == S)
    return FAILURE;
  *Out = V;
  return SUCCESS;
}

// The int of a text or kdfInt value.
int __ValueInt(void *Value, KDataFormatEnum Format, int *Out)
{
  // Any format other than kdfInt is read as text, so Value must then point to a string.
  if (Format == kdfInt) {
    *Out = *static_cast<int *>(Value);
    return SUCCESS;
  }
  return __ReadInt(static_cast<const char *>(Value), Out);
}

// The duration of a text or kdfLong value.
long __ValueDuration(void *Value, KDataFormatEnum Format)
{
  // The pointer is read with the type that Format names; the remaining formats are taken as a time
  // string.
  if (Format == kdfLong)
    return *static_cast<long *>(Value);
  if (Format == kdfInt)
    return *static_cast<int *>(Value);
  return KUTimeFromString(static_cast<const char *>(Value));
}

// The template *TP, created (marked as template) when missing; null when it cannot be.
kjob_t *__GetTemplate(kjob_t **TP)
{
  if (*TP == nullptr) {
    // Templates are created on first use, so a credential without per-job settings carries none.
    // The flag tells the template apart from a real job.
    if (KJobDirAllocBase(TP, nullptr) == FAILURE)
      return nullptr;
    bmset(&(*TP)->IFlags, kjifIsTemplate);
  }
  return *TP;
}

// True when a MIN.WCLIMIT or MAX.WCLIMIT value holds a negative duration: such a limit
// would pass every job, so the value is refused whole.
bool __WCLimitIsNegative(void *Value, KDataFormatEnum Format)
{
  // A text is checked item by item on a copy, since strtok_r writes into its input. The part from
  // '@' on is a task count and is cut off before the duration is read.
  if (Format != kdfString)
    return __ValueDuration(Value, Format) < 0;
  std::string Copy(static_cast<const char *>(Value));
  char *Save = nullptr;
  for (char *Item = strtok_r(Copy.data(), ",", &Save); Item != nullptr;
       Item = strtok_r(nullptr, ",", &Save)) {
    char *At = strchr(Item, '@');
    if (At != nullptr)
      *At = '\0';
    if (KUTimeFromString(Item) < 0)
      return true;
  }
  return false;
}

// MIN.WCLIMIT and MAX.WCLIMIT: "D" or "D@TASKS,..." items.
void __SetWCLimitList(kjob_t *J, void *Value, KDataFormatEnum Format)
{
  // A single binary value sets the limit and the first alternative alike.
  if (Format != kdfString) {
    J->WCLimit = __ValueDuration(Value, Format);
    J->SpecWCLimit[0] = J->WCLimit;
    return;
  }
  // "D1@4,D2@8" stores D1 and D2 in SpecWCLimit[0] and [1], 4 and 8 in TaskRequestList[0] and [1],
  // and D1 as WCLimit. "D0,D1@4" puts D0 in slot 0 and D1 with 4 tasks in slot 1.
  std::string Copy(static_cast<const char *>(Value));
  char *Save = nullptr;
  int I = 0;
  long First = -1;
  bool IsFirst = true;
  for (char *Item = strtok_r(Copy.data(), ",", &Save); Item != nullptr;
       Item = strtok_r(nullptr, ",", &Save)) {
    char *At = strchr(Item, '@');
    if (At != nullptr) {
      // At most eight alternatives are stored; further "D@TASKS" items are dropped.
      if (I >= 8)
        continue;
      *At = '\0';
      const long D = KUTimeFromString(Item);
      // Stays 0 when the text after '@' is not a whole number.
      int Tasks = 0;
      __ReadInt(At + 1, &Tasks);
      J->SpecWCLimit[I] = D;
      if (J->Req[0] != nullptr)
        J->Req[0]->TaskRequestList[I] = Tasks;
      if (First < 0)
        First = D;
      I++;
    } else {
      const long D = KUTimeFromString(Item);
      J->WCLimit = D;
      J->SpecWCLimit[0] = D;
      if (First < 0)
        First = D;
      // A plain duration in first place has used slot 0, so the next "D@TASKS" item must go to
      // slot 1.
      if (IsFirst)
        I = 1;
    }
    IsFirst = false;
  }
  // A plain duration later in the list overwrites slot 0 on its way, so the first duration is put
  // back. First starts at -1, which means no item was seen.
  if (First >= 0) {
    J->WCLimit = First;
    J->SpecWCLimit[0] = First;
  }
}

// The per-user (kxoUser) or per-group (kxoGroup) record under the type's default credential.
int __SetPerCred(kcredl_t *L, KXMLOTypeEnum PerType, KActivePolicyTypeEnum Kind, void *Value,
                 KDataFormatEnum Format)
{
  // Unlike __SetLimit this accepts a binary int, which serves as soft and hard limit at once;
  // other formats are read as limit text.
  long Soft = 0;
  long Hard = 0;
  if (Format == kdfInt) {
    Soft = Hard = *static_cast<int *>(Value);
  } else if (__KCredParseLimit(static_cast<const char *>(Value), &Soft, &Hard) == FAILURE) {
    return FAILURE;
  }
  // The limit hangs on the default user or group, so it stands for each member of that type rather
  // than for one named credential. Only slot 0 is written, whatever partition the caller named.
  void *Def = KCredGetDefault(PerType);
  kpu_t *PU = nullptr;
  if (Def == nullptr || KLimitGetKPU(L, Def, PerType, klActive, &PU) == FAILURE)
    return FAILURE;
  PU->SLimit[Kind][0] = Soft;
  PU->HLimit[Kind][0] = Hard;
  PU->Inherited = FALSE;
  return SUCCESS;
}

// COMMENT and MESSAGE.
int __SetMessage(kcredfields_t &CF, KCredAttrEnum Attr, void *Value, KDataFormatEnum Format)
{
  if (CF.MB == nullptr)
    return FAILURE;
  // A kdfOther value is a message record, whose text, owner, type, expiry and priority are passed
  // on as they are.
  if (Format == kdfOther) {
    const kmb_t *M = static_cast<const kmb_t *>(Value);
    return KMBAdd(CF.MB, M->Data, M->Owner, M->Type, M->ExpireTime, M->Priority, nullptr);
  }
  const char *V = static_cast<const char *>(Value);
  // Text beginning with '<' is read as a stored message list rather than as one message.
  if (V[0] == '<')
    return KMBFromString(V, CF.MB);
  if (strncmp(V, "NULL", 4) == 0) {
    // "NULL" and "NULL:" clear the whole list, "NULL:3" removes the message with index 3, and
    // "NULL:x" fails without removing anything.
    const char *Colon = strchr(V, ':');
    if (Colon == nullptr || Colon[1] == '\0')
      return KMBFree(CF.MB, TRUE);
    int Index = 0;
    if (__ReadInt(Colon + 1, &Index) == FAILURE)
      return FAILURE;
    return KMBRemove(Index, CF.MB);
  }
  if (V[0] == '\0') {
    // An empty comment removes the annotations, while an empty message changes nothing.
    if (Attr == kcaComment)
      KMBRemoveMessage(CF.MB, nullptr, kmbtAnnotation);
    return SUCCESS;
  }
  return KMBAdd(CF.MB, V, nullptr, (Attr == kcaComment) ? kmbtAnnotation : kmbtOther,
                KSched.Time + KMB_LIFETIME, 0, nullptr);
}

} // namespace

int __KCredSetQList(kfs_t *F, const char *V, KObjectSetModeEnum Mode)
{
  // One operator anywhere in the text decides the type for the whole list, and '&' is looked for
  // before '^'. Plain names give kalOR.
  F->QALType = (strchr(V, '&') != nullptr) ? kalAND : (strchr(V, '^') != nullptr) ? kalOnly : kalOR;
  kbitmap_t BM;
  kqos_t *First = nullptr;
  if (KQOSListBMFromString(V, &BM, &First, kAdd) == FAILURE)
    KLOG(3, fSTRUCT, klTRACE1, "cannot parse string '%s' as rangelist\n", V);
  // kAdd merges the parsed names into the list, kDecr takes them out, and the other modes replace
  // the list.
  if (Mode == kAdd) {
    bmor(&F->QAL, &BM);
  } else if (Mode == kDecr) {
    for (int I = 0; I < KMAX_QOS; I++)
      if (bmisset(&BM, I) == TRUE)
        bmunset(&F->QAL, I);
  } else {
    bmcopy(&F->QAL, &BM);
  }
  char Buf[KMAX_LINE];
  KLOGEVENT(KWM_PARAMETER_SET_TO_VALUE_INFO, "QOS access list", KQOSBMToString(&F->QAL, Buf));
  // A default QOS that is already set gets its bit put back, so neither replacing nor shortening
  // the list can bar a credential from its own default.
  if (F->QDef[0] != nullptr)
    bmset(&F->QAL, F->QDef[0]->Index);
  else if (KSched.QOSIsOptional != TRUE && First != nullptr)
    F->QDef[0] = First;
  return SUCCESS;
}

namespace {

// ROLE of a user: the role, and the user's name in the level's user list for admin1..5.
void __SetRole(kgcred_t *U, const char *V)
{
  // A result of 0 or below means the text names no role; the user then keeps the present one.
  int R = KUGetIndexCI(V, KRoleType, FALSE, 0);
  if (R <= 0)
    return;
  U->Role = static_cast<KRoleEnum>(R);
  // Only the five administrator levels have a user list; R serves as index into KSched.Admin, so
  // other roles have to stop here.
  if (R < kcalAdmin1 || R > kcalAdmin5)
    return;
  kadmin_t &A = KSched.Admin[R];
  // Pool threads read the administrator lists while they authorise requests.
  std::unique_lock<std::shared_mutex> Lock(KSchedAdminLock());
  // The first empty name ends the list. A user already listed is left alone; otherwise the name
  // takes that first empty slot and the next one is emptied to mark the new end. When no empty
  // slot is found the name is not added, although the role is set.
  for (int I = 0; I < KMAX_ADMINUSERS; I++) {
    if (strcmp(A.UName[I], U->Name) == 0)
      return;
    if (A.UName[I][0] == '\0') {
      KUStrCpy(A.UName[I], U->Name, KMAX_NAME);
      A.UName[I + 1][0] = '\0';
      return;
    }
  }
}

// VARIABLE: "NAME[=VALUE];..." added to or updated in the list.
void __SetVariables(kln_t **Vars, const char *V)
{
  // "A=1;B;C=" sets A to "1" and passes null as the value of B and C; an item without a name, such
  // as "=x", is skipped. A copy is split because the caller's text is const.
  std::string Copy(V);
  char *Save = nullptr;
  for (char *Item = strtok_r(Copy.data(), ";", &Save); Item != nullptr;
       Item = strtok_r(nullptr, ";", &Save)) {
    char *Eq = strchr(Item, '=');
    if (Eq != nullptr)
      *Eq++ = '\0';
    if (Item[0] == '\0')
      continue;
    KUAddVarLL(Vars, Item, (Eq != nullptr && Eq[0] != '\0') ? Eq : nullptr);
  }
}

} // namespace

int __KCredSetAList(void *, KXMLOTypeEnum, kfs_t *F, const char *V, KObjectSetModeEnum Mode)
{
  // Frees the list nodes only; the accounts they point to belong to the account table.
  if (Mode != kAdd && Mode != kDecr)
    KULLFree(&F->AAL, nullptr);
  std::string Copy(V);
  char *Save = nullptr;
  for (char *Item = strtok_r(Copy.data(), ",: \n\t", &Save); Item != nullptr;
       Item = strtok_r(nullptr, ",: \n\t", &Save)) {
    bool Deny = false;
    // A leading '!' marks the account as denied, which is kept as bit 1 of the list entry. Giving
    // the same account again without '!' clears the bit on the entry KULLAdd hands back.
    if (Item[0] == '!') {
      Deny = true;
      Item++;
    }
    // The template account is never put on an access list.
    if (Item[0] == '\0' || strcmp(Item, "DEFAULT") == 0 || strcmp(Item, "[DEFAULT]") == 0)
      continue;
    kgcred_t *A = nullptr;
    // Unknown accounts are created on the way. One that cannot be created is skipped, and the rest
    // of the list still takes effect.
    if (KAcctAdd(Item, &A) == FAILURE)
      continue;
    kln_t *E = nullptr;
    if (KULLAdd(&F->AAL, A->Name, A, &E, nullptr) == SUCCESS && E != nullptr) {
      if (Deny)
        bmset(&E->BM, 1);
      else
        bmunset(&E->BM, 1);
    }
  }
  // Without a default account the head of the list becomes the default, unless it is denied; later
  // entries are not tried.
  if (F->ADef == nullptr && F->AAL != nullptr && F->AAL->Name != nullptr &&
      bmisset(&F->AAL->BM, 1) == FALSE)
    F->ADef = static_cast<kgcred_t *>(F->AAL->Ptr);
  return SUCCESS;
}

static int __KCredSetAttr(void *O, KXMLOTypeEnum OType, KCredAttrEnum Attr, kpar_t *P,
                          void *Value, const char *Index, KDataFormatEnum Format,
                          KObjectSetModeEnum Mode);

// The attributes that write only into the credential's job templates (defaults, per-job
// minimums and maximums), which the settings count does not cover.
static bool __KCredAttrTemplateOnly(KCredAttrEnum Attr)
{
  // A key may be listed here only if its branch in __KCredSetAttr touches nothing but job
  // templates, because changes through these keys are not announced by KCredSettingsChanged.
  switch (Attr) {
  case kcaDefWCLimit:
  case kcaMinWCLimitPerJob:
  case kcaMaxWCLimitPerJob:
  case kcaMinNodePerJob:
  case kcaMaxNodePerJob:
  case kcaMaxProcPerJob:
    return true;
  default:
    return false;
  }
}

// The attributes that write only limits into the credential's limit set (its own records or
// its pairing entries).
static bool __KCredAttrLimitsOnly(KCredAttrEnum Attr)
{
  // These four write pairing records through __SetPerCred, so they are missing from __LimitRows
  // and have to be named here.
  switch (Attr) {
  case kcaMaxJobPerUser:
  case kcaMaxJobPerGroup:
  case kcaMaxNodePerUser:
  case kcaMaxProcPerUser:
    return true;
  default:
    return __FindLimitRow(Attr) != nullptr;
  }
}

// Drivers apply their queues' limits again every poll: a template value never moves the
// settings count, a limit moves it only when one took a new value, anything else always.
int KCredSetAttr(void *O, KXMLOTypeEnum OType, KCredAttrEnum Attr, kpar_t *P, void *Value,
                 const char *Index, KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  if (__KCredAttrTemplateOnly(Attr))
    return __KCredSetAttr(O, OType, Attr, P, Value, Index, Format, Mode);
  kcredl_t *L = nullptr;
  // The arguments are checked here because the limit set is needed before __KCredSetAttr does its
  // own checks. If it cannot be had, control falls through to the path that always moves the
  // settings count.
  if (__KCredAttrLimitsOnly(Attr) && O != nullptr && OType > kxoNONE && OType < kxoLAST &&
      KOGetComponent(O, OType, reinterpret_cast<void **>(&L), kxoxLimits) == SUCCESS &&
      L != nullptr) {
    // The fingerprint of the limit set is taken before and after the write. Applying MAXJOB=10
    // where 10 is already stored leaves it equal, so jobs are not worked out again. The result
    // code cannot replace this comparison, since it is SUCCESS for an unchanged value too.
    const unsigned long long Before = KCredLimitsPrint(L);
    const int RC = __KCredSetAttr(O, OType, Attr, P, Value, Index, Format, Mode);
    if (KCredLimitsPrint(L) != Before)
      KCredSettingsChanged(); // jobs' limits are worked out from these settings
    return RC;
  }
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  return __KCredSetAttr(O, OType, Attr, P, Value, Index, Format, Mode);
}

// Does the actual write for KCredSetAttr, which has already decided how the change is announced.
// Callers should enter through KCredSetAttr, or jobs may go on using old limits.
static int __KCredSetAttr(void *O, KXMLOTypeEnum OType, KCredAttrEnum Attr, kpar_t *P,
                          void *Value, const char *Index, KDataFormatEnum Format,
                          KObjectSetModeEnum Mode)
{
  if (O == nullptr || Value == nullptr || Attr <= kcaNONE || Attr >= kcaLAST ||
      OType <= kxoNONE || OType >= kxoLAST)
    return FAILURE;
  KLOG(7, fSTRUCT, klTRACE1, "KCredSetAttr(%s,%s,%s)\n", KXO[OType], KCredAttr[Attr],
       (Format == kdfString) ? static_cast<const char *>(Value) : "...");
  kcredl_t *L = nullptr;
  if (KOGetComponent(O, OType, reinterpret_cast<void **>(&L), kxoxLimits) == FAILURE)
    return FAILURE;
  kcredfields_t CF;
  KCredGetFields(O, OType, &CF);
  // Slot 0 holds the values that belong to no particular partition. A null partition and an index
  // outside 1 to KMAX_PAR - 1 both end up there, which keeps the array accesses below in bounds.
  const int PIndex = (P != nullptr && P->Index > 0 && P->Index < KMAX_PAR) ? P->Index : 0;
  // Null for binary values, so a branch that handles only text can test SVal instead of the
  // format.
  const char *SVal = (Format == kdfString) ? static_cast<const char *>(Value) : nullptr;
  kfs_t *F = nullptr;
  // The result is not checked because a type may have no fairshare record; F then stays null and
  // each branch that uses it tests it first.
  KOGetComponent(O, OType, reinterpret_cast<void **>(&F), kxoxFS);

  // Limit keys are settled here and accept text only, since a soft and hard pair needs parsing.
  if (const __LimitRow *Row = __FindLimitRow(Attr)) {
    if (SVal == nullptr)
      return FAILURE;
    return __SetLimit(L, Row, PIndex, SVal, Index);
  }

  switch (Attr) {
  case kcaOMaxJob: case kcaOMaxNode: case kcaOMaxPE: case kcaOMaxProc: case kcaOMaxPS:
  case kcaOMaxWC: case kcaOMaxMem: case kcaOMaxIJob: case kcaOMaxINode: case kcaOMaxIPE:
  case kcaOMaxIProc: case kcaOMaxIPS: case kcaOMaxIWC: case kcaOMaxIMem: case kcaOMaxJNode:
  case kcaOMaxJPE: case kcaOMaxJProc: case kcaOMaxJPS: case kcaOMaxJWC: case kcaOMaxJMem:
    if (F == nullptr || SVal == nullptr)
      return FAILURE;
    // The value is an attribute list of its own ("OMAXJOB=5").
    KCredProcessConfig(O, OType, nullptr, SVal, L, F, false, nullptr);
    return SUCCESS;

  case kcaMaxJobPerUser:
  case kcaMaxJobPerGroup:
    if (OType != kxoClass && OType != kxoQOS)
      return FAILURE;
    return __SetPerCred(L, (Attr == kcaMaxJobPerUser) ? kxoUser : kxoGroup, kptMaxJob, Value,
                        Format);
  // On types other than class and QOS these two keys are ignored with SUCCESS, whereas the job
  // limits above report FAILURE.
  case kcaMaxNodePerUser:
  case kcaMaxProcPerUser:
    if (OType != kxoClass && OType != kxoQOS)
      return SUCCESS;
    return __SetPerCred(L, kxoUser, (Attr == kcaMaxNodePerUser) ? kptMaxNode : kptMaxProc,
                        Value, Format);

  case kcaGFSTarget:
  case kcaGFSUsage: {
    if (F == nullptr)
      return FAILURE;
    double D = 0.0;
    if (SVal != nullptr) {
      char *End = nullptr;
      D = strtod(SVal, &End);
      // strtod leaves End at the start when it finds no number; text after a valid number is
      // ignored.
      if (End == SVal)
        return FAILURE;
    } else if (Format == kdfDouble) {
      D = *static_cast<double *>(Value);
    } else {
      return FAILURE;
    }
    (Attr == kcaGFSTarget ? F->GFSTarget : F->GFSUsage) = D;
    return SUCCESS;
  }

  case kcaHold:
    // The setter toggles; a configuration line reads its value (KCredProcessConfig).
    if (CF.DoHold == nullptr)
      return FAILURE;
    *CF.DoHold = (*CF.DoHold == TRUE) ? FALSE : TRUE;
    return SUCCESS;

  case kcaComment:
  case kcaMessages:
    if (!KCredIsCred(OType))
      return FAILURE;
    return __SetMessage(CF, Attr, Value, Format);

  case kcaPList:
    if (F == nullptr || SVal == nullptr)
      return SUCCESS;
    // Reduces the mode to the three that are passed on: anything but kAdd and kDecr replaces the
    // list.
    KCredPALFromString(F, OType, SVal,
                       (Mode == kAdd) ? kAdd : (Mode == kDecr) ? kDecr : kSet);
    return SUCCESS;

  case kcaQList:
    if (F == nullptr || SVal == nullptr)
      return FAILURE;
    return __KCredSetQList(F, SVal, Mode);

  case kcaAList:
    if (F == nullptr)
      return FAILURE;
    if (SVal == nullptr)
      return SUCCESS;
    return __KCredSetAList(O, OType, F, SVal, Mode);

  case kcaRole:
    if (OType == kxoUser && SVal != nullptr)
      __SetRole(static_cast<kgcred_t *>(O), SVal);
    return SUCCESS;

  case kcaID: {
    if (SVal == nullptr || CF.Name == nullptr)
      return FAILURE;
    const char *V = SVal;
    if (KCredIsGCred(OType)) {
      while (isspace(static_cast<unsigned char>(*V)))
        V++;
    } else if (OType != kxoClass && OType != kxoQOS && OType != kxoPar) {
      return FAILURE;
    }
    KUStrCpy(CF.Name, V, KMAX_NAME);
    return SUCCESS;
  }

  case kcaDefTPN: {
    int N = 0;
    if (__ValueInt(Value, Format, &N) == FAILURE)
      return FAILURE;
    // The number is read before the template is fetched, so a bad value does not leave an empty
    // template behind.
    kjob_t *J = __GetTemplate(&L->JobDefaults);
    if (J == nullptr)
      return FAILURE;
    J->FloatingNodeCount = N;
    return SUCCESS;
  }
  case kcaDefWCLimit: {
    kjob_t *J = __GetTemplate(&L->JobDefaults);
    if (J == nullptr)
      return FAILURE;
    J->SpecWCLimit[0] = __ValueDuration(Value, Format);
    return SUCCESS;
  }
  case kcaMinWCLimitPerJob:
  case kcaMaxWCLimitPerJob: {
    // The whole list is checked before the template is created or changed, so one negative item
    // refuses everything and nothing is half written.
    if (Value == nullptr || __WCLimitIsNegative(Value, Format)) {
      KLOG(1, fSTRUCT, klALERT, "negative wall-clock limit refused\n");
      return FAILURE;
    }
    kjob_t *J = __GetTemplate((Attr == kcaMinWCLimitPerJob) ? &L->JobMinimums[PIndex]
                                                            : &L->JobMaximums[PIndex]);
    if (J == nullptr)
      return FAILURE;
    __SetWCLimitList(J, Value, Format);
    return SUCCESS;
  }
  case kcaMinNodePerJob:
  case kcaMaxNodePerJob:
  case kcaMaxProcPerJob: {
    int N = 0;
    if (__ValueInt(Value, Format, &N) == FAILURE)
      return FAILURE;
    kjob_t *J = __GetTemplate((Attr == kcaMinNodePerJob) ? &L->JobMinimums[PIndex]
                                                         : &L->JobMaximums[PIndex]);
    if (J == nullptr)
      return FAILURE;
    // A processor limit is kept as the template's task count, and the flag records that the count
    // was set on purpose. Node limits go to the node count and need no flag.
    if (Attr == kcaMaxProcPerJob) {
      J->Request.TC = N;
      bmset(&J->IFlags, kjifTasksSpecified);
    } else {
      J->Request.NC = N;
    }
    return SUCCESS;
  }

  case kcaNoSubmit:
    if (SVal != nullptr && KCredIsCred(OType))
      KCredSetSwitch(CF.BNoSubmit, CF.UNoSubmit, KUBoolFromString(SVal, FALSE) == TRUE);
    return SUCCESS;

  case kcaManagers: {
    if (!KCredIsCred(OType) || SVal == nullptr)
      return SUCCESS;
    if (F == nullptr)
      return FAILURE;
    // All four slots are emptied first, so a shorter list leaves no old managers behind.
    for (kgcred_t *&M : F->ManagerU)
      M = nullptr;
    std::string Copy(SVal);
    char *Save = nullptr;
    int I = 0;
    // Names after the fourth are ignored, and the first one that cannot be added ends the list.
    // KUserAdd sets its slot to null on failure, so the managers stored so far are followed by
    // empty slots.
    for (char *N = strtok_r(Copy.data(), ",", &Save); N != nullptr && I < 4;
         N = strtok_r(nullptr, ",", &Save)) {
      if (KUserAdd(N, &F->ManagerU[I]) == FAILURE)
        break;
      I++;
    }
    return SUCCESS;
  }

  case kcaTrigger:
    if (SVal == nullptr)
      return FAILURE;
    return KCredSetTrigAttr(O, OType, SVal, L);

  case kcaMaxArraySubJobs:
  case kcaMaxSubmitJobs:
  case kcaMaxNodesPerJob: {
    int N = 0;
    if (SVal == nullptr || __ReadInt(SVal, &N) == FAILURE)
      return FAILURE;
    // A generic lambda, so that one body serves arrays of different element types.
    auto Spread = [&](auto *Arr) {
      Arr[PIndex] = N;
      // With slot 0 at 50, slot 2 at 20 and slot 3 at 0, slot 2 keeps 20 and slot 3 becomes 50.
      // Slot 0 is consulted whichever slot was written, so setting a partition to 0 gives it the
      // general value again.
      if (KSched.PerPartitionScheduling == TRUE && Arr[0] != 0) {
        for (int I = 1; I <= KMAX_PAR; I++)
          if (Arr[I] == 0)
            Arr[I] = Arr[0];
      }
    };
    if (Attr == kcaMaxArraySubJobs)
      Spread(L->MaxArraySubJobs);
    else if (Attr == kcaMaxSubmitJobs)
      Spread(L->MaxSubmitJobs);
    else
      Spread(L->MaxNodesPerJob);
    return SUCCESS;
  }

  case kcaVariables:
    if (CF.Variables != nullptr && SVal != nullptr)
      __SetVariables(CF.Variables, SVal);
    return SUCCESS;

  case kcaRsvCreationCost:
    // The field exists only in kgcred_t, so the type is tested before the cast. Other formats and
    // types are ignored with SUCCESS.
    if (Format == kdfDouble && KCredIsGCred(OType))
      static_cast<kgcred_t *>(O)->RsvCreationCost = *static_cast<double *>(Value);
    return SUCCESS;

  default:
    // Keys set only by configuration lines, and keys without a setter.
    return FAILURE;
  }
}

// Loads the triggers from the text into the credential's list, initialises them, and then reports
// the start event. The credential type must have a trigger list.
int KCredSetTrigAttr(void *O, KXMLOTypeEnum OType, const char *Value, kcredl_t *L)
{
  kcredfields_t CF;
  if (O == nullptr || Value == nullptr || !KCredIsCred(OType) || !KCredGetFields(O, OType, &CF) ||
      CF.TList == nullptr)
    return FAILURE;
  char EMsg[KMAX_LINE] = "";
  if (KTrigDirLoadString(CF.TList, Value, true, false, OType, CF.Name, nullptr, EMsg) == FAILURE) {
    KLOG(3, fSTRUCT, klALERT, "Cannot load trigger '%s' for %s %s (%s)\n", Value, KXO[OType],
         CF.Name, EMsg);
    return FAILURE;
  }
  // Backlog thresholds (idle policy, profiling) are checked once triggers carry thresholds.
  (void)L;
  // Read only after the load, because CF.TList refers to the owner's list pointer and the load may
  // have created the list.
  karray_t *TL = *CF.TList;
  ktrig_t **Trigs = (TL != nullptr) ? reinterpret_cast<ktrig_t **>(TL->Array) : nullptr;
  // Walks the whole list, so valid triggers attached by earlier calls are initialised again
  // together with the new ones. The first failure returns before the start event is reported.
  for (int I = 0; Trigs != nullptr && I < TL->NumItems; I++) {
    if (Trigs[I] == nullptr || KTrigIsValid(Trigs[I]) == FALSE)
      continue;
    if (KTrigDirInitialize(Trigs[I], TRUE) == FAILURE)
      return FAILURE;
  }
  KTrigDirReportEvent(O, CF.Name, OType, ktetStart, KSched.Time, FALSE);
  return SUCCESS;
}

// Sets, clears or fills in the account of a job. kSetOnEmpty leaves a job that has an account
// alone, and kAdd accepts only accounts that already exist, while other modes create a missing
// one.
int SetAccountAttrOnJob(kjob_t *J, const char *Value, KObjectSetModeEnum Mode)
{
  if (J == nullptr)
    return FAILURE;
  if (Mode == kSetOnEmpty && J->Credential.A != nullptr)
    return SUCCESS;
  if (Value == nullptr || Value[0] == '\0')
    return FAILURE;

  // "NONE" is a keyword rather than an account name and is honoured for kSet only. The account
  // entry in the job's access list goes too, or the job would still match by its former account.
  if (strcmp(Value, "NONE") == 0) {
    if (Mode != kSet)
      return FAILURE;
    J->Credential.A = nullptr;
    if (J->Credential.CL == nullptr)
      return SUCCESS;
    return KACLRemove(&J->Credential.CL, kaAcct, nullptr);
  }

  std::string Name(Value);
  std::string GridAcct;
  // With grid credentials in use, "phys/remote x" is split into the local account "phys" and the
  // grid account "remote", which ends at the first space. When the flag is set, the text is taken
  // whole, slash included.
  if (bmisset(&KSched.Flags, kschedfNoGridCreds) == FALSE) {
    const size_t Slash = Name.find('/');
    if (Slash != std::string::npos) {
      GridAcct = Name.substr(Slash + 1);
      GridAcct = GridAcct.substr(0, GridAcct.find(' '));
      Name.resize(Slash);
    }
  }

  kgcred_t *A = nullptr;
  const int RC = (Mode == kAdd) ? KAcctFind(Name.c_str(), &A) : KAcctAdd(Name.c_str(), &A);
  if (RC == FAILURE || A == nullptr) {
    KLOGEVENT(KWM_ADD_ACCOUNT_TO_JOB_FAILURE, J->Name, Name.c_str());
    return FAILURE;
  }

  J->Credential.A = A;
  // Uses A->Name instead of the given text, as the add may have cleaned the name. A job without an
  // access list does not get one here.
  if (J->Credential.CL != nullptr)
    KACLSet(&J->Credential.CL, kaAcct, A->Name, kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  // The grid part is stored only if the job has a grid record; otherwise it is dropped and the
  // local account still stands.
  if (!GridAcct.empty()) {
    if (kjgrid_t *G = KJobGridGet(J); G != nullptr)
      KUStrDup(&G->Account, GridAcct.c_str());
  }
  J->AcctRequested = A;
  return SUCCESS;
}
