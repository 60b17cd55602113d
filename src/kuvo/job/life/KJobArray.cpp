// Job arrays, array registration, dependent jobs and status export (include/KJobArray.h).
#include "KJobArray.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "KDocDir.h"
#include "KJobCancel.h"
#include "KJobDup.h"
#include "KJobDepend.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobProcess.h"
#include "KJobQueue.h"
#include "KJobPar.h"
#include "KJobStatus.h"
#include "KJobSetAttr.h"
#include "KJobSpool.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KRMDir.h"
#include "KS3JobXML.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUDynAttr.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

#define KJOBARRAY_DEPEND_CC 271 // completion code of a job cancelled for a failed dependency

static bool __KJobArrayEnded(KJobStateEnum S)
{
  return S == kjsRemoved || S == kjsCompleted || S == kjsVacated;
}

static bool __KJobArrayActive(KJobStateEnum S)
{
  return S == kjsStarting || S == kjsRunning;
}

bool kjarray_t::IsFinished() const
{
  return Complete == Count;
}

bool kjarray_t::IsBlocked() const
{
  for (const auto &[Index, M] : Members) {
    kjob_t *J = nullptr;
    if (M.Name.empty() || KJobFind(M.Name.c_str(), &J, kjsmBasic) == FAILURE || J == nullptr)
      continue;
    if (__KJobArrayActive(J->State) || J->State == kjsSuspended)
      return false;
    if (bmisset(&J->IFlags, kjifIsEligible) == TRUE && KJobIsBlocked(J) == FALSE)
      return false;
  }
  return true;
}

void kjarray_t::FromArray(const int *List, int Size)
{
  for (int I = 0; List != nullptr && I < Size && List[I] != -1; I++)
    if (Members.find(List[I]) == Members.end())
      Members[List[I]] = kjsubjob_t{"UNKNOWN", kjsNONE};
  Count = static_cast<int>(Members.size());
}

// -- array registration

// Records sub-job J as member Index of array A (a new member raises Count).
static void __KJobArraySetMember(kjarray_t *A, int Index, const kjob_t *J)
{
  auto It = A->Members.find(Index);
  if (It != A->Members.end()) {
    It->second.Name = J->Name;
    It->second.State = J->State;
    return;
  }
  A->Members[Index] = kjsubjob_t{J->Name, J->State};
  A->Count++;
}

static void __KJobArrayMarkMember(kjob_t *J)
{
  bmset(&J->IFlags, kjifIsArrayJob);
  bmset(&J->Flags, kjfArrayJob);
  bmset(&J->SpecFlags, kjfArrayJob);
}

// Makes the array master MName for sub-job J (index Index) in the live table; null when it
// cannot be made.
static kjob_t *__KJobArrayMakeMaster(kjob_t *J, const char *MName, int Index)
{
  kjob_t *M = nullptr;
  if (KJobCreate(MName, TRUE, &M, nullptr) == FAILURE || M == nullptr)
    return nullptr;
  krm_t *IRM = nullptr;
  KRMDirGetInternal(&IRM);
  KRMDirJobPreLoad(M, MName, IRM);
  if (bmisset(&M->IFlags, kjifWasLoadedFromCP) == FALSE) {
    bmset(&M->Flags, kjfArrayJob);
    bmset(&M->SpecFlags, kjfArrayJob);
    KJobDuplicate(M, J, FALSE); // keeps M's name: M is marked as an array job first
    // The copy brought J's flags, which do not yet mark an array job: M stays one.
    bmset(&M->Flags, kjfArrayJob);
    bmset(&M->SpecFlags, kjfArrayJob);
    KJGroupInit(J, MName, Index, M);
    kjarray_t *A = new (std::nothrow) kjarray_t{};
    if (A != nullptr) {
      KUStrCpy(A->Name, MName, sizeof(A->Name));
      __KJobArraySetMember(A, Index, J);
      delete M->Array;
      M->Array = A;
    }
    KJobDependDestroy(M);
    M->Hold = J->Hold;
  }
  return M;
}

void kjob_t::VerifyRavlenArrayStatus()
{
  kjob_t *J = this;
  if (J->SubmitRM == nullptr || J->SubmitRM != J->DestinationRM || J->SubmitRM->Type != krmtPBS)
    return;
  char MName[KMAX_NAME] = "";
  int Index = 0;
  if (KJobIDGetRavlenArrayMasterName(J->Name, MName, &Index) == FAILURE)
    return;

  kjob_t *M = nullptr;
  if (KJobFind(MName, &M, kjsmBasic) == FAILURE)
    KJobCFind(MName, &M, kjsmBasic);
  if (M == J)
    return; // never its own master
  if (M != nullptr && M->Array != nullptr) {
    __KJobArraySetMember(M->Array, Index, J);
    __KJobArrayMarkMember(J);
    KJGroupInit(J, MName, Index, M);
    return;
  }
  if (M != nullptr)
    KJobDestroy(&M); // a master without array data is made anew

  M = __KJobArrayMakeMaster(J, MName, Index);
  if (M == nullptr)
    return;

  krm_t *IRM = nullptr;
  KRMDirGetInternal(&IRM);
  KJobSetText(M, M->Env.Output, nullptr);
  KJobSetText(M, M->Env.Error, nullptr);
  M->SubmitRM = IRM;
  KJobSetText(M, M->SRMJID, M->Name);
  M->DestinationRM = nullptr;
  KJobSetText(M, M->DRMJID, nullptr);
  bmset(&M->Flags, kjfArrayMaster);
  bmset(&M->SpecFlags, kjfArrayMaster);
  __KJobArrayMarkMember(J);

  if (__KJobArrayEnded(M->State))
    KQueueAddCJob(M);
  else
    KRMDirS3AddLocalJob(IRM, M->Name);
  std::string GJID = M->Name;
  KJobSetAttr(M, kjaGJID, reinterpret_cast<void **>(GJID.data()), kdfString, kSet);
  KJobSetAttr(M, kjaStdOut, nullptr, kdfString, kSet);
  KJobSetAttr(M, kjaStdErr, nullptr, kdfString, kSet);
  KJobTransition(M, FALSE, FALSE);
}

