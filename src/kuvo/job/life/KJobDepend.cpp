// Job dependencies: text, records, partners and the cycle check (include/KJobDepend.h).
#include "KJobDepend.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <unordered_set>
#include <vector>

#include "KJobDependType.h"
#include "KJobFind.h"
#include "KJobName.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMessages.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUParse.h"
#include "kuvo-const.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Depends on the order of the enum: the variable tests must stay contiguous from kdVarSet to
// kdVarLT. A kind placed between them would be stored, compared and skipped by the cycle walk as a
// variable test.
static bool __KJDIsVar(KDependEnum T)
{
  return T >= kdVarSet && T <= kdVarLT;
}

// Kinds whose value is stored as written: a partner count or a variable name.
static bool __KJDKeepsValue(KDependEnum T)
{
  // For these kinds Value is not a job name, so it must not be normalised or looked up. A partner
  // count of "4", for example, would otherwise be taken for job 4 in the cycle walk.
  return T == kdJobSyncMaster || __KJDIsVar(T);
}

// Releases the record with the strings and the list it owns, but does not unlink it. The caller
// must have taken D off its chain, or never have put it there.
static void __KJDFreeOne(kdepend_t *D)
{
  KUFree(&D->Value);
  KUFree(&D->SValue);
  KULLFree(&D->DepList, nullptr);
  delete D;
}

static void __KJDAppend(kjob_t *J, kdepend_t *D)
{
  // Tail points at a link rather than at a record, so an empty chain needs no special case: *Tail
  // is then J->Depend itself. New records go last, which keeps the chain in the order the
  // dependencies were set.
  kdepend_t **Tail = &J->Depend;
  while (*Tail != nullptr)
    Tail = &(*Tail)->NextAnd;
  *Tail = D;
}

// Unlinks D (which must be on J's chain) and frees it.
static void __KJDDrop(kjob_t *J, kdepend_t *D)
{
  // The chain is singly linked, so the predecessor has to be found before KDependFree can close
  // the gap.
  kdepend_t *Prev = nullptr;
  for (kdepend_t *C = J->Depend; C != nullptr; Prev = C, C = C->NextAnd)
    if (C == D) {
      KDependFree(D, Prev, &J->Depend);
      return;
    }
}

// The job a name refers to by its job name (live, extended; live, job name; completed).
static kjob_t *__KJDByJobName(const char *Name)
{
  kjob_t *T = nullptr;
  // The order decides which job wins when several match: a live job is preferred to a completed
  // one.
  if (KJobFind(Name, &T, kjsmExtended) == SUCCESS || KJobFind(Name, &T, kjsmJobName) == SUCCESS ||
      KJobCFind(Name, &T, kjsmExtended) == SUCCESS)
    return T;
  return nullptr;
}

// TRUE when Type on Value (normalised Norm) is already on J's chain.
static bool __KJDHasDuplicate(const kjob_t *J, KDependEnum Type, const char *Value,
                              const char *Norm, const char *VarValue, const char *SValue,
                              const kjob_t *Target, int JAttr)
{
  // The new name is looked up at most once, and only when a record needs it. NewLooked tells "not
  // looked up yet" from "looked up and not found", which NewJ alone cannot do.
  kjob_t *NewJ = nullptr;
  bool NewLooked = false;
  for (const kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd) {
    // Only records of the same kind can be duplicates; one job may be named under two kinds at
    // once.
    if (D->Type != Type || D->Value == nullptr)
      continue;
    // Counts are compared as text, so "2" and "02" are different here.
    if (Type == kdJobSyncMaster) {
      if (strcmp(D->Value, Value) == 0)
        return true;
      continue;
    }
    if (__KJDIsVar(Type)) {
      // A variable test is the name and the value compared with: both must agree.
      const char *Have = (D->SValue != nullptr) ? D->SValue : "";
      if (strcmp(D->Value, VarValue) == 0 && strcmp(Have, (SValue != nullptr) ? SValue : "") == 0)
        return true;
      continue;
    }
    if (strcmp(D->Value, Norm) == 0)
      return true;
    // The target written by its alternate name before. (Comparing the new second value alone
    // would let only the first of several jobs sharing an alternate name be stored.)
    if (Target != nullptr && Target->AName != nullptr && SValue != nullptr &&
        strcasecmp(Target->AName, SValue) == 0 && strcasecmp(D->Value, Target->AName) == 0)
      return true;
    // Two different names can lead to the same job, so for a target given by job name both names
    // are resolved and the jobs themselves are compared.
    if (JAttr == kjaJobName) {
      if (!NewLooked) {
        NewJ = __KJDByJobName(Norm);
        NewLooked = true;
      }
      if (NewJ != nullptr && __KJDByJobName(D->Value) == NewJ)
        return true;
    }
  }
  return false;
}

