// RMCFG lines: loading, applying one line, and the configuration display.
#include "KRMConfig.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KCfg.h"
#include "KCfgPrivate.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KRM.h"
#include "KRMAttr.h"
#include "KRMRecord.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Attributes a configuration line may not set.
static const KRMAttrEnum __KRMConfigLocked[] = {
  krmaClockSkew, krmaCSAlgo,     krmaCSKey,     krmaIsDeleted,     krmaJobCount,
  krmaJobSignalURL, krmaJobStartCount, krmaMaxJobHop, krmaMaxNodeHop, krmaMessages,
  krmaMinStageTime, krmaName,    krmaNC,        krmaNodeList,      krmaPackage,
  krmaProcs,     krmaProfile,    krmaReqNC,     krmaSoftTermSig,   krmaState,
  krmaStats,     krmaUpdateTime,
};

// The attributes the configuration display shows, in order.
static const KRMAttrEnum __KRMConfigShown[] = {
  krmaAuthType,   krmaAuthAList,      krmaAuthCList,   krmaAuthGList, krmaAuthQList,
  krmaAuthUList,  krmaConfigFile,     krmaCSAlgo,      krmaEPort,     krmaHost,
  krmaIgnHNodes,  krmaLocalDiskFS,    krmaMinETime,    krmaNMPort,    krmaNMServer,
  krmaNodeStatePolicy, krmaOMap,      krmaPort,        krmaSocketProtocol, krmaStartCmd,
  krmaSubmitCmd,  krmaSuspendSig,     krmaTargetUsage, krmaTimeout,   krmaType,
  krmaVMOwnerRM,  krmaVersion,        krmaWireProtocol,
};

static bool __KRMConfigIsLocked(KRMAttrEnum A)
{
  for (KRMAttrEnum L : __KRMConfigLocked)
    if (L == A)
      return true;
  return false;
}

// Splits Value at blanks, tabs and newlines; quoted text (single or double) stays together.
static std::vector<std::string> __KRMConfigItems(const char *Value)
{
  // Quote characters stay in the item, so removing them is left to the code that reads the pair.
  // For example, TYPE=PBS ENV="A=1 B=2" gives two items, TYPE=PBS and ENV="A=1 B=2". An unclosed
  // quote runs to the end of the value.
  std::vector<std::string> Items;
  std::string Cur;
  char Quote = '\0';
  for (const char *P = Value; *P != '\0'; P++) {
    char C = *P;
    if (Quote != '\0') {
      // Only the character that opened the quote closes it, so the apostrophe in "it's" is plain
      // text.
      if (C == Quote)
        Quote = '\0';
      Cur += C;
      continue;
    }
    if (C == '"' || C == '\'') {
      Quote = C;
      Cur += C;
      continue;
    }
    if (C == ' ' || C == '\t' || C == '\n') {
      // The empty test makes a run of blanks count as one separator, so no empty item reaches the
      // pair parser.
      if (!Cur.empty())
        Items.push_back(Cur);
      Cur.clear();
      continue;
    }
    Cur += C;
  }
  if (!Cur.empty())
    Items.push_back(Cur);
  return Items;
}

// A PASSWORD item, read here so that the pair parser never traces the key: true with the
// value (quotes removed) in V, which holds at least Item.size() + 1 bytes.
static bool __KRMConfigPassword(const std::string &Item, char *V)
{
  static const char Key[] = "PASSWORD";
  const size_t N = sizeof(Key) - 1;
  // The length test comes first so that Item[N] exists. N is 8: a bare PASSWORD is refused here,
  // PASSWORDX=a fails on the '=' test, and PASSWORD= passes with an empty value. Case is ignored.
  if (Item.size() <= N || strncasecmp(Item.c_str(), Key, N) != 0 || Item[N] != '=')
    return false;
  std::string Value = Item.substr(N + 1);
  // At least two characters are needed, or a value of one lone quote would be taken as both the
  // opening and the closing one.
  if (Value.size() >= 2 && (Value[0] == '"' || Value[0] == '\'') && Value.back() == Value[0])
    Value = Value.substr(1, Value.size() - 2);
  memcpy(V, Value.c_str(), Value.size() + 1);
  return true;
}

