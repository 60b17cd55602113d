// Standing reservation configuration: SRCFG and RSVPROFILE lines, the attribute setter and
// check, destruction and the conversion into a reservation profile (include/KSRConfig.h).
#include "KRsvProfile.h"
#include "KSRConfig.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KACL.h"
#include "KAMResponse.h"
#include "KCRes.h"
#include "KCfg.h"
#include "KCred.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KObject.h"
#include "KRsv.h"
#include "KRsvInt.h"
#include "KSRTable.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"


// Sizes the heap buffers that take one whole configuration line in the loaders and one attribute
// value in KSRProcessConfig.
#define KSR_VALUE_SIZE 65536 // bytes of one attribute value, terminator included

// Marks an attribute that the line parser or the setter does not take.
#define KSR_REFUSED (-2)

// -- small readers

// Reads a C-style integer (base 0, or 10 when Decimal) into *Out; false, *Out unchanged, for
// text that is not a number or lies outside the int range.
static bool __KSRCReadInt(const char *Text, bool Decimal, int *Out)
{
  // Base 0 follows the C prefixes: "0x10" reads as 16 and "010" as 8, while Decimal reads "010" as
  // 10. Reading stops at the first character that does not fit, so "12abc" gives 12.
  if (Text == nullptr || Text[0] == '\0')
    return false;
  char *End = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  long long V = strtoll(Text, &End, Decimal ? 10 : 0);
  if (End == Text || errno == ERANGE || V < INT32_MIN || V > INT32_MAX)
    return false;
  *Out = (int)V;
  return true;
}

// Reads an int value in Format (text, or an int) into *Out.
static int __KSRCInt(void **Value, KDataFormatEnum Format, int *Out)
{
  // Value is not a pointer to a pointer here. It is the address of the int, or of the first
  // character of the text, cast to void **; the other readers and KSRSetAttr follow the same
  // convention.
  if (Format == kdfInt) {
    *Out = *reinterpret_cast<int *>(Value);
    return SUCCESS;
  }
  if (Format != kdfString)
    return FAILURE;
  return __KSRCReadInt(reinterpret_cast<const char *>(Value), false, Out) ? SUCCESS : FAILURE;
}

// Reads a time (text) or a long into *Out; a negative or unreadable time fails.
static int __KSRCTime(void **Value, KDataFormatEnum Format, long *Out)
{
  if (Format == kdfLong) {
    *Out = *reinterpret_cast<long *>(Value);
    return SUCCESS;
  }
  if (Format != kdfString)
    return FAILURE;
  long T = KUTimeFromString(reinterpret_cast<const char *>(Value));
  if (T < 0)
    return FAILURE;
  *Out = T;
  return SUCCESS;
}

// Reads a statistic: text with its fraction, or a long.
static int __KSRCDouble(void **Value, KDataFormatEnum Format, double *Out)
{
  if (Format == kdfLong) {
    *Out = (double)*reinterpret_cast<long *>(Value);
    return SUCCESS;
  }
  if (Format != kdfString)
    return FAILURE;
  const char *Text = reinterpret_cast<const char *>(Value);
  char *End = nullptr;
  double D = strtod(Text, &End);
  // Text with no leading number fails and leaves *Out unchanged; the statistic keeps its old
  // value.
  if (End == Text)
    return FAILURE;
  *Out = D;
  return SUCCESS;
}

// Replaces the owned string *Field with a copy of Text (null for empty text).
static int __KSRCSetString(char **Field, const char *Text)
{
  // The old string is freed before Text is copied, so Text must never point into the string that
  // *Field holds.
  KUFree(reinterpret_cast<void **>(Field));
  if (Text != nullptr && Text[0] != '\0')
    return KUStrDup(Field, Text);
  return SUCCESS;
}

static int __KSRCFreeValue(void **P)
{
  return KUFree(P);
}

// Frees the strings of a null-ended name list (at most KMAX_RSV_LIST); the array stays.
static void __KSRCFreeNames(char **List)
{
  if (List == nullptr)
    return;
  for (int I = 0; I < KMAX_RSV_LIST && List[I] != nullptr; I++)
    KUFree(reinterpret_cast<void **>(&List[I]));
}

// Replaces the whole list. Empty text or "[NONE]" leaves it without names, and "a,b c" fills slots
// 0 to 2. Names beyond KMAX_RSV_LIST are dropped.
static int __KSRCSetRsvAList(ksrsv_t *SR, const char *Text)
{
  __KSRCFreeNames(SR->RsvAList);
  if (Text[0] == '\0' || strcmp(Text, "[NONE]") == 0)
    return SUCCESS;
  if (SR->RsvAList == nullptr) {
    // The extra slot stays null, so a completely full list still has its end mark.
    SR->RsvAList = static_cast<char **>(
        kucalloc(__FILE__, __LINE__, KMAX_RSV_LIST + 1, static_cast<int>(sizeof(char *))));
    if (SR->RsvAList == nullptr)
      return FAILURE;
  }
  std::string Buf(Text);
  char *Save = nullptr;
  int Slot = 0;
  for (char *W = strtok_r(Buf.data(), ", \t\n", &Save); W != nullptr && Slot < KMAX_RSV_LIST;
       W = strtok_r(nullptr, ", \t\n", &Save))
    KUStrDup(&SR->RsvAList[Slot++], W);
  return SUCCESS;
}