// -- the text form

int KJobAddDependency(kjob_t *J, const char *Depend)
{
  if (J == nullptr || Depend == nullptr)
    return FAILURE;
  KLOG(3, fSTRUCT, klTRACE1, "%s(%s,%s)\n", __func__, J->Name, Depend);

  // strtok_r writes into its buffer, so the parsing works on a copy and the caller's text stays
  // intact. Records set by earlier clauses stay on J when a later clause fails.
  std::string Text = Depend;
  char *ClauseSave = nullptr;
  // Both separators mean the same: every clause must hold. With T1 and T2 as known kinds,
  // "T1:12:13,T2:14" gives three records: 12 and 13 under T1, then 14 under T2. Empty clauses are
  // skipped by strtok_r, so an empty text succeeds and sets nothing.
  for (char *Clause = strtok_r(Text.data(), "&,", &ClauseSave); Clause != nullptr;
       Clause = strtok_r(nullptr, "&,", &ClauseSave)) {
    const std::string Whole = Clause; // the clause as written, for messages
    if (char *At = strchr(Clause, '@'))
      *At = '\0';

    char *TokSave = nullptr;
    char *TypeWord = strtok_r(Clause, ": \t\n", &TokSave);
    // Happens when a clause holds nothing but delimiters, such as a single blank between two
    // commas.
    if (TypeWord == nullptr) {
      KLOGEVENT(KWM_UNKNOWN_JOB_DEPENDENCY, Whole.c_str());
      return FAILURE;
    }
    char *First = strtok_r(nullptr, ": @\t\n", &TokSave);
    // Catches a job that names itself by comparing plain text, before the kind is known and
    // whether or not targets are checked. Longer cycles need the walk started from
    // KJobSetDependency.
    if (First != nullptr && strcmp(First, J->Name) == 0) {
      KLOGEVENT(KWM_CIRCULAR_JOB_DEPENDENCY);
      return FAILURE;
    }

    kbitmap_t Flags;
    // The star marks every value of this clause with kdbmImport. It is cut off here so that the
    // comparisons below see the bare type word.
    if (char *Star = strchr(TypeWord, '*')) {
      bmset(&Flags, kdbmImport);
      *Star = '\0';
    }
    for (const std::string &U : KSched.UnsupportedDependencies)
      if (U == TypeWord) {
        KLOGEVENT(KWM_UNSUPPORTED_JOB_DEPENDENCY, TypeWord);
        return FAILURE;
      }

    KDependEnum Type = kdNONE;
    // Only a word that begins with a letter is tried as a kind. A numeric id leaves Type at kdNONE
    // and is taken as a job below.
    if (isalpha(static_cast<unsigned char>(TypeWord[0])))
      KJobParseDependType(TypeWord, krmtNONE, kdNONE, &Type);

    // Without a known type the word itself names the job: a bare id means afterany.
    std::vector<const char *> Values;
    // For "12:13" the word "12" is itself a value, so it is put in first and both 12 and 13 become
    // kdJobCompletion records.
    if (Type == kdNONE) {
      Type = kdJobCompletion;
      if (TypeWord[0] != '\0')
        Values.push_back(TypeWord);
    }
    if (First != nullptr)
      Values.push_back(First);
    for (char *V = strtok_r(nullptr, ": @\t\n", &TokSave); V != nullptr;
         V = strtok_r(nullptr, ": @\t\n", &TokSave))
      Values.push_back(V);

    // Targets must exist only while J carries kjifSubmitEval; variable tests have no target job to
    // find. When this is FALSE, KJobSetDependency skips its cycle check as well as the existence
    // check.
    const unsigned char Strict =
        (!__KJDIsVar(Type) && bmisset(&J->IFlags, kjifSubmitEval) == TRUE) ? TRUE : FALSE;
    // A known kind with nothing after it, such as "T1:", has nothing to wait for and is refused.
    if (Values.empty()) {
      KLOG(3, fSTRUCT, klTRACE1, "cannot create requested dependency '%s' for job %s\n",
           Whole.c_str(), J->Name);
      return FAILURE;
    }
    for (const char *V : Values) {
      if (KJobSetDependency(J, Type, V, nullptr, &Flags, Strict, nullptr) == FAILURE) {
        KLOG(3, fSTRUCT, klTRACE1, "cannot create requested dependency '%s' for job %s\n",
             Whole.c_str(), J->Name);
        return FAILURE;
      }
    }
  }
  return SUCCESS;
}

