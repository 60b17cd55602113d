// Modification of one reservation by krsvctl "modify": ACL, texts, flags, times, host list,
// task count, access list and variables (KUIRsvCtlModify in include/KUIRsvCtl.h).
#include "KUIRsvCtl.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <strings.h>

#include "KCP.h"
#include "KLog.h"
#include "KNL.h"
#include "KObjectEvent.h"
#include "KRsvAdjust.h"
#include "KRsvAttr.h"
#include "KRsvConfigure.h"
#include "KRsvCredLock.h"
#include "KRsvGroup.h"
#include "KRsvNL.h"
#include "KRsvSysJob.h"
#include "KRsvTrans.h"
#include "KS3.h"
#include "KTrig.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KURE.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KUKeyword.h"
#include "KUTok.h"

namespace {

// Applies a reservation change request pair by pair on the live reservation. KUIRsvCtlModify reads
// name, operation and value of each pair, KUIRMOne picks the case by attribute, and times, host
// list and task count go to methods of their own. They share one kuirsvmod_t, which carries the
// reservation, the request's flags, the reply buffer and the mark that something changed. Times
// and added hosts are set first, then checked against what other reservations hold, and put back
// when refused. A failing pair ends the request while the pairs before it stay in force;
// transition, triggers and event record follow only after the last pair has succeeded.
void KUIRMSet(char *EMsg, const char *Format, ...) __attribute__((format(printf, 2, 3)));
void KUIRMSet(char *EMsg, const char *Format, ...)
{
  va_list Ap;
  va_start(Ap, Format);
  // The size is taken to be KMAX_LINE, so each buffer passed in must have that much; longer text
  // is cut but stays terminated. No argument may point into EMsg, which is overwritten while the
  // arguments are read.
  vsnprintf(EMsg, KMAX_LINE, Format, Ap);
  va_end(Ap);
}

void KUIRMAppend(char *EMsg, const char *Format, ...) __attribute__((format(printf, 2, 3)));
void KUIRMAppend(char *EMsg, const char *Format, ...)
{
  // The search stops at KMAX_LINE - 1, so at least one byte is left and a full buffer simply takes
  // no more. With 100 characters present, writing starts at offset 100 with KMAX_LINE - 100 bytes
  // of room.
  const size_t Used = strnlen(EMsg, KMAX_LINE - 1);
  va_list Ap;
  va_start(Ap, Format);
  vsnprintf(EMsg + Used, KMAX_LINE - Used, Format, Ap);
  va_end(Ap);
}

// The state of one modification request.
struct kuirsvmod_t {
  krsv_t *R = nullptr;
  // Raw flag text of the request, matched by substring: "force" and "unset" in lower case only,
  // "ignrsv" in any case.
  std::string Flags;
  // Set by a pair that took effect and not cleared again, so it speaks for the request so far and
  // not just for the current pair.
  bool Changed = false;
  // The caller's reply buffer. Handlers mostly overwrite it, so after several pairs it holds the
  // text of the last one.
  char *EMsg = nullptr;
  bool Force() const { return Flags.find("force") != std::string::npos; }
  // Whether the reservation may take processors other reservations hold: its own flag, or
  // the request's flag IGNRSV, as at creation.
  bool IgnRsv() const
  {
    return bmisset(&R->Flags, krfIgnRsv) == TRUE || strcasestr(Flags.c_str(), "ignrsv") != nullptr;
  }
  // Why R, as it now is, would take processors other reservations hold on one of its nodes
  // (those of Skip aside); empty when it would not or may.
  std::string Overlap(const std::vector<knode_t *> *Skip = nullptr) const
  {
    std::string Why;
    // IgnRsv comes first, so a reservation with that right is not examined at all.
    if (!IgnRsv() && KRsvTakesReservedProcs(R, Skip, Why))
      return Why;
    return std::string();
  }
};

int KUIRMSetString(krsv_t *R, KRsvAttrEnum A, const char *Value, KObjectSetModeEnum Op)
{
  // The value's own address stands for the value (the attribute writer's convention).
  return KRsvSetAttr(R, A, reinterpret_cast<void **>(const_cast<char *>(Value)), kdfString, Op);
}

// "duration", "endtime", "starttime".
int KUIRMTime(kuirsvmod_t &M, KRsvAttrEnum A, const char *Word, const char *Value,
              KObjectSetModeEnum Op)
{
  krsv_t *R = M.R;
  char *EMsg = M.EMsg;
  const long Now = KSched.Time;
  // Only the start may still move once the end trigger has fired; duration and end time are
  // refused.
  if (A != kraStartTime && bmisset(&R->Flags, krfEndTrigHasFired) == TRUE) {
    KUIRMSet(EMsg, "ERROR:  cannot change %s when an endtime non-multifire trigger has fired\n",
             Word);
    return FAILURE;
  }
  long T = 0;
  // A change by an amount, or a duration, is a duration: one that is none ("1:xx", five
  // fields) reads as negative and would shift the window by a second.
  if ((Op == kAdd || Op == kDecr || A == kraDuration) && KUTimeFromString(Value) < 0) {
    KUIRMSet(EMsg, "ERROR:  cannot change %s for rsv %s - invalid duration '%s'\n", Word, R->Name,
             Value);
    return FAILURE;
  }
  // An amount becomes an absolute target here, so the setters below can use kSet throughout.
  // Adding 3600 seconds to an end time of 1000000 gives T = 1003600.
  if (Op == kAdd || Op == kDecr) {
    long Cur = 0;
    // A duration below 1 counts as not set and is taken from the window: start 1000 and end 4600
    // give 3600. The casts make the subtraction signed.
    if (A == kraDuration)
      Cur = (R->Duration >= 1) ? R->Duration
                               : static_cast<long>(R->EndTime) - static_cast<long>(R->StartTime);
    else
      Cur = static_cast<long>((A == kraEndTime) ? R->EndTime : R->StartTime);
    const long D = KUTimeFromString(Value);
    T = (Op == kAdd) ? Cur + D : Cur - D;
  } else if (A == kraDuration) {
    T = KUTimeFromString(Value);
  } else {
    if (KUStringToE(Value, &T, TRUE) == FAILURE) {
      KUIRMSet(EMsg, "NOTE:  invalid time format");
      return FAILURE;
    }
    // A bare time of day lies ahead: today's if still to come, else tomorrow's.
    if (strpbrk(Value, "+-_/") == nullptr) {
      // One day is enough for a start: at 15:00 a bare 14:00 lies an hour back and becomes
      // tomorrow's 14:00.
      if (A == kraStartTime) {
        if (T < Now)
          T += 86400;
      } else {
        // The end has to reach both now and the start, so it may need several days: with a start
        // three days ahead it steps until it is no longer before that start. The day limit keeps
        // the loop finite.
        for (int Day = 0; Day < 36600 && (T < Now || T < static_cast<long>(R->StartTime)); Day++)
          T += 86400;
      }
    }
  }
  // Done before the values are saved, so that Restore returns to the adjusted window.
  KRsvAdjustTimeframe(R);
  const unsigned long OldStart = R->StartTime, OldEnd = R->EndTime;
  const long OldDuration = R->Duration;
  // The window as it was, on R and on its nodes' events.
  auto Restore = [&]() {
    R->StartTime = OldStart;
    R->EndTime = OldEnd;
    R->Duration = OldDuration;
    KRsvAdjustTimeframe(R);
  };
  // With "force" the attribute is set directly, without KRsvSetTimeframe and KRsvConfigure. The
  // overlap check further down still applies.
  if (M.Force()) {
    if (KRsvSetAttr(R, A, reinterpret_cast<void **>(&T), kdfLong, kSet) == FAILURE) {
      KUIRMSet(EMsg, "ERROR:  could not change %s for rsv %s\n", Word, R->Name);
      return FAILURE;
    }
    KUIRMSet(EMsg, "successfully changed %s for rsv %s\n", Word, R->Name);
  } else {
    if (KRsvSetTimeframe(R, A, kSet, T, EMsg) == FAILURE)
      return FAILURE;
    char Msg[KMAX_LINE] = "";
    // The reason goes to a buffer of its own because it is an argument when EMsg is rewritten
    // below.
    if (KRsvConfigure(nullptr, R, -1, Msg, nullptr, TRUE, TRUE) == FAILURE) {
      Restore();
      KUIRMSet(EMsg, "NOTE:  could not change %s rsv %s - %s\n", Word, R->Name, Msg);
      return FAILURE;
    }
    KUIRMSet(EMsg, "%s for rsv '%s' changed\n", Word, R->Name);
  }
  // A longer or moved window must not take processors other reservations hold meanwhile.
  KRsvAdjustTimeframe(R);
  // Overlap judges R as it stands, so the new window has to be in place before the question can be
  // asked, and a refusal has to take it back. The success text set above is then replaced.
  if (const std::string Why = M.Overlap(); !Why.empty()) {
    Restore();
    KUIRMSet(EMsg, "ERROR:  cannot change %s for rsv %s - %s\n", Word, R->Name, Why.c_str());
    return FAILURE;
  }
  // Reached only with an accepted window, so no trigger is told a time that Restore takes back.
  KTrigDirReportEvent(R, nullptr, kxoRsv, ktetCreate, R->CTime, TRUE);
  KTrigDirReportEvent(R, nullptr, kxoRsv, ktetStart, R->StartTime, TRUE);
  KTrigDirReportEvent(R, nullptr, kxoRsv, ktetEnd, R->EndTime, TRUE);
  KRsvAdjustTimeframe(R);
  M.Changed = true;
  return SUCCESS;
}

// "HostExp": add (kAdd), remove (kDecr) or, with "force", replace the nodes.
int KUIRMHostExp(kuirsvmod_t &M, const char *Value, KObjectSetModeEnum Op)
{
  krsv_t *R = M.R;
  char *EMsg = M.EMsg;
  enum { Add, Remove, Replace } Mode;
  if (Op == kAdd) {
    Mode = Add;
  } else if (Op == kDecr) {
    Mode = Remove;
  } else if (Op == kSet || Op == kSetOnEmpty) {
    // A plain set, which is also what a pair without an operation gets, would drop the nodes R has
    // now, hence the demand for "force".
    if (!M.Force()) {
      KUIRMSet(EMsg, "ERROR:  operation on rsv %s not supported (must use --flags=force)\n",
               R->Name);
      return FAILURE;
    }
    Mode = Replace;
  } else {
    KUIRMSet(EMsg, "ERROR:  operation on rsv %s not supported\n", R->Name);
    return FAILURE;
  }
  // The texts below are appended, one or more per expression, so the reply has to start empty.
  EMsg[0] = '\0';
  // What R holds before, to put back when the new nodes are refused.
  std::vector<std::pair<knode_t *, int>> OldNL;
  std::vector<knode_t *> OldNodes, OldReq;
  {
    knode_t *N = nullptr;
    int TC = 0;
    for (int I = 0; KNLGetValAtIndex(&R->NL, I, &N, &TC) == SUCCESS && N != nullptr; I++) {
      // Task counts are saved with the nodes because the restore has to give back the same share
      // on each node, not just the node.
      OldNL.emplace_back(N, TC);
      OldNodes.push_back(N);
    }
    for (int I = 0; KNLGetNodeAtIndex(&R->ReqNL, I, &N) == SUCCESS && N != nullptr; I++)
      OldReq.push_back(N);
  }
  const int OldAllocTC = R->AllocTC, OldAllocPC = R->AllocPC, OldAllocNC = R->AllocNC;
  // Tokenizing cuts the text in place, and Value belongs to the caller.
  std::string Copy(Value);
  // Every expression is processed: "=" may end only the first, a refused node ends nothing.
  char *Save = nullptr;
  // The first separator set has no comma, so "n1,n2" reaches KUREToList as one expression. After a
  // blank or "=" commas split too: "n1 n2,n3" gives n1, n2 and n3.
  char *Tok = KUStrTok(Copy.data(), "= \t\n", &Save);
  bool AnyMatch = false, Cleared = false;
  int HostCount = 0;
  for (; Tok != nullptr; Tok = KUStrTok(nullptr, ", \t\n", &Save)) {
    karray_t List;
    KUArrayListCreate(&List, sizeof(void *), 10);
    std::string Msg(65536, '\0');
    KUREToList(Tok, kxoNode, nullptr, &List, FALSE, Msg.data(), 65536);
    if (List.NumItems == 0) {
      KUArrayListFree(&List);
      KLOG(3, fUI, klALERT, "cannot expand hostlist '%s'\n", Tok);
      KUIRMAppend(EMsg, "ALERT:  expression '%s' does not match any nodes\n", Tok);
      continue;
    }
    AnyMatch = true;
    KUIRMAppend(EMsg, "INFO:   expression '%s' successfully matched %d node(s)\n", Tok,
                List.NumItems);
    // The old nodes go only when an expression has matched, and only once. A replacement that
    // matches nothing leaves the list alone, and a second expression adds to the nodes of the
    // first.
    if (Mode == Replace && !Cleared) {
      KRsvClearNL(R);
      Cleared = true;
    }
    for (int I = 0; I < List.NumItems; I++) {
      knode_t *N = static_cast<knode_t *>(KUArrayListGetPtr(&List, I));
      if (N == nullptr)
        continue;
      if (KRsvAdjustNode(R, N, (Mode == Add || Mode == Replace) ? 1 : -1,
                         (Mode == Remove) ? -1 : 1, TRUE) == SUCCESS) {
        if (Mode == Remove) {
          KNLRemove(&R->NL, N);
          KNLRemove(&R->ReqNL, N);
        } else {
          // A node already listed keeps its entry and task count; a second entry would be counted
          // twice in the sums below. It still raises HostCount.
          if (KNLFind(&R->NL, N, nullptr) == FAILURE)
            KNLAdd(&R->NL, N, 1);
          if (KNLFind(&R->ReqNL, N, nullptr) == FAILURE)
            KNLAdd(&R->ReqNL, N, 1);
        }
        HostCount++;
      } else if (Mode == Remove && KNLFind(&R->ReqNL, N, nullptr) == SUCCESS) {
        // R can require a node on which the adjustment fails. Taking it off both lists is still a
        // removal and is counted as one.
        KNLRemove(&R->NL, N);
        KNLRemove(&R->ReqNL, N);
        HostCount++;
      } else {
        // The node is reported and passed over; the rest of the list goes on and the request can
        // still succeed.
        KUIRMAppend(EMsg, "ERROR:  cannot locate node %s in rsv %s\n", N->Name, R->Name);
        KLOG(3, fUI, klTRACE1, "cannot remove node '%s' from rsv %s\n", N->Name, R->Name);
      }
    }
    KUArrayListFree(&List);
  }
  // One matching expression is enough to go on. On this way out no node has been touched, since
  // clearing and adjusting both come after a match.
  if (!AnyMatch) {
    KUIRMAppend(EMsg, "ERROR:  could not match any nodes\n");
    return FAILURE;
  }
  // A node added must not have its processors held by other reservations in R's time.
  if (const std::string Why = (Mode == Remove) ? std::string() : M.Overlap(&OldNodes);
      !Why.empty()) {
    // Takes back the share on nodes R did not hold before. This has to run before the list is
    // cleared, because the new nodes and their counts are read from it.
    knode_t *N = nullptr;
    int TC = 0;
    for (int I = 0; KNLGetValAtIndex(&R->NL, I, &N, &TC) == SUCCESS && N != nullptr; I++)
      if (std::find(OldNodes.begin(), OldNodes.end(), N) == OldNodes.end())
        KRsvAdjustNode(R, N, TC, -1, FALSE);
    KNLClear(&R->NL);
    KNLClear(&R->ReqNL);
    for (const auto &[ON, OTC] : OldNL) {
      KRsvAdjustNode(R, ON, OTC, 1, FALSE); // its events as they were
      KNLAdd(&R->NL, ON, OTC);
    }
    for (knode_t *ON : OldReq)
      KNLAdd(&R->ReqNL, ON, 1);
    // Written after the adjustments above, so whatever those did to the counters is overridden by
    // the saved values.
    R->AllocTC = OldAllocTC;
    R->AllocPC = OldAllocPC;
    R->AllocNC = OldAllocNC;
    KUIRMSet(EMsg, "ERROR:  cannot change hostlist for rsv %s - %s\n", R->Name, Why.c_str());
    return FAILURE;
  }
  // The requested counts follow the list too: three nodes with 1, 1 and 4 tasks make 6 tasks on 3
  // nodes, both allocated and requested.
  R->AllocTC = R->ReqTC = KNLSumTC(&R->NL);
  R->AllocNC = R->ReqNC = KNLCount(&R->NL);
  if (Mode == Replace)
    KUIRMAppend(EMsg, "NOTE:  hostlist changed for rsv %s\n", R->Name);
  else
    KUIRMAppend(EMsg, "NOTE:  %d host%s %s rsv %s\n", HostCount, (HostCount == 1) ? "" : "s",
                (Mode == Remove) ? "removed from" : "added to", R->Name);
  // The stored expression is rebuilt from the resulting list, so it names the nodes now held and
  // not the text of the request.
  std::string RE;
  KNLToRegExString(&R->NL, RE);
  KUIRMSetString(R, kraHostExp, RE.c_str(), kSet);
  M.Changed = true;
  return SUCCESS;
}

// "ReqTaskCount".
int KUIRMTaskCount(kuirsvmod_t &M, const char *Value, KObjectSetModeEnum Op)
{
  krsv_t *R = M.R;
  char *EMsg = M.EMsg;
  char *End = nullptr;
  const long long V = strtoll(Value, &End, 10);
  // Text without a leading number reads as 0 and is refused like a real 0. The limits here and on
  // New below make the later casts to int fit.
  if (V == 0 || V > 1000000000LL || V < -1000000000LL)
    return FAILURE;
  const int Old = R->ReqTC;
  // The sign of V is kept, so adding -2 to a count of 8 asks for 6, and a plain set to -2 is
  // refused below.
  long long New = V;
  if (Op == kAdd)
    New = Old + V;
  else if (Op == kDecr)
    New = Old - V;
  // Nothing to do is a success, but Changed stays as it was, so this pair alone causes no
  // transition.
  if (New == Old)
    return SUCCESS;
  if (New <= 0 || New > 1000000000LL) {
    KUIRMSet(EMsg, "NOTE:  illegal task count specified for rsv %s\n", R->Name);
    return FAILURE;
  }
  // An allocated reservation can have an empty node list, while the shrinking below needs entries
  // to take from. A list still empty after filling ends the change before any count is touched.
  if (KNLIsEmpty(&R->NL) == TRUE &&
      (R->AllocNC > 0 || (R->HostExp != nullptr && strstr(R->HostExp, "GLOBAL") != nullptr))) {
    KRsvPopulateNL(R);
    if (KNLIsEmpty(&R->NL) == TRUE) {
      KUIRMSet(EMsg, "NOTE:  cannot create nodelist for %s\n", R->Name);
      return FAILURE;
    }
  }
  if (New < Old) {
    KNLSortByIdle(&R->NL);
    int Left = Old - static_cast<int>(New);
    // Going from the end keeps the indexes still to come valid when an entry is removed. With
    // counts 4, 2, 3 and 4 tasks to give up, the last node gives 3 and leaves the list, the middle
    // one gives 1 and keeps 1.
    for (int I = KNLCount(&R->NL) - 1; I >= 0 && Left > 0; I--) {
      knode_t *N = nullptr;
      if (KNLGetNodeAtIndex(&R->NL, I, &N) == FAILURE || N == nullptr)
        continue;
      const int TC = KNLGetTCAtIndex(&R->NL, I);
      const int Take = (TC < Left) ? TC : Left;
      KRsvAdjustNode(R, N, Take, -1, FALSE);
      R->AllocTC -= Take;
      // When DRes.Procs is -1 there is no per-task figure to multiply, so the node's own count is
      // used. Otherwise 3 tasks of 2 processors take off 6.
      R->AllocPC -= (R->DRes.Procs == -1) ? N->CRes.Procs : Take * R->DRes.Procs;
      if (Take >= TC) {
        KNLRemove(&R->NL, N);
        R->AllocNC--;
      } else {
        KNLSetTCAtIndex(&R->NL, I, TC - Take);
      }
      Left -= Take;
    }
    R->ReqTC = static_cast<int>(New);
  } else {
    // Raised before the call, so that KRsvConfigure finds the new count on R.
    R->ReqTC = static_cast<int>(New);
    char Msg[KMAX_LINE] = "";
    if (KRsvConfigure(nullptr, R, -1, Msg, nullptr, TRUE, FALSE) == FAILURE && !M.Changed) {
      R->ReqTC = Old;
      KUIRMSet(EMsg, "NOTE:  cannot allocate requested resources for rsv %s - %s\n", R->Name,
               Msg);
      return FAILURE;
    }
  }
  KUIRMSet(EMsg, "reservation %s taskcount adjusted from %d to %d\n", R->Name, Old,
           static_cast<int>(New));
  M.Changed = true;
  return SUCCESS;
}

int KUIRMOne(kuirsvmod_t &M, const char *Name, const char *Value, KObjectSetModeEnum Op)
{
  krsv_t *R = M.R;
  char *EMsg = M.EMsg;
  const int AI = KUGetIndexCI(Name, KRsvAttr, FALSE, 0);
  const KRsvAttrEnum A = static_cast<KRsvAttrEnum>(AI);
  // A name not in the table has no entry to show, so messages fall back on the word the request
  // used.
  const char *Word = (AI > 0) ? KRsvAttr[AI] : Name;
  switch (A) {
  case kraName:
  case kraSpecName:
    KUIRMSet(EMsg, "ERROR:  cannot modify name for existing reservations\n");
    return FAILURE;
  case kraACL: {
    // The operation may come from three places: "unset" in the flags wins, then "+=" in the value,
    // then "-=", and only then the pair's own operation. A value "USER+=u1" therefore adds even
    // when the pair says set.
    KObjectSetModeEnum AOp = Op;
    if (M.Flags.find("unset") != std::string::npos)
      AOp = kUnset;
    else if (strstr(Value, "+=") != nullptr)
      AOp = kAdd;
    else if (strstr(Value, "-=") != nullptr)
      AOp = kDecr;
    // The locks depend on the ACL: the old ones are taken down while the old ACL is still there,
    // and new ones are made after the change. Both outcomes reach the creation, so a refused ACL
    // does not leave R without them.
    KRsvDestroyCredLock(R, TRUE);
    if (KUIRMSetString(R, kraACL, Value, AOp) == SUCCESS)
      M.Changed = true;
    if (M.Changed)
      KUIRMSet(EMsg, "successfully changed ACL for rsv %s\n", R->Name);
    else
      KUIRMSet(EMsg, "ERROR:  could not change ACL for rsv %s\n", R->Name);
    KRsvCreateCredLock(R);
    return SUCCESS;
  }
  case kraComment:
  case kraLabel:
  case kraRsvGroup:
    // The pair's operation plays no part for these texts; the value replaces what was there.
    KUIRMSetString(R, A, Value, kSet);
    KUIRMSet(EMsg, "reservation %s attribute %s changed to '%s'\n", R->Name, Word, Value);
    M.Changed = true;
    return SUCCESS;
  case kraDuration:
  case kraEndTime:
  case kraStartTime:
    return KUIRMTime(M, A, Word, Value, Op);
  case kraFlags:
    if (KUIRMSetString(R, kraFlags, Value, Op) == SUCCESS)
      M.Changed = true;
    if (M.Changed)
      KUIRMSet(EMsg, "successfully changed flags for rsv %s\n", R->Name);
    else
      KUIRMSet(EMsg, "ERROR:  could not change flags for rsv %s\n", R->Name);
    return SUCCESS;
  case kraHostExp:
    return KUIRMHostExp(M, Value, Op);
  case kraRsvAccessList:
    if (Op != kSet) {
      KUIRMSet(EMsg, "NOTE:  operation '%s' for RsvAccessList on rsv %s not supported\n",
               KObjOpType[Op], R->Name);
      return FAILURE;
    }
    KUIRMSetString(R, A, Value, kSet);
    KUIRMSet(EMsg, "reservation '%s' attribute '%s' changed.\n", R->Name, Word);
    M.Changed = true;
    return SUCCESS;
  case kraReqTaskCount:
    return KUIRMTaskCount(M, Value, Op);
  case kraVariables: {
    // When R already has variables, kSetOnEmpty is passed on as kSet; other operations go through
    // as given.
    KObjectSetModeEnum VOp = (Op == kSetOnEmpty && R->Variables != nullptr) ? kSet : Op;
    KUIRMSetString(R, A, Value, VOp);
    KUIRMSet(EMsg, "reservation '%s' attribute '%s' changed.\n", R->Name, Word);
    M.Changed = true;
    return SUCCESS;
  }
  default:
    KUIRMSet(EMsg, "NOTE:  operation on rsv %s not supported\n", R->Name);
    return FAILURE;
  }
}

} // namespace