// -- dependent jobs

static void __KJobArrayDestroyDependents(kjob_t *J, kbool_t IsTemplateDependency,
                                         std::unordered_set<const kjob_t *> &Seen)
{
  for (kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd) {
    kjob_t *DJ = nullptr;
    if (D->Value == nullptr || KJobFind(D->Value, &DJ, kjsmBasic) == FAILURE || DJ == nullptr)
      continue;
    if (IsTemplateDependency == TRUE &&
        bmisset(&DJ->IFlags, kjifCreatedByTemplateDepend) == FALSE)
      continue;
    if (!Seen.insert(DJ).second)
      continue; // already handled: a cycle ends here
    __KJobArrayDestroyDependents(DJ, IsTemplateDependency, Seen);
    if (bmisset(&KSched.Flags, kschedfCancelFailedDependencyJobs) == TRUE)
      DJ->CompletionCode = KJOBARRAY_DEPEND_CC;
    KJobCancel(DJ, "Canceling dependent job", FALSE, nullptr, nullptr);
  }
}

void KJobDestroyAllDependentJobs(kjob_t *J, kbool_t IsTemplateDependency)
{
  if (J == nullptr)
    return;
  std::unordered_set<const kjob_t *> Seen{J};
  __KJobArrayDestroyDependents(J, IsTemplateDependency, Seen);
}

// -- submission from a job description

int KJobSubmitFromJSpec(kjob_t *JSpec, kjob_t **JP, char *Msg)
{
  if (JP != nullptr)
    *JP = nullptr;
  if (Msg != nullptr)
    Msg[0] = '\0';
  if (JSpec == nullptr) {
    KUEMsg(Msg, "internal error\n");
    return FAILURE;
  }
  kxml_t *JE = nullptr;
  if (KS3JobToXML(JSpec, &JE, nullptr, TRUE, nullptr, nullptr, nullptr) == FAILURE || JE == nullptr)
    return FAILURE;
  std::string Text;
  if (KXMLToKString(JE, Text, nullptr, TRUE, FALSE) == FAILURE) {
    KXMLDestroyE(&JE);
    KUEMsg(Msg, "could not convert to XML\n");
    return FAILURE;
  }
  KXMLDestroyE(&JE);

  krm_t *IRM = nullptr;
  KRMDirAddInternal(&IRM);
  if (IRM == nullptr)
    KRMDirGetInternal(&IRM);
  kjob_t *NewJ = nullptr;
  const int RC = KRMDirS3JobSubmit(Text.c_str(), IRM, &NewJ, nullptr, nullptr, Msg, nullptr);
  if (RC == SUCCESS && NewJ != nullptr) {
    KJobDuplicate(NewJ, JSpec, TRUE);
    if (JP != nullptr)
      *JP = NewJ;
  }
  return RC;
}

// -- queue status export

static KJobStateTypeEnum __KJobArrayQueueStatus(const kjob_t *J)
{
  if (bmisset(&J->Flags, kjfArrayMaster) == TRUE && J->Array != nullptr) {
    // From the members' states as last mirrored: the status sent must not wait for a recount.
    bool AllEnded = !J->Array->Members.empty(), Waiting = false;
    for (const auto &[Index, M] : J->Array->Members) {
      if (__KJobArrayActive(M.State))
        return kjstActive;
      AllEnded = AllEnded && __KJobArrayEnded(M.State);
      Waiting = Waiting || M.State == kjsIdle;
    }
    if (AllEnded)
      return kjstNONE;
    return Waiting ? kjstEligible : kjstBlocked;
  }
  if (__KJobArrayEnded(J->State))
    return kjstNONE;
  if (__KJobArrayActive(J->State))
    return kjstActive;
  if (bmisset(&J->IFlags, kjifIsEligible) == TRUE && KJobIsBlocked(J) == FALSE)
    return kjstEligible;
  return kjstBlocked;
}

int KJobCheckLastQueueStatus(kjob_t *J)
{
  if (J == nullptr)
    return SUCCESS;
  const KJobStateTypeEnum Now = __KJobArrayQueueStatus(J);
  if (J->LastQueueStatus == kjstNONE || J->LastQueueStatus != Now) {
    KDocDirJobForceToPellune(J);
    J->LastQueueStatus = Now;
  }
  return SUCCESS;
}

int KJobSendJobsToPellune()
{
  KLOG(3, fSTRUCT, klTRACE1, "%s()\n", __func__);
  std::vector<kjob_t *> Flagged;
  job_iter It;
  KJobIterInit(&It);
  for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;)
    if (KJobPtrIsValid(J) == TRUE && bmisset(&J->IFlags, kjifSendToPellune) == TRUE)
      Flagged.push_back(J);
  for (kjob_t *J : Flagged)
    KDocDirJobForceToPellune(J);
  return SUCCESS;
}