// "TYPE:NAME" (separators colon, blank, tab, newline) names the owner of the instances.
static int __KSRCSetOwner(ksrsv_t *SR, const char *Text)
{
  // Words after the second are ignored.
  std::string Buf(Text);
  char *Save = nullptr;
  char *Type = strtok_r(Buf.data(), ": \t\n", &Save);
  char *Name = (Type != nullptr) ? strtok_r(nullptr, ": \t\n", &Save) : nullptr;
  int OType = (Type != nullptr) ? KUGetIndexCI(Type, KXOC, FALSE, kxoNONE) : kxoNONE;
  if (Type == nullptr || Name == nullptr || OType == kxoNONE) {
    KLOGEVENT(KWM_RSV_OWNER, Text, SR->Name, "invalid format");
    return FAILURE;
  }
  void *O = nullptr;
  if (KOGetObject(static_cast<KXMLOTypeEnum>(OType), Name, &O, kAdd) == FAILURE || O == nullptr) {
    KLOGEVENT(KWM_RSV_OWNER, Text, SR->Name, "invalid cred type");
    return FAILURE;
  }
  // Both owner fields are set only after the lookup has succeeded, so a bad line leaves the
  // earlier owner and its type together.
  SR->O = O;
  SR->OType = static_cast<KXMLOTypeEnum>(OType);
  return SUCCESS;
}

// "name[=value];..." (at most 1023 characters) adds each name to the variables.
static int __KSRCSetVariables(ksrsv_t *SR, const char *Text)
{
  // Names already present stay, and a new value replaces the old one. "A=1;B;A=2" ends with A
  // holding "2" and B holding no value. A bare name or "A=" does not erase an existing value, and
  // "=x" is skipped for want of a name.
  std::string Buf(Text, strnlen(Text, KMAX_LINE - 1));
  char *Save = nullptr;
  for (char *Item = strtok_r(Buf.data(), ";", &Save); Item != nullptr;
       Item = strtok_r(nullptr, ";", &Save)) {
    char *Eq = strchr(Item, '=');
    const char *Val = nullptr;
    if (Eq != nullptr) {
      *Eq = '\0';
      Val = Eq + 1;
    }
    if (Item[0] == '\0')
      continue;
    kln_t *LP = nullptr;
    if (KULLCheckCS(SR->Variables, Item, &LP) == FALSE &&
        KULLAdd(&SR->Variables, Item, nullptr, &LP, __KSRCFreeValue) == FAILURE)
      return FAILURE;
    if (LP != nullptr && Val != nullptr && Val[0] != '\0') {
      // The list node owns its value, so the old text must be freed before the pointer is
      // replaced.
      KUFree(&LP->Ptr);
      char *Copy = nullptr;
      KUStrDup(&Copy, Val);
      LP->Ptr = Copy;
    }
  }
  return SUCCESS;
}

// Comma-separated end times from slot 0 on; 0 is stored as 1 (vacant); never past the last slot.
static int __KSRCSetDisabledTimes(ksrsv_t *SR, const char *Text)
{
  // "0,1700" stores 1 in slot 0 and 1700 in slot 1. Slots beyond the last word given are not
  // touched.
  std::string Buf(Text);
  char *Save = nullptr;
  int Slot = 0;
  for (char *W = strtok_r(Buf.data(), ",", &Save); W != nullptr;
       W = strtok_r(nullptr, ",", &Save)) {
    // Too many times are not an error: the surplus is logged, the stored slots stay and the result
    // is SUCCESS.
    if (Slot >= KMAX_SRSV_DEPTH) {
      KLOG(3, fSTRUCT, klWARNING, "SR %s: removed times past slot %d ignored\n", SR->Name,
           KMAX_SRSV_DEPTH - 1);
      break;
    }
    char *End = nullptr;
    errno = 0;
    unsigned long V = strtoul(W, &End, 10);
    if (End == W || errno == ERANGE)
      return FAILURE;
    SR->DisabledTimes[Slot++] = (V == 0) ? 1 : V;
  }
  return SUCCESS;
}

static int __KSRCSetCharge(ksrsv_t *SR, const char *Text)
{
  // Text that is neither true nor false stores NOTSET in Charge, leaves krfCharge as it was and
  // still succeeds. The flag therefore keeps what the accounting policy or an earlier attribute
  // gave it.
  kbool_t B = KUBoolFromString(Text, NOTSET);
  SR->Charge = (unsigned char)B;
  if (B == TRUE)
    bmset(&SR->Flags, krfCharge);
  else if (B == FALSE)
    bmunset(&SR->Flags, krfCharge);
  return SUCCESS;
}

// -- the setter

