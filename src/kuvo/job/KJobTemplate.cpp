// Job templates: the template table, JOBCFG lines, template extensions and job flag lists
// (include/KJobTemplate.h).
#include "KJobTemplate.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "KACL.h"
#include <string>

#include "KCPLoad.h"
#include "KCfg.h"
#include "KClass.h"
#include "KCred.h"
#include "KCredAttr.h"
#include "KCredConst.h"
#include "KFU.h"
#include "KJobDefaults.h"
#include "KJobEnv.h"
#include "KJobLife.h"
#include "KJobSetAttr.h"
#include "KRMDir.h"
#include "KJobState.h"
#include "KJobTemplateMatch.h"
#include "KJobTemplateXML.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNodeDir.h"
#include "KPar.h"
#include "KPolicy.h"
#include "KQOS.h"
#include "KRM.h"
#include "KStat.h"
#include "KStatDir.h"
#include "KTJobDir.h"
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

// Holds pointers to the templates, not the records. The array behind it is created by the first
// KTJobAdd, so until then NumItems is 0 and lookups simply find nothing.
karray_t KTJob;

// KTJobLoad reads each value into a buffer of this size, and the helpers copy it into buffers of
// the same size before cutting it up. Keep them equal, so that a value that fitted once fits
// again.
#define KTJOB_VAL_SIZE 1024 // bytes of one attribute value or flag list

// Adds Text to the template's message list for the administrator.
static void __TJNote(kjob_t *TJ, const char *Text)
{
  KMBAdd(&TJ->MessageBuffer, Text, nullptr, kmbtOther, 0, 0, nullptr);
}

// -- the table

int KTJobFind(const char *Name, kjob_t **TJP)
{
  // The result is cleared before any test, so the caller sees nullptr after each FAILURE. One
  // leading '^' is skipped and case is ignored, so "^Batch" finds "batch". A null entry ends the
  // search.
  if (TJP != nullptr)
    *TJP = nullptr;
  if (Name == nullptr || TJP == nullptr)
    return FAILURE;
  if (Name[0] == '^')
    Name++;
  if (Name[0] == '\0')
    return FAILURE;
  for (int I = 0; I < KTJob.NumItems; I++) {
    kjob_t *TJ = static_cast<kjob_t *>(KUArrayListGetPtr(&KTJob, I));
    if (TJ == nullptr)
      break;
    if (strcasecmp(TJ->Name, Name) == 0) {
      *TJP = TJ;
      return SUCCESS;
    }
  }
  return FAILURE;
}

kjob_t *KTJobGet(int Index)
{
  // An index out of range gives nullptr, so a caller can count up from 0 until nothing comes back.
  if (Index < 0 || Index >= KTJob.NumItems)
    return nullptr;
  return static_cast<kjob_t *>(KUArrayListGetPtr(&KTJob, Index));
}

// Finds or creates: a known name returns the existing template unchanged with SUCCESS, so a caller
// cannot tell from the result whether the template is new.
int KTJobAdd(const char *Name, kjob_t **TJP)
{
  if (TJP != nullptr)
    *TJP = nullptr;
  if (Name == nullptr || Name[0] == '\0' || TJP == nullptr)
    return FAILURE;
  if (KTJobFind(Name, TJP) == SUCCESS)
    return SUCCESS;

  if (KTJob.Array == nullptr && KUArrayListCreate(&KTJob, sizeof(kjob_t *), 4) == FAILURE)
    return FAILURE;
  kjob_t *TJ = nullptr;
  if (KJobCreate(Name, FALSE, &TJ, nullptr) == FAILURE || TJ == nullptr ||
      KUArrayListAppendPtr(&KTJob, TJ) == FAILURE) {
    KLOG(7, fSTRUCT, klTRACE3, "failed to add/find job template '%s'\n", Name);
    // The job may have been created and only the append have failed. The table does not hold it
    // then, so it must be destroyed here.
    if (TJ != nullptr)
      KJobDestroy(&TJ);
    return FAILURE;
  }
  // The template is flagged and has its extension record before KCPRestore lays saved state over
  // it, so the restore works on a complete template.
  bmset(&TJ->IFlags, kjifIsTemplate);
  KJobAllocTX(TJ);
  *TJP = TJ;
  KCPRestore(kcpTJob, TJ->Name, TJ, nullptr);
  return SUCCESS;
}

// Destroys the templates and then the table itself. Pointers to templates kept elsewhere are dead
// afterwards, except for the default template that is passed over below.
void KTJobFreeAll()
{
  for (int I = 0; I < KTJob.NumItems; I++) {
    kjob_t *TJ = static_cast<kjob_t *>(KUArrayListGetPtr(&KTJob, I));
    if (TJ == nullptr)
      continue;
    // The scheduler record owns its default template.
    if (TJ == KSched.DefaultJ && strcmp(TJ->Name, "DEFAULT") == 0)
      continue;
    // A default template whose name is not exactly "DEFAULT" is destroyed like the others, so the
    // scheduler's pointer to it is dropped first.
    if (TJ == KSched.DefaultJ)
      KSched.DefaultJ = nullptr;
    KJobDestroy(&TJ);
  }
  KUArrayListFree(&KTJob);
  // Back to the empty state, so that the next KTJobAdd sees a null Array and creates the table
  // again.
  KTJob = karray_t{};
}

// -- statistics holders