// -- records

const char *KJobComputeDependencyName(const kjob_t *J, const char *Name, char *SJID,
                                      KDependEnum Type, int *OAttrOut)
{
  // Writes the normalised name to SJID, which must have room for KMAX_LINE characters, and returns
  // a pointer into Name itself, past any prefix. The returned pointer therefore lives only as long
  // as Name does.
  if (OAttrOut != nullptr)
    *OAttrOut = 0;
  if (Name == nullptr || SJID == nullptr)
    return nullptr;
  if (__KJDKeepsValue(Type)) {
    KUStrCpy(SJID, Name, KMAX_LINE);
    return Name;
  }
  // "jobname.build" gives "build" and sets kjaJobName. It is not passed through KJobGetName,
  // because what remains is a job name and not an id.
  if (strncasecmp(Name, "jobname.", 8) == 0) {
    if (OAttrOut != nullptr)
      *OAttrOut = kjaJobName;
    KUStrCpy(SJID, Name + 8, KMAX_LINE);
    return Name + 8;
  }
  const char *P = (strncasecmp(Name, "jobid.", 6) == 0) ? Name + 6 : Name;
  SJID[0] = '\0';
  KJobGetName(nullptr, P, (J != nullptr) ? J->SubmitRM : nullptr, SJID, KMAX_LINE, kjnShortName);
  // An empty result or the text "NULL" means no short name was made; the name as given, without
  // its prefix, is used instead.
  if (SJID[0] == '\0' || strcmp(SJID, "NULL") == 0)
    KUStrCpy(SJID, P, KMAX_LINE);
  return P;
}

