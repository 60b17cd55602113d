// Priority diagnosis (kdiag -p): the start-priority breakdown of the queued jobs between a
// header of weights and a footer of shares, then notes on priority settings without effect.
// Main thread.
#include "KUIPrioDiagnose.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KCfgParam.h"
#include "KJobFind.h"
#include "KJobOrder.h"
#include "KJobPrio.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KObject.h"
#include "KS3.h"
#include "KSchedStats.h"
#include "KString.h"
#include "KSysStart.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Writes the priority breakdown as text or as XML, with KJobCalcStartPriority producing the
// header, one row for each job and the footer, in that order and into the same output.
// KUIPrioDiagnose first turns the request's where-clauses into a filter, then walks either the
// whole job table, the iteration's queue, or the queue followed by the active jobs, depending on
// the verbosity flags. The queue walk also stores each computed priority on its job, so this
// diagnosis is not purely a read. Text output ends with notes, for which the credential table
// below pairs weights with parameter names.
const long KUIPrioDiagUnsetPrio = 9797979797L;

// The five credential types of the notes, in order.
struct KUIPrioDiagCred {
  KXMLOTypeEnum OType;
  // CredSub and FSSub index a partition's sub-component weights (PSW); CredParam and FSParam index
  // KParam, for the parameter name a note prints.
  KPrioSubComponentEnum CredSub;
  int CredParam;
  KPrioSubComponentEnum FSSub;
  int FSParam;
};

// The + 1, + 2 and + 3 rely on the group, account and QOS weight parameters following the user one
// in that order in the enum. An entry inserted between them would make the notes name the wrong
// parameter.
const KUIPrioDiagCred KUIPrioDiagCreds[] = {
    {kxoUser, kpsCU, kcoCUWeight, kpsFU, kcoFUWeight},
    {kxoGroup, kpsCG, kcoCUWeight + 1, kpsFG, kcoFUWeight + 1},
    {kxoAcct, kpsCA, kcoCUWeight + 2, kpsFA, kcoFUWeight + 2},
    {kxoQOS, kpsCQ, kcoCUWeight + 3, kpsFQ, kcoFUWeight + 3},
    {kxoClass, kpsCC, kcoCCWeight, kpsFC, kcoFCWeight},
};

void *KUIPrioDiagDefault(KXMLOTypeEnum T)
{
  switch (T) {
  case kxoUser: return KSched.DefaultU;
  case kxoGroup: return KSched.DefaultG;
  case kxoAcct: return KSched.DefaultA;
  case kxoQOS: return KSched.DefaultQ;
  case kxoClass: return KSched.DefaultC;
  default: return nullptr;
  }
}

// The filters of the request.
struct KUIPrioDiagFilter {
  // Indexed by object type; null means no filter on that type.
  void *Cred[kxoALL] = {};
  kjob_t *Job = nullptr;
  // Passes reads through this without a test, so it must be set before the first call.
  const kpar_t *P = nullptr;

  // All filters given must match. Credentials are compared by address, not by name, and Job is no
  // part of this test.
  bool Passes(const kjob_t *J) const
  {
    const kcred_t &C = J->Credential;
    if ((Cred[kxoUser] != nullptr && C.U != Cred[kxoUser]) ||
        (Cred[kxoGroup] != nullptr && C.G != Cred[kxoGroup]) ||
        (Cred[kxoAcct] != nullptr && C.A != Cred[kxoAcct]) ||
        (Cred[kxoQOS] != nullptr && C.Q != Cred[kxoQOS]) ||
        (Cred[kxoClass] != nullptr && C.C != Cred[kxoClass]))
      return false;
    // Partition 0 takes jobs of any partition. For partition 2, a job must have 2 in its access
    // list, and its first requirement must be on partition 2 or on none (0): one on partition 3 is
    // refused.
    if (P->Index != 0) {
      if (!bmisset(&J->PAL, P->Index))
        return false;
      const int RP = (J->Req[0] != nullptr) ? J->Req[0]->PtIndex : 0;
      if (RP != 0 && RP != P->Index)
        return false;
    }
    return true;
  }
};

bool KUIPrioDiagHidden(const kjob_t *J)
{
  // No verbosity flag or requester lifts this.
  return bmisset(&J->IFlags, kjifIsHidden);
}

void KUIPrioDiagSort(std::vector<kjob_t *> &L)
{
  if (L.size() > 1)
    qsort(L.data(), L.size(), sizeof(L[0]), KJobStartPrioComp);
}

