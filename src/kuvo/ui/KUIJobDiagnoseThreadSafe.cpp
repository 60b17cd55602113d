// Thread-safe job diagnosis (kdiag -j in its XML form): one "job" element per matching job
// of the object cache, built on a client-pool thread under the cache's job read lock.
#include "KUIJobDiagnoseThreadSafe.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KCache.h"
#include "KJobArray.h"
#include "KJobTransQuery.h"
#include "KJobTransXML.h"
#include "KLog.h"
#include "KS3.h"
#include "KSchedAttr.h"
#include "KString.h"
#include "KSysAuth.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUIShow.h"
#include "KUISRequest.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Attribute lists of the job element, by name; resolved once into id lists ended by 0.
const char *const KUIJobDiagTSJobNames[] = {
    "Account", "AllocVMList", "AWDuration", "BecameEligible", "BlockReason", "Bypass", "Class",
    "CmdFile", "CompletionCode", "CompletionTime", "Description", "EEDuration", "EFile", "EffPAL",
    "EState", "Flags", "GAttr", "GJID", "Group", "Hold", "HostList", "IWD", "JobID", "JobName",
    "JobRank", "Messages", "MinWCLimit", "OFile", "PAL", "ParentVCs", "QOS", "QOSReq",
    "QueueStatus", "ReqAWDuration", "ReqReservation", "RM", "RMStdErr", "RMStdOut", "SessionID",
    "SRMJID", "DRMJID", "StartCount", "StartPriority", "StartTime", "State", "StatMSUtl",
    "StatPSDed", "StatPSUtl", "StdErr", "StdOut", "SubmissionTime", "SuspendDuration", "SysPrio",
    "SysSMinTime", "TemplateSetList", "UMask", "User", "UserPrio", "UtlMem", "Variable", nullptr};

// The verbose variant of the list above. It is a full list in its own right and not an addition to
// the short one, so an attribute wanted in both modes has to be named in both arrays.
const char *const KUIJobDiagTSJobVNames[] = {
    "Account", "AllocVMList", "AWDuration", "BecameEligible", "BlockReason", "Bypass", "Class",
    "CmdFile", "CompletionCode", "CompletionTime", "CPULimit", "Depend", "DependBlock",
    "Description", "EEDuration", "EffPAL", "EFile", "EligibilityNotes", "EState", "Flags", "GAttr",
    "GJID", "Group", "Hold", "IWD", "JobID", "JobName", "JobRank", "Messages", "MinWCLimit",
    "NodeSelection", "Notification", "MailUser", "OFile", "PAL", "ParentVCs", "QueueStatus", "QOS",
    "QOSReq", "ReqAWDuration", "ReqCMaxTime", "HostList", "ReqReservation", "ReqSMinTime", "RM",
    "RMStdErr", "RMStdOut", "SessionID", "SRMJID", "DRMJID", "PrologueScript", "EpilogueScript",
    "Shell", "StartCount", "StartPriority", "StartTime", "State", "StatMSUtl", "StatPSDed",
    "StatPSUtl", "SubmitHost", "StdErr", "StdOut", "SubmissionTime", "SubState",
    "SuspendDuration", "SysPrio", "SysSMinTime", "TemplateList", "TemplateSetList",
    "TemplateFlags", "UMask", "User", "UserPrio", "UtlMem", "Variable", "VMUsagePolicy", nullptr};

const char *const KUIJobDiagTSReqNames[] = {
    "AllocNodeList", "AllocPartition", "ExclNodeFeatures", "NCReqMin", "NodeAccess", "ReqArch",
    "ReqAttr", "ReqDiskPerTask", "ReqMemPerTask", "ReqNodeDisk", "ReqNodeFeature", "ReqNodeMem",
    "ReqNodeProc", "ReqNodeSwap", "ReqOpsys", "ReqPartition", "ReqProcPerTask", "ReqSwapPerTask",
    "cpuclock", "TCReqMin", "TPN", "GRes", "CGRes", "UtilSwap", nullptr};

const char *const KUIJobDiagTSReqVNames[] = {
    "AllocNodeList", "AllocPartition", "ExclNodeFeatures", "NCReqMin", "NodeAccess", "ReqArch",
    "ReqAttr", "ReqDiskPerTask", "ReqMemPerTask", "ReqNodeDisk", "ReqNodeFeature", "ReqNodeMem",
    "ReqNodeProc", "ReqNodeSwap", "ReqOpsys", "ReqPartition", "ReqProcPerTask", "ReqSwapPerTask",
    "ReqTAGeometry", "ReqTAPlacement", "cpuclock", "TCReqMin", "TPN", "GRes", "CGRes", nullptr};