int KSRSetAttr(ksrsv_t *SR, KSRAttrEnum AIndex, void **Value, KDataFormatEnum Format)
{
  // The setter for values in text or native form. The line parser passes its plain attributes
  // through here and handles the others itself, so FAILURE from the default case means only that
  // this method does not take the attribute.
  if (SR == nullptr || Value == nullptr)
    return FAILURE;
  const char *Text = (Format == kdfString) ? reinterpret_cast<const char *>(Value) : nullptr;
  // Attributes below that read Text take text only.
  auto NeedText = [&]() { return Text != nullptr; };
  long L = 0;
  int I = 0;

  switch (AIndex) {
  case ksraPeriod: {
    if (!NeedText())
      return FAILURE;
    // An unknown word and the name of kpNONE give the same index; both are refused, and the
    // present period stays.
    int P = KUGetIndexCI(Text, KCalPeriodType, FALSE, kpNONE);
    if (P == kpNONE)
      return FAILURE;
    SR->Period = static_cast<KCalPeriodEnum>(P);
    return SUCCESS;
  }
  case ksraDepth:
    if (__KSRCInt(Value, Format, &I) == FAILURE)
      return FAILURE;
    SR->Depth = I;
    return SUCCESS;
  case ksraStartTime:
    if (__KSRCTime(Value, Format, &L) == FAILURE)
      return FAILURE;
    SR->StartTime = (unsigned long)L;
    return SUCCESS;
  case ksraEndTime:
    if (__KSRCTime(Value, Format, &L) == FAILURE)
      return FAILURE;
    SR->EndTime = (unsigned long)L;
    return SUCCESS;
  case ksraDuration:
    if (!NeedText() || __KSRCTime(Value, Format, &L) == FAILURE)
      return FAILURE;
    SR->Duration = (unsigned long)L;
    return SUCCESS;
  case ksraEnableTime:
  case ksraDisableTime: {
    if (!NeedText())
      return FAILURE;
    // Text that cannot be read as a time becomes 0 instead of failing, so for these two attributes
    // text always succeeds.
    long T = 0;
    if (KUStringToE(Text, &T, TRUE) == FAILURE || T < 0)
      T = 0;
    (AIndex == ksraEnableTime ? SR->EnableTime : SR->DisableTime) = (unsigned long)T;
    return SUCCESS;
  }
  case ksraRollbackOffset:
    if (__KSRCTime(Value, Format, &L) == FAILURE)
      return FAILURE;
    SR->RollbackOffset = (unsigned long)L;
    return SUCCESS;
  case ksraDisable:
    if (!NeedText())
      return FAILURE;
    // Only text that reads as true disables. This sets the field alone; the instances are
    // destroyed by __KSRCApply when the value comes from a configuration line.
    SR->Disable = (KUBoolFromString(Text, FALSE) == TRUE) ? TRUE : FALSE;
    return SUCCESS;
  case ksraDisabledTimes:
    return NeedText() ? __KSRCSetDisabledTimes(SR, Text) : FAILURE;
  case ksraTaskCount:
    if (__KSRCInt(Value, Format, &I) == FAILURE)
      return FAILURE;
    SR->ReqTC = I;
    return SUCCESS;
  case ksraHostList:
    if (!NeedText())
      return FAILURE;
    KUStrCpy(SR->HostExp, Text, sizeof(SR->HostExp));
    return SUCCESS;
  case ksraPartition:
    if (!NeedText())
      return FAILURE;
    KUStrCpy(SR->PName, Text, sizeof(SR->PName));
    return SUCCESS;
  case ksraOS:
    return NeedText() ? __KSRCSetString(&SR->OS, Text) : FAILURE;
  case ksraClassList: {
    if (!NeedText())
      return FAILURE;
    // The ACL reader takes writable text, hence the copy. kSet is passed here, where the user,
    // group and account lists pass kAdd.
    std::string Buf(Text);
    return KACLFromString(&SR->ACL, Buf.data(), 0, kaClass, kSet, nullptr, FALSE);
  }
  case ksraRsvAccessList:
    return NeedText() ? __KSRCSetRsvAList(SR, Text) : FAILURE;
  case ksraRequiredUserList:
    return NeedText() ? __KSRCSetString(&SR->RequiredUserList, Text) : FAILURE;
  case ksraRequiredAcctList:
    return NeedText() ? __KSRCSetString(&SR->RequiredAcctList, Text) : FAILURE;
  case ksraOwner:
    return NeedText() ? __KSRCSetOwner(SR, Text) : FAILURE;
  case ksraOwnerPreemptQT:
    if (!NeedText() || __KSRCTime(Value, Format, &L) == FAILURE)
      return FAILURE;
    // A zero time is accepted but changes nothing, so it cannot be used to clear an earlier value.
    if (L > 0)
      SR->OwnerPreemptQT = L;
    return SUCCESS;
  case ksraCharge:
    return NeedText() ? __KSRCSetCharge(SR, Text) : FAILURE;
  case ksraChargeAccount:
  case ksraChargeUser: {
    if (!NeedText())
      return FAILURE;
    // Naming an account or a user to charge also turns charging on. A charge attribute applied
    // later can turn the flag off again, so the order on the line matters.
    kgcred_t *C = nullptr;
    int Rc = (AIndex == ksraChargeAccount) ? KAcctAdd(Text, &C) : KUserAdd(Text, &C);
    if (Rc == FAILURE || C == nullptr)
      return FAILURE;
    (AIndex == ksraChargeAccount ? SR->A : SR->U) = C;
    bmset(&SR->Flags, krfCharge);
    return SUCCESS;
  }
  case ksraMaxJob:
    if (Format == kdfInt) {
      SR->MaxJob = *reinterpret_cast<int *>(Value);
      return SUCCESS;
    }
    // Text is read as a time and must fit an int. Configuration lines do not come this way:
    // __KSRCApply reads their value as a plain decimal number.
    if (!NeedText() || __KSRCTime(Value, Format, &L) == FAILURE || L > INT32_MAX)
      return FAILURE;
    SR->MaxJob = (int)L;
    return SUCCESS;
  case ksraVariables:
    return NeedText() ? __KSRCSetVariables(SR, Text) : FAILURE;
  case ksraName:
    if (!NeedText() || Text[0] == '\0')
      return FAILURE;
    KUStrCpy(SR->Name, Text, sizeof(SR->Name));
    return SUCCESS;
  case ksraType:
    if (!NeedText())
      return FAILURE;
    // An unknown type name is stored as krtNONE and reported as success.
    SR->Type = static_cast<KRsvTypeEnum>(KUGetIndexCI(Text, KRsvType, FALSE, krtNONE));
    return SUCCESS;
  case ksraStIdleTime:
    return __KSRCDouble(Value, Format, &SR->IdleTime);
  case ksraStTotalTime:
    return __KSRCDouble(Value, Format, &SR->TotalTime);
  default:
    return FAILURE;
  }
}

// -- the line parser