// -- job arrays: loading

#define KJOBARRAY_DEFAULT_MAXJOB 51200 // live-job limit while MAXJOB is not set

static bool __KJobArrayRMIsLocal(const krm_t *R)
{
  return R != nullptr && (R->Type == krmtNative || R->Type == krmtKWS);
}

// The master's number: the digits after the last "." of Name, else Name itself. FAILURE when
// that is not a number from 0 to INT_MAX.
static int __KJobArrayMasterNumber(const char *Name, int *Out)
{
  const char *Dot = strrchr(Name, '.');
  const char *P = (Dot != nullptr && Dot[1] != '\0') ? Dot + 1 : Name;
  int64_t N = 0;
  if (KUParseInt64(P, 10, 0, INT_MAX, &N, nullptr, nullptr) != kunOK)
    return FAILURE;
  *Out = static_cast<int>(N);
  return SUCCESS;
}

static void __KJobArrayGenerateSubJobID(const krm_t *IRM, int JID, int Index, char *Out)
{
  int Len = (IRM != nullptr && IRM->JobIDFormatIsInteger == TRUE)
                ? snprintf(Out, KMAX_NAME, "%d[%d]", JID, Index)
                : snprintf(Out, KMAX_NAME, "%s.%d[%d]", KSched.Name, JID, Index);
  // A cut id could name another job: an id that does not fit is no id.
  if (Len < 0 || Len >= KMAX_NAME)
    Out[0] = '\0';
}

// Replaces the first Token in *Path by With.
static void __KJobArrayReplaceFirst(kjob_t *J, kjtext_t &Path, const char *Token,
                                    const std::string &With)
{
  if (Path == nullptr)
    return;
  std::string P = Path.c_str();
  const size_t At = P.find(Token);
  if (At == std::string::npos)
    return;
  P.replace(At, strlen(Token), With);
  KJobSetText(J, Path, P.c_str());
}

static void __KJobArrayDoIOStreamsSubstitution(const kjob_t *J, kjob_t *newJ, int jindex)
{
  const std::string Index = std::to_string(jindex);
  __KJobArrayReplaceFirst(newJ, newJ->Env.Input, "%I", Index);
  __KJobArrayReplaceFirst(newJ, newJ->Env.Input, "%J", J->Array->Name);
  __KJobArrayReplaceFirst(newJ, newJ->Env.Output, "%I", Index);
  __KJobArrayReplaceFirst(newJ, newJ->Env.Output, "%J", J->Name);
  __KJobArrayReplaceFirst(newJ, newJ->Env.Error, "%I", Index);
  __KJobArrayReplaceFirst(newJ, newJ->Env.Error, "%J", J->Name);
}

// Appends NAME=VALUE to the environment text Env (entries separated by character 30).
static void __KJobArrayAddEnv(kjob_t *J, kjtext_t &Env, const char *Name, long Value)
{
  std::string E = (Env != nullptr) ? Env.c_str() : "";
  if (!E.empty() && E.back() != '\x1e')
    E += '\x1e';
  E += Name;
  E += '=';
  E += std::to_string(Value);
  KJobSetText(J, Env, E.c_str());
}

static void __KJobArrayGenerateOneSubJob(kjob_t *J, kjob_t *newJ, int jindex,
                                         const char *SJobID, krm_t *R)
{
  kjarray_t *A = J->Array;
  auto It = A->Members.find(jindex);
  if (It == A->Members.end()) {
    A->Members[jindex] = kjsubjob_t{};
    A->Count++;
    It = A->Members.find(jindex);
  }
  It->second.Name = newJ->Name;
  It->second.State = newJ->State;

  KRMDirJobPreLoad(newJ, SJobID, (J->SubmitRM != nullptr) ? J->SubmitRM : R);

  // Marked before the copy: a record prepared as a sub-job keeps its own name.
  bmset(&newJ->Flags, kjfArrayJob);
  bmset(&newJ->SpecFlags, kjfArrayJob);
  KJobDuplicate(newJ, J, TRUE);
  KJobSetText(newJ, newJ->Env.Output, J->Env.Output);
  KJobSetText(newJ, newJ->Env.Error, J->Env.Error);
  // A member is submitted where its array was: the copy leaves the submit directory to the
  // record it fills, and without it the member's KUVO_SUBMITDIR would be missing.
  if ((newJ->Env.SubmitDir == nullptr || newJ->Env.SubmitDir[0] == '\0') &&
      J->Env.SubmitDir != nullptr)
    KUStrDup(&newJ->Env.SubmitDir, J->Env.SubmitDir);
  if (__KJobArrayRMIsLocal(J->DestinationRM))
    KJobSetText(newJ, newJ->DRMJID, newJ->Name);

  bmunset(&newJ->Flags, kjfArrayMaster);
  bmunset(&newJ->SpecFlags, kjfArrayMaster);
  KJobSetText(newJ, newJ->SRMJID, newJ->Name);
  KJGroupInit(newJ, J->Name, jindex, J);

  bmcopy(&newJ->IFlags, &J->IFlags);
  bmset(&newJ->IFlags, kjifIsArrayJob);
  std::string SID = KSched.Name, GJID = newJ->Name;
  KJobSetAttr(newJ, kjaSID, reinterpret_cast<void **>(SID.data()), kdfString, kSet);
  KJobSetAttr(newJ, kjaGJID, reinterpret_cast<void **>(GJID.data()), kdfString, kSet);

  __KJobArrayAddEnv(newJ, newJ->Env.BaseEnv, "KUVO_JOBARRAYRANGE", A->Count);
  __KJobArrayAddEnv(newJ, newJ->Env.BaseEnv, "KUVO_JOBARRAYINDEX", jindex);
  bmset(&newJ->IFlags, kjifEnvSpecified);

  KJobDependDestroy(newJ);
  KJobDependCopy(J->Depend, &newJ->Depend);
  krm_t *IRM = nullptr;
  KRMDirGetInternal(&IRM);
  KRMDirS3AddLocalJob(IRM, newJ->Name);

  if (newJ->Req[0] != nullptr) {
    if (__KJobArrayRMIsLocal(J->DestinationRM) && J->Req[0] != nullptr)
      newJ->Req[0]->RMIndex = J->Req[0]->RMIndex;
    else if (IRM != nullptr)
      newJ->Req[0]->RMIndex = IRM->Index;
  }
  KJobSetText(newJ, newJ->RMSubmitString, J->RMSubmitString);
  newJ->Hold = J->Hold;
}