int KTJobInitStat(kjob_t *TJ)
{
  // May be called again for the same template: existing statistics, load array and idle policy are
  // kept, but the active policy and the node limits are set back to their initial values.
  if (TJ == nullptr)
    return FAILURE;
  bmset(&TJ->IFlags, kjifTemplateStat);
  if (TJ->ExtensionData == nullptr) {
    TJ->ExtensionData = new (std::nothrow) ktjobstat_t{};
    if (TJ->ExtensionData == nullptr)
      return FAILURE;
    KStatDirPInitialize(&TJ->ExtensionData->S, FALSE, ksoCred);
  }
  ktjobstat_t *XD = TJ->ExtensionData;
  if (XD->S.StatXLoad == nullptr && XD->S.InitXLoad() == FAILURE)
    return FAILURE;
  KPUInitialize(&XD->L.ActivePolicy);
  for (unsigned int &M : XD->L.MaxNodesPerJob)
    M = 0xFFFFFFFFu; // no limit
  if (XD->L.IdlePolicy == nullptr && KPUCreate(&XD->L.IdlePolicy) == FAILURE)
    return FAILURE;
  // Set last, so a template whose records could not all be created does not get this flag.
  // kjifTemplateStat, by contrast, is already set at the top.
  bmset(&TJ->IFlags, kjifDataOnly);
  return SUCCESS;
}

// Creates J's ExtensionData when missing, with credential profile statistics and policies.
static int __TJEnsureXD(kjob_t *J)
{
  // Lighter than KTJobInitStat: it sets no template flags, allocates no load array and leaves an
  // existing record alone, so limits already read from configuration survive.
  if (J->ExtensionData != nullptr)
    return SUCCESS;
  J->ExtensionData = new (std::nothrow) ktjobstat_t{};
  if (J->ExtensionData == nullptr)
    return FAILURE;
  KStatDirPInitialize(&J->ExtensionData->S, FALSE, ksoCred);
  KPUInitialize(&J->ExtensionData->L.ActivePolicy);
  return KPUCreate(&J->ExtensionData->L.IdlePolicy);
}

// FAILURE here also means that there was nothing to free. The statistics and the idle policy go
// before the record that points to them, and the pointer is cleared so that __TJEnsureXD can build
// a new record later.
int KTJobFreeXD(kjob_t *J)
{
  if (J == nullptr || J->ExtensionData == nullptr)
    return FAILURE;
  ktjobstat_t *XD = J->ExtensionData;
  KStatPDestroy(&XD->S.IStat, ksoCred, XD->S.IStatCount);
  KPUFree(reinterpret_cast<void **>(&XD->L.IdlePolicy));
  delete XD; // the statistics record frees its own generic-metric load array
  J->ExtensionData = nullptr;
  return SUCCESS;
}

// -- JOBCFG lines

// Whitespace outside quotes and angle brackets becomes ';' (attribute=value pairs to a Wiki
// string).
static std::string __TJAVPToWiki(const char *Value)
{
  // For example, ACCOUNT=a1  MEM=512 DESCRIPTION="my job" becomes
  // ACCOUNT=a1;MEM=512;DESCRIPTION="my job". The quotes themselves are kept, and a quote that is
  // never closed leaves the rest of the text as it is.
  std::string Out;
  char Quote = '\0';
  int Angle = 0;
  for (const char *P = Value; *P != '\0'; P++) {
    const char C = *P;
    if (Quote != '\0') {
      if (C == Quote)
        Quote = '\0';
    } else if (C == '"' || C == '\'') {
      Quote = C;
    } else if (C == '<') {
      // Counts depth instead of setting a flag, so whitespace stays whole in nested brackets until
      // the outermost one closes.
      Angle++;
    } else if (C == '>' && Angle > 0) {
      Angle--;
    } else if ((C == ' ' || C == '\t' || C == '\n') && Angle == 0) {
      // Leading whitespace is dropped and a run of it gives one ';', so no empty attributes arise
      // between pairs.
      if (!Out.empty() && Out.back() != ';')
        Out += ';';
      continue;
    }
    Out += C;
  }
  return Out;
}

// Reads the JOBCFG lines of Buf, or of the scheduler's configuration when Buf is null. Only a call
// without a template name reads anything; with a name, or without text, it returns SUCCESS at
// once.
int KTJobLoadConfig(char *TName, char *Buf, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (TName != nullptr && TName[0] != '\0')
    return SUCCESS;
  char *Text = (Buf != nullptr) ? Buf : KSched.ConfigBuffer;
  if (Text == nullptr)
    return SUCCESS;

  // At 64 KB the value buffer is kept on the heap and reused for each line.
  std::string Value(65536, '\0');
  int RC = SUCCESS;
  char *Cur = nullptr;
  for (;;) {
    // Declared inside the loop so that each search starts with an empty name instead of the one
    // found last. Cur carries the position from line to line.
    char IName[KMAX_CFG_INAME] = "";
    if (KCfgGetSVal(Text, &Cur, "JOBCFG", IName, nullptr, Value.data(),
                    static_cast<int>(Value.size()), 0, nullptr) == FAILURE)
      break;
    char LineMsg[KMAX_LINE] = "";
    // A bad line is remembered in RC, but the lines after it are still read.
    if (KTJobProcessConfig(IName, Value.c_str(), nullptr, LineMsg) == FAILURE)
      RC = FAILURE;
  }
  return RC;
}

// The template is added before its attributes are parsed, so a line that fails still leaves the
// template in the table with the attributes that were accepted. A second line for the same name
// adds to the same template.
int KTJobProcessConfig(const char *Name, const char *Value, kjob_t **TJP, char *EMsg)
{
  if (TJP != nullptr)
    *TJP = nullptr;
  if (KUStrIsEmpty(Name) == TRUE || KUStrIsEmpty(Value) == TRUE)
    return KUEMsgFail(EMsg, "template name or value missing");
  kjob_t *TJ = nullptr;
  if (KTJobAdd(Name, &TJ) == FAILURE)
    return KUEMsgFail(EMsg, "cannot add template '%s'", Name);
  // Done before the attributes are loaded, so the scheduler has its default template even when a
  // part of the line is refused.
  if (strcasecmp(Name, "default") == 0)
    KSched.DefaultJ = TJ;

  const std::string Wiki = __TJAVPToWiki(Value);
  if (KTJobLoad(TJ, Wiki.c_str(), nullptr, EMsg) == FAILURE) {
    KLOG(3, fCONFIG, klWARNING, "cannot parse template job %s, ignoring\n", Name);
    return FAILURE;
  }
  // The change time and the caller's pointer are set only after a clean parse; after a FAILURE
  // *TJP is still nullptr.
  TJ->MTime = KSched.Time;
  if (TJP != nullptr)
    *TJP = TJ;
  return SUCCESS;
}