// ENV of a configuration line: each ';' not escaped by a backslash separates entries.
static void __KRMConfigSetEnv(krm_t *R, const char *Value)
{
  std::string Env;
  // A=1;B=2 becomes two entries parted by the byte 0x1e. An escaped \; is copied as it stands,
  // backslash included. Testing P == Value first keeps P[-1] from reading before the string.
  for (const char *P = Value; *P != '\0'; P++) {
    if (*P == ';' && (P == Value || P[-1] != '\\'))
      Env += '\x1e';
    else
      Env += *P;
  }
  if (Env.empty())
    KUFree(&R->Env);
  else
    KUStrDup(&R->Env, Env.c_str());
}

// JOBCOUNTER of a configuration line: never below the current counter, never above the
// largest job id.
static int __KRMConfigSetJobCounter(krm_t *R, const char *Value)
{
  char *End = nullptr;
  errno = 0;
  // Base 0 takes decimal, 0x hexadecimal and leading-zero octal, so 010 means 8. Text without
  // digits, trailing characters, negative numbers and values above INT32_MAX fail before the
  // counter is touched.
  long long N = strtoll(Value, &End, 0);
  if (End == Value || *End != '\0' || errno == ERANGE || N < 0 || N > INT32_MAX)
    return FAILURE;
  // With the counter at 500, JOBCOUNTER=200 changes nothing and JOBCOUNTER=900 moves it to 900.
  if (N > R->JobCounter)
    R->JobCounter = static_cast<int>(N);
  // A maximum of zero or less turns this check off. Past the maximum, the counter is replaced by
  // the stored job id, cut to INT32_MAX. The result is still SUCCESS, because the message is
  // already attached here and the caller would add a second one.
  if (KSched.MaxJobCounter > 0 && R->JobCounter > KSched.MaxJobCounter) {
    char Text[KMAX_LINE];
    snprintf(Text, sizeof(Text), "specified job counter '%d' exceeds max job id '%d'",
             R->JobCounter, KSched.MaxJobCounter);
    KMBAdd(&R->MB, Text, nullptr, kmbtOther, 0, 0, nullptr);
    KLOGEVENT(KWM_RM_CONFIG_INVALID_VALUE, "JOBCOUNTER", Value, R->Name);
    long Stored = KSched.idStorage.getID(kirJobID);
    R->JobCounter = (Stored > INT32_MAX) ? INT32_MAX : static_cast<int>(Stored);
  }
  return SUCCESS;
}

// Applies one item; FAILURE when the item failed.
static int __KRMConfigApply(krm_t *R, KRMAttrEnum A, const char *V)
{
  // ENV and JOBCOUNTER have rules of their own and bypass KRMSetAttr. Flags are passed with kAdd,
  // the rest with kSet. The cast hands over the character pointer itself, not the address of a
  // pointer; kdfString marks it as text.
  switch (A) {
  case krmaEnv: __KRMConfigSetEnv(R, V); return SUCCESS;
  case krmaJobCounter: return __KRMConfigSetJobCounter(R, V);
  case krmaFlags: return KRMSetAttr(R, A, (void **)V, kdfString, kAdd);
  case krmaPassword:
    // Keys belong in the private file, which others cannot read.
    KLOG(1, fCONFIG, klWARNING,
         "PASSWORD of RM '%s' is set in the public configuration file; move it to the "
         "private file\n",
         R->Name);
    return KRMSetAttr(R, A, (void **)V, kdfString, kSet);
  default: return KRMSetAttr(R, A, (void **)V, kdfString, kSet);
  }
}