static int __KJobLoadArraySubJobConstructor(kjob_t *J, int jid, int jindex, krm_t *R,
                                            unsigned char *done, char *EMsg)
{
  char SJobID[KMAX_NAME];
  __KJobArrayGenerateSubJobID(R, jid, jindex, SJobID);
  if (SJobID[0] == '\0') {
    KUEMsg(EMsg, "sub-job id of array index %d is too long\n", jindex);
    return FAILURE;
  }
  kjob_t *newJ = nullptr;
  if (KJobFind(SJobID, &newJ, kjsmBasic) == SUCCESS ||
      KJobCFind(SJobID, &newJ, kjsmBasic) == SUCCESS) {
    *done = TRUE;
    return SUCCESS;
  }
  if (KJobCreate(SJobID, TRUE, &newJ, nullptr) == FAILURE || newJ == nullptr) {
    KLOGEVENT(KWM_JOB_BUFFER_FULL, SJobID);
    KUEMsg(EMsg, "Job buffer full. Try increasing MAXJOB parameter.\n");
    return FAILURE;
  }
  __KJobArrayGenerateOneSubJob(J, newJ, jindex, SJobID, R);
  __KJobArrayDoIOStreamsSubstitution(J, newJ, jindex);
  return KRMDirJobPostLoad(newJ, nullptr, R, EMsg);
}

// The class's or user's MAX.ARRAYSUBJOBS (global partition) when it is below Count.
static int __KJobArrayOverLimit(const kcredl_t *L, unsigned int Count)
{
  return L != nullptr && L->MaxArraySubJobs[0] > 0 &&
         static_cast<unsigned int>(L->MaxArraySubJobs[0]) < Count;
}

int KJobLoadArray(kjob_t *J, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || J->Array == nullptr)
    return KUEMsgFail(EMsg, "[Internal] Bad arguments\n");
  krm_t *IRM = nullptr;
  KRMDirGetInternal(&IRM);
  if (J->SubmitRM != nullptr && J->SubmitRM != IRM)
    return KUEMsgFail(EMsg, "[Internal] Non Native RM\n");

  int JID = 0;
  if (__KJobArrayMasterNumber(J->Name, &JID) == FAILURE)
    return KUEMsgFail(EMsg, "[Internal] Cannot read the job number of '%s'\n", J->Name);
  bmset(&J->Flags, kjfArrayMaster);
  bmset(&J->SpecFlags, kjfArrayMaster);

  unsigned int Count = 0;
  if (KJobArrayGetArrayCount(J->Array, &Count) == FAILURE)
    return KUEMsgFail(EMsg, "[Internal] Failure to get JobArray Element Count");
  if (J->Credential.C != nullptr && __KJobArrayOverLimit(&J->Credential.C->L, Count))
    return KUEMsgFail(EMsg, "Class MAX.ARRAYSUBJOBS limit exceeded. (ignoring job '%s')",
                      J->Name);
  if (J->Credential.U != nullptr && __KJobArrayOverLimit(&J->Credential.U->L, Count))
    return KUEMsgFail(EMsg, "User MAX.ARRAYSUBJOBS limit exceeded. (ignoring job '%s')",
                      J->Name);
  const long MaxJob = (KSched.M[kxoJob] > 0) ? KSched.M[kxoJob] : KJOBARRAY_DEFAULT_MAXJOB;
  if (static_cast<long>(KJobTableSize()) + static_cast<long>(Count) >= MaxJob)
    return KUEMsgFail(EMsg, "MAXJOB parameter exceeded");

  // The member indices are copied: each step may add to the map it walks.
  std::vector<int> Indices;
  Indices.reserve(J->Array->Members.size());
  for (const auto &[Index, M] : J->Array->Members)
    Indices.push_back(Index);
  for (int Index : Indices) {
    unsigned char Done = FALSE;
    if (__KJobLoadArraySubJobConstructor(J, JID, Index, IRM, &Done, EMsg) == FAILURE)
      return FAILURE;
    if (Done == TRUE)
      break; // loaded before
  }
  return SUCCESS;
}

#define KJOBARRAY_MAX_INDICES 100000 // indices one array description may name

