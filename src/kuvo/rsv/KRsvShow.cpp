// The reservation diagnosis display (include/KRsvShow.h).
#include "KRsvShow.h"

#include <cstring>
#include <vector>

#include "KACL.h"
#include "KCRes.h"
#include "KJobFind.h"
#include "KLog.h"
#include "KMB.h"
#include "KNL.h"
#include "KNodeFeature.h"
#include "KRsvAttr.h"
#include "KRsvEvent.h"
#include "KRsvXML.h"
#include "KSRTable.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Renders a reservation as text appended to a caller's string or as attributes on an XML element,
// and separately checks a reservation for inconsistencies. KRsvShowState picks the text or the XML
// builder by format, and both builders draw on the same small helpers for access lists, flags,
// features and resources. KRsvDiagnoseState does not repeat the record: it compares it with its
// job, its requested and allocated counts and the events on its nodes, and reports warnings. The
// reservation is read through const pointers throughout. The list here goes to KRsvToXML and ends
// with kraNONE, so new attributes belong before that entry.
const KRsvAttrEnum KRsvShowXMLAttrs[] = {
    kraName,          kraAAccount,      kraAGroup,        kraAUser,        kraAQOS,
    kraAllocNodeCount, kraAllocNodeList, kraAllocProcCount, kraAllocTaskCount, kraCharge,
    kraComment,       kraEndTime,       kraExcludeRsv,    kraExpireTime,   kraGlobalID,
    kraLabel,         kraPartition,     kraProfile,       kraReqArch,      kraReqFeatureList,
    kraReqMemory,     kraReqNodeCount,  kraReqNodeList,   kraReqOS,        kraReqTaskCount,
    kraRsvGroup,      kraSID,           kraStartTime,     kraStatCBPS,     kraStatCRPS,
    kraStatTBPS,      kraStatTRPS,      kraSubType,       kraTrigger,      kraType,
    kraVariables,     kraVMList,        kraNONE};

// Covers the first six columns; each use appends three more conversions for the node, task and
// processor counts by literal concatenation, so headings and data rows stay aligned. The precision
// in %3.3s cuts the partition name: "batch" prints as "bat".
#define KRSVSHOW_ROW "%-20s %10s %3.3s %11s %11s  %11s "
#define KRSVSHOW_MSG_MAX 65536

