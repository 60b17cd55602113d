// The available-resource report's answer: the response head, the "range" elements and the
// result of the request (src/kuvo/sched/cycle/KClusterAResInt.h).
#include "KClusterAResInt.h"

#include <cstdio>
#include <string>

#include "KCRes.h"
#include "KLog.h"
#include "KNodeFeature.h"
#include "KTrans.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KXML.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The names of the request's flags, joined by "," (a reservation made from an offer reads
// "TIMEFLEX" in its transaction).
static std::string __KClusterAResXMLFlagText(const kbitmap_t *FlagBM)
{
  std::string Out;
  // Index 0 is passed over and a null name ends the loop, so KClientMode must keep its null
  // terminator. With two set bits whose names are "A" and "B" the text is "A,B".
  for (int Bit = 1; KClientMode[Bit] != nullptr; Bit++) {
    // Entries with an empty name are skipped even when their bit is set; otherwise the list would
    // hold an empty item between two commas.
    if (KClientMode[Bit][0] == '\0' || bmisset(FlagBM, Bit) == FALSE)
      continue;
    if (!Out.empty())
      Out += ",";
    Out += KClientMode[Bit];
  }
  return Out;
}

static bool __KClusterAResXMLHasGeometry()
{
  // The answer comes from partition 0 alone, and a no-op allocator counts as none, so in both
  // cases the template has no geometry column.
  const TopoAwareNodeAlloc *TA = GetTopoAwareNodeAlloc(&KPar[0]);
  return TA != nullptr && !TA->IsNoOp();
}

void __KClusterAResHead(kclusterares_t &C)
{
  if (C.Rsp == nullptr)
    return;

  kxml_t *JE = nullptr;
  // The job element is optional: if it cannot be made or attached, the template below is still
  // tried.
  if (KXMLCreateE(&JE, KXO[kxoJob]) == SUCCESS) {
    const kjob_t *J = C.J[0];
    if (J != nullptr && J->Credential.U != nullptr)
      KXMLSetAttr(JE, KJobAttr[kjaUser], J->Credential.U->Name, kdfString);
    if (J != nullptr && J->Credential.G != nullptr)
      KXMLSetAttr(JE, KJobAttr[kjaGroup], J->Credential.G->Name, kdfString);
    const kreq_t *RQ = C.RQ[0];
    // Index 0 fails this test, so a requirement on partition 0 gets no partition attribute.
    if (RQ != nullptr && RQ->PtIndex > 0 && RQ->PtIndex < KMAX_PAR)
      KXMLSetAttr(JE, KReqAttr[krqaReqPartition], KPar[RQ->PtIndex].Name, kdfString);
    long Now = KSched.Time;
    KXMLSetAttr(JE, "time", &Now, kdfLong);
    // An element that was not attached still belongs to this function and would leak if it were
    // not destroyed here.
    if (KXMLAddE(C.Rsp, JE) == FAILURE)
      KXMLDestroyE(&JE);
  }

  // The template names the columns of the listing.
  kxml_t *PE = nullptr;
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&PE, KXO[kxoPar]) == FAILURE)
    return;
  // The attribute values in the range below are column titles, not data. Geometry depends on the
  // allocator and cost on the kcmPolicy flag, so the set of columns varies by request.
  KXMLSetAttr(PE, "Name", "template", kdfString);
  if (KXMLCreateE(&RE, "range") == SUCCESS) {
    KXMLSetAttr(RE, "proccount", "Procs", kdfString);
    KXMLSetAttr(RE, "nodecount", "Nodes", kdfString);
    if (__KClusterAResXMLHasGeometry())
      KXMLSetAttr(RE, "geometry", "Geometry", kdfString);
    if (bmisset(&C.FlagBM, kcmPolicy) == TRUE)
      KXMLSetAttr(RE, "cost", "Cost", kdfString);
    KXMLSetAttr(RE, "duration", "Duration", kdfString);
    KXMLSetAttr(RE, "starttime", "StartTime", kdfString);
    if (KXMLAddE(PE, RE) == FAILURE)
      KXMLDestroyE(&RE);
  }
  if (KXMLAddE(C.Rsp, PE) == FAILURE)
    KXMLDestroyE(&PE);
}