// The ids of Names in Table (a null-ended name table), ended by 0; names the table lacks are
// left out.
std::vector<int> KUIJobDiagTSIds(const char *const *Names, const char *const *Table)
{
  // The result follows the order of Names, not of Table. With Names {"B", "X", "A"} and Table
  // {first entry, "A", "B"} it is {2, 1, 0}: "X" has no match and is dropped.
  std::vector<int> Ids;
  for (int N = 0; Names[N] != nullptr; N++) {
    // Index 0 is skipped because 0 is the end mark of the id list; an id of 0 in the middle would
    // cut the list short. The match is case-sensitive, unlike the lookup used for client input.
    for (int I = 1; Table[I] != nullptr; I++) {
      if (strcmp(Names[N], Table[I]) == 0) {
        Ids.push_back(I);
        break;
      }
    }
  }
  Ids.push_back(0);
  return Ids;
}

// Resolved once; function-local statics are initialised thread-safely.
const std::vector<int> &KUIJobDiagTSList(int Which)
{
  // Slots 0 and 1 are the job lists, 2 and 3 the request lists, with the verbose one second in
  // each pair. Which is used unchecked and must be 0 to 3. The lists live as long as the program,
  // so a caller may keep the data() pointers.
  static const std::vector<int> Lists[4] = {
      KUIJobDiagTSIds(KUIJobDiagTSJobNames, KJobAttr),
      KUIJobDiagTSIds(KUIJobDiagTSJobVNames, KJobAttr),
      KUIJobDiagTSIds(KUIJobDiagTSReqNames, KReqAttr),
      KUIJobDiagTSIds(KUIJobDiagTSReqVNames, KReqAttr)};
  return Lists[Which];
}

// Appends one constraint to L. Text goes to AVal[0] and a number to ALong[0]; a null Value leaves
// the text slot as the append left it.
int KUIJobDiagTSAddCons(karray_t *L, KJobAttrEnum A, KCompEnum Cmp, const char *Value, long Long)
{
  auto *C = static_cast<kjobconstraint_t *>(KUArrayListAppendEmpty(L));
  if (C == nullptr)
    return FAILURE;
  C->AType = A;
  C->ACmp = Cmp;
  // snprintf cuts the text to the slot and ends it with a null. A cut value would match something
  // else, so callers that pass client text measure it against the same slot size and refuse the
  // request if it is too long.
  if (Value != nullptr)
    snprintf(C->AVal[0], sizeof(C->AVal[0]), "%s", Value);
  C->ALong[0] = Long;
  return SUCCESS;
}

int KUIJobDiagTSAttrIndex(const char *Name)
{
  // The index found is used as a KJobAttrEnum value, so KJobAttr must stay in enum order. Case is
  // ignored because the name comes from the client, and kjaNONE tells the caller to read the word
  // as a job state instead.
  for (int I = 1; KJobAttr[I] != nullptr; I++)
    if (strcasecmp(Name, KJobAttr[I]) == 0)
      return I;
  return kjaNONE;
}

} // namespace

int __KUIJobTransitionToXML(const ktransjob_t *TJ, const kbitmap_t *ClientModes, kxml_t **JEP)
{
  // Success here means only that the arguments were usable, as the result of the XML builder is
  // not passed on. A caller therefore has to test *JEP for null as well. Null ClientModes selects
  // the short lists.
  if (TJ == nullptr || JEP == nullptr)
    return FAILURE;
  const bool Verbose = ClientModes != nullptr && bmisset(ClientModes, kcmVerbose);
  const std::vector<int> &JA = KUIJobDiagTSList(Verbose ? 1 : 0);
  const std::vector<int> &RQ = KUIJobDiagTSList(Verbose ? 3 : 2);
  KJobTransitionToXML(TJ, JEP, TRUE, JA.data(), RQ.data());
  return SUCCESS;
}