int KJobSetDependency(kjob_t *J, KDependEnum Type, const char *Value, const char *SValue,
                      kbitmap_t *Flags, unsigned char CheckTarget, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || Value == nullptr || Type <= kdNONE || Type > kdVarLT)
    return FAILURE;

  char Norm[KMAX_LINE];
  int JAttr = 0;
  // With kdbmExactID the value is taken literally: no prefix is stripped and JAttr stays 0.
  if (Flags != nullptr && bmisset(Flags, kdbmExactID) == TRUE)
    KUStrCpy(Norm, Value, sizeof(Norm));
  else
    KJobComputeDependencyName(J, Value, Norm, Type, &JAttr);

  kjob_t *Target = nullptr;
  if (CheckTarget == TRUE) {
    // The lookup can succeed and still leave Target null, so the uses of Target below have to
    // allow for that. The cycle check accepts null.
    if (KJobFindDepend(Norm, &Target, nullptr) == FAILURE) {
      KLOGEVENT(KWM_UNKNOWN_JOB_DEPENDENCY, Value);
      KUEMsg(EMsg, "ERROR:  specified job '%s' does not exist/is invalid", Value);
      return FAILURE;
    }
    // Found through its alternate name: every job of that name becomes a dependency.
    if (Target != nullptr && Target->AName != nullptr && strcmp(Target->AName, Norm) == 0 &&
        strcmp(Target->Name, Norm) != 0)
      return (KJobSetDependencyByAName(J, Norm, Type, Flags, CheckTarget) == TRUE) ? SUCCESS
                                                                                  : FAILURE;
    // Done before anything is allocated or linked, so a refusal leaves J's chain unchanged.
    if (KJobCheckCircularDependencies(J, Target) == FAILURE) {
      KUEMsg(EMsg, "ERROR:   job %s already has a dependency on job %s (circular dependency)",
             Target->Name, J->Name);
      KLOGEVENT(KWM_CIRCULAR_JOB_DEPENDENCY);
      return FAILURE;
    }
  }

  // A variable test is the name up to "|", blank, tab or newline, then the value compared.
  std::string VarName, VarValue;
  if (__KJDIsVar(Type)) {
    // "X|5" gives the name X and the value 5, while "X" and "X|" both give X with no value.
    // Exactly one separator character is skipped.
    const size_t Cut = strcspn(Value, "| \t\n");
    VarName.assign(Value, Cut);
    if (Value[Cut] != '\0' && Value[Cut + 1] != '\0')
      VarValue = Value + Cut + 1;
  }
  // The same pointer serves the duplicate check and the stored record, so the two cannot disagree.
  // For variable kinds the SValue argument is ignored, and an empty value becomes null.
  const char *DupSValue = __KJDIsVar(Type) ? (VarValue.empty() ? nullptr : VarValue.c_str())
                                           : SValue;
  // Asking again for an existing dependency succeeds without a second record. The mutual calls for
  // sync partners also rely on this to come to an end.
  if (__KJDHasDuplicate(J, Type, Value, Norm, VarName.c_str(), DupSValue, Target, JAttr))
    return SUCCESS;

  int Count = 0;
  if (Type == kdJobSyncMaster) {
    int64_t N = 0;
    // Parsed before the record is allocated, so a bad count needs no undoing. The upper limit of
    // INT_MAX makes the cast below lossless.
    if (KUParseInt64(Value, 10, 0, INT_MAX, &N, nullptr, EMsg) != kunOK)
      return FAILURE;
    Count = static_cast<int>(N);
  }
  kjob_t *Partner = nullptr;
  // A sync pair needs a record on both jobs, so the partner must be found and must differ from J,
  // even when CheckTarget is FALSE.
  if (Type == kdJobSyncSlave && (KJobFind(Norm, &Partner, kjsmBasic) == FAILURE ||
                                 Partner == nullptr || Partner == J)) {
    KUEMsg(EMsg, "ERROR:  sync partner '%s' does not exist", Value);
    return FAILURE;
  }

  kdepend_t *D = new (std::nothrow) kdepend_t{};
  if (D == nullptr)
    return FAILURE;
  D->Type = Type;
  // 2 stands for undecided. KJobCheckDependency takes TRUE as met for good and FALSE as impossible
  // to meet, so a new record must start as neither.
  D->Satisfied = 2;
  D->JAttr = JAttr;
  if (Flags != nullptr)
    bmcopy(&D->BM, Flags);
  int RC = SUCCESS;
  if (Type == kdJobSyncMaster) {
    D->ICount = Count;
    RC = (KUStrDup(&D->Value, Value) == SUCCESS && KUStrDup(&D->SValue, SValue) == SUCCESS)
             ? SUCCESS
             : FAILURE;
  } else if (__KJDIsVar(Type)) {
    RC = (KUStrDup(&D->Value, VarName.c_str()) == SUCCESS &&
          KUStrDup(&D->SValue, DupSValue) == SUCCESS)
             ? SUCCESS
             : FAILURE;
  } else {
    RC = (KUStrDup(&D->Value, Norm) == SUCCESS && KUStrDup(&D->SValue, SValue) == SUCCESS)
             ? SUCCESS
             : FAILURE;
  }
  if (RC == FAILURE || D->Value == nullptr) {
    // D is not on the chain yet, so it is freed directly and not through __KJDDrop.
    __KJDFreeOne(D);
    return FAILURE;
  }
  // The record must be linked before the partner is handled: the partner's call comes back to J
  // and stops only because it finds this record as a duplicate.
  __KJDAppend(J, D);

  if (Type == kdJobSyncSlave &&
      KJobSetDependency(Partner, kdJobSyncSlave, J->Name, nullptr, nullptr, FALSE, nullptr) ==
          FAILURE) {
    // Without the partner's half the pair would be one-sided, so J's half is taken back.
    __KJDDrop(J, D);
    return FAILURE;
  }
  return SUCCESS;
}