int KJobArrayFromSpec(const char *Spec, kjarray_t **Out, char *EMsg)
{
  if (Spec == nullptr || Out == nullptr)
    return KUEMsgFail(EMsg, "error parsing array specification\n");
  const std::string S = Spec;
  const size_t Open = S.find('[');
  const size_t Close = (Open == std::string::npos) ? Open : S.find(']', Open);
  if (Open == std::string::npos || Close == std::string::npos || Open >= KMAX_NAME)
    return KUEMsgFail(EMsg, "error parsing array specification\n");
  const std::string Ranges = S.substr(Open + 1, Close - Open - 1);
  long Limit = 0;
  std::string Tail = S.substr(Close + 1);
  // Records of earlier servers may carry the submitted limit and the current one
  // ("[1-6]%2%3"): the last is the array's limit.
  while (Tail.size() > 1 && Tail[0] == '%') {
    const size_t Next = Tail.find('%', 1);
    if (Next == std::string::npos || Next == 1 ||
        strspn(Tail.c_str() + 1, "0123456789") != Next - 1)
      break;
    Tail.erase(0, Next);
  }
  if (!Tail.empty()) {
    char *End = nullptr;
    errno = 0;
    const long long V = (Tail[0] == '%') ? strtoll(Tail.c_str() + 1, &End, 10) : -1;
    if (Tail[0] != '%' || Tail.size() < 2 || errno != 0 || End == nullptr || *End != '\0' ||
        V < 0 || V > INT_MAX)
      return KUEMsgFail(EMsg, "error parsing array specification\n");
    Limit = static_cast<long>(V);
  }
  std::vector<int> Index(KJOBARRAY_MAX_INDICES + 1, -1);
  int N = 0;
  if (Ranges.empty() || KUParseRangeString(Ranges.c_str(), nullptr, Index.data(),
                                           KJOBARRAY_MAX_INDICES + 1, &N, nullptr) == FAILURE)
    return KUEMsgFail(EMsg, "error parsing array specification\n");
  kjarray_t *A = new kjarray_t;
  KUStrCpy(A->Name, S.substr(0, Open).c_str(), sizeof(A->Name));
  for (int I = 0; I < N && Index[I] >= 0; I++)
    A->Members[Index[I]] = kjsubjob_t{};
  A->Count = static_cast<int>(A->Members.size());
  A->Limit = static_cast<int>(Limit);
  *Out = A;
  return SUCCESS;
}

static int __KJobArrayRecount(const kjob_t *J, bool Settle);

// A master whose record lost the array's description (an earlier server wrote the record of a
// master it could not rebuild without one): the description of the members the tables hold,
// "name[i,j,...]", given to the master; FALSE when no member is there.
static bool __KJobArraySpecFromMembers(kjob_t *M)
{
  std::vector<int> Indices;
  auto Take = [&](const kjob_t *S) {
    if (S != nullptr && S != M && S->JGroup != nullptr && S->JGroup->ArrayIndex >= 0 &&
        bmisset(&S->Flags, kjfArrayJob) && strcmp(S->JGroup->Name, M->Name) == 0)
      Indices.push_back(S->JGroup->ArrayIndex);
  };
  job_iter It;
  kjob_t *S = nullptr;
  KJobIterInit(&It);
  while (KJobTableIterate(&It, &S) == SUCCESS)
    Take(S);
  KCJobIterInit(&It);
  while (KCJobTableIterate(&It, &S) == SUCCESS)
    Take(S);
  if (Indices.empty() || KJobAllocTX(M) == FAILURE)
    return false;
  std::sort(Indices.begin(), Indices.end());
  Indices.erase(std::unique(Indices.begin(), Indices.end()), Indices.end());
  std::string Spec = (M->AName != nullptr && M->AName[0] != '\0') ? M->AName : "kuvo";
  Spec += '[';
  for (size_t I = 0; I < Indices.size(); I++)
    Spec += (I > 0 ? "," : "") + std::to_string(Indices[I]);
  Spec += ']';
  KUStrDup(&M->TemplateExtensions->SpecArray, Spec.c_str());
  bmset(&M->RMXSetAttrs, kxaArray); // so that the record carries it again
  KLOG(2, fSTRUCT, klWARNING, "master job %s had lost its array description: rebuilt as %s\n",
       M->Name, Spec.c_str());
  return true;
}

int KJobArrayRestore(kjob_t *M, kbool_t AllLoaded)
{
  if (M == nullptr || M->Array != nullptr || bmisset(&M->Flags, kjfArrayMaster) == FALSE)
    return FAILURE;
  const bool FromMembers =
      AllLoaded == TRUE &&
      (M->TemplateExtensions == nullptr || M->TemplateExtensions->SpecArray == nullptr) &&
      __KJobArraySpecFromMembers(M);
  const kjtx_t *TX = M->TemplateExtensions;
  int JID = 0;
  kjarray_t *A = nullptr;
  if (TX == nullptr || TX->SpecArray == nullptr ||
      __KJobArrayMasterNumber(M->Name, &JID) == FAILURE ||
      KJobArrayFromSpec(TX->SpecArray, &A, nullptr) == FAILURE) {
    KLOG(2, fSTRUCT, klERROR, "cannot rebuild the array data of master job %s\n", M->Name);
    return FAILURE;
  }
  krm_t *IRM = nullptr;
  KRMDirGetInternal(&IRM);
  for (auto &[Index, E] : A->Members) {
    char SJobID[KMAX_NAME];
    __KJobArrayGenerateSubJobID(IRM, JID, Index, SJobID);
    kjob_t *S = nullptr;
    E.Name = SJobID;
    if (SJobID[0] != '\0' && (KJobFind(SJobID, &S, kjsmBasic) == SUCCESS ||
                               KJobCFind(SJobID, &S, kjsmBasic) == SUCCESS)) {
      __KJobArrayMarkMember(S);
      E.State = S->State;
    } else {
      // Not loaded (yet): once every record is, the recount takes it as ended.
      E.State = kjsNONE;
    }
  }
  M->Array = A;
  const int RC = __KJobArrayRecount(M, AllLoaded == TRUE);
  // The rebuilt description goes to the master's record at once: a later restart reads it.
  if (FromMembers)
    KJobWriteCPToFile(M);
  return RC;
}

