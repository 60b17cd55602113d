// Submit-time job evaluation (include/KJobEval.h).
#include "KJobEval.h"

#include <cstring>
#include <string>
#include <vector>

#include "KJobOrder.h"
#include "KJobParCheck.h"
#include "KJobPath.h"
#include "KLog.h"
#include "KMessages.h"
#include "KReqConst.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Decides at submit time whether a job is accepted, stopping at the first failed check with a text
// and a reject reason in the optional out-parameters. KJobEval runs the checks in order:
// credentials, size, processors per node, the managers' credential lists, partitions, and last the
// task layout. A failing check returns what __KJEFail returns, so text, reason and FAILURE are set
// in one place. Walks over the shared KPar table end at an empty name and skip destroyed slots.
// The partition check also writes to the job: it can withdraw partition access, clear a flag and
// set a default class.
static int __KJEFail(char *EMsg, KAllocRejEnum *Reason, KAllocRejEnum Why, const char *Msg)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Msg, KMAX_LINE);
  if (Reason != nullptr)
    *Reason = Why;
  return FAILURE;
}

// A slot that partition walks pass over (destroyed) or stop at (never used).
static bool __KJEParEnd(const kpar_t *P)
{
  return P->Name[0] == '\0';
}

// Kept apart from the empty name because live partitions can follow a destroyed slot, so a walk
// must go on past it.
static bool __KJEParGone(const kpar_t *P)
{
  return P->Name[0] == '\1';
}

// User and group are mandatory, while account, QoS and class are tested only when set. The order
// decides which reason is reported when several would apply.
static int __KJECreds(const kjob_t *J, char *EMsg, KAllocRejEnum *Reason)
{
  const kcred_t &C = J->Credential;
  if (C.U == nullptr)
    return __KJEFail(EMsg, Reason, karUser, "no user specified");
  if (C.U->NoSubmit)
    return __KJEFail(EMsg, Reason, karUser, "user not allowed to submit jobs");
  if (C.G == nullptr)
    return __KJEFail(EMsg, Reason, karGroup, "group not specified");
  if (C.G->NoSubmit)
    return __KJEFail(EMsg, Reason, karNoSubmit, "group not allowed to submit jobs");
  if (C.A != nullptr && C.A->NoSubmit)
    return __KJEFail(EMsg, Reason, karNoSubmit, "account not allowed to submit jobs");
  if (C.Q != nullptr && C.Q->NoSubmit)
    return __KJEFail(EMsg, Reason, karNoSubmit, "QOS not allowed to submit jobs");
  if (C.C != nullptr && C.C->NoSubmit) {
    // A local buffer is enough, as __KJEFail copies the text before this function returns.
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "class '%s' not allowed to submit jobs", C.C->Name);
    return __KJEFail(EMsg, Reason, karNoSubmit, Msg);
  }
  return SUCCESS;
}

static int __KJESize(const kjob_t *J, char *EMsg, KAllocRejEnum *Reason)
{
  const long Nodes = KSched.M[kxoNode];
  if (J->Request.NC > Nodes)
    return __KJEFail(EMsg, Reason, karNodeCount, "too many nodes requested");
  // A MaxPPN of zero skips the test and so protects the division. With MaxPPN 8 and 4 nodes, 40
  // tasks give 5 and are rejected.
  if (KPar[0].MaxPPN > 0 && J->Request.TC / KPar[0].MaxPPN > Nodes)
    return __KJEFail(EMsg, Reason, karTaskCount, "too many tasks requested");
  return SUCCESS;
}