static bool __KSRCIsACLAttr(int A, KAttrEnum *Type, KObjectSetModeEnum *Mode)
{
  // Pairs each attribute that is kept as an ACL entry with its entry type and with the mode handed
  // to KACLFromString. When the result is false, *Type and *Mode are not written.
  switch (A) {
  case ksraUserList: *Type = kaUser; *Mode = kAdd; return true;
  case ksraGroupList: *Type = kaGroup; *Mode = kAdd; return true;
  case ksraAccountList: *Type = kaAcct; *Mode = kAdd; return true;
  case ksraQOSList: *Type = kaQOS; *Mode = kAdd; return true;
  case ksraClusterList: *Type = kaCluster; *Mode = kAdd; return true;
  case ksraJobAttrList: *Type = kaJAttr; *Mode = kSet; return true;
  case ksraJPriority: *Type = kaJPriority; *Mode = kSet; return true;
  case ksraJTemplateList: *Type = kaJTemplate; *Mode = kSet; return true;
  case ksraProcLimit: *Type = kaProc; *Mode = kSet; return true;
  case ksraPSLimit: *Type = kaPS; *Mode = kSet; return true;
  case ksraRequiredTPN: *Type = kaTasksPerNode; *Mode = kAdd; return true;
  default: return false;
  }
}

static void __KSRCSetDays(ksrsv_t *SR, const char *Val)
{
  // The days are cleared first, so each line replaces the earlier choice, and a value with no
  // known day leaves none set.
  bmclear(&SR->Days);
  // "ALL" is matched in capitals only and sets bits 0 to 6 as well as KSRSV_DAYS_ALL. Day names
  // are found anywhere in the text in either case, so the separators between them do not matter.
  if (strstr(Val, "ALL") != nullptr) {
    for (int D = 0; D < 7; D++)
      bmset(&SR->Days, D);
    bmset(&SR->Days, KSRSV_DAYS_ALL);
    return;
  }
  for (int D = 0; KWeekDay[D] != nullptr; D++)
    if (strcasestr(Val, KWeekDay[D]) != nullptr)
      bmset(&SR->Days, D);
}

static void __KSRCSetFeatures(ksrsv_t *SR, const char *Val)
{
  // "[NONE]" returns before anything is changed, so features collected from earlier lines stay.
  if (strcmp(Val, "[NONE]") == 0)
    return;
  if (strchr(Val, '|') != nullptr || strchr(Val, '&') != nullptr)
    SR->FeatureMode = kclOR;
  // Each word is added to FBM without clearing it, so the features of several lines add up.
  std::string Buf(Val);
  char *Save = nullptr;
  for (char *W = strtok_r(Buf.data(), "|&:[] ,\t", &Save); W != nullptr;
       W = strtok_r(nullptr, "|&:[] ,\t", &Save))
    KNodeFeatureGetIndex(W, kAdd, &SR->FBM);
}

static int __KSRCSetMinMem(ksrsv_t *SR, const char *Val)
{
  // "2048*" gives 2048, because the number ends at the star, and the star marks the entry as
  // required. Without a star the same limit is set without that mark.
  int64_t Mem = strtoll(Val, nullptr, 10);
  kbitmap_t Flags;
  if (strchr(Val, '*') != nullptr)
    bmset(&Flags, kaclRequired);
  return KACLSet(&SR->ACL, kaMemory, &Mem, kcmpGE, knmPositiveAffinity, &Flags, FALSE);
}

static void __KSRCSetFlags(ksrsv_t *SR, const char *Val)
{
  std::string Buf(Val);
  char *Save = nullptr;
  for (char *W = strtok_r(Buf.data(), ",[] \t\n", &Save); W != nullptr;
       W = strtok_r(nullptr, ",[] \t\n", &Save)) {
    // Unknown words give index 0 and are passed over silently. Flags are only ever set here, so a
    // later line cannot take one away.
    int F = KUGetIndexCI(W, KRsvFlags, FALSE, 0);
    if (F > 0)
      bmset(&SR->Flags, F);
  }
  // The first standing reservation found with the flag gives its name to the scheduler-wide
  // sandbox; later ones find the name filled and leave it. The grid sandbox below follows the same
  // rule.
  if (bmisset(&SR->Flags, krfAllowPRsv) == TRUE && KSched.PRsvSandboxRID[0] == '\0')
    KUStrCpy(KSched.PRsvSandboxRID, SR->Name, sizeof(KSched.PRsvSandboxRID));
  if (bmisset(&SR->Flags, krfAllowGrid) == TRUE && KSched.GridSandboxRID[0] == '\0')
    KUStrCpy(KSched.GridSandboxRID, SR->Name, sizeof(KSched.GridSandboxRID));
}

// Destroys SR's instances from slot 0 on while there is one, below Depth and the slot count.
static void __KSRCDestroyInstances(ksrsv_t *SR)
{
  for (int D = 0; D < SR->Depth && D < KMAX_SRSV_DEPTH && SR->R[D] != nullptr; D++) {
    krsv_t *R = SR->R[D];
    // The slot is emptied before the instance is destroyed, so the table does not hold a pointer
    // to it meanwhile.
    SR->R[D] = nullptr;
    KRsvDestroy(&R, TRUE);
  }
}