// A comma list of credential names ("NONE" clears where the caller allows it). Each is found
// or created by Add and, when Use is given, offered to it; every name goes to the required
// credential list. A failure writes the catalogue event and the note.
template <typename T, typename AddFn, typename UseFn>
static void __TJCredList(kjob_t *TJ, const char *Value, KAttrEnum AType, AddFn Add, UseFn Use,
                       void (*Fail)(kjob_t *, const char *))
{
  char Buf[KTJOB_VAL_SIZE];
  // The tokenizer writes into the text it cuts, so it gets a copy and Value stays whole.
  KUStrCpy(Buf, Value, sizeof(Buf));
  char *Ptr = nullptr;
  for (char *Tok = KUStrTokE(Buf, ",", &Ptr); Tok != nullptr; Tok = KUStrTokE(nullptr, ",", &Ptr)) {
    T *C = nullptr;
    if (Add(Tok, &C) == FAILURE || C == nullptr) {
      Fail(TJ, Tok);
      // One name that cannot be added is reported and passed over; the names after it still count.
      continue;
    }
    // Use decides which name becomes the template's own credential, while the line below records
    // each accepted name. ACCOUNT=a1,a2 leaves a2 as the account and both in the required list.
    Use(C);
    KACLSet(&TJ->RequiredCredList, AType, Tok, kcmpEQ, 0, nullptr, TRUE);
  }
}

static void __TJSetString(char **Dst, const char *Value)
{
  // Frees the old string first, so an empty value clears the field. Value must therefore not point
  // into the string that is being replaced.
  KUFree(Dst);
  if (Value != nullptr && Value[0] != '\0')
    KUStrDup(Dst, Value);
}

// Sets job attribute A from text through the job's attribute setter.
static int __TJSetJobAttr(kjob_t *TJ, KJobAttrEnum A, const char *Value, KObjectSetModeEnum Mode)
{
  // String attributes take the text itself as the value.
  return KJobSetAttr(TJ, A, (void **)const_cast<char *>(Value), kdfString, Mode);
}

// The statistics template named by JSTAT: Value names the holder, else TJ holds its own.
static void __TJJStat(kjob_t *TJ, const char *Value)
{
  // With a known name the statistics live in that other template, and TJ links to it through
  // TStats. An empty or unknown name falls back to TJ itself.
  kjob_t *Holder = TJ;
  kjob_t *Named = nullptr;
  if (Value[0] != '\0' && KTJobFind(Value, &Named) == SUCCESS) {
    Holder = Named;
    KULLAdd(&TJ->TStats, Named->Name, Named, nullptr, nullptr);
  }
  // KTJobInitStat flags only the holder, so TJ is flagged here for the case that the holder is
  // another template.
  bmset(&TJ->IFlags, kjifTemplateStat);
  KTJobInitStat(Holder);
}

// DATASTAGINGSYSJOB and GENERICSYSJOB: the value is the system job's trigger text.
static void __TJSysJobTrigger(kjob_t *TJ, const char *Value, KJobIFlagEnum Flag)
{
  if (TJ->System == nullptr)
    TJ->System = new ksysjob_t{};
  char TMsg[KMAX_LINE] = "";
  const int RC = KTrigDirLoadString(&TJ->System->TList, Value, true, false, kxoJob, TJ->Name, nullptr,
                                 TMsg);
  // Either trigger text that loads or a plain true value turns the flag on, so TRUE marks the
  // template without giving a trigger. Otherwise the flag is removed, even if an earlier line had
  // set it.
  if (RC == SUCCESS || KUBoolFromString(Value, FALSE) == TRUE)
    bmset(&TJ->IFlags, Flag);
  else
    bmunset(&TJ->IFlags, Flag);
}

// The limit attributes map to the credential limit of the same name.
static void __TJLimit(kjob_t *TJ, const char *Name, const char *Value)
{
  // The limits need the extension record, so it is created on first use. A name that KCredAttr
  // does not list is passed over silently.
  if (__TJEnsureXD(TJ) == FAILURE)
    return;
  const int CA = KUGetIndexCI(Name, KCredAttr, FALSE, 0);
  if (CA <= 0)
    return;
  void *V = const_cast<char *>(Value);
  KCredSetAttr(TJ, kxoxTJob, static_cast<KCredAttrEnum>(CA), nullptr, V, nullptr, kdfString,
               kSet);
}

// This and the next four handlers write the event with the failing name and leave a general note
// on the template. They return nothing, since a bad credential does not fail the load.
static void __TJFailAcct(kjob_t *TJ, const char *N)
{
  KLOGEVENT(KWM_NONEXISTING_JOB_ACCOUNT, TJ->Name, N);
  __TJNote(TJ, "cannot add requested account");
}
static void __TJFailClass(kjob_t *TJ, const char *N)
{
  // This event takes the class name before the template name, the reverse of the other four.
  KLOGEVENT(KWM_UNABLE_CREATE_CLASS, N, TJ->Name);
  __TJNote(TJ, "cannot add requested class");
}
static void __TJFailGroup(kjob_t *TJ, const char *N)
{
  KLOGEVENT(KWM_NONEXISTING_JOB_GROUP, TJ->Name, N);
  __TJNote(TJ, "cannot add requested group");
}
static void __TJFailUser(kjob_t *TJ, const char *N)
{
  KLOGEVENT(KWM_NONEXISTING_JOB_USER, TJ->Name, N);
  __TJNote(TJ, "cannot add requested user");
}
static void __TJFailQOS(kjob_t *TJ, const char *N)
{
  KLOGEVENT(KWM_NONEXISTING_JOB_QOS, TJ->Name, N);
  __TJNote(TJ, "cannot add requested QoS");
}

