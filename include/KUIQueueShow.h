// The queue display (showq) answered on the main thread from the live scheduling model, the
// notes of its "cluster" element, which the object-cache form (KUIShowQueueThreadSafe.h)
// shares, and the state snapshot those notes are rendered from on pool threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kuvo-rm.h"

struct kpar_t;

// Builds the showq reply inside *RDE (the socket's reply data element, already created):
// a "cluster" element with totals and notes, then one "queue" element per section named in
// TypeList (the request's "option"; none named: active, eligible, blocked). SP null means
// the global partition. CFlagBM: the requester's KRoleEnum bits; DFlagBM: KCModeEnum bits of
// the request's flags. FAILURE with an error text (KUISAddData) when the request is refused
// or a part cannot be built; the parts built so far stay in the reply. Main thread.
int KUIQueueShow(ksocket_t *S, kxml_t *ReqE, kxml_t **RDE, kpar_t *SP, const char *TypeList,
                 const char *Auth, const kbitmap_t *CFlagBM, const kbitmap_t *DFlagBM);

// Adds the user notes of the queue display to PE as "comment" children (attribute "note"):
// the scheduling state, an active system reservation, for administrators a missing compute
// resource manager, and the scheduler's public messages. On the main thread (the thread that
// refreshes the snapshot, or any thread before the first refresh) from the live state;
// elsewhere from the last snapshot. FAILURE only for a null PE.
int KUIGetShowqNotes(kbool_t IsAdmin, kxml_t *PE);

// qsort comparator over pointers to job pointers: earlier CompletionTime first, then by
// KUIShowqNameCmp.
int KJobCompletionTimeCompLToH(const void *A, const void *B);

// The order both queue displays give jobs with equal places (the same remaining time,
// completion or submission time): names of one length as text, a shorter name first, so
// that the ids of one prefix run by number. Negative, 0 or positive.
int KUIShowqNameCmp(std::string_view A, std::string_view B);
// The first 16 bytes of a name of Len bytes, zero-filled, as two big-endian numbers: names
// of one length compare as their heads do, up to 16 bytes.
void KUIShowqNameHead(const char *Name, size_t Len, uint64_t Head[2]);

// The last iteration's eligible list as places by job name (0 first). Made once per
// iteration from a list of thousands of jobs, so it holds every name in one block of text
// and an open-addressed table of places over it: two heap blocks, not one a job.
class kshowqorder_t {
 public:
  // Room for N names of Bytes bytes in all (a hint: more may be added).
  void Reserve(size_t N, size_t Bytes);
  // Gives Name place Place; a name added already keeps its first place.
  void Add(std::string_view Name, int Place);
  // The place of Name; -1 when it was not added.
  int Find(std::string_view Name) const;
  size_t Size() const { return Count; }

 private:
  struct Slot {
    uint32_t Off = 0, Len = 0; // the name in Text
    int Place = -1;            // -1: a free slot
  };
  size_t Probe(std::string_view Name, size_t Hash) const;
  void Grow();
  std::string Text;
  std::vector<Slot> Slots; // a power of two in size, at most half full
  size_t Count = 0;
};

// What the cached queue display cannot read in a job's copy, for the jobs it concerns
// (most jobs have no entry): whether the job is hidden (listed to administrators asking for
// verbose listings only) and, for a job whose block record says it is held, the reason of
// its hold, by partition index (-1: the request names no partition).
struct kshowqmark_t {
  bool Hidden = false;
  KHoldReasonEnum HoldReason = khrNONE;
  std::vector<int> HeldIn; // partitions whose block record is a hold
};
using kshowqmarks_t = std::unordered_map<std::string, kshowqmark_t>;

// What the notes and the cached queue display read of the main thread's tables.
struct kshowqrm_t {
  std::string Name;
  KRMTypeEnum Type = krmtNONE;
  KRMStateEnum State{};
  bool IsCompute = false;    // reports compute resources (or says nothing of its kinds)
  bool IsLocalQueue = false; // the internal queue
};

struct kshowqstate_t {
  bool Valid = false;         // false: never captured
  long Now = 0;               // KSched.Time at capture
  KSchedStateEnum State = kssmNONE;
  std::string StateMAdmin;
  long StateMTime = 0;
  long ResumeTime = 0;
  KSchedModeEnum Mode{};
  bool SRsvBlocksAll = false; // a system reservation is active and this is no grid head
  std::vector<kshowqrm_t> RMs; // KRM up to the first empty name
  std::vector<std::string> PeerPartitions; // partitions whose manager is a peer scheduler
  std::vector<std::string> PublicMessages; // texts of the scheduler's "public" messages
  // The eligible list as the last refresh found it (KUIQ), shared between snapshots while it
  // does not change; null when there was none. The cached display lists eligible jobs by it.
  std::shared_ptr<const kshowqorder_t> EligibleOrder;
  // The jobs the last refresh found hidden or held with a reason; null when none was.
  std::shared_ptr<const kshowqmarks_t> Marks;
};

// The mark of job Name in St, null when it has none.
const kshowqmark_t *KUIShowqMarkOf(const kshowqstate_t &St, std::string_view Name);

// Fills *St from the live tables. Main thread.
void KUIShowqStateCapture(kshowqstate_t *St);
// Captures the live state and the eligible list's order into the shared snapshot under its
// lock and records the calling thread as the main thread. Main thread, once per iteration
// (KUIDirRefreshShowqState), after the scheduling pass made the list.
void KUIShowqStateRefresh();
// A copy of the shared snapshot (Valid false before the first refresh). Any thread.
void KUIShowqStateSnapshot(kshowqstate_t *St);
// The shared snapshot itself, without a copy: it never changes once published (a refresh
// publishes a new one). Never null (Valid false before the first refresh). Any thread.
std::shared_ptr<const kshowqstate_t> KUIShowqStateShared();
// The texts of the notes for St, in order, appended to Notes (none when St is null or was
// never captured).
void KUIShowqNotesList(const kshowqstate_t *St, kbool_t IsAdmin, std::vector<std::string> &Notes);
// Adds the notes for St to PE as "comment" children with the text in "note" (see
// KUIGetShowqNotes). FAILURE for a null PE or St.
int KUIShowqNotesFromState(const kshowqstate_t *St, kbool_t IsAdmin, kxml_t *PE);
// Forgets the snapshot and the main-thread mark (tests).
void KUIShowqStateReset();