// Returns TRUE or FALSE, not SUCCESS or FAILURE. TRUE means at least one job of that name was set;
// failures for the others are passed over. AName goes along as the second value, so each record
// keeps the name the user wrote.
int KJobSetDependencyByAName(kjob_t *J, const char *AName, KDependEnum Type, kbitmap_t *Flags,
                             unsigned char CheckTarget)
{
  if (J == nullptr || AName == nullptr)
    return FALSE;
  // The targets are gathered first: setting a dependency never changes the tables, but the
  // names are copied so that nothing here depends on that.
  std::vector<std::string> Names;
  job_iter It;
  kjob_t *T = nullptr;
  KJobIterInit(&It);
  while (KJobTableIterate(&It, &T) == SUCCESS)
    if (T != nullptr && T != J && T->AName != nullptr && strcmp(T->AName, AName) == 0)
      Names.emplace_back(T->Name);
  KCJobIterInit(&It);
  while (KCJobTableIterate(&It, &T) == SUCCESS)
    if (T != nullptr && T->AName != nullptr && strcmp(T->AName, AName) == 0)
      Names.emplace_back(T->Name);

  int Any = FALSE;
  for (const std::string &N : Names)
    if (KJobSetDependency(J, Type, N.c_str(), AName, Flags, CheckTarget, nullptr) == SUCCESS)
      Any = TRUE;
  return Any;
}

// Works in two steps: the slave's record, which also gives the master a matching slave record, and
// then the master's partner count.
int KJobSetSyncDependency(kjob_t *MasterJob, kjob_t *SlaveJob)
{
  if (MasterJob == nullptr || SlaveJob == nullptr)
    return FAILURE;
  if (KJobSetDependency(SlaveJob, kdJobSyncSlave, MasterJob->Name, nullptr, nullptr, FALSE,
                        nullptr) == FAILURE)
    return FAILURE;

  kdepend_t *D = nullptr;
  if (KDependFind(MasterJob->Depend, kdJobSyncMaster, nullptr, &D) == SUCCESS && D != nullptr) {
    int64_t N = 0;
    // The count is kept as text, so "2" is read, raised and written back as "3". A missing or
    // unreadable count is taken as 0 and becomes "1". The limit of INT_MAX - 1 keeps the raised
    // number within an int.
    if (D->Value == nullptr ||
        KUParseInt64(D->Value, 10, 0, INT_MAX - 1, &N, nullptr, nullptr) != kunOK)
      N = 0;
    char Buf[32];
    snprintf(Buf, sizeof(Buf), "%ld", static_cast<long>(N + 1));
    return KUStrDup(&D->Value, Buf);
  }
  // The first partner creates the master record with a count of "1". It is linked at the head only
  // once its value is in place, so a failure leaves the master's chain as it was.
  D = new (std::nothrow) kdepend_t{};
  if (D == nullptr || KUStrDup(&D->Value, "1") == FAILURE) {
    delete D;
    return FAILURE;
  }
  D->Type = kdJobSyncMaster;
  D->NextAnd = MasterJob->Depend;
  MasterJob->Depend = D;
  return SUCCESS;
}

