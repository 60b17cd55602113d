// The thread-safe peer resource query: nodes and jobs from the object cache, under the same
// reporting rules as the main-thread job query.
#include "KUIPeer.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "KCache.h"
#include "KJobAttrText.h"
#include "KJobTemplate.h"
#include "KJobTransXML.h"
#include "KLog.h"
#include "KNodeTrans.h"
#include "KRM.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUINode.h"
#include "KUIPeerLists.h"
#include "KUISRequest.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Answers a peer's resource query from the node and job caches. KUIPeerResourcesQueryThreadSafe
// makes the reply element, works out the object type and the peer's name, finds the peer's
// resource manager record, and passes both on to the node and job queries. Each of these takes a
// read hold on its cache for the whole walk, collects the records into a list, drops what the peer
// should not see and adds one XML child for each of the others. Job flags are changed in a local
// copy, so the shared record stays as it was.
bool __KUIPeerTSSame(const kctext_t &A, const char *B)
{
  // An empty name matches nothing, so a job without a source or destination is not taken for the
  // peer's own.
  return B != nullptr && !A.empty() && A == B;
}

// True when the cached job may be reported; Changed and Flags are updated when the peer
// must see it with other flags than the cached text.
bool __KUIPeerTSReport(const ktransjob_t *J, const krm_t *PeerRM, const char *Peer,
                       bool GridOnly, kbitmap_t &Flags, bool &Changed)
{
  // Only the system IDs decide here: state and resource managers are not looked at, and Flags and
  // Changed stay as they came.
  if (GridOnly) {
    if (J->SystemID.empty())
      return false;
    if (J->SystemID == Peer)
      return true;
    for (const std::string &ID : J->SystemIDs)
      if (ID == Peer)
        return true;
    return false;
  }
  // A finished job that came from the peer is not sent back to it. Any other is reported, with the
  // cluster lock added unless its SystemID is the peer.
  if (J->State == kjsCompleted) {
    if (__KUIPeerTSSame(J->SourceRM, PeerRM->Name))
      return false;
    if (J->SystemID.empty() || J->SystemID != Peer) {
      bmset(&Flags, kjfClusterLock);
      Changed = true;
    }
    return true;
  }
  if (J->SystemID.empty() || J->SystemID != Peer) {
    if (__KUIPeerTSSame(J->DestinationRM, PeerRM->Name))
      return false;
    // The lock goes on a job whose source is not of type krmtKuvo, or is one but also a local
    // queue. A job with no source at all is reported without the added lock.
    if (!J->SourceRM.empty() &&
        (J->SourceRMType != krmtKuvo || J->SourceRMIsLocalQueue != 0)) {
      bmset(&Flags, kjfClusterLock);
      Changed = true;
    }
  }
  return true;
}

} // namespace

int KUIPeerResourcesQueryThreadSafe(ksocket_t *S, kbitmap_t *, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  // Set before the first reply text, so that it holds for the error reply as well.
  S->WireProtocol = kwpS32;
  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) {
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  std::string Args;
  if (S->RDE != nullptr)
    KXMLGetAttrKString(S->RDE, "args", nullptr, Args);
  Args = Args.substr(0, 1023);
  int Type = kxoNONE;
  // Matches by prefix and without regard to case, and the first table entry that fits wins, so
  // table order matters where one name begins another. Empty entries must be skipped: a comparison
  // over zero characters would match any text. With no match Type stays kxoNONE and the reply is
  // an empty data element with SUCCESS.
  for (int I = 1; KXO[I] != nullptr; I++) {
    const size_t L = strlen(KXO[I]);
    if (L > 0 && strncasecmp(Args.c_str(), KXO[I], L) == 0) {
      Type = I;
      break;
    }
  }
  // The first five characters of Auth are not part of the name: of nine characters the last four
  // remain, and five or fewer give an empty name.
  const char *Peer = (Auth != nullptr && strlen(Auth) > 5) ? Auth + 5 : "";
  krm_t *R = nullptr;
  if (KRMFindByPeer(Peer, &R, TRUE) == FAILURE || R == nullptr)
    return FAILURE;
  // The intake hands the peer's cluster query ("cluster") here as well: it asks for nodes.
  if (Type == kxoNode || Type == kxoCluster || Type == kxoALL)
    KUIPeerNodeQueryThreadSafe(R, S->SDE);
  if (Type == kxoJob || Type == kxoALL)
    KUIPeerJobQueryThreadSafe(R, Peer, S->SDE);
  return SUCCESS;
}