// Until a handler is registered this is null, and the attributes that depend on it are passed over
// without a message. Register it before the configuration is read.
static ktjobreqattrfn_t __TJReqAttrFn = nullptr; // registered at start-up; main thread

void KTJobSetReqAttrHandler(ktjobreqattrfn_t Fn)
{
  __TJReqAttrFn = Fn;
}

// The first requirement of TJ, made when missing (templates carry one like every job).
static kreq_t *__TJReq(kjob_t *TJ)
{
  // Returns nullptr when memory runs out, which is why callers test the result before they use it.
  if (TJ->Req[0] == nullptr)
    TJ->Req[0] = new (std::nothrow) kreq_t{};
  return TJ->Req[0];
}

// One attribute. FAILURE only when the Wiki parser refused the token.
static int __TJApplyAttr(kjob_t *TJ, KJobCfgAttrEnum A, const char *Token, const char *Value,
                       char *EMsg)
{
  // TemplateExtensions must exist on entry, because several cases write through it without a test;
  // KTJobLoad sees to that. Unknown words in the keyword cases become index 0 of their table.
  switch (A) {
  case kjcaAccount:
    if (strcasecmp(Value, "NONE") == 0) {
      TJ->Credential.A = nullptr;
      break;
    }
    __TJCredList<kgcred_t>(TJ, Value, kaAcct, KAcctAdd,
                         [TJ](kgcred_t *C) { TJ->Credential.A = C; }, __TJFailAcct);
    break;
  case kjcaClass:
    if (strcasecmp(Value, "NONE") == 0) {
      TJ->Credential.C = nullptr;
      break;
    }
    __TJCredList<kclass_t>(TJ, Value, kaClass, KClassAdd,
                         [TJ](kclass_t *C) { TJ->Credential.C = C; }, __TJFailClass);
    break;
  case kjcaGroup:
    // For groups, and for users below, the first name wins: the credential is set only while it is
    // empty. Accounts, classes and QoS take the last name of the list instead.
    __TJCredList<kgcred_t>(TJ, Value, kaGroup, KGroupAdd, [TJ](kgcred_t *C) {
      if (TJ->Credential.G == nullptr)
        TJ->Credential.G = C;
    }, __TJFailGroup);
    break;
  case kjcaUser:
    __TJCredList<kgcred_t>(TJ, Value, kaUser, KUserAdd, [TJ](kgcred_t *C) {
      if (TJ->Credential.U == nullptr)
        TJ->Credential.U = C;
    }, __TJFailUser);
    break;
  case kjcaQOS:
    if (strcasecmp(Value, "NONE") == 0) {
      TJ->QOSRequested = nullptr;
      TJ->Credential.Q = nullptr;
      break;
    }
    // Both QoS pointers are set, and cleared above, together, so the requested and the effective
    // QoS of a template do not drift apart.
    __TJCredList<kqos_t>(TJ, Value, kaQOS, KQOSAdd, [TJ](kqos_t *Q) {
      TJ->QOSRequested = Q;
      TJ->Credential.Q = Q;
    }, __TJFailQOS);
    break;
  case kjcaAction:
    TJ->TemplateExtensions->SetAction =
      static_cast<KJTSetActionEnum>(KUGetIndexCI(Value, KJTSetAction, FALSE, 0));
    break;
  case kjcaCPULimit:
    TJ->CPULimit = KUTimeFromString(Value);
    break;
  case kjcaDescription: {
    // The first token delimited by single or double quotes.
    char Buf[KTJOB_VAL_SIZE];
    KUStrCpy(Buf, Value, sizeof(Buf));
    char *Ptr = nullptr;
    const char *D = KUStrTokE(Buf, "'\"", &Ptr);
    if (D == nullptr || strcasecmp(D, "NONE") == 0)
      KJobSetText(TJ, TJ->Description, nullptr);
    else
      __TJSetJobAttr(TJ, kjaDescription, D, kSet);
    break;
  }
  case kjcaDGRes:
    if (kreq_t *RQ = __TJReq(TJ)) {
      // Cleared first, because __TJGRes adds to the counts it finds. This attribute thus replaces
      // the earlier resources, while kjcaGRes adds to them; a value that starts with NONE only
      // clears.
      RQ->DRes.GenericRes.Clear();
      if (strncasecmp(Value, "NONE", 4) != 0) {
        char Item[KTJOB_VAL_SIZE];
        snprintf(Item, sizeof(Item), "gres=%s", Value);
        KTJobProcessAttr(TJ, Item);
      }
    }
    break;
  case kjcaFailurePolicy:
    if (Value[0] != '\0')
      __TJSetJobAttr(TJ, kjaTemplateFailurePolicy, Value, kSet);
    break;
  case kjcaJobScript: {
    char *Script = nullptr;
    char LMsg[KMAX_LINE] = "";
    if (KFULoadAllocReadBuffer(Value, &Script, LMsg, nullptr) == FAILURE || Script == nullptr) {
      KLOGEVENT(KWM_CANNOT_LOAD_FILE, "job script", Value, LMsg);
      __TJNote(TJ, "cannot load requested job script file");
      // When the file cannot be read, the script the template already had stays in place and
      // loading goes on.
      break;
    }
    KJobPutText(TJ, TJ->RMSubmitString, Script);
    break;
  }
  case kjcaMaxIJob: case kjcaMaxIProc: case kjcaMaxINode: case kjcaMaxIPS: case kjcaMaxGRes:
  case kjcaMaxIGRes: case kjcaMaxJob: case kjcaMaxArrayJob: case kjcaMaxIArrayJob:
  case kjcaMaxNode: case kjcaMaxPE: case kjcaMaxProc: case kjcaMaxWC: case kjcaMaxIWC:
  case kjcaMaxPS: case kjcaMaxMem:
    // The attribute's own table name is passed, because __TJLimit looks the limit up by name, not
    // by enum value.
    __TJLimit(TJ, KJobCfgAttr[A], Value);
    break;
  case kjcaMem:
    if (kreq_t *RQ = __TJReq(TJ)) {
      int64_t MB = 0;
      // The range check up to INT32_MAX makes the cast below lossless. Text that does not parse
      // leaves the old memory value.
      if (KUParseInt64(Value, 10, 0, INT32_MAX, &MB, nullptr, nullptr) == kunOK)
        RQ->DRes.Mem = static_cast<int>(MB);
    }
    break;
  case kjcaNodeAccessPolicy:
    // NONE is tested apart from the table lookup, so it gives knacNONE whatever that table
    // contains.
    if (kreq_t *RQ = __TJReq(TJ))
      RQ->NAccessPolicy = (strncasecmp(Value, "NONE", 4) == 0)
        ? knacNONE
        : static_cast<KNodeAccessPolicyEnum>(KUGetIndexCI(Value, KNAccessPolicy, FALSE, 0));
    break;
  case kjcaCPUClock:
  case kjcaPref:
    // Requirement attributes set from text belong to the requirement library's setter.
    if (__TJReqAttrFn != nullptr)
      __TJReqAttrFn(TJ, A, Value);
    break;
  case kjcaNodeSet:
    KJobSetNodeSet(TJ, Value, TRUE);
    break;
  case kjcaPartition: {
    char Buf[KTJOB_VAL_SIZE];
    KUStrCpy(Buf, Value, sizeof(Buf));
    char *Ptr = nullptr;
    // The named partitions are created first, so that they exist when the access list is set from
    // the same names. That step reads the uncut Value, since only Buf was tokenized.
    for (char *P = KUStrTokE(Buf, ":,", &Ptr); P != nullptr; P = KUStrTokE(nullptr, ",", &Ptr)) {
      kpar_t *PP = nullptr;
      KParAdd(P, &PP);
    }
    if (Value[0] != '\0')
      __TJSetJobAttr(TJ, kjaPAL, Value, kSet);
    break;
  }
  case kjcaJStat:
    __TJJStat(TJ, Value);
    break;
  case kjcaRestartable:
    __TJSetJobAttr(TJ, kjaIsRestartable, Value, kSet);
    break;
  case kjcaRM:
    __TJSetJobAttr(TJ, kjaWorkloadRMID, Value, kSet);
    break;
  case kjcaRMServiceJob:
    // Only a true value acts here, as for kjcaStageIn: a false one leaves the flag as it was,
    // unlike kjcaSelect, which also clears.
    if (KUBoolFromString(Value, FALSE) == TRUE)
      bmset(&TJ->IFlags, kjifIsServiceJob);
    break;
  case kjcaSelect:
    if (KUBoolFromString(Value, FALSE) == TRUE)
      bmset(&TJ->TemplateExtensions->TemplateFlags, ktjfSelect);
    else
      bmunset(&TJ->TemplateExtensions->TemplateFlags, ktjfSelect);
    break;
  case kjcaStageIn:
    if (KUBoolFromString(Value, FALSE) == TRUE)
      bmset(&TJ->IFlags, kjifStageInExec);
    break;
  case kjcaSRM: {
    krm_t *R = nullptr;
    // An unknown resource manager name clears an earlier setting instead of keeping it.
    TJ->SubmitRM = (KRMFind(Value, &R) == SUCCESS) ? R : nullptr;
    break;
  }
  case kjcaTFlags: {
    kbitmap_t &TF = TJ->TemplateExtensions->TemplateFlags;
    // The list replaces the template flags as a whole, but ktjfSelect also has an attribute of its
    // own. Saving it here and setting it again below makes the order of the two attributes on a
    // line irrelevant.
    const kbool_t Selectable = bmisset(&TF, ktjfSelect);
    TF.clear();
    char Buf[KTJOB_VAL_SIZE];
    KUStrCpy(Buf, Value, sizeof(Buf));
    char *Ptr = nullptr;
    for (char *F = KUStrTokE(Buf, ",", &Ptr); F != nullptr; F = KUStrTokE(nullptr, ",", &Ptr)) {
      const int I = KUGetIndexCI(F, KTJobFlags, FALSE, 0);
      // Index 0 means that the name is not in the table; such flags are dropped without a message.
      if (I > 0)
        bmset(&TF, I);
    }
    if (Selectable == TRUE)
      bmset(&TF, ktjfSelect);
    break;
  }
  case kjcaVMUsage:
    __TJSetJobAttr(TJ, kjaVMUsagePolicy, Value, kSet);
    break;
  case kjcaWalltime: {
    const long W = KUTimeFromString(Value);
    // A zero, negative or unreadable time is reported and the earlier limits stay. A good one
    // fills both entries, so they are equal.
    if (W <= 0) {
      KLOGEVENT(KWM_INVALID_WALLTIME_SPECIFIED, Value);
      break;
    }
    TJ->SpecWCLimit[0] = W;
    TJ->SpecWCLimit[1] = W;
    break;
  }
  case kjcaSystemJobType:
    if (TJ->System == nullptr)
      TJ->System = new ksysjob_t{};
    TJ->System->JobType = static_cast<KSystemJobTypeEnum>(KUGetIndexCI(Value, KSysJobType, FALSE, 0));
    break;
  case kjcaEnv:
    // Added, not set, so several of these attributes on a template build up the environment
    // together.
    __TJSetJobAttr(TJ, kjaEnv, Value, kAdd);
    break;
  case kjcaDataStagingSysJob:
    __TJSysJobTrigger(TJ, Value, kjifDataStagingSysJob);
    break;
  case kjcaGenericSysJob:
    __TJSysJobTrigger(TJ, Value, kjifGenericSysJob);
    break;
  case kjcaInheritRes:
    if (KUBoolFromString(Value, FALSE) == TRUE)
      bmset(&TJ->IFlags, kjifInheritResources);
    else
      bmunset(&TJ->IFlags, kjifInheritResources);
    break;
  case kjcaDestroyTemplate:
    __TJSetString(&TJ->TemplateExtensions->DestroyTemplate, Value);
    break;
  case kjcaMigrateTemplate:
    __TJSetString(&TJ->TemplateExtensions->MigrateTemplate, Value);
    break;
  case kjcaModifyTemplate:
    __TJSetString(&TJ->TemplateExtensions->ModifyTemplate, Value);
    break;
  case kjcaTemplateDepend:
  case kjcaGRes: {
    // Names the Wiki job parser does not know come back as template extensions.
    char Item[KTJOB_VAL_SIZE + 32];
    snprintf(Item, sizeof(Item), "%s=%s", KJTXAttr[A == kjcaGRes ? kjtxGRes : kjtxTemplateDepend],
             Value);
    KTJobProcessAttr(TJ, Item);
    break;
  }
  default: {
    // Every other attribute is a Wiki job attribute of the same name.
    char WMsg[KMAX_LINE] = "";
    // The parser gets the whole token, name included, because it looks the name up by itself.
    if (KRMDirWikiJobUpdateAttr(Token, TJ, TJ->Req[0], nullptr, WMsg) == FAILURE) {
      KLOGEVENT(KWM_UNABLE_PARSE_WIKI_STR, TJ->Name);
      char Text[KMAX_LINE];
      snprintf(Text, sizeof(Text), "cannot process attribute '%s'", Token);
      KLOG(3, fCONFIG, klINFO, "Cannot parse wiki string for job '%s' - %s\n", TJ->Name, Text);
      __TJNote(TJ, Text);
      // The parser's own message is preferred, with the general text as a fallback. The caller's
      // buffer must hold KMAX_LINE bytes.
      if (EMsg != nullptr)
        KUStrCpy(EMsg, (WMsg[0] != '\0') ? WMsg : Text, KMAX_LINE);
      return FAILURE;
    }
    break;
  }
  }
  return SUCCESS;
}