// Applies attribute A with value Val (operator Cmp) from a configuration line. SUCCESS,
// FAILURE, or KSR_REFUSED for an attribute that lines do not set.
static int __KSRCApply(ksrsv_t *SR, int A, int Cmp, char *Val)
{
  KAttrEnum AType = kaNONE;
  KObjectSetModeEnum AMode = kSet;
  if (__KSRCIsACLAttr(A, &AType, &AMode)) {
    // The operator's text is put in front of the value, so that the ACL reader sees the comparison
    // as well. A Cmp outside the table, such as the initial 0, counts as kcmpEQ.
    std::string Text = std::string(KComp[(Cmp > 0 && Cmp < kcmpLAST) ? Cmp : kcmpEQ]) + Val;
    // For these two limits the text, operator included, is cut to KMAX_LINE - 1 characters.
    if ((A == ksraProcLimit || A == ksraPSLimit) && Text.size() > KMAX_LINE - 1)
      Text.resize(KMAX_LINE - 1);
    return KACLFromString(&SR->ACL, Text.data(), 0, AType, AMode, nullptr, FALSE);
  }
  switch (A) {
  // -- through the setter
  case ksraPeriod: case ksraDepth: case ksraStartTime: case ksraEndTime: case ksraDuration:
  case ksraEnableTime: case ksraDisableTime: case ksraTaskCount: case ksraHostList:
  case ksraPartition: case ksraOS: case ksraClassList: case ksraRsvAccessList:
  case ksraRequiredUserList: case ksraRequiredAcctList: case ksraOwner:
  case ksraOwnerPreemptQT: case ksraCharge: case ksraChargeAccount: case ksraChargeUser:
  case ksraVariables:
    // The text itself is passed, cast to the setter's pointer type, and not the address of Val.
    return KSRSetAttr(SR, static_cast<KSRAttrEnum>(A), reinterpret_cast<void **>(Val), kdfString);
  case ksraDisable:
    if (KSRSetAttr(SR, ksraDisable, reinterpret_cast<void **>(Val), kdfString) == FAILURE)
      return FAILURE;
    // Disabling through a line takes effect at once. The instances are counted with the Depth
    // known at this moment, not with one that follows later on the line.
    if (SR->Disable == TRUE)
      __KSRCDestroyInstances(SR);
    return SUCCESS;
  case ksraMaxJob:
    return __KSRCReadInt(Val, true, &SR->MaxJob) ? SUCCESS : FAILURE;
  case ksraDays:
    __KSRCSetDays(SR, Val);
    return SUCCESS;
  case ksraWStartTime: {
    long T = KUTimeFromString(Val);
    // An unreadable start falls back to 0, whereas an unreadable end, just below, is a failure and
    // keeps the old value.
    SR->WStartTime = (T < 0) ? 0 : (unsigned long)T;
    return SUCCESS;
  }
  case ksraWEndTime: {
    long T = KUTimeFromString(Val);
    if (T < 0)
      return FAILURE;
    SR->WEndTime = (unsigned long)T;
    return SUCCESS;
  }
  case ksraRollbackOffset: {
    // A star makes the rollback conditional and is cut off before the time is read. A value
    // without one does not reset RollbackIsConditional.
    char *Star = strchr(Val, '*');
    if (Star != nullptr) {
      *Star = '\0';
      SR->RollbackIsConditional = TRUE;
    }
    long T = KUTimeFromString(Val);
    if (T < 0)
      return FAILURE;
    SR->RollbackOffset = (unsigned long)T;
    return SUCCESS;
  }
  case ksraTPN:
    return __KSRCReadInt(Val, false, &SR->TPN) ? SUCCESS : FAILURE;
  case ksraResources:
    // Starts from empty resources with zero Procs, so a second line replaces the first instead of
    // adding to it.
    KCResClear(&SR->DRes);
    SR->DRes.Procs = 0;
    return KCResFromString(&SR->DRes, Val);
  case ksraNodeFeatures:
    __KSRCSetFeatures(SR, Val);
    return SUCCESS;
  case ksraMinMem:
    return __KSRCSetMinMem(SR, Val);
  case ksraMaxTime:
  case ksraTimeLimit: {
    // Both attributes end up as the same kind of duration entry and are passed with kSet.
    std::string Text(Val);
    return KACLFromString(&SR->ACL, Text.data(), 0, kaDuration, kSet, nullptr, FALSE);
  }
  case ksraTaskLimit: {
    std::string Text(Val);
    return KACLFromString(&SR->ACL, Text.data(), 0, kaTask, kAdd, nullptr, FALSE);
  }
  case ksraAccess:
    // Any other word leaves krfExcludeAll alone and still counts as success.
    if (strcasecmp(Val, "SHARED") == 0)
      bmunset(&SR->Flags, krfExcludeAll);
    else if (strcasecmp(Val, "DEDICATED") == 0)
      bmset(&SR->Flags, krfExcludeAll);
    return SUCCESS;
  case ksraFlags:
    __KSRCSetFlags(SR, Val);
    return SUCCESS;
  case ksraPriority: {
    char *End = nullptr;
    errno = 0;
    long P = strtol(Val, &End, 0);
    if (End == Val || errno == ERANGE)
      return FAILURE;
    SR->Priority = P;
    return SUCCESS;
  }
  case ksraSubType:
    // A leading digit means the number is stored directly, without a check against the name
    // tables. Otherwise the name is sought first in KRsvSubType and then in KRsvSSubType, and 0 is
    // stored when neither knows it.
    if (isdigit((unsigned char)Val[0])) {
      int S = 0;
      if (!__KSRCReadInt(Val, false, &S))
        return FAILURE;
      SR->SubType = static_cast<KRsvSubTypeEnum>(S);
    } else {
      int S = KUGetIndex(Val, KRsvSubType, FALSE, 0);
      if (S == 0)
        S = KUGetIndex(Val, KRsvSSubType, FALSE, 0);
      SR->SubType = static_cast<KRsvSubTypeEnum>(S);
    }
    return SUCCESS;
  case ksraSysJobTemplate:
    return __KSRCSetString(&SR->SysJobTemplate, Val);
  case ksraRsvGroup:
    return __KSRCSetString(&SR->SpecRsvGroup, Val);
  case ksraProfile: {
    // The name is kept even when no such profile exists; the problem is then recorded as a message
    // and the result is still SUCCESS. A known profile is applied at this point, so attributes
    // further along the line are handled after it.
    __KSRCSetString(&SR->Profile, Val);
    krsv_t *P = nullptr;
    if (KRsvProfileFind(Val, &P) == SUCCESS && P != nullptr)
      KRsvFromProfile(nullptr, SR, P);
    else
      KSRAddMessage(SR, "ERROR: invalid profile specified");
    return SUCCESS;
  }
  case ksraTrigger: {
    char EMsg[KMAX_LINE] = "";
    return KTrigDirLoadString(&SR->T, Val, true, false, kxoSRsv, SR->Name, nullptr, EMsg);
  }
  case ksraComment:
  case ksraDescription:
    // Comments and descriptions have no field of their own: they join the message list that also
    // carries the configuration errors.
    return KSRAddMessage(SR, Val);
  case ksraLogLevel:
    return __KSRCReadInt(Val, true, &SR->LogLevel) ? SUCCESS : FAILURE;
  case ksraIdleTime: {
    long T = KUTimeFromString(Val);
    if (T < 0 || T > INT32_MAX)
      return FAILURE;
    SR->MaxIdleTime = (int)T;
    return SUCCESS;
  }
  default:
    return KSR_REFUSED;
  }
}