// Can some partition of DstR take the job's processors per task and per node.
static int __KJEProcsPerNode(const kjob_t *J, const krm_t *DstR, char *EMsg,
                             KAllocRejEnum *Reason)
{
  const kreq_t *RQ = J->Req[0];
  // Nothing to compare counts as a pass; a missing requirement is reported later by KJobEval.
  if (DstR == nullptr || RQ == nullptr || RQ->DRes.Procs <= 0)
    return SUCCESS;
  const long PPT = RQ->DRes.Procs;
  // A TasksPerNode below 1 counts as one task: 4 processors per task need 4 on a node when it is
  // 0, and 12 when it is 3.
  const long Required = PPT * ((RQ->TasksPerNode < 1) ? 1 : RQ->TasksPerNode);
  bool CountOK = false, Located = false, PerNodeOK = false;
  for (int I = 0; I < KMAX_PAR; I++) {
    const kpar_t *P = &KPar[I];
    if (__KJEParEnd(P))
      break;
    // Only partitions of the destination manager count, whatever the others could offer.
    if (__KJEParGone(P) || P->RM != DstR)
      continue;
    if (P->CRes.Procs >= PPT)
      CountOK = true;
    if (P->CRes.Procs > 0)
      Located = true;
    if (P->MaxPPN > 0 && P->MaxPPN >= Required) {
      PerNodeOK = true;
      break;
    }
  }
  if (CountOK && PerNodeOK)
    return SUCCESS;
  // Some partition holds the processors of one task, but none allows Required on a single node.
  if (CountOK)
    return __KJEFail(EMsg, Reason, karTaskCount, "too many procs per node requested");
  // No visited partition held the processors of even one task; Located tells whether one of them
  // had processors at all.
  return __KJEFail(EMsg, Reason, karTaskCount,
                   Located ? "too many procs requested" : "no procs located");
}

// The first configured credential list of R decides (user, group, account, class, QoS).
static int __KJERMCreds(const kjob_t *J, const krm_t *R, char *EMsg, KAllocRejEnum *Reason)
{
  const kcred_t &C = J->Credential;
  struct Row {
    int L; // slot of AuthList: account 0, class 1, group 2, QoS 3, user 4
    const char *Name;
    const char *Kind;
  };
  // The row order is the precedence. A user found in the user list is accepted at once, and the
  // group, account, class and QoS lists are not consulted.
  const Row Rows[] = {
      {4, (C.U != nullptr) ? C.U->Name : nullptr, "user"},
      {2, (C.G != nullptr) ? C.G->Name : nullptr, "group"},
      {0, (C.A != nullptr) ? C.A->Name : nullptr, "acct"},
      {1, (C.C != nullptr) ? C.C->Name : nullptr, "class"},
      {3, (C.Q != nullptr) ? C.Q->Name : nullptr, "qos"},
  };
  for (const Row &W : Rows) {
    const std::vector<std::string> &List = R->AuthList[W.L];
    // An empty list sets no restriction and hands the decision to the next row.
    if (List.empty())
      continue;
    char Msg[KMAX_LINE];
    // A configured list makes its credential mandatory, so a job without it is refused rather than
    // passed on to the next list.
    if (W.Name == nullptr) {
      snprintf(Msg, sizeof(Msg), "job missing required %s cred to submit job", W.Kind);
      return __KJEFail(EMsg, Reason, karACL, Msg);
    }
    // Entries beyond KRM_MAX_AUTHLIST are not compared, and a name must match exactly, including
    // case.
    const size_t N = (List.size() < KRM_MAX_AUTHLIST) ? List.size() : KRM_MAX_AUTHLIST;
    for (size_t I = 0; I < N; I++)
      if (List[I] == W.Name)
        return SUCCESS;
    snprintf(Msg, sizeof(Msg), "%s %s not authorized to submit job", W.Kind, W.Name);
    return __KJEFail(EMsg, Reason, karACL, Msg);
  }
  return SUCCESS;
}

// Finds the first live partition from slot 1 on and answers for the slot right after it. The loop
// bound keeps I + 1 inside KPar.
static bool __KJEHasSecondPartition()
{
  for (int I = 1; I + 1 < KMAX_PAR; I++) {
    if (__KJEParEnd(&KPar[I]))
      return false;
    if (__KJEParGone(&KPar[I]))
      continue;
    return !__KJEParEnd(&KPar[I + 1]) && !__KJEParGone(&KPar[I + 1]);
  }
  return false;
}