// Without a list the template is only marked as one. With a list, each attribute is applied in
// order, so a later one can override an earlier one.
int KTJobLoad(kjob_t *TJ, const char *AList, krm_t *, char *EMsg)
{
  if (TJ == nullptr)
    return FAILURE;
  bmset(&TJ->IFlags, kjifIsTemplate);
  if (AList == nullptr)
    return SUCCESS;
  // Must come before the loop, since __TJApplyAttr writes to the extension record without testing
  // for it.
  if (KJobAllocTX(TJ) == FAILURE)
    return FAILURE;

  std::string Buf(AList);
  int RC = SUCCESS;
  char *Ptr = nullptr;
  for (char *Tok = KUStrTokE(Buf.data(), ";\n", &Ptr); Tok != nullptr;
       Tok = KUStrTokE(nullptr, ";\n", &Ptr)) {
    int AIndex = 0;
    char Value[KTJOB_VAL_SIZE] = "";
    if (KUGetPairCI(Tok, KJobCfgAttr, &AIndex, nullptr, FALSE, nullptr, Value, sizeof(Value)) ==
          FAILURE ||
        AIndex <= 0) {
      // An unknown attribute is logged and skipped and does not make the load fail; only a token
      // the Wiki parser refuses does that.
      KLOGEVENT(KWM_JOBATTR_NOT_SUPPORTED, Tok);
      continue;
    }
    // Loading goes on after a refusal, so EMsg ends up with the message of the last refused token.
    if (__TJApplyAttr(TJ, static_cast<KJobCfgAttrEnum>(AIndex), Tok, Value, EMsg) == FAILURE)
      RC = FAILURE;
  }
  return RC;
}