int __KClusterRangeToXML(kxml_t *DE, char *Auth, long STime, long Duration, int ReqIndex, int NC,
                         int TC, kbitmap_t *FlagBM, char *FString, char *OString, char *Label,
                         char *VCDescription, char *VCMaster, char *RProfile, kcres_t *DRes,
                         int Index, const char *HostList, kbitmap_t *AttrBM,
                         const char *Geometry, int *TIDP, kxml_t **REP)
{
  // Both outputs are reset before the first return, so a caller that gets an early FAILURE reads 0
  // and null instead of old values.
  if (TIDP != nullptr)
    *TIDP = 0;
  if (REP != nullptr)
    *REP = nullptr;
  if (DE == nullptr)
    return FAILURE;

  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "range") == FAILURE)
    return FAILURE;
  KXMLSetAttr(RE, "starttime", &STime, kdfLong);
  KXMLSetAttr(RE, "duration", &Duration, kdfLong);
  KXMLSetAttr(RE, "reqid", &ReqIndex, kdfInt);
  KXMLSetAttr(RE, "nodecount", &NC, kdfInt);
  KXMLSetAttr(RE, "proccount", &TC, kdfInt);
  KXMLSetAttr(RE, "index", &Index, kdfInt);
  if (OString != nullptr && OString[0] != '\0')
    KXMLSetAttr(RE, "os", OString, kdfString);
  if (Label != nullptr && Label[0] != '\0')
    KXMLSetAttr(RE, "label", Label, kdfString);
  if (VCDescription != nullptr && VCDescription[0] != '\0')
    KXMLSetAttr(RE, "vcdesc", VCDescription, kdfString);
  // N.B. the tree stores no empty value: an empty profile leaves the attribute out.
  if (RProfile != nullptr)
    KXMLSetAttr(RE, "rsvprofile", RProfile, kdfString);
  if (FString != nullptr && FString[0] != '\0')
    KXMLSetAttr(RE, "nodefeature", FString, kdfString);
  if (Geometry != nullptr)
    KXMLSetAttr(RE, "geometry", Geometry, kdfString);
  // A null FlagBM counts as no flags: neither a host list nor a transaction is produced.
  const bool Verbose = FlagBM != nullptr && bmisset(FlagBM, kcmVerbose) == TRUE;
  if (Verbose && HostList != nullptr)
    KXMLSetAttr(RE, "hostlist", HostList, kdfString);

  // With kcmUseTID the range is also stored as a transaction. A Duration of 0 is stored there as
  // "1", while the duration attribute set above stays 0.
  if (FlagBM != nullptr && bmisset(FlagBM, kcmUseTID) == TRUE) {
    std::string Features;
    if (AttrBM != nullptr)
      KNodeFeaturesToString(':', AttrBM, Features);
    std::string Resources;
    if (DRes != nullptr)
      KCResToString(DRes, 0, kfmAVP, &Resources);
    // A transaction of no time could never be committed: it lasts at least a second.
    const std::string DurationText = std::to_string(Duration < 1 ? 1L : Duration);
    const std::string StartText = std::to_string(STime);
    const std::string Flags = __KClusterAResXMLFlagText(FlagBM);
    int TID = 0;
    // A refused transaction does not fail the range: it is logged and the element goes out without
    // a tid.
    if (KTransAdd(Auth, HostList, DurationText.c_str(), StartText.c_str(), Flags.c_str(),
                  OString, Resources.c_str(), RProfile, Label, VCDescription, VCMaster,
                  nullptr, nullptr, nullptr, Features.c_str(), &TID) == SUCCESS) {
      if (TIDP != nullptr)
        *TIDP = TID;
      // The kdfLong format has the value read as a long through the pointer, so the int id is
      // widened into a long first.
      long LTID = TID;
      KXMLSetAttr(RE, "tid", &LTID, kdfLong);
    } else {
      KLOG(3, fUI, klTRACE1, "cannot create reservation transaction for range at %ld\n", STime);
    }
  }

  if (KXMLAddE(DE, RE) == FAILURE) {
    KXMLDestroyE(&RE);
    return FAILURE;
  }
  // The element now belongs to the tree under DE. *REP is a borrowed pointer into that tree, so
  // the caller must not destroy it separately.
  if (REP != nullptr)
    *REP = RE;
  return SUCCESS;
}

int __KClusterAResResult(kclusterares_t &C, char *EMsg)
{
  KLOG(2, fUI, klTRACE1, "END %s(%s,%s,%s,%s,SReq,DRsp,%d,%d,NSIsComplete,EMsg)\n",
       "KClusterShowARes", (C.Auth != nullptr) ? C.Auth : "NULL", KWireProtocol[C.DFormat],
       (C.RRange != nullptr) ? "RRange" : "NULL", KWireProtocol[C.SFormat], C.BufSize,
       C.NSIndex);
  // The request succeeds when at least one range was listed. EMsg may be null; otherwise it needs
  // room for KMAX_LINE bytes.
  if (C.ListedCount > 0)
    return SUCCESS;
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "resources not available", KMAX_LINE);
  return FAILURE;
}