// A null class is not routing, so callers may pass the job's class untested.
static bool __KJERouting(const kclass_t *C)
{
  return C != nullptr && C->FType == kqftRouting;
}

// Looks for a partition the job may use and, for a job without class, the default class its
// partitions' managers agree on.
static int __KJEPartitions(kjob_t *J, char *EMsg, KAllocRejEnum *Reason)
{
  const bool Interactive = bmisset(&J->Flags, kjfInteractive) == TRUE ||
                           bmisset(&J->SpecFlags, kjfInteractive) == TRUE;
  kclass_t *JC = J->Credential.C;
  // Indexed by partition slot, so that the final message can pair each refusal with its
  // partition's name.
  KAllocRejEnum ParReason[KMAX_PAR] = {};
  std::string Msg;
  bool InteractiveOK = false, Found = false;
  int Accessible = 0, Empty = 0;
  const kpar_t *LastAccessible = nullptr, *LastEmpty = nullptr;
  kclass_t *DefC = nullptr;
  bool DefCDiffers = false;
  // Collects the votes for the default class. Partitions without configured nodes are only counted
  // as empty. A manager without a default class votes null, so defaults of X, X and null set
  // DefCDiffers at the third partition, and it stays set.
  auto Count = [&](const kpar_t *P) {
    if (P->ConfigNodes < 1) {
      Empty++;
      LastEmpty = P;
      return;
    }
    kclass_t *D = (P->RM != nullptr) ? P->RM->DefaultC : nullptr;
    if (Accessible > 0 && D != DefC)
      DefCDiffers = true;
    DefC = D;
    Accessible++;
    LastAccessible = P;
  };
  for (int I = 1; I < KMAX_PAR; I++) {
    kpar_t *P = &KPar[I];
    if (__KJEParEnd(P))
      break;
    if (__KJEParGone(P))
      continue;
    const krm_t *R = P->RM;
    if (R != nullptr && bmisset(&R->Flags, krmfClient) == TRUE)
      continue;
    // Interactive jobs need a manager of a fitting kind, or one that is both submit and
    // destination manager. Other partitions are withdrawn from the job, which happens before the
    // access list is read below.
    if (Interactive) {
      const bool OK = R != nullptr && (R->SubType == krmstSLURM || R->Type == krmtPBS ||
                                       (R == J->SubmitRM && R == J->DestinationRM));
      if (!OK) {
        KJobDisableParAccess(J, P);
        continue;
      }
      InteractiveOK = true;
    }
    if (bmisset(&J->PAL, P->Index) == FALSE)
      continue;
    char ParMsg[KMAX_LINE] = "";
    if (KJobCheckParAccess(J, P, FALSE, &ParReason[I], ParMsg) == SUCCESS) {
      // An ordinary class needs just one usable partition. Without a class, or with a routing one,
      // the walk goes on to gather votes.
      if (JC != nullptr && !__KJERouting(JC)) {
        Found = true;
        break;
      }
      Count(P);
      Found = true;
      continue;
    }
    // A routing class accepts a partition even though the access check refused it, and ends the
    // walk there.
    if (__KJERouting(JC)) {
      Count(P);
      Found = true;
      break;
    }
    // The first text kept is the one reported. A refusal is left out of Msg when the job has tasks
    // and a class and the partition has nodes; its reason code still reaches the list built below.
    const bool Quiet = J->Request.TC >= 1 && JC != nullptr && P->ConfigNodes > 0;
    if (Msg.empty() && !Quiet)
      Msg = ParMsg;
  }
  if (!Found) {
    if (Interactive && !InteractiveOK)
      Msg = "interactive ksub jobs only supported with SLURM or RAVLEN";
    // With no text, or only the bare "par access", the message is built from the stored codes as
    // name:reason pairs separated by commas.
    if (Msg.empty() || Msg == "par access") {
      std::string List;
      for (int I = 1; I < KMAX_PAR; I++) {
        if (ParReason[I] == karNONE)
          continue;
        if (!List.empty())
          List += ",";
        List += std::string(KPar[I].Name) + ":" + KAllocRejType[ParReason[I]];
      }
      Msg = "no valid destinations available for job - " + (List.empty() ? "N/A" : List);
    }
    return __KJEFail(EMsg, Reason, karPartition, Msg.c_str());
  }
  bmunset(&J->IFlags, kjifFairShareFail);
  if (J->Credential.C != nullptr)
    return SUCCESS;
  // Accessible above zero guarantees that LastAccessible is set. The class is taken only if all
  // votes agree, and a routing class is never assigned here.
  if (Accessible > 0 && !DefCDiffers) {
    kclass_t *C = (LastAccessible->RM != nullptr) ? LastAccessible->RM->DefaultC : nullptr;
    if (C != nullptr && !__KJERouting(C)) {
      J->Credential.C = C;
      bmset(&J->IFlags, kjifClassSetByDefault);
      KLOG(3, fSCHED, klINFO, "setting class for job '%s' to class '%s'\n", J->Name, C->Name);
    }
  } else if (Accessible == 0 && Empty == 1 && LastEmpty->RM != nullptr &&
             LastEmpty->RM->DefaultC != nullptr) {
    // No partition with nodes was counted and exactly one without, so its manager's default is the
    // only candidate.
    J->Credential.C = LastEmpty->RM->DefaultC;
  }
  return SUCCESS;
}