// -- template extensions

// The dependency type of a templatedepend item; kdNONE for a type not listed.
static KDependEnum __TJDependType(const char *Type)
{
  // Several spellings share a type: "afterfail" and "afternotok" mean the same, as do "before" and
  // "beforeany". Names are compared whole and without regard to case.
  static const struct {
    const char *Name;
    KDependEnum Type;
  } Types[] = {
    {"after", kdJobStart},           {"afterany", kdJobCompletion},
    {"afterok", kdJobSuccessfulCompletion}, {"afterfail", kdJobFailedCompletion},
    {"afternotok", kdJobFailedCompletion},  {"syncwith", kdJobSyncMaster},
    {"before", kdJobBefore},         {"beforeany", kdJobBefore},
    {"beforeok", kdJobBeforeSuccessful},    {"beforefail", kdJobBeforeFailed},
    {"beforenotok", kdJobBeforeFailed},
  };
  for (const auto &T : Types)
    if (strcasecmp(Type, T.Name) == 0)
      return T.Type;
  return kdNONE;
}

// Cuts Value in place. From "afterok:prep,before:clean" it makes an entry "prep" with the bit for
// successful completion and an entry "clean" with the bit for kdJobBefore.
static void __TJTemplateDepend(kjob_t *J, char *Value)
{
  char *Ptr = nullptr;
  for (char *Item = KUStrTokE(Value, ",", &Ptr); Item != nullptr;
       Item = KUStrTokE(nullptr, ",", &Ptr)) {
    char *Colon = strchr(Item, ':');
    if (Colon == nullptr)
      break; // an item without a template ends the list
    *Colon = '\0';
    const char *TName = Colon + 1;
    kln_t *E = nullptr;
    // The entry is added before its type is examined.
    KULLAdd(&J->TemplateExtensions->Depends, TName, nullptr, &E, nullptr);
    const KDependEnum Type = __TJDependType(Item);
    // A type that is not listed leaves the entry in place without a new type bit.
    if (E != nullptr && Type != kdNONE)
      bmset(&E->BM, Type);
  }
}