int KJobRemoveDependency(kjob_t *J, KDependEnum Type, const char *Value, const char *SValue,
                         unsigned long Flags)
{
  if (J == nullptr || Value == nullptr)
    return FAILURE;
  // The range test on Type guards the KDependType index. SValue and Flags are only logged and play
  // no part in the match.
  KLOG(3, fSTRUCT, klTRACE1, "%s(%s,%s,%s,%s,%lu)\n", __func__, J->Name,
       (Type > kdNONE && Type < kdLAST) ? KDependType[Type] : "NONE", Value,
       (SValue != nullptr) ? SValue : "NULL", Flags);
  char Norm[KMAX_LINE];
  // Normalises as KJobSetDependency does, so the text that made a job record also finds it. For
  // variable kinds the caller must pass the bare name: "X" matches a stored "X|5", the full text
  // does not. Only the first match is removed.
  KJobComputeDependencyName(J, Value, Norm, Type, nullptr);
  const char *Want = (Type == kdJobSyncMaster) ? Value : Norm;
  kdepend_t *Prev = nullptr;
  for (kdepend_t *D = J->Depend; D != nullptr; Prev = D, D = D->NextAnd) {
    if (D->Type == Type && D->Value != nullptr && strcmp(D->Value, Want) == 0) {
      KDependFree(D, Prev, &J->Depend);
      return SUCCESS;
    }
  }
  return FAILURE;
}

// Relies on two contiguous ranges of the enum. Kinds outside them are left alone when records are
// synchronised.
static bool __KJDIsJobState(KDependEnum T)
{
  return (T >= kdJobStart && T <= kdJobFailedCompletion) ||
         (T >= kdJobBefore && T <= kdJobBeforeFailed);
}

int KJobSynchronizeDependencies(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  kdepend_t *Prev = nullptr;
  for (kdepend_t *D = J->Depend; D != nullptr;) {
    // Read before D may be freed. Prev moves only past records that stay, so it remains the true
    // predecessor.
    kdepend_t *Next = D->NextAnd;
    if (!__KJDIsJobState(D->Type) || D->Value == nullptr) {
      Prev = D;
      D = Next;
      continue;
    }
    kjob_t *T = nullptr;
    const bool Found = KJobFindDepend(D->Value, &T, nullptr) == SUCCESS;
    // A record goes when the lookup succeeds without yielding a job, or when the job is gone but
    // the condition was already met. An unmet record whose job cannot be found stays, so that
    // KJobCheckDependency can apply the missing-dependency action.
    const bool NamesNone = Found && T == nullptr;
    if (NamesNone || (!Found && D->Satisfied == TRUE)) {
      KDependFree(D, Prev, &J->Depend);
      D = Next;
      continue;
    }
    // Stores the target's real name, because other code compares Value with job names by plain
    // strcmp.
    if (T != nullptr && strcmp(T->Name, D->Value) != 0)
      KUStrDup(&D->Value, T->Name);
    Prev = D;
    D = Next;
  }
  return SUCCESS;
}

// A given name takes precedence and the kind is then ignored. The name matches as a prefix, so
// "12" also finds "123"; the first hit in chain order is returned.
int KDependFind(kdepend_t *Depend, KDependEnum DependType, const char *DependName,
                kdepend_t **Out)
{
  if (Out != nullptr)
    *Out = nullptr;
  const bool HasName = DependName != nullptr && DependName[0] != '\0';
  if (!HasName && (DependType == kdNONE || DependType >= kdLAST))
    return FAILURE;
  const size_t Len = HasName ? strlen(DependName) : 0;
  for (kdepend_t *D = Depend; D != nullptr; D = D->NextAnd) {
    const bool Match = HasName ? (D->Value != nullptr && strncmp(D->Value, DependName, Len) == 0)
                               : D->Type == DependType;
    if (Match) {
      if (Out != nullptr)
        *Out = D;
      return SUCCESS;
    }
  }
  return FAILURE;
}