namespace {

// A null pointer and an empty string both count as unset, which lets callers test optional text
// fields without a null check of their own.
bool KRsvShowIsSet(const char *S)
{
  return S != nullptr && S[0] != '\0';
}

// Duration as [DD:]HH:MM:SS.
std::string KRsvShowTime(long Duration)
{
  char Buf[32] = "";
  KULToTString(Duration, Buf);
  return Buf;
}

std::string KRsvShowAttr(const krsv_t *R, KRsvAttrEnum A)
{
  std::string Buf;
  KRsvAToString(R, A, Buf, kfmHuman);
  return Buf;
}

// The ACL or credential list as display text ("" when it renders empty).
std::string KRsvShowACL(const kacl_t *L)
{
  std::string Buf;
  // A reservation without a list gives the same "" as a list that renders empty, so callers need
  // one emptiness test for both.
  if (L == nullptr)
    return Buf;
  kbitmap_t F;
  bmset(&F, kfmHuman);
  bmset(&F, kfmVerbose);
  KACLListShowKString(L, kaNONE, &F, &Buf);
  return Buf;
}

std::string KRsvShowFlags(const krsv_t *R)
{
  std::string Buf;
  bmtostring(&R->Flags, KRsvFlags, Buf, ",", nullptr);
  return Buf;
}

std::string KRsvShowFeatures(const krsv_t *R)
{
  std::string Buf;
  KNodeFeaturesToString(',', &R->ReqFBM, Buf);
  return Buf;
}

const char *KRsvShowFMode(const krsv_t *R)
{
  // The range check guards the index into KRsvCLogic; a mode outside it reads as "AND".
  return (R->ReqFMode >= kclAND && R->ReqFMode <= kclNOT) ? KRsvCLogic[R->ReqFMode] : "AND";
}

// Whether the task resources are shown: user reservations, and job reservations that do not
// hold exactly one processor per task.
bool KRsvShowResources(const krsv_t *R)
{
  // A job reservation with DRes.Procs of -1 also passes this test, since -1 differs from 1.
  return R->Type == krtUser || (R->Type == krtJob && R->DRes.Procs != 1);
}

const char *KRsvShowPartition(const krsv_t *R)
{
  if (R->PtIndex < 0 || R->PtIndex > KMAX_PAR)
    return "ALL";
  return KPar[R->PtIndex].Name;
}

const char *KRsvShowCredName(const kgcred_t *C)
{
  return (C != nullptr) ? C->Name : "";
}

// "  HostExp='...'  OS=...  ARCH=...  MINMEM=...  Priority=...  SystemID=..." for the
// settings R has.
std::string KRsvShowAttributes(const krsv_t *R)
{
  // Each part appended below starts with two blanks. KRsvShowText relies on that when it skips the
  // first two characters of the result, so a new part must start the same way.
  std::string Out;
  if (KRsvShowIsSet(R->HostExp))
    KStringAppendF(Out, "  HostExp='%.64s%s'", R->HostExp, (strlen(R->HostExp) > 62) ? "..." : "");
  // Index 0 is treated as no requirement, and the upper bound keeps the look-up inside the
  // KMAX_ATTR names. The architecture below follows the same rule.
  if (R->ReqOS > 0 && R->ReqOS < KMAX_ATTR)
    KStringAppendF(Out, "  OS=%s", KAList[keOpsys][R->ReqOS]);
  if (R->ReqArch > 0 && R->ReqArch < KMAX_ATTR)
    KStringAppendF(Out, "  ARCH=%s", KAList[keArch][R->ReqArch]);
  if (R->ReqMemory > 0)
    KStringAppendF(Out, "  MINMEM=%d", R->ReqMemory);
  if (R->Priority > 0)
    KStringAppendF(Out, "  Priority=%ld", R->Priority);
  if (KRsvShowIsSet(R->SystemID))
    KStringAppendF(Out, "  SystemID=%s", R->SystemID);
  return Out;
}

// The standing reservation whose instance R is: its name begins R's and one of its instance
// slots holds R.
const ksrsv_t *KRsvShowFindSR(const krsv_t *R)
{
  for (const ksrsv_t *SR : KSRsv) {
    // The prefix test is a cheap filter and cannot decide alone: "night" is a prefix of both
    // "night.1" and "nightly.1". The pointer comparison over the instance slots settles which
    // standing reservation really holds R.
    if (SR == nullptr || strncmp(SR->Name, R->Name, strlen(SR->Name)) != 0)
      continue;
    for (const krsv_t *I : SR->R)
      if (I == R)
        return SR;
  }
  return nullptr;
}

void KRsvShowStanding(const krsv_t *R, bool Verbose, std::string &Out)
{
  const ksrsv_t *SR = KRsvShowFindSR(R);
  // Without an owning standing reservation nothing is appended, not even the MaxJob and JobCount
  // lines, although those come from R itself.
  if (SR == nullptr)
    return;
  // All bits set marks a time that was never given; converting it to long unchecked would show a
  // nonsensical duration.
  const unsigned long Unset = static_cast<unsigned long>(-1);
  const std::string Start = KRsvShowTime((SR->StartTime == Unset) ? 0 : static_cast<long>(SR->StartTime));
  // An end of 0 is also taken as not given, unlike a start of 0, which is a real value. Either way
  // the window closes at 86400 seconds, the end of the day.
  const std::string End = KRsvShowTime(
      (SR->EndTime == 0 || SR->EndTime == Unset) ? 86400 : static_cast<long>(SR->EndTime));
  std::string Days;
  // "ALL" means the all-days bit is set, while "[ALL]" further down means that no day bit was set
  // at all; the brackets keep the two cases apart.
  if (bmisset(&SR->Days, KSRSV_DAYS_ALL) == TRUE) {
    Days = "ALL";
  } else {
    // D serves both as the bit number and as the index into KWeekDay, so the two must keep the
    // same order. With bits 1 and 3 set, the result is KWeekDay[1], a comma, then KWeekDay[3].
    for (int D = 0; D < 7; D++) {
      if (bmisset(&SR->Days, D) == FALSE)
        continue;
      if (!Days.empty())
        Days += ',';
      Days += KWeekDay[D];
    }
    if (Days.empty())
      Days = "[ALL]";
  }
  KStringAppendF(Out, "    SRAttributes (TaskCount: %d  StartTime: %s  EndTime: %s  Days: %s)\n",
                 SR->ReqTC, Start.c_str(), End.c_str(), Days.c_str());
  if (R->MaxJob > 0)
    KStringAppendF(Out, "    MaxJob:   %d\n", R->MaxJob);
  if (Verbose)
    KStringAppendF(Out, "    JobCount: %d\n", R->JCount);
}

void KRsvShowText(const krsv_t *R, bool Verbose, bool Verbose2, std::string &Out)
{
  const long Now = static_cast<long>(KSched.Time);
  const long Start = static_cast<long>(R->StartTime), End = static_cast<long>(R->EndTime);
  const char *Type = (R->Type >= krtNONE && R->Type < krtLAST) ? KRsvType[R->Type] : "NONE";
  // Start and end are shown relative to the scheduler's clock, so a running reservation has a
  // negative start. With Now 1000, Start 400 and End 4000, the columns hold -600, 3000 and 3600
  // seconds as times. The temporary strings live until the call returns, which keeps their c_str()
  // pointers valid.
  KStringAppendF(Out, KRSVSHOW_ROW "%4d %4d %4d\n", R->Name, Type, KRsvShowPartition(R),
                 KRsvShowTime(Start - Now).c_str(), KRsvShowTime(End - Now).c_str(),
                 KRsvShowTime(End - Start).c_str(), R->AllocNC, R->AllocTC, R->AllocPC);

  if (KRsvShowIsSet(R->Label))
    KStringAppendF(Out, "    Label:  %s\n", R->Label);
  // In verbose mode the line appears even when no flag is set.
  if (bmisclear(&R->Flags) == FALSE || Verbose)
    KStringAppendF(Out, "    Flags: %s\n", KRsvShowFlags(R).c_str());
  if (const std::string A = KRsvShowACL(R->ACL); !A.empty())
    KStringAppendF(Out, "    ACL:   %s\n", A.c_str());
  if (const std::string C = KRsvShowACL(R->CL); !C.empty())
    KStringAppendF(Out, "    CL:    %s\n", C.c_str());
  if (const std::string O = KRsvShowAttr(R, kraOwner); !O.empty())
    KStringAppendF(Out, "    Owner: %s\n", O.c_str());
  if (R->T != nullptr)
    if (const std::string T = KRsvShowAttr(R, kraTrigger); !T.empty())
      KStringAppendF(Out, "    Trigger:  %s\n", T.c_str());
  if (bmisclear(&R->ReqFBM) == FALSE) {
    KStringAppendF(Out, "    Features: %s", KRsvShowFeatures(R).c_str());
    // The mode shares the line with the features and is left out for plain AND. The newline
    // follows separately because neither append ends the line.
    if (R->ReqFMode != kclAND)
      KStringAppendF(Out, "    Feature Mode: %s", KRsvShowFMode(R));
    Out += "\n";
  }
  // Verbose applies to the whole condition: it prints this line for any type of reservation, even
  // with no credential set, in which case nothing follows the heading.
  if ((R->Type == krtUser &&
       (R->A != nullptr || R->G != nullptr || R->U != nullptr || R->Q != nullptr)) ||
      Verbose) {
    const bool A = R->A != nullptr, G = R->G != nullptr, U = R->U != nullptr, Q = R->Q != nullptr;
    KStringAppendF(Out, "    Accounting Creds: %s%s%s%s%s%s%s%s\n", A ? " Account:" : "",
                   KRsvShowCredName(R->A), G ? " Group:" : "", KRsvShowCredName(R->G),
                   U ? " User:" : "", KRsvShowCredName(R->U), Q ? " QOS:" : "",
                   Q ? R->Q->Name : "");
  }
  if (KRsvShowResources(R)) {
    std::string Res;
    KCResToString(&R->DRes, 0, kfmHuman, &Res);
    KStringAppendF(Out, "    Task Resources: %s\n", Res.c_str());
  }
  if (R->SubType > krsubNONE && R->SubType < krsubLAST)
    KStringAppendF(Out, "    SubType: %s\n", KRsvSubType[R->SubType]);
  // Shown as time left from now, so an expiry already past comes out negative; 0 means no expiry
  // is set.
  if (R->ExpireTime != 0)
    KStringAppendF(Out, "    ExpireTime: %s\n",
                   KRsvShowTime(static_cast<long>(R->ExpireTime) - Now).c_str());
  if (R->AllocPolicy > krsvapNONE && R->AllocPolicy < krsvapLAST)
    KStringAppendF(Out, "    ReallocPolicy: %s\n", KRsvAllocPolicy[R->AllocPolicy]);
  if (Verbose && KNLIsEmpty(&R->NL) == FALSE)
    if (const std::string N = KRsvShowAttr(R, kraAllocNodeList); !N.empty())
      KStringAppendF(Out, "    Nodes='%s'\n", N.c_str());
  if (Verbose && R->RsvExcludeList != nullptr)
    if (const std::string X = KRsvShowAttr(R, kraExcludeRsv); !X.empty())
      KStringAppendF(Out, "    Excluded Jobs='%s'\n", X.c_str());
  if (KRsvShowIsSet(R->Comment))
    KStringAppendF(Out, "    Comment: '%s'\n", R->Comment);
  // Skips the two leading blanks of the first part: "  Priority=5" is shown as "(Priority=5)". The
  // emptiness test must come first, as the offset would run past the end of an empty string.
  if (const std::string A = KRsvShowAttributes(R); !A.empty())
    KStringAppendF(Out, "    Attributes (%s)\n", A.c_str() + 2);
  // The sum is the divisor below, so the test also prevents a division by zero. The counters are
  // processor-seconds, shown as hours: 5400 busy of 7200 reserved gives 1.50/2.00 (75.00%).
  if (R->Type != krtJob && R->TRPS + R->CRPS > 0) {
    const double Busy = static_cast<double>(R->TBPS + R->CBPS);
    const double Rsvd = static_cast<double>(R->TRPS + R->CRPS);
    KStringAppendF(Out, "    PH Allocated to Jobs: %.2f/%-.2f (%.2f%c)\n", Busy / 3600.0,
                   Rsvd / 3600.0, Busy / Rsvd * 100.0, '%');
  }
  if (bmisset(&R->Flags, krfStanding) == TRUE)
    KRsvShowStanding(R, Verbose, Out);
  if (KRsvShowIsSet(R->RsvGroup))
    KStringAppendF(Out, "    Rsv-Group: %s\n", R->RsvGroup);
  if (KRsvShowIsSet(R->RsvParent))
    KStringAppendF(Out, "    Rsv-Parent: %s\n", R->RsvParent);
  if (R->Variables != nullptr)
    KStringAppendF(Out, "    Variables: %s\n", KRsvShowAttr(R, kraVariables).c_str());
  // Depends on the second verbosity flag alone; Verbose need not be set as well.
  if (Verbose2 && KRsvShowIsSet(R->CmdLineArgs))
    KStringAppendF(Out, "    Command Line: %s\n", R->CmdLineArgs);
  if (R->MB != nullptr) {
    // One zeroed byte beyond the size passed on keeps the text terminated even if all
    // KRSVSHOW_MSG_MAX bytes are filled. The vector keeps this large buffer off the stack.
    std::vector<char> Buf(KRSVSHOW_MSG_MAX + 1, '\0');
    const char *M = KMBPrintMessages(R->MB, kfmHuman, TRUE, -1, Buf.data(), KRSVSHOW_MSG_MAX);
    Out += "\n    Messages\n";
    if (M != nullptr)
      Out += M;
  }
  Out += "\n";
}

int KRsvShowXML(const krsv_t *R, bool Verbose, kxml_t *E)
{
  // KRsvToXML takes the address of a pointer, so it gets a copy; the attributes set afterwards go
  // to the caller's element E in any case.
  kxml_t *EP = E;
  if (KRsvToXML(R, &EP, KRsvShowXMLAttrs, kfmNONE) == FAILURE)
    return FAILURE;
  auto Set = [E](const char *A, const std::string &V) {
    KXMLSetAttr(E, A, V.c_str(), kdfString);
  };
  if (KRsvShowIsSet(R->Label))
    Set("Label", R->Label);
  if (bmisclear(&R->Flags) == FALSE || Verbose)
    Set("flags", KRsvShowFlags(R));
  if (const std::string A = KRsvShowACL(R->ACL); !A.empty())
    Set("ACL", A);
  if (const std::string C = KRsvShowACL(R->CL); !C.empty())
    Set("creds", C);
  if (const std::string O = KRsvShowAttr(R, kraOwner); !O.empty())
    Set("Owner", O);
  if (bmisclear(&R->ReqFBM) == FALSE) {
    Set("ReqFeatureList", KRsvShowFeatures(R));
    // Unlike the text form, the mode is written here even when it is AND.
    Set("ReqFeatureMode", KRsvShowFMode(R));
  }
  if (KRsvShowResources(R)) {
    std::string Res;
    // Uses the attribute-value format, where the text display asks for the human one.
    KCResToString(&R->DRes, 0, kfmAVP, &Res);
    Set("Resources", Res);
  }
  if (R->SubType > krsubNONE && R->SubType < krsubLAST)
    Set("SubType", KRsvSubType[R->SubType]);
  if (KRsvShowIsSet(R->Comment))
    Set("comment", R->Comment);
  if (KRsvShowIsSet(R->HostExp))
    Set("HostExp", R->HostExp);
  return SUCCESS;
}

const char *KRsvShowFormatName(KFormatModeEnum F)
{
  // Indexed directly by the format, so the names must follow the enumerators' order, and a mode
  // added before kfmLAST needs a name here.
  static const char *const Names[] = {"NONE", "HUMAN", "XML", "AVP", "VERBOSE"};
  return (F >= kfmNONE && F < kfmLAST) ? Names[F] : "NONE";
}

// The tasks and nodes that R's start events on its nodes hold.
void KRsvShowDetected(const krsv_t *R, int *TC, int *NC)
{
  *TC = 0;
  *NC = 0;
  // The node list ends at Size or at the first entry without a node, whichever comes first.
  for (int I = 0; I < R->NL.Size && R->NL.Array[I].N != nullptr; I++) {
    const knode_t *N = R->NL.Array[I].N;
    for (const auto &[T, E] : N->RE) {
      if (E == nullptr || E->Type != kreStart || KREGetRsv(E) != R)
        continue;
      *TC += E->TC;
      (*NC)++;
      // Stops after R's first start event on this node, so a node counts once. Two nodes whose
      // events hold 4 and 2 tasks give a TC of 6 and an NC of 2.
      break;
    }
  }
}

} // namespace