int KUIJobDiagnoseThreadSafe(ksocket_t *S, kbitmap_t *, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  if (Auth == nullptr)
    Auth = "";

  kbitmap_t Access;
  KSysGetAuth(Auth, kcsDiagnose, &Access);
  // Either right lets the command run, but they differ in scope: with kcalOwner alone the job list
  // is narrowed to the requestor's own user further down.
  if (!bmisset(&Access, kcalOwner) && !bmisset(&Access, kcalGranted)) {
    std::string Msg;
    KStringAppendF(Msg, "ERROR:    user '%s' is not authorized to run command '%s'\n", Auth,
                   (KUI[kcsDiagnose].SName != nullptr) ? KUI[kcsDiagnose].SName : "kdiag");
    KUISAddData(S, Msg.c_str());
    return FAILURE;
  }

  // The cache reader uses this thread's own database handle.
  void *DB = nullptr;
  KSchedGetAttr(ksaDBHandle, kdfOther, &DB, 0);

  kbitmap_t Modes;
  std::string Flags;
  if (S->RDE != nullptr && KXMLGetAttrKString(S->RDE, "flags", nullptr, Flags) == SUCCESS &&
      !Flags.empty())
    bmfromstring(Flags.c_str(), KClientMode, &Modes, nullptr);

  karray_t Cons;
  KUArrayListCreate(&Cons, sizeof(kjobconstraint_t), 5);
  bool IncludeCompleted = false;
  bool Named = false;
  std::string Op;
  // A value cut to fit a constraint could match other jobs than the one meant.
  const size_t ValMax = sizeof(kjobconstraint_t{}.AVal[0]) - 1;
  // Only noted while the constraints are gathered and acted on once after the loop, so that a
  // single exit frees the list.
  bool TooLong = false;
  // A requestor with only owner access to the diagnosis (the lowest administrator levels) is
  // shown the jobs of her own user: another user's jobs carry their environment and paths.
  if (!bmisset(&Access, kcalGranted)) {
    TooLong = strlen(Auth) > ValMax;
    KUIJobDiagTSAddCons(&Cons, kjaUser, kcmpEQ2, Auth, 0);
  }
  // A job named through "op" is wanted whatever its state, so the filter on finished jobs is
  // lifted. Named also lets an array subjob through, which the output loop otherwise skips.
  if (S->RDE != nullptr && KXMLGetAttrKString(S->RDE, "op", nullptr, Op) == SUCCESS) {
    TooLong = TooLong || Op.size() > ValMax;
    KUIJobDiagTSAddCons(&Cons, kjaJobID, kcmpEQ2, Op.c_str(), 0);
    IncludeCompleted = true;
    Named = true;
  }
  // The position of KS3GetWhere in the request. It has to live outside the loop, since each call
  // continues from where the last one stopped.
  int Tok = -1;
  char Name[KMAX_LINE];
  char Value[KMAX_LINE];
  while (S->RDE != nullptr &&
         KS3GetWhere(S->RDE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) ==
             SUCCESS) {
    // The name is measured too, because a name that is no job attribute is itself stored as a
    // constraint value below.
    TooLong = TooLong || strlen(Value) > ValMax || strlen(Name) > ValMax;
    const int A = KUIJobDiagTSAttrIndex(Name);
    if (A == kjaArrayMasterID) {
      // This id is compared as a number, so it travels in ALong[0] with kcmpEQ, not as text.
      // strtol yields 0 for text that does not start with a number.
      KUIJobDiagTSAddCons(&Cons, kjaArrayMasterID, kcmpEQ, nullptr, strtol(Value, nullptr, 10));
    } else if (A != kjaNONE) {
      if (A == kjaState)
        IncludeCompleted = true;
      KUIJobDiagTSAddCons(&Cons, static_cast<KJobAttrEnum>(A), kcmpEQ2, Value, 0);
    } else {
      // A word that is no attribute is taken as a state, so a where clause named "Idle" becomes
      // State equal to "Idle". The two words tested next are case-sensitive and also lift the
      // filter on finished jobs.
      KUIJobDiagTSAddCons(&Cons, kjaState, kcmpEQ2, Name, 0);
      if (strcmp(Name, "completed") == 0 || strcmp(Name, "ALL") == 0)
        IncludeCompleted = true;
    }
  }
  if (TooLong) {
    KUArrayListFree(&Cons);
    KUISAddData(S, "ERROR:    constraint value too long\n");
    return FAILURE;
  }
  // Without a named job or a state asked for by the client, finished jobs are left out: one
  // constraint carries all three end states to exclude.
  if (!IncludeCompleted) {
    auto *C = static_cast<kjobconstraint_t *>(KUArrayListAppendEmpty(&Cons));
    if (C != nullptr) {
      C->AType = kjaState;
      C->ACmp = kcmpNE;
      C->ALong[0] = kjsCompleted;
      C->ALong[1] = kjsRemoved;
      C->ALong[2] = kjsVacated;
    }
  }

  karray_t Jobs;
  // The list holds pointers to jobs, not the jobs themselves, so the read lock must stay held
  // until the last element is built and the list is no longer used.
  KUArrayListCreate(&Jobs, sizeof(void *), 10);
  kcachereadhold_t Lock(KCacheJobLock);
  if (!Lock.Take()) {
    KUArrayListFree(&Cons);
    KUArrayListFree(&Jobs);
    KUISAddData(S, "ERROR:    cannot read object cache\n");
    return FAILURE;
  }
  KCacheReadJobs(&Jobs, &Cons);
  KUArrayListFree(&Cons);

  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) {
    Lock.Release();
    KUArrayListFree(&Jobs);
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  kxml_t *DE = S->SDE;

  // Without the sort mode the jobs appear in the order the cache reader gave them.
  if (bmisset(&Modes, kcmSort) && Jobs.NumItems > 1)
    qsort(Jobs.Array, Jobs.NumItems, sizeof(void *), __KTransJobNameCompLToH);

  for (int I = 0; I < Jobs.NumItems; I++) {
    const auto *J = static_cast<const ktransjob_t *>(KUArrayListGetPtr(&Jobs, I));
    if (J == nullptr)
      continue;
    // Subjobs are normally represented by their master job. Only "op" sets Named, so subjobs found
    // through a where clause are still skipped.
    if (bmisset(&J->TFlags, ktransfArraySubJob) && !Named)
      continue;
    // Later steps read Requirements[0], so a job without one is logged and left out while the rest
    // of the list is still shown.
    if (J->Requirements[0] == nullptr) {
      KLOG(1, fUI, klALERT, "Job %s has no valid request attached.\n", J->Name.c_str());
      continue;
    }
    kxml_t *JE = nullptr;
    if (__KUIJobTransitionToXML(J, &Modes, &JE) == FAILURE || JE == nullptr)
      continue;
    // A master job needs its subjobs for its totals. They are read by the shared ArrayMasterID
    // while the lock taken above is still held, and completed ones count only in verbose mode.
    if (bmisset(&J->TFlags, ktransfArrayMasterJob)) {
      karray_t Subs;
      karray_t SubCons;
      KUArrayListCreate(&Subs, sizeof(void *), 10);
      KUArrayListCreate(&SubCons, sizeof(kjobconstraint_t), 2);
      KUIJobDiagTSAddCons(&SubCons, kjaArrayMasterID, kcmpEQ, nullptr, J->ArrayMasterID);
      if (!bmisset(&Modes, kcmVerbose)) {
        auto *C = static_cast<kjobconstraint_t *>(KUArrayListAppendEmpty(&SubCons));
        if (C != nullptr) {
          C->AType = kjaState;
          C->ACmp = kcmpNE;
          C->ALong[0] = kjsCompleted;
        }
      }
      KCacheReadJobs(&Subs, &SubCons);
      int PC = 0;
      KJobTransitionGetArrayProcCount(J, &Subs, &PC);
      kxml_t *RE = nullptr;
      // The processor count worked out over the subjobs replaces the TCReqMin value in the request
      // element. If the job element has no "req" child, the count is not shown.
      if (KXMLGetChild(JE, "req", nullptr, &RE) == SUCCESS && RE != nullptr)
        KXMLSetAttr(RE, KReqAttr[krqaTCReqMin], &PC, kdfInt);
      kxml_t *AE = nullptr;
      if (bmisset(&Modes, kcmXML) && KJobTransitionArraySubjobsToXML(J, &Subs, &AE) == SUCCESS &&
          AE != nullptr)
        KXMLAddE(JE, AE);
      KUArrayListFree(&Subs);
      KUArrayListFree(&SubCons);
    }
    // Outside XML mode the job carries the partition of its first request as "PAL", along with its
    // reservation access as text.
    if (!bmisset(&Modes, kcmXML)) {
      if (J->Requirements[0] != nullptr)
        KXMLSetAttr(JE, "PAL", J->Requirements[0]->Partition.c_str(), kdfString);
      std::string RA;
      KJobTransitionAToString(J, kjaRsvAccess, RA);
      KXMLSetAttr(JE, "RsvAccess", RA.c_str(), kdfString);
    }
    KXMLAddE(DE, JE);
  }
  // Released only after the loop, when no job pointer will be followed again. The elements now
  // hang under the response tree in S->SDE and are not freed here.
  Lock.Release();
  KUArrayListFree(&Jobs);
  return SUCCESS;
}