int KJobArrayGetArrayCount(const kjarray_t *JA, unsigned int *countP)
{
  if (countP == nullptr)
    return FAILURE;
  *countP = (JA != nullptr) ? static_cast<unsigned int>(JA->Members.size()) : 0;
  return SUCCESS;
}

// -- job arrays: state mirroring and cancel policies

// The master of sub-job J (live, then completed; plain search), or null.
static kjob_t *__KJobArrayMaster(const kjob_t *J, KJobSearchEnum Mode)
{
  if (J == nullptr || J->JGroup == nullptr || J->JGroup->Name[0] == '\0')
    return nullptr;
  kjob_t *M = nullptr;
  if (KJobFind(J->JGroup->Name, &M, Mode) == SUCCESS ||
      KJobCFind(J->JGroup->Name, &M, Mode) == SUCCESS)
    return M;
  return nullptr;
}

// The outcome of array M once every member has ended, from the members themselves: a member
// that was cancelled or vacated fails the array, and the first non-zero member code is the
// array's. The members' own processing cannot be relied on for it: a member cancelled while
// it waited is Removed (and counted ended by a recount) before its end is processed, which
// may come after the last member's; and a member's code may be set after its end was
// mirrored here. J (ending as NewState) is the member being processed.
static void __KJobArrayOutcome(kjob_t *M, const kjob_t *J, KJobStateEnum NewState)
{
  kjarray_t *A = M->Array;
  for (const auto &[Index, E] : A->Members) {
    const kjob_t *S = nullptr;
    kjob_t *Found = nullptr;
    if (!E.Name.empty() && (KJobFind(E.Name.c_str(), &Found, kjsmBasic) == SUCCESS ||
                            KJobCFind(E.Name.c_str(), &Found, kjsmBasic) == SUCCESS))
      S = Found;
    const KJobStateEnum St = (S == J) ? NewState : (S != nullptr) ? S->State : E.State;
    if (St == kjsRemoved || St == kjsVacated)
      A->FailureDetected = TRUE;
    if (S != nullptr && S->CompletionCode != 0 && M->CompletionCode == 0)
      M->CompletionCode = S->CompletionCode;
  }
}

int KJobArrayUpdateJobInfo(kjob_t *J, KJobStateEnum NewState)
{
  if (J == nullptr || bmisset(&J->IFlags, kjifIsArrayJob) == FALSE || J->JGroup == nullptr)
    return FAILURE;
  kjob_t *M = __KJobArrayMaster(J, kjsmBasic);
  if (M == nullptr || M->Array == nullptr) {
    KLOGEVENT(KWM_CANNOT_FIND_MASTER_JOB, J->JGroup->Name, J->Name);
    return FAILURE;
  }
  kjarray_t *A = M->Array;
  auto It = A->Members.find(J->JGroup->ArrayIndex);
  if (It == A->Members.end()) {
    A->Members[J->JGroup->ArrayIndex] = kjsubjob_t{J->Name, J->State};
    A->Count++;
    It = A->Members.find(J->JGroup->ArrayIndex);
  }
  kjsubjob_t &E = It->second;

  if (NewState == kjsRunning) {
    if (E.State != NewState) {
      A->Active++;
      if (J->State == kjsIdle && A->Idle > 0)
        A->Idle--;
    }
  } else if (__KJobArrayEnded(NewState)) {
    if (NewState == kjsRemoved || NewState == kjsVacated)
      A->FailureDetected = TRUE;
    // The array did not succeed when a task failed: its first failing code is the array's.
    if (J->CompletionCode != 0 && M->CompletionCode == 0)
      M->CompletionCode = J->CompletionCode;
    if (E.State != NewState) {
      A->Complete++;
      if (__KJobArrayActive(E.State) && A->Active > 0)
        A->Active--;
      else if (E.State == kjsIdle && A->Idle > 0)
        A->Idle--;
    }
    if (KJobArrayCancelIfMeetsPolicy(M, J) == SUCCESS)
      return SUCCESS;
  }
  E.State = NewState;

  if (A->Complete == A->Count) {
    __KJobArrayOutcome(M, J, NewState);
    M->CompletionTime = static_cast<unsigned long>(KSched.Time);
    krm_t *IRM = nullptr;
    KRMDirGetInternal(&IRM);
    KRMDirS3RemoveLocalJob(IRM, M->Name);
    if (A->FailureDetected == TRUE) {
      M->CompletionCode = KJOBARRAY_DEPEND_CC;
      KJobProcessRemoved(&M);
    } else {
      KJobProcessCompleted(&M);
    }
  }
  return SUCCESS;
}