int KUIPeerNodeQueryThreadSafe(krm_t *PeerRM, kxml_t *DE)
{
  if (PeerRM == nullptr || DE == nullptr)
    return FAILURE;
  kcachereadhold_t Lock(KCacheNodeLock);
  // Without the hold the cache is not read: the reply just carries no nodes.
  if (!Lock.Take())
    return SUCCESS;
  karray_t List;
  KUArrayListCreate(&List, sizeof(void *), 64);
  KCacheReadNodes(&List, nullptr);
  // The list holds pointers, so qsort hands the comparison the address of a slot, that is, a
  // pointer to a pointer.
  if (List.NumItems > 1)
    qsort(List.Array, List.NumItems, sizeof(void *), KTransNodeIndexCompLToH);
  const KNodeAttrEnum *Attrs = KUIPeerNodeAttrs();
  for (int I = 0; I < List.NumItems; I++) {
    const auto *N = static_cast<const ktransnode_t *>(KUArrayListGetPtr(&List, I));
    if (N == nullptr)
      continue;
    if (KSched.Mode == ksmSlave && strcmp(N->Name, "GLOBAL") == 0)
      continue;
    // The limit itself is excluded: with MaxNodeHop 1 a node at hop count 0 is reported and one at
    // 1 is not.
    if (N->HopCount >= PeerRM->MaxNodeHop) {
      KLOG(7, fUI, klTRACE3, "node '%s' not reported to peer '%s' (hop count %d)\n", N->Name,
           PeerRM->Name, N->HopCount);
      continue;
    }
    kxml_t *NE = nullptr;
    // A node that cannot be written is passed over, and the rest still go out.
    if (KNodeTransitionToXML(N, Attrs, &NE) == FAILURE || NE == nullptr)
      continue;
    KNodeTransitionToExportXML(N, nullptr, &NE, PeerRM);
    KXMLAddE(DE, NE);
  }
  KUArrayListFree(&List);
  return SUCCESS;
}

int KUIPeerJobQueryThreadSafe(krm_t *PeerRM, const char *PeerName, kxml_t *DE)
{
  if (PeerRM == nullptr || DE == nullptr)
    return SUCCESS;
  const char *Peer = (PeerName != nullptr) ? PeerName : "";
  const bool GridOnly = KUIPeerShowOnlyGridJobs(PeerRM) == TRUE;
  kcachereadhold_t Lock(KCacheJobLock);
  if (!Lock.Take())
    return SUCCESS;
  karray_t List;
  KUArrayListCreate(&List, sizeof(void *), 64);
  KCacheReadJobs(&List, nullptr);
  const int *JA = KUIPeerJobAttrs(true);
  const int *RQ = KUIPeerReqAttrs(true);
  for (int I = 0; I < List.NumItems; I++) {
    const auto *J = static_cast<const ktransjob_t *>(KUArrayListGetPtr(&List, I));
    if (J == nullptr)
      continue;
    // Parsed afresh from the cached text for each job, so no flag carries over from the job
    // before.
    kbitmap_t Flags;
    KJobFlagsFromString(nullptr, nullptr, &Flags, nullptr, nullptr, J->Flags.c_str(), TRUE);
    bool Changed = false;
    if (bmisset(&Flags, kjfAdvRsv)) {
      bmunset(&Flags, kjfAdvRsv);
      Changed = true;
    }
    // This call can turn Changed to true but does not reset it, so the removal of kjfAdvRsv above
    // is kept.
    if (!__KUIPeerTSReport(J, PeerRM, Peer, GridOnly, Flags, Changed)) {
      KLOG(7, fUI, klTRACE3, "job '%s' not being reported to peer '%s' (belongs to '%s')\n",
           J->Name.c_str(), Peer, J->SystemID.c_str());
      continue;
    }
    kxml_t *JE = nullptr;
    if (KJobTransitionToXML(J, &JE, FALSE, JA, RQ) == FAILURE || JE == nullptr) {
      KXMLDestroyE(&JE);
      continue;
    }
    KJobTransitionToExportXML(J, &JE, PeerRM);
    // Done after both transitions, so that the changed text is the one left in the element.
    if (Changed) {
      // The peer sees the changed set; the cached record keeps its own text.
      std::string Text;
      KJobFlagsToString(nullptr, &Flags, Text);
      KXMLSetAttr(JE, KJobAttr[kjaFlags], Text.c_str(), kdfString);
    }
    KXMLAddE(DE, JE);
  }
  KUArrayListFree(&List);
  return SUCCESS;
}