int KRsvShowState(const krsv_t *R, const kbitmap_t *Flags, kxml_t *E, std::string *String,
                  KFormatModeEnum DFormat)
{
  KLOG(7, fSTRUCT, klTRACE2, "%s(%s,XML,String,%s)\n", __func__,
       (R != nullptr) ? R->Name : "NULL", KRsvShowFormatName(DFormat));
  const bool Verbose = Flags != nullptr && bmisset(Flags, kcmVerbose) == TRUE;
  const bool Verbose2 = Flags != nullptr && bmisset(Flags, kcmVerbose2) == TRUE;
  if (DFormat == kfmXML) {
    if (E == nullptr || R == nullptr)
      return FAILURE;
    return KRsvShowXML(R, Verbose, E);
  }
  if (String == nullptr)
    return FAILURE;
  // In text mode a null reservation is a request for the two heading rows, not an error; in XML
  // mode it has already failed above.
  if (R == nullptr) {
    KStringAppendF(*String, KRSVSHOW_ROW "%4s %4s %4s\n", "RsvID", "Type", "Par", "StartTime",
                   "EndTime", "Duration", "Node", "Task", "Proc");
    KStringAppendF(*String, KRSVSHOW_ROW "%4s %4s %4s\n", "-----", "----", "---", "---------",
                   "-------", "--------", "----", "----", "----");
    return SUCCESS;
  }
  KRsvShowText(R, Verbose, Verbose2, *String);
  return SUCCESS;
}