// The caller passes the true predecessor, or null for the head, together with the list head. Each
// link is changed only if it really points at the record.
void KDependFree(kdepend_t *ToDestroy, kdepend_t *Prev, kdepend_t **ListHead)
{
  if (ToDestroy == nullptr)
    return;
  if (Prev != nullptr && Prev->NextAnd == ToDestroy)
    Prev->NextAnd = ToDestroy->NextAnd;
  if (ListHead != nullptr && *ListHead == ToDestroy)
    *ListHead = ToDestroy->NextAnd;
  __KJDFreeOne(ToDestroy);
}

int KJobDependDestroy(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  // Always frees the head, so J->Depend stays valid throughout, and a second call finds an empty
  // chain and succeeds.
  while (J->Depend != nullptr)
    KDependFree(J->Depend, nullptr, &J->Depend);
  return SUCCESS;
}

// Overwrites *DstP without freeing it, so the caller must not pass a pointer that still owns a
// chain.
int KJobDependCopy(const kdepend_t *Src, kdepend_t **DstP)
{
  if (DstP == nullptr)
    return FAILURE;
  *DstP = nullptr;
  kdepend_t **Tail = DstP;
  for (const kdepend_t *S = Src; S != nullptr; S = S->NextAnd) {
    kdepend_t *D = new (std::nothrow) kdepend_t{};
    if (D == nullptr)
      break;
    *Tail = D;
    // The record is linked before its strings are copied, so that a failure halfway leaves it
    // where the cleanup below will find it.
    Tail = &D->NextAnd;
    D->Type = S->Type;
    D->Index = S->Index;
    D->Satisfied = S->Satisfied;
    D->JAttr = S->JAttr;
    D->ICount = S->ICount;
    D->Offset = S->Offset;
    bmcopy(&D->BM, &S->BM);
    if (KUStrDup(&D->Value, S->Value) == FAILURE || KUStrDup(&D->SValue, S->SValue) == FAILURE ||
        (S->DepList != nullptr && KULLDup(&D->DepList, S->DepList) == FAILURE))
      break;
    // Success is returned from inside the loop, after the last record. Falling out of the loop
    // therefore means a failed allocation or an empty source.
    if (S->NextAnd == nullptr)
      return SUCCESS;
  }
  if (Src == nullptr)
    return SUCCESS;
  // Out of memory: nothing half-copied is left behind.
  while (*DstP != nullptr)
    KDependFree(*DstP, nullptr, DstP);
  return FAILURE;
}

// -- the cycle check

int KJobCheckCircularDependencies(const kjob_t *SrcJ, const kjob_t *DependJ)
{
  // FAILURE means that letting SrcJ depend on DependJ would close a cycle. If A is to depend on B
  // while B depends on C and C on A, the walk expands B, then C, meets A and fails.
  if (SrcJ == nullptr || DependJ == nullptr)
    return SUCCESS;
  if (SrcJ == DependJ)
    return FAILURE;

  // Depth first over an explicit stack: a chain of any length costs no call depth, and each
  // job is expanded once, so partners that depend on each other end the walk.
  std::vector<const kjob_t *> Stack{DependJ};
  std::unordered_set<const kjob_t *> Seen{DependJ};
  while (!Stack.empty()) {
    const kjob_t *X = Stack.back();
    Stack.pop_back();
    for (const kdepend_t *D = X->Depend; D != nullptr; D = D->NextAnd) {
      kjob_t *Y = nullptr;
      // Counts and variable names are no jobs, and a name KJobFind does not know ends that branch
      // of the walk.
      if (D->Value == nullptr || __KJDKeepsValue(D->Type) ||
          KJobFind(D->Value, &Y, kjsmExtended) == FAILURE || Y == nullptr)
        continue;
      KLOG(7, fSTRUCT, klTRACE3, "checking to see if %s depends on %s\n", Y->Name, SrcJ->Name);
      // A job on the way that names itself also fails the check, even though SrcJ has no part in
      // that loop.
      if (Y == SrcJ || Y == X)
        return FAILURE;
      if (Seen.insert(Y).second)
        Stack.push_back(Y);
    }
  }
  return SUCCESS;
}