int KSRAddMessage(ksrsv_t *SR, const char *Text)
{
  if (SR == nullptr || Text == nullptr)
    return FAILURE;
  return KMBAdd(&SR->MB, Text, "kuvo", kmbtAnnotation, KMAX_TIME, 0, nullptr);
}

// Splits a line into attributes and applies them from left to right. One that cannot be parsed or
// set is logged and added to SR's messages, and the next is tried. FAILURE means only a null SR or
// an empty line, so callers learn of bad attributes from the messages.
int KSRProcessConfig(ksrsv_t *SR, const char *Value)
{
  KLOG(5, fSTRUCT, klTRACE1, "%s(SR,%s)\n", __func__, (Value != nullptr) ? Value : "NULL");
  if (SR == nullptr || Value == nullptr || Value[0] == '\0')
    return FAILURE;
  // The tokenizer works on writable text, hence the copy of the line.
  std::string Line(Value);
  std::vector<char> Val(KSR_VALUE_SIZE);
  char *Ptr = nullptr;
  for (char *Tok = KUStrTokE(Line.data(), " \t\n", &Ptr); Tok != nullptr;
       Tok = KUStrTokE(nullptr, " \t\n", &Ptr)) {
    int A = -1;
    int Cmp = 0;
    // One buffer serves all attributes, so the previous value must be emptied before the next is
    // parsed.
    Val[0] = '\0';
    if (KUGetPair(Tok, KSRsvAttr, &A, nullptr, FALSE, &Cmp, Val.data(), (int)Val.size()) ==
            FAILURE ||
        A <= 0) {
      KLOG(2, fSTRUCT, klALERT, "cannot parse SRCFG[%s] config attribute '%s'\n", SR->Name, Tok);
      std::string Msg = std::string("ALERT: cannot parse attribute '") + Tok + "'";
      KSRAddMessage(SR, Msg.c_str());
      continue;
    }
    // Stamped before the attribute is applied, so even one that fails marks the record as
    // configured. __KSRCIsStanding relies on a nonzero stamp, and KSRLoadConfigLines uses it to
    // avoid applying the same lines twice.
    SR->MTime = KSched.Time;
    int Rc = __KSRCApply(SR, A, Cmp, Val.data());
    // A refused attribute gets this event and also falls into the general failure report below.
    if (Rc == KSR_REFUSED)
      KLOGEVENT(KWM_UNKNOWN_ATTRIBUTE_SPECIFIED, KSRsvAttr[A], "SRCFG", SR->Name);
    if (Rc != SUCCESS) {
      KLOG(2, fSTRUCT, klALERT, "cannot set SRCFG[%s] attribute '%s' to value: '%s'\n", SR->Name,
           KSRsvAttr[A], Val.data());
      std::string Msg = std::string("cannot set SRCFG[") + SR->Name + "] attribute '" +
                        KSRsvAttr[A] + "' to value: '" + Val.data() + "'";
      KSRAddMessage(SR, Msg.c_str());
    }
  }
  return SUCCESS;
}

int KSRCheckConfig(ksrsv_t *SR)
{
  if (SR == nullptr)
    return FAILURE;
  // For a weekly period the plain start and end are the week's window, and they overwrite any
  // WStartTime and WEndTime that the line set itself.
  if (SR->Period == kpWeek) {
    SR->WStartTime = SR->StartTime;
    SR->WEndTime = SR->EndTime;
  }
  // Only a warning: a start of 7200 with an end of 3600 adds the message and still returns
  // SUCCESS. Equal times pass without one.
  if (SR->EndTime < SR->StartTime)
    KSRAddMessage(SR, "WARNING: invalid timeframe specified");
  return SUCCESS;
}

// -- profiles

