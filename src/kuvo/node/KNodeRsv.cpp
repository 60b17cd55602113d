// Reservations the node subsystem makes or leaves for one node: maintenance reservations,
// the time-to-live reservation of a dynamic node and the node's removal from every
// reservation (include/KNodeRsv.h, KNode.h).
#include "KNodeRsv.h"

#include <string>
#include <vector>

#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KObjectRsvDir.h"
#include "KRsvDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

int KNodeReserve(knode_t *N, long Duration, const char *Name, const char *RsvProfile,
                 const char *Msg)
{
  if (Duration == 0)
    return SUCCESS;
  if (N == nullptr)
    return FAILURE;

  knl_t NL;
  KNLAdd(&NL, N, 1);

  const int Number = KRsvDirCounterIncrement();
  std::string RName = (Name != nullptr && Name[0] != '\0') ? Name : "maintenance";
  RName += "." + std::to_string(Number);
  krsv_t *Old = nullptr;
  if (KRsvDirFind(RName.c_str(), &Old) == SUCCESS && Old != nullptr)
    KRsvDirDestroy(&Old, TRUE);

  const kacl_t *ACL = nullptr;
  kbitmap_t Flags;
  krsv_t *Profile = nullptr;
  if (RsvProfile != nullptr && RsvProfile[0] != '\0' &&
      KRsvDirProfileFind(RsvProfile, &Profile) == SUCCESS && Profile != nullptr) {
    if (Profile->Duration > 0)
      Duration = Profile->Duration;
    ACL = Profile->ACL;
    Flags = Profile->Flags;
  }

  // The reservation library reports its own failures.
  krsv_t *R = nullptr;
  const long Now = KSched.Time;
  if (KRsvDirCreate(krtUser, ACL, nullptr, nullptr, nullptr, 2, &Flags, &NL, Now, Now + Duration,
                    1, -1, RName.c_str(), &R, N->Name, nullptr, nullptr, TRUE) == FAILURE ||
      R == nullptr)
    return FAILURE;
  if (R->HostExp != nullptr)
    R->HostExpIsSpecified = TRUE;
  if (Msg != nullptr)
    KObjectRsvSetAttr(R, kraComment, (void **)Msg, kdfString, kSet);
  return SUCCESS;
}

// Set once this process has made a node-expiry (TTL) reservation. Until then no node can hold
// one (they are made only below and never saved in the checkpoint), so a node without an
// expiry time has nothing to update and its reservation events need not be walked. The flag
// only ever turns on: left on, the full walk runs, as it always did.
static std::atomic<bool> __KNodeTTLRsvMade{false};

int KNodeUpdateTTLRsv(knode_t *N)
{
  if (N == nullptr)
    return FAILURE;
  if (N->TTL == 0 && !__KNodeTTLRsvMade.load(std::memory_order_relaxed))
    return SUCCESS;

  for (const auto &E : N->RE) {
    krsv_t *R = KRsvDirEventRsv(E.second);
    if (R == nullptr || bmisset(&R->IFlags, krifDynamicNodeTTL) == FALSE)
      continue;
    if (N->TTL == 0) {
      KRsvDirDestroy(&R, TRUE);
    } else if (N->TTL != R->StartTime) {
      KLOG(7, fSTRUCT, klTRACE3, "Changing TTL Reservation %s on Node %s starttime from %lu to %lu\n",
           R->Name, N->Name, R->StartTime, (unsigned long)N->TTL);
      long Start = (long)N->TTL;
      KObjectRsvSetAttr(R, kraStartTime, (void **)&Start, kdfLong, kSet);
    }
    // The walk ends here: the list may have changed under it.
    return SUCCESS;
  }
  if (N->TTL == 0)
    return SUCCESS;

  knl_t NL;
  KNLAdd(&NL, N, 1);
  kbitmap_t Flags;
  bmset(&Flags, krfStatic);
  std::string RName = std::string(N->Name) + "-TTL-" + N->RequestID;
  if (RName.size() > KMAX_NAME - 1)
    RName.resize(KMAX_NAME - 1);
  const long Start = (long)N->TTL;
  krsv_t *R = nullptr;
  if (KRsvDirCreate(krtUser, nullptr, nullptr, nullptr, nullptr, 2, &Flags, &NL, Start,
                    Start + KNODE_TTL_RSV_SPAN, 0, 0, RName.c_str(), &R, nullptr, nullptr, nullptr,
                    TRUE) == FAILURE ||
      R == nullptr) {
    KLOGEVENT(KWM_CREATE_RESERVATION_FAIL, N->Name);
    return FAILURE;
  }
  bmset(&R->IFlags, krifDynamicNodeTTL);
  __KNodeTTLRsvMade.store(true, std::memory_order_relaxed);
  KLOG(7, fSTRUCT, klTRACE3, "Created TTL Reservation %s on Node %s with starttime %lu\n", R->Name,
       N->Name, R->StartTime);
  return SUCCESS;
}

int KNodeRemoveRsvs(knode_t *N)
{
  if (N == nullptr)
    return FAILURE;
  if (N->RE.empty())
    return SUCCESS;

  // Destroying a reservation takes its events off the list, so the reservations are
  // collected first (by name, each once, with the task count of its first event) and looked
  // up again when their turn comes.
  struct Held {
    std::string Name;
    int TC;
  };
  std::vector<Held> List;
  for (const auto &E : N->RE) {
    const krsv_t *R = KRsvDirEventRsv(E.second);
    if (R == nullptr)
      continue;
    bool Seen = false;
    for (const Held &H : List)
      Seen = Seen || H.Name == R->Name;
    if (!Seen)
      List.push_back({R->Name, E.second->TC});
  }

  for (const Held &H : List) {
    krsv_t *R = nullptr;
    if (KRsvDirFind(H.Name.c_str(), &R) == FAILURE || R == nullptr)
      continue;
    bool Listed = false;
    for (knl_t *NL : {&R->NL, &R->ReqNL}) {
      if (KNLFind(NL, N, nullptr) == SUCCESS) {
        KNLRemoveNode(NL, N, H.TC);
        Listed = true;
      }
    }
    if (!Listed)
      continue;
    R->AllocTC -= H.TC;
    R->AllocNC -= 1;
    R->AllocPC -= N->CRes.Procs;
    if (bmisset(&R->IFlags, krifDynamicNodeTTL))
      KRsvDirDestroy(&R, TRUE);
    else
      KRsvDirTransition(R, FALSE);
  }
  return SUCCESS;
}