// One item of a cancel exit-code list: a code, or an inclusive range lo-hi.
static int __KJobArrayExitItem(const char *Item, long *Lo, long *Hi)
{
  const char *Rest = nullptr;
  int64_t A = 0, B = 0;
  if (KUParseInt64(Item, 0, INT32_MIN, INT32_MAX, &A, &Rest, nullptr) != kunOK)
    return FAILURE;
  if (*Rest == '\0') {
    *Lo = *Hi = static_cast<long>(A);
    return SUCCESS;
  }
  if (*Rest != '-' ||
      KUParseInt64(Rest + 1, 0, INT32_MIN, INT32_MAX, &B, nullptr, nullptr) != kunOK || B < A)
    return FAILURE;
  *Lo = static_cast<long>(A);
  *Hi = static_cast<long>(B);
  return SUCCESS;
}

kbool_t KJobArrayExitCodeListMatches(const char *Text, long Code, kbool_t *Bad)
{
  if (Bad != nullptr)
    *Bad = FALSE;
  if (Text == nullptr)
    return FALSE;
  std::string Item;
  for (const char *P = Text;; P++) {
    if (*P != '+' && *P != '\0') {
      Item += *P;
      continue;
    }
    long Lo = 0, Hi = 0;
    if (!Item.empty()) {
      if (__KJobArrayExitItem(Item.c_str(), &Lo, &Hi) == FAILURE) {
        if (Bad != nullptr)
          *Bad = TRUE;
      } else if (Code >= Lo && Code <= Hi) {
        return TRUE;
      }
    }
    Item.clear();
    if (*P == '\0')
      break;
  }
  return FALSE;
}

static int __KJobArrayCancel(kjob_t *JA, const kjob_t *J, const char *Policy, bool Single)
{
  char Text[KMAX_LINE];
  snprintf(Text, sizeof(Text), "Sub-job %s exit code %d cancelled job array %s with policy %s%s",
           J->Name, J->CompletionCode, JA->Name, Policy, Single ? ". " : "");
  KMBAdd(&JA->MessageBuffer, Text, nullptr, kmbtNONE, 0, 0, nullptr);
  const std::string Code = std::to_string(J->CompletionCode);
  KLOGEVENT(KWM_JOB_ARRAY_CANCEL_POLICY, J->Name, Code.c_str(), JA->Name, Policy);
  KJobCancel(JA, nullptr, FALSE, nullptr, nullptr);
  return SUCCESS;
}

int KJobArrayCancelIfMeetsPolicy(kjob_t *JA, kjob_t *J)
{
  if (JA == nullptr || J == nullptr || JA->Array == nullptr)
    return FAILURE;
  const bool Failed = J->CompletionCode != 0;
  const bool FirstFail = bmisset(&JA->Flags, kjfCancelOnFirstFailure) == TRUE;
  const bool FirstOK = bmisset(&JA->Flags, kjfCancelOnFirstSuccess) == TRUE;
  const bool Lowest = J->JGroup != nullptr && !JA->Array->Members.empty() &&
                      JA->Array->Members.begin()->first == J->JGroup->ArrayIndex;
  if (Lowest && (FirstFail || FirstOK)) {
    if (FirstFail && Failed)
      return __KJobArrayCancel(JA, J, "CancelOnFirstFailure", false);
    if (FirstOK && !Failed)
      return __KJobArrayCancel(JA, J, "CancelOnFirstSuccess", false);
    return FAILURE;
  }
  if (bmisset(&JA->Flags, kjfCancelOnAnyFailure) == TRUE && Failed)
    return __KJobArrayCancel(JA, J, "CancelOnAnyFailure", false);
  if (bmisset(&JA->Flags, kjfCancelOnAnySuccess) == TRUE && !Failed)
    return __KJobArrayCancel(JA, J, "CancelOnAnySuccess", false);
  if (bmisset(&JA->Flags, kjfCancelOnExitCode) == TRUE) {
    char *Codes = nullptr;
    KUDynamicAttrGet(kjaCancelExitCodes, JA->DynAttrs, &Codes, kdfString);
    kbool_t Bad = FALSE;
    const kbool_t Hit = KJobArrayExitCodeListMatches(Codes, J->CompletionCode, &Bad);
    if (Bad == TRUE)
      KLOG(3, fSCHED, klWARNING, "cancel exit codes '%s' of job %s hold an invalid item\n",
           Codes, JA->Name);
    KUFree(&Codes);
    if (Hit == TRUE)
      return __KJobArrayCancel(JA, J, "CancelOnExitCode", true);
  }
  return FAILURE;
}

// -- job arrays: recount, partition lock, transition sums, release

// Mirrors member S into its entry E of A and counts it there.
static void __KJobArrayCount(kjarray_t *A, kjsubjob_t &E, kjob_t *S)
{
  bmset(&S->IFlags, kjifIsArrayJob);
  if (__KJobArrayActive(S->State)) {
    E.State = kjsRunning;
    A->Active++;
  } else if (S->State == kjsSuspended) {
    E.State = kjsSuspended;
    A->Active++;
  } else if (S->SubState == kjsstMigrated) {
    E.State = kjsIdle;
    A->Migrated++;
  } else if (__KJobArrayEnded(S->State)) {
    E.State = S->State;
    A->Complete++;
    // Counted ended here before its end is processed: the array failed all the same.
    if (S->State == kjsRemoved || S->State == kjsVacated)
      A->FailureDetected = TRUE;
  } else {
    E.State = kjsIdle;
    A->Idle++;
  }
}