int KSRToRsvProfile(ksrsv_t *SR, krsv_t *RProf)
{
  // Everything placed in RProf must be its own copy, because __KSRCMakeProfile destroys SR
  // straight afterwards. Most fields are carried over only when SR has a value, so an unset one
  // does not wipe what RProf holds; the task count is always copied.
  if (SR == nullptr || RProf == nullptr)
    return FAILURE;
  KUStrCpy(RProf->Name, SR->Name, sizeof(RProf->Name));
  // Triggers reach a profile once trigger lists can be copied.
  KACLFreeList(&RProf->ACL);
  KACLMerge(&RProf->ACL, SR->ACL);
  if (SR->HostExp[0] != '\0')
    __KSRCSetString(&RProf->HostExp, SR->HostExp);
  if (bmisclear(&SR->FBM) == FALSE) {
    bmcopy(&RProf->ReqFBM, &SR->FBM);
    RProf->ReqFMode = SR->FeatureMode;
  }
  // The flags are merged with those RProf already has, whereas the feature bits above replace the
  // old ones.
  if (bmisclear(&SR->Flags) == FALSE)
    bmor(&RProf->Flags, &SR->Flags);
  if (SR->Duration != 0)
    RProf->Duration = (int)SR->Duration;
  RProf->ReqTC = SR->ReqTC;
  if (SR->RsvAList != nullptr) {
    // An existing array is emptied and reused; only a profile without one gets a new array, with a
    // spare slot for the null end.
    __KSRCFreeNames(RProf->RsvAList);
    if (RProf->RsvAList == nullptr)
      RProf->RsvAList = static_cast<char **>(
          kucalloc(__FILE__, __LINE__, KMAX_RSV_LIST + 1, static_cast<int>(sizeof(char *))));
    if (RProf->RsvAList != nullptr)
      for (int I = 0; I < KMAX_RSV_LIST && SR->RsvAList[I] != nullptr; I++)
        KUStrDup(&RProf->RsvAList[I], SR->RsvAList[I]);
  }
  if (SR->SysJobTemplate != nullptr)
    __KSRCSetString(&RProf->SysJobTemplate, SR->SysJobTemplate);
  // This mark is what tells a profile from a real reservation elsewhere, for example when
  // KRsvToXML decides which triggers to write.
  bmset(&RProf->IFlags, krifReservationProfile);
  return SUCCESS;
}

// -- destruction

int KSRDestroy(ksrsv_t **SRP)
{
  // A null record counts as already destroyed. The caller must take SR out of the table first, as
  // this method does not, and must not use *SRP afterwards, since it is left pointing at freed
  // memory.
  if (SRP == nullptr || *SRP == nullptr)
    return SUCCESS;
  ksrsv_t *SR = *SRP;
  if (SR->T != nullptr) {
    // The order matters: the triggers are cleared while the list can still be walked, then the
    // array's storage goes, and last the list object itself.
    KTListDirClearObject(SR->T, 0);
    KUArrayListFree(SR->T);
    delete SR->T;
    SR->T = nullptr;
  }
  KMBFree(&SR->MB, TRUE);
  SR->HostList = knl_t{};
  KUFree(reinterpret_cast<void **>(&SR->SpecRsvGroup));
  // The names go before the array that holds them, or there would be no way left to reach them.
  __KSRCFreeNames(SR->RsvAList);
  KUFree(reinterpret_cast<void **>(&SR->RsvAList));
  bmclear(&SR->Flags);
  bmclear(&SR->Days);
  KUFree(reinterpret_cast<void **>(&SR->RequiredAcctList));
  KUFree(reinterpret_cast<void **>(&SR->RequiredUserList));
  KACLFreeList(&SR->ACL);
  KULLFree(&SR->Variables, __KSRCFreeValue);
  KUFree(reinterpret_cast<void **>(&SR->Profile));
  KUFree(reinterpret_cast<void **>(&SR->SysJobTemplate));
  KUFree(reinterpret_cast<void **>(&SR->OS));
  // An instance outlives its standing reservation: it must not point at the freed record.
  for (krsv_t *R : SR->R)
    if (R != nullptr && R->SR == SR)
      R->SR = nullptr;
  delete SR;
  return SUCCESS;
}

int KSRFreeTable()
{
  // The loop works on a copy of each pointer, so the table is full of dead entries until the clear
  // below.
  for (ksrsv_t *SR : KSRsv)
    KSRDestroy(&SR);
  KSRsv.clear();
  return SUCCESS;
}

// -- loading

// Builds the profile from SR, adds it to the profile table, and destroys SR.
static void __KSRCMakeProfile(ksrsv_t *SR)
{
  // SR served only to collect the attributes. On success the profile table keeps P; if the add
  // fails, P is released here.
  krsv_t *P = new krsv_t();
  KSRToRsvProfile(SR, P);
  if (KRsvProfileAdd(P) == FAILURE) {
    KLOG(2, fSTRUCT, klALERT, "cannot add reservation profile '%s'\n", SR->Name);
    __KRsvRelease(&P, FALSE, false);
  }
  // Removed from the table before it is destroyed, so that no lookup can find a freed record. The
  // caller's pointer is dead after this.
  KSRRemoveTableEntry(SR);
  KSRDestroy(&SR);
}

// Applies every line of PName whose index is IName from the start of Buf to SR.
static void __KSRCApplyLines(ksrsv_t *SR, char *Buf, const char *PName, const char *IName)
{
  char *Cursor = nullptr;
  std::vector<char> Value(KSR_VALUE_SIZE);
  for (;;) {
    // The name is copied afresh for each search because the reader takes a writable index; with an
    // empty one it hands back the name it found, as the full walk in KSRLoadConfigLines uses. The
    // shared Cursor moves the search on, and the first failure ends it.
    char Index[KMAX_CFG_INAME];
    KUStrCpy(Index, IName, sizeof(Index));
    if (KCfgGetSVal(Buf, &Cursor, PName, Index, nullptr, Value.data(), (int)Value.size(), 0,
                    nullptr) == FAILURE)
      break;
    KSRProcessConfig(SR, Value.data());
  }
}