// Needs a reservation, unlike KRsvShowState, and the output that matches the format. SUCCESS means
// the checks ran, not that they found nothing: warnings do not change the result.
int KRsvDiagnoseState(const krsv_t *R, const kbitmap_t *Flags, kxml_t *E, std::string *String,
                      KFormatModeEnum DFormat)
{
  KLOG(7, fSTRUCT, klTRACE2, "%s(%s,XML,String,%s)\n", __func__,
       (R != nullptr) ? R->Name : "NULL", KRsvShowFormatName(DFormat));
  const bool XML = DFormat == kfmXML;
  if (R == nullptr || (XML && E == nullptr) || (!XML && String == nullptr))
    return FAILURE;
  const bool Verbose2 = Flags != nullptr && bmisset(Flags, kcmVerbose2) == TRUE;
  auto Warn = [&](const std::string &Msg) {
    if (XML)
      KXMLSetAttr(E, "Messages", Msg.c_str(), kdfString);
    else
      *String += Msg;
  };
  std::string Msg;

  if (R->Type == krtJob && R->DRes.Procs != -1) {
    kjob_t *J = nullptr;
    // The reservation's own name is tried as the job name first; the name of the job it points to
    // is the fallback. The test that follows looks at J rather than at either return code.
    if (KJobFind(R->Name, &J, kjsmBasic) == FAILURE && R->J != nullptr)
      KJobFind(R->J->Name, &J, kjsmBasic);
    if (J == nullptr) {
      Msg.clear();
      KStringAppendF(Msg, "WARNING:  cannot find job associated with rsv '%s'\n", R->Name);
      Warn(Msg);
    } else if (J->Rsv != R) {
      // A job may hold the reservation through one of its requirements instead of directly, so
      // those are searched before warning. The requirement array ends at its first null slot.
      bool Linked = false;
      for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
        Linked = Linked || J->Req[I]->R == R;
      if (!Linked) {
        Msg.clear();
        KStringAppendF(Msg, "WARNING:  job '%s' does not link to rsv\n", J->Name);
        Warn(Msg);
      }
    }
  }
  if (bmisset(&R->Flags, krfAllowGrid) == TRUE && bmisset(&R->Flags, krfIsClosed) == TRUE)
    Warn("    WARNING:  grid sandbox reservation configured but no access enabled\n");
  // The count comparisons below write to String, which may be null in XML mode, so they must stay
  // after this return.
  if (XML)
    return SUCCESS;

  int DetTC = 0, DetNC = 0;
  // The detected counts stay 0 unless this walk over the nodes runs, which is why each comparison
  // with them also tests Verbose2; without it, any allocated reservation would be reported.
  if (Verbose2)
    KRsvShowDetected(R, &DetTC, &DetNC);
  if (Verbose2 && R->AllocTC > 0 && R->AllocTC != DetTC)
    KStringAppendF(*String, "WARNING:  rsv '%s' has %d task(s) allocated but %d detected\n",
                   R->Name, R->AllocTC, DetTC);
  // Reports a difference either way, too many tasks as well as too few.
  if (Verbose2 && R->ReqTC > 0 && R->ReqTC != R->AllocTC)
    KStringAppendF(*String, "WARNING:  rsv '%s' requires %d task(s) but %d allocated\n", R->Name,
                   R->ReqTC, R->AllocTC);
  if (Verbose2 && R->AllocNC > 0 && R->AllocNC != DetNC)
    KStringAppendF(*String,
                   "WARNING:  reservation '%s' has %d node(s) allocated but has %d detected\n",
                   R->Name, R->AllocNC, DetNC);
  // Checked at every verbosity and for a shortage alone: with 4 nodes required, 3 allocated gives
  // a warning and 5 does not.
  if (R->ReqNC > 0 && R->AllocNC < R->ReqNC)
    KStringAppendF(*String, "WARNING:  rsv '%s' requires %d node(s) but has %d allocated\n",
                   R->Name, R->ReqNC, R->AllocNC);
  return SUCCESS;
}