// The out-parameters are reset before the job is tested, so a null job fails with an empty text
// and karNONE.
int KJobEval(kjob_t *J, krm_t *SrcR, krm_t *DstR, char *EMsg, KAllocRejEnum *Reason)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (Reason != nullptr)
    *Reason = karNONE;
  if (J == nullptr)
    return FAILURE;
  if (__KJECreds(J, EMsg, Reason) == FAILURE || __KJESize(J, EMsg, Reason) == FAILURE ||
      __KJEProcsPerNode(J, DstR, EMsg, Reason) == FAILURE)
    return FAILURE;
  // The source manager's lists apply only if it is flagged as a client; those of the destination
  // apply whenever there is one.
  if (SrcR != nullptr && bmisset(&SrcR->Flags, krmfClient) == TRUE &&
      __KJERMCreds(J, SrcR, EMsg, Reason) == FAILURE)
    return FAILURE;
  if (DstR != nullptr && __KJERMCreds(J, DstR, EMsg, Reason) == FAILURE)
    return FAILURE;
  if (bmisclear(&J->PAL) == TRUE)
    return __KJEFail(EMsg, Reason, karPartition, "job cannot access any partition");
  // Without a second partition the access walk is skipped, and with it the choice of a default
  // class.
  if (__KJEHasSecondPartition() && __KJEPartitions(J, EMsg, Reason) == FAILURE)
    return FAILURE;
  const kreq_t *RQ = J->Req[0];
  if (RQ == nullptr)
    return __KJEFail(EMsg, Reason, karCorruption, "job is corrupt - no req");
  // Checked only when all three numbers are given and there is more than one task per node. 4
  // nodes at 8 per node require exactly 32 tasks, so 30 are rejected. The product is widened so
  // that it cannot overflow int.
  if (RQ->NodeCount > 0 && RQ->TaskCount > 0 && RQ->TasksPerNode > 1 &&
      RQ->TaskCount != static_cast<long long>(RQ->NodeCount) * RQ->TasksPerNode) {
    char Layout[KMAX_LINE];
    snprintf(Layout, sizeof(Layout), "%d tasks on %d nodes at %d per node", RQ->TaskCount,
             RQ->NodeCount, RQ->TasksPerNode);
    KLOGEVENT(KWM_JOB_INVALID_TASK_LAYOUT, J->Name, Layout);
    return __KJEFail(EMsg, Reason, karTaskCount, "job has invalid task layout");
  }
  // The paths stay the absolute ones the client sent: a "$HOME" form would have to be
  // resolved again by every later reader (a restart, a start on a host where the owner's home
  // is not known yet) and shows as that text where none can.
  return SUCCESS;
}