// A bad item does not stop the line: it leaves a message on the manager and an event in the log,
// and the next item is read. SUCCESS therefore does not mean that every item was applied.
int KRMProcessConfig(krm_t *R, const char *Value)
{
  if (R == nullptr || Value == nullptr || Value[0] == '\0')
    return FAILURE;

  // A web-services manager takes its password from the private file only (checked once the
  // whole line, TYPE included, is read).
  bool PublicPassword = false;
  // Copied before any item is applied, because a PASSWORD item overwrites the key and TYPE may
  // come after it on the line.
  const std::string KeyBefore = R->P[0].CSKey;
  for (const std::string &Item : __KRMConfigItems(Value)) {
    int AIndex = -1;
    // Sized to the item: a value is never cut.
    std::string VBuf(Item.size() + 1, '\0');
    char *V = VBuf.data();
    if (__KRMConfigPassword(Item, V)) {
      AIndex = krmaPassword;
      PublicPassword = true;
    } else if (KUGetPair(Item.c_str(), KRMAttr, &AIndex, nullptr, TRUE, nullptr, V,
                         static_cast<int>(VBuf.size())) == FAILURE ||
        AIndex <= krmaNONE || AIndex >= krmaLAST) {
      char Text[KMAX_LINE];
      snprintf(Text, sizeof(Text), "unknown attribute '%.128s' specified", Item.c_str());
      KMBAdd(&R->MB, Text, nullptr, kmbtOther, 0, 0, nullptr);
      KLOGEVENT(KWM_UNKNOWN_ATTRIBUTE_SPECIFIED, Item.c_str(), "RM", R->Name);
      continue;
    }
    KRMAttrEnum A = static_cast<KRMAttrEnum>(AIndex);

    if (A == krmaDataRM) {
      // The data manager must exist for the rest of the line to make sense.
      if (V[0] != '\0' && KRMSetAttr(R, A, (void **)V, kdfString, kSet) == FAILURE)
        return FAILURE;
      continue;
    }

    int Rc;
    // A locked attribute logs its own event and then takes the common failure path below, so it
    // gives two events and one message.
    if (__KRMConfigIsLocked(A)) {
      KLOGEVENT(KWM_RM_CONFIG_ATTR, KRMAttr[A]);
      Rc = FAILURE;
    } else {
      Rc = __KRMConfigApply(R, A, V);
    }
    if (Rc == FAILURE) {
      char Text[KMAX_LINE];
      // The password is masked because this text is kept in the manager's message list.
      snprintf(Text, sizeof(Text), "failed to process attribute '%s' (Value: '%.128s')",
               KRMAttr[A], (A == krmaPassword) ? "*****" : V);
      KMBAdd(&R->MB, Text, nullptr, kmbtOther, 0, 0, nullptr);
      KLOGEVENT(KWM_RM_CONFIG_PROCESS_ATTR, KRMAttr[A], R->Name);
    }
  }
  // The key held before this line comes back, such as one loaded from the private file when the
  // record was claimed. Other manager types keep the public password and get just the warning from
  // __KRMConfigApply.
  if (PublicPassword && R->Type == krmtKWS) {
    R->P[0].CSKey = KeyBefore;
    char Text[KMAX_LINE];
    snprintf(Text, sizeof(Text),
             "PASSWORD of RM '%s' is refused in the public configuration file; set it with "
             "CLIENTCFG[RM:%s] PASSWORD= in the private configuration file %.512s",
             R->Name, R->Name, KSched.PvtConfigFile);
    KMBAdd(&R->MB, Text, nullptr, kmbtOther, 0, 0, nullptr);
    KLOG(1, fCONFIG, klERROR, "%s\n", Text);
  }
  return SUCCESS;
}

// Finds or claims the record of Name; a new one gets its defaults and private entries.
static krm_t *__KRMConfigClaim(const char *Name, char *PvtBuf)
{
  krm_t *R = nullptr;
  // An existing record is returned untouched, so several RMCFG lines for one name build up a
  // single manager. For a new one the defaults must come before the private entries, or they could
  // overwrite them.
  if (KRMFind(Name, &R) == SUCCESS && R != nullptr)
    return R;
  if (KRMAdd(Name, &R) == FAILURE || R == nullptr)
    return nullptr;
  KRMSetDefaults(R);
  void *O = R;
  KOLoadPvtConfig(&O, kxoRM, nullptr, nullptr, KSched.PvtConfigFile, PvtBuf);
  return R;
}