// KJobArrayUpdate; with Settle false (records still loading) a member not known yet that
// neither table holds is passed over, neither counted nor reported.
static int __KJobArrayRecount(const kjob_t *J, bool Settle)
{
  if (J == nullptr || J->Array == nullptr)
    return FAILURE;
  kjarray_t *A = J->Array;
  A->Active = A->Migrated = A->Idle = A->Complete = 0;
  for (auto &[Index, E] : A->Members) {
    kjob_t *S = nullptr;
    if (E.Name.empty() || (KJobFind(E.Name.c_str(), &S, kjsmBasic) == FAILURE &&
                           KJobCFind(E.Name.c_str(), &S, kjsmBasic) == FAILURE)) {
      const bool Unknown =
          E.State == kjsNONE && !E.Name.empty() && bmisset(&J->IFlags, kjifWasLoadedFromCP);
      if (Unknown && !Settle)
        continue;
      // A member of a master loaded from its record that no record came back for ended, and
      // its completed record lapsed, before the restart.
      if (Unknown)
        E.State = kjsCompleted;
      if (E.State == kjsRemoved || E.State == kjsCompleted) {
        A->Complete++;
      } else {
        const std::string I = std::to_string(Index);
        KLOGEVENT(KWM_CANNOT_FIND_ARRAY_JOB, I.c_str(), J->Name);
      }
      continue;
    }
    __KJobArrayCount(A, E, S);
  }
  return SUCCESS;
}

int KJobArrayUpdate(const kjob_t *J)
{
  return __KJobArrayRecount(J, true);
}

int KJobArrayMemberLoaded(kjob_t *S)
{
  if (S == nullptr || S->JGroup == nullptr || bmisset(&S->Flags, kjfArrayJob) == FALSE ||
      bmisset(&S->Flags, kjfArrayMaster) == TRUE)
    return FAILURE;
  kjob_t *M = __KJobArrayMaster(S, kjsmBasic);
  if (M == nullptr || M == S || M->Array == nullptr)
    return FAILURE;
  auto It = M->Array->Members.find(S->JGroup->ArrayIndex);
  // Only an entry the master's restore could not fill (its member was not loaded yet) and
  // left uncounted; any other was mirrored already.
  if (It == M->Array->Members.end() || It->second.State != kjsNONE ||
      It->second.Name != S->Name)
    return FAILURE;
  __KJobArrayCount(M->Array, It->second, S);
  return SUCCESS;
}

int KJobArrayLockToPartition(const kjob_t *J, const kpar_t *LockP)
{
  if (J == nullptr || LockP == nullptr)
    return FAILURE;
  if (J->JGroup == nullptr)
    return SUCCESS;
  kjob_t *M = nullptr;
  if (KJobFind(J->JGroup->Name, &M, kjsmExtended) == FAILURE || M == nullptr ||
      M->Array == nullptr || bmisset(&M->Flags, kjfArrayMaster) == FALSE)
    return FAILURE;
  if (bmisset(&M->Array->Flags, kjafPartitionLocked) == TRUE)
    return SUCCESS;
  for (const auto &[Index, E] : M->Array->Members) {
    kjob_t *S = nullptr;
    if (E.Name.empty() || KJobFind(E.Name.c_str(), &S, kjsmBasic) == FAILURE || S == nullptr)
      continue;
    S->SpecPAL.clear();
    bmset(&S->SpecPAL, LockP->Index);
    KJobGetPAL(S, &S->SpecPAL, &S->SysPAL, &S->PAL);
  }
  bmset(&M->Array->Flags, kjafPartitionLocked);
  return SUCCESS;
}

// Calls Fn on every record of JList that is a sub-job of master record MJ.
template <typename F>
static int __KJobArrayEachSub(const ktransjob_t *MJ, const karray_t *JList, F Fn)
{
  if (MJ == nullptr || JList == nullptr)
    return FAILURE;
  for (int I = 0; I < JList->NumItems; I++) {
    const auto *T = static_cast<const ktransjob_t *>(KUArrayListGetPtr(JList, I));
    if (T != nullptr && bmisset(&T->TFlags, ktransfArraySubJob) == TRUE &&
        T->ArrayMasterID == MJ->ArrayMasterID)
      Fn(T);
  }
  return SUCCESS;
}

int KJobTransitionGetArrayProcCount(const ktransjob_t *MJ, const karray_t *JList, int *PC)
{
  if (PC == nullptr)
    return FAILURE;
  return __KJobArrayEachSub(MJ, JList, [PC](const ktransjob_t *T) { *PC += T->MaxProcessorCount; });
}

int KJobTransitionGetArrayJobCount(const ktransjob_t *MJ, const karray_t *JList, int *JC)
{
  if (JC == nullptr)
    return FAILURE;
  return __KJobArrayEachSub(MJ, JList, [JC](const ktransjob_t *) { (*JC)++; });
}

int KJobTransitionGetArrayRunningStartTime(const ktransjob_t *MJ, const karray_t *JList,
                                           unsigned long *STime)
{
  if (STime == nullptr)
    return FAILURE;
  return __KJobArrayEachSub(MJ, JList, [STime](const ktransjob_t *T) {
    if (T->StartTime > 0 && static_cast<unsigned long>(T->StartTime) > *STime)
      *STime = static_cast<unsigned long>(T->StartTime);
  });
}

int KJobArrayFree(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  delete J->Array;
  J->Array = nullptr;
  return SUCCESS;
}