// The notes on priorities and fairshare targets set without weights.
void KUIPrioDiagCredNotes(std::string &String, const kpar_t *P)
{
  const kfsc_t &F = P->FSC;
  for (const KUIPrioDiagCred &C : KUIPrioDiagCreds) {
    // These four are true when the weight is zero, that is, when it is missing.
    const bool CredW = F.PCW[kpcCred] == 0;
    const bool CredSubW = F.PSW[C.CredSub] == 0;
    const bool FSW = F.PCW[kpcFS] == 0;
    const bool FSSubW = F.PSW[C.FSSub] == 0;
    // With all four weights in place no note can come out, so the walk over the credential table
    // is spared.
    if (!CredW && !CredSubW && !FSW && !FSSubW)
      continue;

    bool PrioSet = false;
    bool TargetSet = false;
    std::string Shown = "DEFAULT";
    // The default object is looked at first; if it has both a priority and a target, the table is
    // not walked at all.
    void *D = KUIPrioDiagDefault(C.OType);
    void *FSP = nullptr;
    if (D != nullptr && KOGetComponent(D, C.OType, &FSP, kxoxFS) == SUCCESS && FSP != nullptr) {
      const kfs_t *FS = static_cast<const kfs_t *>(FSP);
      PrioSet = FS->CredPriority != KUIPrioDiagUnsetPrio;
      TargetSet = FS->FSTarget != 0.0;
    }
    if (!PrioSet || !TargetSet) {
      void *Cursor = KSched.T[C.OType];
      khashiter_t It;
      KUHTIterInit(&It);
      char *Name = nullptr;
      void *O;
      // Stops as soon as both a priority and a target have been seen, since one of each is enough
      // for the notes.
      while ((!PrioSet || !TargetSet) &&
             (O = KOGetNextObject(&Cursor, C.OType, KSched.E[C.OType], &It, &Name)) != nullptr) {
        void *OFS = nullptr;
        if (KOGetComponent(O, C.OType, &OFS, kxoxFS) == FAILURE || OFS == nullptr)
          continue;
        const kfs_t *FS = static_cast<const kfs_t *>(OFS);
        if (FS->CredPriority != KUIPrioDiagUnsetPrio) {
          PrioSet = true;
          Shown = (Name != nullptr) ? Name : "";
        }
        if (FS->FSTarget != 0.0)
          TargetSet = true;
      }
    }
    // Names just the missing weights: with the component weight at zero and the sub-component
    // weight set, the line ends in CREDWEIGHT and a blank.
    if (PrioSet && (CredW || CredSubW))
      KStringAppendF(String,
                     "NOTE:  priority set for %s '%s' but priority weights not specified: %s %s\n",
                     KXO[C.OType], Shown.c_str(), CredW ? "CREDWEIGHT" : "",
                     CredSubW ? KParam[C.CredParam] : "");
    // The fairshare policy is read from partition 0, while the weights tested are those of P.
    if (TargetSet && KPar[0].FSC.FSPolicy != 0 && (FSW || FSSubW))
      KStringAppendF(String,
                     "NOTE:  FS target set for %s '%s' but priority weights not specified: %s %s\n",
                     KXO[C.OType], Shown.c_str(), FSW ? "FSWEIGHT" : "",
                     FSSubW ? KParam[C.FSParam] : "");
  }
}

} // namespace