// Adds the listed resources to the first requirement and cuts Value in place. "gpus:2,disk" adds 2
// to the first and 1 to the second, since an item without a readable count of at least 1 counts as
// 1.
static void __TJGRes(kjob_t *J, char *Value)
{
  kreq_t *RQ = __TJReq(J);
  if (RQ == nullptr)
    return;
  // Registers the name up front, so that the lookup at the end, which only verifies, can find it.
  KUMAGetIndex(keGRes, "GPUS", kAdd);
  char *Pct = strchr(Value, '%');
  char *Ptr = nullptr;
  bool First = true;
  for (char *Item = KUStrTokE(Value, ",", &Ptr); Item != nullptr;
       Item = KUStrTokE(nullptr, ",", &Ptr), First = false) {
    // In "gpus:4%2" the text is cut after the 4, so the count parses as 4 instead of being
    // rejected and falling back to 1.
    if (First && Pct != nullptr && Pct > Item)
      *Pct = '\0'; // the first item also ends at '%'
    int Count = 1;
    char *Sep = strpbrk(Item, ":+");
    if (Sep != nullptr) {
      *Sep = '\0';
      int64_t C = 0;
      if (KUParseInt64(Sep + 1, 10, 1, INT32_MAX, &C, nullptr, nullptr) == kunOK)
        Count = static_cast<int>(C);
    }
    RQ->DRes.GResSpecified = TRUE;
    const int GIndex = KUMAGetIndex(keGRes, Item, kAdd);
    // The new count is added to the present one, so "gpus:1,gpus:2" gives 3. An item that fails
    // puts the job on a batch hold and ends the list; counts set before it remain.
    if (GIndex <= 0 || RQ->DRes.GenericRes.SetCount(GIndex, RQ->DRes.GenericRes.GetIndexCount(GIndex) + Count) == FAILURE) {
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "cannot locate required resource '%s'", Item);
      KJobSetHold(J, khBatch, 0, khrNoResources, Msg);
      break;
    }
  }
  // Looks at the resulting count, not at the text, so GPUs from an earlier call set the flag as
  // well.
  const int GPUs = KUMAGetIndex(keGRes, "GPUS", kVerify);
  if (GPUs > 0 && RQ->DRes.GenericRes.GetIndexCount(GPUs) > 0)
    bmset(&J->IFlags, kjifPBSGPUSSpecified);
}

// Text has the form name=value and is split at the first '=', so the value may contain further
// ones. FAILURE means a null argument, no '=', an unknown name or no extension record.
int KTJobProcessAttr(kjob_t *J, const char *Text)
{
  if (J == nullptr || Text == nullptr)
    return FAILURE;
  if (KJobAllocTX(J) == FAILURE)
    return FAILURE;
  char Buf[KTJOB_VAL_SIZE];
  KUStrCpy(Buf, Text, sizeof(Buf));
  char *Value = strchr(Buf, '=');
  if (Value == nullptr)
    return FAILURE;
  *Value++ = '\0';

  const int A = KUGetIndexCI(Buf, KJTXAttr, FALSE, 0);
  switch (A) {
  case kjtxTemplateDepend: __TJTemplateDepend(J, Value); break;
  case kjtxReqFeatures:
    if (kreq_t *RQ = __TJReq(J))
      KNodeDirFeaturesFromString(Value, kAdd, &RQ->ReqFBM);
    break;
  case kjtxGRes: __TJGRes(J, Value); break;
  case kjtxVariables: __TJSetJobAttr(J, kjaVariables, Value, kSet); break;
  default: return FAILURE;
  }
  // Records that the attribute was given. It is reached for each known name, whether or not the
  // handler above could use the value.
  bmset(&J->TemplateExtensions->SetAttrs, A);
  return SUCCESS;
}

// -- job flag lists

// The flag a token names: the whole token, or the flag name followed by one of the
// separators the flag syntax allows. 0 when none.
static int __TJFlagIndex(const char *Tok, int *NameLen)
{
  // The end test keeps a flag name from matching the start of a longer word. With "=5" after the
  // name the token still matches, and NameLen covers the name alone.
  static const char Ends[] = " \t\n!=%+-<>,:;|";
  for (int I = 1; KJobFlags[I] != nullptr; I++) {
    const size_t L = strlen(KJobFlags[I]);
    if (strncasecmp(Tok, KJobFlags[I], L) == 0 && (Tok[L] == '\0' || strchr(Ends, Tok[L]) != nullptr)) {
      if (NameLen != nullptr)
        *NameLen = static_cast<int>(L);
      return I;
    }
  }
  return 0;
}