int KUIRsvCtlModify(krsv_t *R, kxml_t *RE, char *EMsg)
{
  // Checked before all else because the other ways out rely on a buffer they can write to. It must
  // hold KMAX_LINE bytes.
  if (EMsg == nullptr)
    return FAILURE;
  EMsg[0] = '\0';
  if (R == nullptr || RE == nullptr)
    return FAILURE;
  kuirsvmod_t M;
  M.R = R;
  M.EMsg = EMsg;
  {
    char Flags[KMAX_LINE] = "";
    KXMLGetAttr(RE, "flags", nullptr, Flags, sizeof(Flags));
    M.Flags = Flags;
  }
  char Name[KMAX_NAME] = "";
  char Last[KMAX_NAME] = "";
  std::string Value(KMAX_LINE, '\0');
  kxml_t *CE = nullptr;
  int CTok = -1;
  // CE and CTok carry the position from call to call, so they start outside the loop and must not
  // be reset in it. A request without pairs skips the loop and ends as a success.
  while (KS3GetSet(RE, &CE, &CTok, Name, sizeof(Name), Value.data(), KMAX_LINE) == SUCCESS) {
    KObjectSetModeEnum Op = kSet;
    char OpText[KMAX_NAME] = "";
    if (CE != nullptr && KXMLGetAttr(CE, "op", nullptr, OpText, sizeof(OpText)) == SUCCESS) {
      const int OI = KUGetIndexCI(OpText, KObjOpType, FALSE, 0);
      // An operation that is missing or not in the table leaves kSet.
      if (OI > 0 && OI < kLAST2)
        Op = static_cast<KObjectSetModeEnum>(OI);
    }
    // Kept apart from Name, which the call that ends the loop may overwrite; the event record
    // below needs it.
    KUStrCpy(Last, Name, sizeof(Last));
    if (KUIRMOne(M, Name, Value.c_str(), Op) == FAILURE) {
      // The pairs before this one are made: they are saved as the whole change would be.
      if (M.Changed)
        KCPNoteChange();
      return FAILURE;
    }
  }
  // Once for the whole request, so the transition sees all pairs together and not each step
  // between them.
  if (M.Changed)
    KRsvTransition(R, FALSE);
  if (bmisset(&R->Flags, krfSystemJob) == TRUE)
    KRsvSyncSystemJob(R);
  if (R->T != nullptr)
    KTrigDirReportEvent(R, nullptr, kxoRsv, ktetModify, static_cast<unsigned long>(KSched.Time), TRUE);
  if (bmisset(&KSched.RecordEventList, krelRsvModify) == TRUE) {
    char Text[KMAX_LINE * 2];
    // Only the last pair is named, with the reply as it stands; an empty reply is recorded as "-".
    snprintf(Text, sizeof(Text), "%s changed. %s", Last, (EMsg[0] != '\0') ? EMsg : "-");
    KOWriteEvent(R, kxoRsv, krelRsvModify, Text, nullptr, nullptr);
  }
  KCPNoteChange();
  return SUCCESS;
}