// Without a name, the RMCFG lines of the whole text are applied and failures of single managers do
// not change the result. With a name, that manager's lines are applied, and a missing line or a
// failed check gives FAILURE. A null Buf means the scheduler's own configuration text.
int KRMLoadConfig(const char *RMName, char *Buf, char *PvtBuf)
{
  char *Text = (Buf != nullptr) ? Buf : KSched.ConfigBuffer;
  if (Text == nullptr)
    return FAILURE;

  std::string Value;
  char *Cursor = nullptr;

  if (RMName == nullptr || RMName[0] == '\0') {
    for (;;) {
      // The name starts empty in each round, so the search takes the next RMCFG line of any
      // manager and fills the name in. Cursor carries the position from round to round.
      char IName[KMAX_CFG_INAME] = "";
      if (KCfgGetSValString(Text, &Cursor, "RMCFG", IName, nullptr, &Value, 0, nullptr) ==
          FAILURE)
        break;
      krm_t *R = __KRMConfigClaim(IName, PvtBuf);
      if (R == nullptr)
        continue;
      KRMProcessConfig(R, Value.c_str());
    }
    // The configured size counts only when it lies between 0 and KMAX_RM; anything else falls back
    // to KMAX_RM, which bounds the walk.
    int Size = (KSched.M[kxoRM] > 0 && KSched.M[kxoRM] < KMAX_RM) ? KSched.M[kxoRM] : KMAX_RM;
    // Checks wait until the whole text is read, since a manager may be spread over several lines.
    for (int I = 0; I < Size && KRM[I].Name[0] != '\0'; I++)
      if (KRMIsReal(&KRM[I]) == TRUE)
        KRMCheckConfig(&KRM[I]);
    return SUCCESS;
  }

  krm_t *R = nullptr;
  for (;;) {
    char IName[KMAX_CFG_INAME];
    KUStrCpy(IName, RMName, sizeof(IName));
    if (KCfgGetSValString(Text, &Cursor, "RMCFG", IName, nullptr, &Value, 0, nullptr) ==
        FAILURE)
      break;
    // The record is claimed at the first matching line, so a name without any RMCFG line leaves no
    // empty manager behind.
    if (R == nullptr && (R = __KRMConfigClaim(RMName, PvtBuf)) == nullptr)
      return FAILURE;
    KRMProcessConfig(R, Value.c_str());
  }
  if (R == nullptr)
    return FAILURE;
  // Unlike the load of all managers, a failed check here destroys the record, whether it was found
  // or newly added.
  if (KRMCheckConfig(R) == FAILURE) {
    KRMDestroy(&R, nullptr);
    return FAILURE;
  }
  return SUCCESS;
}

// A null R shows all real managers, otherwise one line at most. Out is empty when nothing matches,
// and the result is still SUCCESS. Mode goes to the trace line alone.
int KRMConfigShow(krm_t *R, int Mode, std::string &Out)
{
  Out.clear();
  KLOG(3, fRM, klTRACE1, "%s(%s,%d,Out)\n", __func__, (R != nullptr) ? R->Name : "NULL", Mode);
  int Size = (KSched.M[kxoRM] > 0 && KSched.M[kxoRM] < KMAX_RM) ? KSched.M[kxoRM] : KMAX_RM;
  for (int I = 0; I < Size; I++) {
    krm_t *Cur = &KRM[I];
    if (Cur->Name[0] == '\0')
      break;
    // A name starting with the byte 1 marks an entry to pass over, while an empty name ends the
    // table.
    if (Cur->Name[0] == '\1' || (R != nullptr && Cur != R) || KRMIsReal(Cur) == FALSE)
      continue;
    std::string Line = std::string("RMCFG[") + Cur->Name + "]";
    char Buf[KMAX_BUFFER];
    // The list names neither krmaCSKey nor krmaPassword, so keep keys out of it when adding
    // attributes. One that cannot be turned into text is left out of the line.
    for (KRMAttrEnum A : __KRMConfigShown) {
      if (KRMAToString(Cur, A, Buf, sizeof(Buf)) == FAILURE)
        continue;
      Line += std::string(" ") + KRMAttr[A] + "=" + Buf;
    }
    Out += Line + "\n";
  }
  return SUCCESS;
}