// Flags go to FlagBM when it is given, else to J's SpecFlags, and are added to those present
// unless DoClear is TRUE. Some flags also change J, RQ or RsvID, so the parser does more than fill
// the bitmap.
int KJobFlagsFromString(kjob_t *J, kreq_t *RQ, kbitmap_t *FlagBM, char *RsvID,
                        const char *Delim, const char *String, kbool_t DoClear)
{
  if (String == nullptr)
    return FAILURE;
  kbitmap_t *BM = (FlagBM != nullptr) ? FlagBM : (J != nullptr ? &J->SpecFlags : nullptr);
  if (BM == nullptr)
    return FAILURE;
  if (DoClear == TRUE)
    BM->clear();
  const char *D = (Delim != nullptr && Delim[0] != '\0') ? Delim : ",:";

  char Buf[KTJOB_VAL_SIZE];
  KUStrCpy(Buf, String, sizeof(Buf));
  // Positions in Buf match String, so the character after a flag name can be read there.
  char *Ptr = nullptr;
  for (char *Tok = KUStrTokE(Buf, D, &Ptr); Tok != nullptr; Tok = KUStrTokE(nullptr, D, &Ptr)) {
    int NameLen = 0;
    const int F = __TJFlagIndex(Tok, &NameLen);
    // Two further words are not job flags but set internal flags on the job; any other unknown
    // word is ignored.
    if (F == 0) {
      if (J != nullptr && strcasecmp(Tok, "EXITONTRIGCOMPLETION") == 0)
        bmset(&J->IFlags, kjifExitOnTrigCompletion);
      else if (J != nullptr && strcasecmp(Tok, "NOIMPLICITCANCEL") == 0)
        bmset(&J->IFlags, kjifNoImplicitCancel);
      continue;
    }
    bmset(BM, F);
    KLOG(7, fSTRUCT, klTRACE3, "flag %s set for job %s\n", KJobFlags[F],
         (J != nullptr) ? J->Name : "NULL");
    // The tokenizer has overwritten the separator in Buf, so it is read from String at the same
    // offset. This tells a flag followed by ':' and a value from one followed by ','.
    const char After = String[(Tok - Buf) + NameLen];

    // The value after ':' is the next token, unless it is itself a flag.
    auto NextValue = [&]() -> char * {
      if (After != ':' || Ptr == nullptr)
        return nullptr;
      // The position is saved so that a token which turns out to be a flag can be given back and
      // read by the main loop as a flag of its own.
      char *Save = Ptr;
      char *N = KUStrTokE(nullptr, D, &Ptr);
      if (N == nullptr || N[0] == '\0' || __TJFlagIndex(N, nullptr) != 0) {
        Ptr = Save;
        // KUStrTokE ended the previous token in place; what follows is still intact.
        return nullptr;
      }
      return N;
    };

    switch (F) {
    case kjfNoResources:
      // Needs both the job and the requirement, since resources, task counts and totals must reach
      // zero together. kjfNoRMStart goes to the job's SpecFlags even when FlagBM collects the
      // rest.
      if (J != nullptr && RQ != nullptr) {
        RQ->DRes.Procs = RQ->DRes.Mem = RQ->DRes.Swap = RQ->DRes.Disk = 0;
        RQ->TaskCount = RQ->NodeCount = 0;
        RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = 0;
        J->Request.TC = J->Request.NC = 0;
        J->TotalProcCount = 0;
        bmset(&J->SpecFlags, kjfNoRMStart);
      }
      break;
    case kjfCancelOnExitCode: {
      // Without a ':' the whole call fails at once; flags read before this one stay set.
      if (After != ':')
        return FAILURE;
      char *Codes = NextValue();
      if (Codes != nullptr && J != nullptr) {
        bmset(&J->Flags, kjfCancelOnExitCode);
        KLOG(7, fSTRUCT, klTRACE3, "setting array exit codes %s for array job %s\n", Codes,
             J->Name);
        char *Old = nullptr;
        // Codes that are already stored win, and the new ones are dropped. The lookup hands back a
        // string that has to be freed here, although only its presence matters.
        if (KJobGetDynamicAttr(&J->DynAttrs, kjaCancelExitCodes, &Old, kdfString) == SUCCESS &&
            Old != nullptr) {
          KUFree(&Old);
        } else if (KJobSetDynamicAttr(&J->DynAttrs, kjaCancelExitCodes, Codes, kdfString) ==
                   FAILURE) {
          return FAILURE;
        }
      }
      break;
    }
    case kjfAdvRsv: {
      char *R = NextValue();
      // The flag may stand without a value; it is then set without naming a reservation.
      if (R == nullptr)
        break;
      // "!r1" selects r1 with the sense reversed: the job gets kjifNotAdvres, and the mark is
      // stripped from the stored name.
      if (R[0] == '!') {
        if (J != nullptr)
          bmset(&J->IFlags, kjifNotAdvres);
        R++;
      }
      // RsvID takes precedence over the job's ReqRID and must have room for KMAX_NAME bytes.
      if (RsvID != nullptr)
        KUStrCpy(RsvID, R, KMAX_NAME);
      else if (J != nullptr)
        __TJSetString(&J->ReqRID, R);
      KLOG(7, fSTRUCT, klTRACE3, "reservation %s selected\n", R);
      break;
    }
    default: break;
    }
  }
  return SUCCESS;
}

// -- registration

static int __TJStoreCP(kjob_t *TJ, std::string &Out)
{
  return KTJobStoreCP(TJ, Out);
}

void KTJobRegister()
{
  // Initialised to zero, so an entry that is not assigned below stays null.
  ktjobdir_t D{};
  D.Add = KTJobAdd;
  D.LoadConfig = KTJobLoadConfig;
  D.MatchLoadConfig = KTJobMatchLoadConfig;
  D.LoadCP = KTJobLoadCP;
  D.StoreCP = __TJStoreCP;
  D.Get = KTJobGet;
  KTJobDirSet(&D);
}