// Whether Name is a standing reservation of its own: a record that SRCFG lines configured
// already, or one that an SRCFG line of Buf (or of the configuration) names. A record that
// only the line reader made for an RSVPROFILE line is not one.
static bool __KSRCIsStanding(const char *Name, char *Buf)
{
  ksrsv_t *SR = nullptr;
  if (KSRFind(Name, &SR) == FAILURE || SR == nullptr)
    return false;
  // KSRProcessConfig sets MTime, so a nonzero value shows that attributes were applied, and the
  // text need not be searched.
  if (SR->MTime != 0)
    return true;
  std::vector<char> Value(KSR_VALUE_SIZE);
  for (char *Text : {Buf, KSched.ConfigBuffer}) {
    if (Text == nullptr)
      continue;
    // Each text is searched from its own start. Finding one matching line is enough, and its value
    // is not used.
    char *Cursor = nullptr;
    char Index[KMAX_CFG_INAME];
    KUStrCpy(Index, Name, sizeof(Index));
    if (KCfgGetSVal(Text, &Cursor, "SRCFG", Index, nullptr, Value.data(), (int)Value.size(), 0,
                    nullptr) == SUCCESS)
      return true;
  }
  return false;
}

// Instances are charged when the accounting manager charges every reservation; a CHARGE
// line applied afterwards still decides for its own standing reservation.
static void __KSRCChargeByPolicy(ksrsv_t *SR)
{
  if (KAM.isDefined() == TRUE && KAM.ReservationChargePolicy == kamrcpAll)
    bmset(&SR->Flags, krfCharge);
}

int KSRLoadConfigLines(const char *SRName, const char *PName, char *ABuf)
{
  // Any PName other than "RSVPROFILE", null included, selects the SRCFG lines.
  const bool IsProfile = (PName != nullptr && strcmp(PName, "RSVPROFILE") == 0);
  const char *Param = IsProfile ? "RSVPROFILE" : "SRCFG";
  char *Buf = (ABuf != nullptr) ? ABuf : KSched.ConfigBuffer;
  if (Buf == nullptr)
    return FAILURE;

  // With a name, only that record is loaded, and a missing line is a FAILURE. Without one, the
  // whole text is walked and the result is SUCCESS even if nothing matched.
  if (SRName != nullptr) {
    char *Cursor = nullptr;
    std::vector<char> Value(KSR_VALUE_SIZE);
    char Index[KMAX_CFG_INAME];
    KUStrCpy(Index, SRName, sizeof(Index));
    // The search comes before KSRAdd, so a name without a line leaves no empty record in the
    // table.
    if (KCfgGetSVal(Buf, &Cursor, Param, Index, nullptr, Value.data(), (int)Value.size(), 0,
                    nullptr) == FAILURE)
      return FAILURE;
    // Tested before the add and before any line is applied: applying a profile's lines sets MTime,
    // which would make the record look like a standing reservation.
    if (IsProfile && __KSRCIsStanding(SRName, Buf)) {
      KLOG(2, fSTRUCT, klALERT, "RSVPROFILE[%s] names a standing reservation, ignored\n", SRName);
      return FAILURE;
    }
    ksrsv_t *SR = nullptr;
    if (KSRAdd(SRName, &SR) == FAILURE || SR == nullptr)
      return FAILURE;
    // The policy is applied before the lines so that a charge attribute among them has the last
    // word.
    __KSRCChargeByPolicy(SR);
    __KSRCApplyLines(SR, Buf, Param, SRName);
    if (IsProfile) {
      // SR is gone after this call, so the method returns without touching it again.
      __KSRCMakeProfile(SR);
      return SUCCESS;
    }
    if (KSRCheckConfig(SR) == FAILURE) {
      KSRRemoveTableEntry(SR);
      KSRDestroy(&SR);
      return FAILURE;
    }
    return SUCCESS;
  }

  char *Cursor = nullptr;
  std::vector<char> Value(KSR_VALUE_SIZE);
  for (;;) {
    // The empty name asks for the next line of any index, and the reader fills in the name it
    // finds.
    char IName[KMAX_CFG_INAME] = "";
    if (KCfgGetSVal(Buf, &Cursor, Param, IName, nullptr, Value.data(), (int)Value.size(), 0,
                    nullptr) == FAILURE)
      break;
    if (IsProfile) {
      krsv_t *P = nullptr;
      // A profile stamped with the current time was already built in this pass. All lines of a
      // name are applied together when it first appears, so its further lines need no second
      // build.
      if (KRsvProfileFind(IName, &P) == SUCCESS && P != nullptr &&
          (long)P->MTime == KSched.Time)
        continue;
      // A profile never takes over a standing reservation of the same name.
      if (__KSRCIsStanding(IName, Buf)) {
        KLOG(2, fSTRUCT, klALERT, "RSVPROFILE[%s] names a standing reservation, ignored\n",
             IName);
        continue;
      }
    }
    ksrsv_t *SR = nullptr;
    // A record that exists is updated in place; KSRAdd runs only when the name is not found.
    if (KSRFind(IName, &SR) == FAILURE && KSRAdd(IName, &SR) == FAILURE)
      continue;
    if (SR == nullptr)
      continue;
    // If a name has two SRCFG lines, the first turn applies both and stamps MTime, and the second
    // turn stops here. Text passed in ABuf is exempt, so its lines still reach a record that was
    // configured at the same scheduler time.
    if (ABuf == nullptr && SR->MTime == KSched.Time)
      continue;
    __KSRCChargeByPolicy(SR);
    __KSRCApplyLines(SR, Buf, Param, IName);
    if (KSRCheckConfig(SR) == FAILURE) {
      KSRRemoveTableEntry(SR);
      KSRDestroy(&SR);
      continue;
    }
    if (IsProfile)
      __KSRCMakeProfile(SR);
  }
  return SUCCESS;
}