// String is emptied first, and a null P means partition 0. FAILURE comes from a filter that names
// an unknown object or job; the reason is put in String for text output, while for XML it stays
// empty.
int KUIPrioDiagnose(const char *Auth, std::string &String, const kpar_t *P, const kxml_t *ReqE,
                    const kbitmap_t *DFlags, KFormatModeEnum DFormat)
{
  KLOG(3, fUI, klTRACE1, "KUIPrioDiagnose(%s)\n", (Auth != nullptr) ? Auth : "");
  String.clear();
  if (P == nullptr)
    P = &KPar[0];
  const bool Human = DFormat != kfmXML;
  const kbool_t ShowNames = (DFlags != nullptr && bmisset(DFlags, kcmJobName)) ? TRUE : FALSE;
  const bool Verbose = DFlags != nullptr && bmisset(DFlags, kcmVerbose);
  const bool Verbose2 = DFlags != nullptr && bmisset(DFlags, kcmVerbose2);

  KUIPrioDiagFilter F;
  F.P = P;
  // KS3GetWhere keeps its place in Tok between calls, so it must not be reset inside the loop.
  int Tok = -1;
  char Name[KMAX_LINE];
  char Value[KMAX_LINE];
  while (ReqE != nullptr &&
         KS3GetWhere(ReqE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) == SUCCESS) {
    // Clauses of other types are passed over without an error. When a type is given twice, the
    // later value replaces the earlier one.
    const int T = KUGetIndexCI(Name, KXO, FALSE, kxoNONE);
    if (T == kxoUser || T == kxoGroup || T == kxoAcct || T == kxoQOS || T == kxoClass) {
      void *O = nullptr;
      if (KOGetObject(static_cast<KXMLOTypeEnum>(T), Value, &O, kVerify) == FAILURE ||
          O == nullptr) {
        KLOG(3, fUI, klTRACE1, "cannot locate %s %s for constraint in %s\n", KXO[T], Value,
             __func__);
        if (Human)
          KStringAppendF(String, "ERROR:    cannot locate %s %s in Kuvo's historical data\n",
                         KXO[T], Value);
        return FAILURE;
      }
      F.Cred[T] = O;
    } else if (T == kxoJob) {
      if (KJobFind(Value, &F.Job, kjsmExtended) == FAILURE || F.Job == nullptr) {
        if (Human)
          KStringAppendF(String, "ERROR:    cannot locate %s %s\n", "job", Value);
        return FAILURE;
      }
    }
  }

  if (Human)
    KStringAppendF(String, "diagnosing job priority information (partition: %s)\n\n", P->Name);
  kxml_t *RE = nullptr;
  // Exactly one of Out and REP is set, so each call below writes either text or XML.
  std::string *Out = Human ? &String : nullptr;
  kxml_t **REP = Human ? nullptr : &RE;
  double Prio = 0.0;
  KJobCalcStartPriority(nullptr, P, &Prio, kpdHeader, REP, Out, DFormat, ShowNames);

  int Rows = 0;
  // Prio is captured by reference, so after a call it holds that job's priority for the queue walk
  // to store.
  auto Row = [&](kjob_t *J) {
    KJobCalcStartPriority(J, P, &Prio, kpdJob, REP, Out, DFormat, ShowNames);
    Rows++;
  };

  // Takes jobs in any state from the full table, highest detail level. These rows are shown only:
  // unlike in the queue walk, no priority is stored.
  if (Verbose2) {
    std::vector<kjob_t *> L;
    if (F.Job != nullptr) {
      L.push_back(F.Job);
    } else {
      for (auto &E : KJobHT)
        if (E.second != nullptr)
          L.push_back(E.second);
    }
    KUIPrioDiagSort(L);
    for (kjob_t *J : L)
      if (!KUIPrioDiagHidden(J) && F.Passes(J))
        Row(J);
  } else {
    // The queue ends at its first null entry and may itself be null. Its own order is kept, with
    // no sorting.
    for (int I = 0; KUIQ != nullptr && KUIQ[I] != nullptr; I++) {
      kjob_t *J = KUIQ[I];
      // The validity test must stay first: the queue can hold pointers to jobs removed since it
      // was made, and the hidden test already reads the record.
      if (KJobPtrIsValid(J) == FALSE || KUIPrioDiagHidden(J))
        continue;
      if (F.Job != nullptr && J != F.Job)
        continue;
      // Started jobs have their own section below when Verbose is set, so they are left out here.
      // Without Verbose they keep their rows in this list.
      if (Verbose && (J->State == kjsStarting || J->State == kjsRunning))
        continue;
      if (!F.Passes(J))
        continue;
      // Cleared so that a calculation that leaves Prio alone stores 0 and not the previous job's
      // value.
      Prio = 0.0;
      Row(J);
      // The cast drops the fraction: 1234.9 is stored as 1234.
      KJobSetStartPriority(J, P->Index, static_cast<long>(Prio));
    }
    if (Verbose && KAQ.NumItems > 0) {
      std::vector<kjob_t *> L;
      khashiter_t It;
      KUHTIterInit(&It);
      void *V = nullptr;
      while (KUHTIterate(&KAQ, nullptr, &V, nullptr, &It) == SUCCESS)
        if (V != nullptr)
          L.push_back(static_cast<kjob_t *>(V));
      if (!L.empty()) {
        if (Human)
          String += "---Active Jobs---\n";
        KUIPrioDiagSort(L);
        for (kjob_t *J : L)
          if (KJobPtrIsValid(J) == TRUE && !KUIPrioDiagHidden(J) && F.Passes(J))
            Row(J);
      }
    }
  }

  if (Rows > 0) {
    KJobCalcStartPriority(nullptr, P, &Prio, kpdFooter, REP, Out, DFormat, ShowNames);
  } else if (Human) {
    // Replaces the text so far, so the title and the header of weights do not show above an empty
    // table. XML output keeps its header.
    String = "no eligible jobs in queue\n";
    return SUCCESS;
  }

  if (!Human) {
    if (RE != nullptr) {
      // The tree is freed once its text is in String; nothing is handed to the caller but the
      // text.
      KXMLToKString(RE, String, nullptr, TRUE, FALSE);
      KXMLDestroyE(&RE);
    }
    return SUCCESS;
  }

  // Reached by text output alone, as XML has returned above.
  if (Verbose)
    KUIPrioDiagCredNotes(String, P);
  const kbitmap_t *PF = &KPar[0].Flags;
  // At most one of these two notes appears, and both go by the flags of partition 0 whatever P is.
  if (!bmisset(PF, kpfEnableNegJobPriority))
    KStringAppendF(String,
                   "\nNOTE:  minimum allowed job priority is 1, set %s to TRUE to allow negative "
                   "priority jobs - any negative priority is shown for reference\n",
                   "ENABLENEGJOBPRIORITY");
  else if (bmisset(PF, kpfRejectNegPrioJobs))
    KStringAppendF(String, "NOTE:  negative priority jobs will be blocked (%s=TRUE  %s=TRUE)\n",
                   "ENABLENEGJOBPRIORITY", "REJECTNEGPRIOJOBS");
  return SUCCESS;
}
