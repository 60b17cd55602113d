// The notes of the queue display's "cluster" element and the snapshot of the main thread's
// state they are rendered from on pool threads, so that no pool thread reads a live table.
#include "KUIQueueShow.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "KJobBlock.h"
#include "KJobTable.h"
#include "KString.h"
#include "KSysStart.h"
#include "KUBitmap.h"
#include "KUPrio.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {
std::mutex KUIShowqNotesMutex;     // guards the two below
// Refreshed by the main thread each iteration; never changed once published, so readers
// share it. Null before the first refresh.
std::shared_ptr<const kshowqstate_t> KUIShowqNotesShared;
std::thread::id KUIShowqNotesMainTid; // thread of the last refresh; default: none yet

// The eligible order last published and a hash of the list it was made from (main thread
// only), so an unchanged list is shared again rather than rebuilt each iteration.
std::shared_ptr<const kshowqorder_t> KUIShowqOrderKept;
uint64_t KUIShowqOrderHash = 0;

// The places of KUIQ's jobs by name, the kept one when the list (jobs and their names, in
// order) is unchanged; null for no list.
std::shared_ptr<const kshowqorder_t> KUIShowqOrderOfList()
{
  if (KUIQ == nullptr || KUIQ[0] == nullptr) {
    KUIShowqOrderKept = nullptr;
    return nullptr;
  }
  // FNV-1a over each job's address and name: a job gone and another at its address, in
  // its place, still changes the hash by its name.
  uint64_t H = 1469598103934665603ULL;
  auto Mix = [&H](uint64_t V) {
    H ^= V;
    H *= 1099511628211ULL;
  };
  size_t N = 0, Bytes = 0;
  for (; KUIQ[N] != nullptr; N++) {
    const kjob_t *J = KUIQ[N];
    Mix(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(J)));
    if (KJobPtrIsValid(J) == FALSE)
      continue;
    const char *C = J->Name;
    for (; *C != '\0'; C++)
      Mix(static_cast<unsigned char>(*C));
    Bytes += static_cast<size_t>(C - J->Name);
  }
  Mix(N);
  if (KUIShowqOrderKept != nullptr && H == KUIShowqOrderHash)
    return KUIShowqOrderKept;
  auto Order = std::make_shared<kshowqorder_t>();
  Order->Reserve(N, Bytes);
  for (size_t I = 0; I < N; I++)
    if (KJobPtrIsValid(KUIQ[I]) == TRUE)
      Order->Add(KUIQ[I]->Name, static_cast<int>(I));
  KUIShowqOrderKept = std::move(Order);
  KUIShowqOrderHash = H;
  return KUIShowqOrderKept;
}

// The marks of the live jobs (KJobHT, KCJobHT): hidden ones, and those with a hold reason
// whose block record (by each partition, as the live display looks it up by the request's)
// says hold. Null when no job has one.
std::shared_ptr<const kshowqmarks_t> KUIShowqMarksOfJobs()
{
  std::shared_ptr<kshowqmarks_t> Marks;
  auto Mark = [&Marks](const kjob_t *J) -> kshowqmark_t & {
    if (Marks == nullptr)
      Marks = std::make_shared<kshowqmarks_t>();
    return (*Marks)[J->Name];
  };
  for (const JobTable *T : {&KJobHT, &KCJobHT}) {
    for (const auto &E : *T) {
      const kjob_t *J = E.second;
      if (J == nullptr)
        continue;
      if (bmisset(&J->IFlags, kjifIsHidden))
        Mark(J).Hidden = true;
      if (J->HoldReason == khrNONE)
        continue;
      std::vector<int> In;
      if (KJobGetBlockReason(J, nullptr) == kjneHold)
        In.push_back(-1);
      for (int I = 0; I < KMAX_PAR && KPar[I].Name[0] != '\0'; I++)
        if (KJobGetBlockReason(J, &KPar[I]) == kjneHold)
          In.push_back(I);
      if (In.empty())
        continue;
      kshowqmark_t &M = Mark(J);
      M.HoldReason = J->HoldReason;
      M.HeldIn = std::move(In);
    }
  }
  return Marks;
}
} // namespace

void kshowqorder_t::Reserve(size_t N, size_t Bytes)
{
  Text.reserve(Bytes);
  size_t Cap = 16;
  while (Cap < 2 * N)
    Cap *= 2;
  if (Cap > Slots.size() && Count == 0)
    Slots.assign(Cap, Slot{});
}

// The slot holding Name, or the free slot where it would go.
size_t kshowqorder_t::Probe(std::string_view Name, size_t Hash) const
{
  const size_t Mask = Slots.size() - 1;
  for (size_t I = Hash & Mask;; I = (I + 1) & Mask) {
    const Slot &S = Slots[I];
    if (S.Place < 0 || (S.Len == Name.size() && Text.compare(S.Off, S.Len, Name) == 0))
      return I;
  }
}

void kshowqorder_t::Grow()
{
  std::vector<Slot> Old(std::max<size_t>(16, 2 * Slots.size()));
  Old.swap(Slots);
  const size_t Mask = Slots.size() - 1;
  for (const Slot &S : Old) {
    if (S.Place < 0)
      continue;
    size_t I = std::hash<std::string_view>{}(std::string_view(Text).substr(S.Off, S.Len)) & Mask;
    while (Slots[I].Place >= 0)
      I = (I + 1) & Mask;
    Slots[I] = S;
  }
}

void kshowqorder_t::Add(std::string_view Name, int Place)
{
  // Offsets and lengths are 32-bit, and a place below 0 marks a free slot.
  if (Place < 0 || Text.size() + Name.size() > UINT32_MAX)
    return;
  if (2 * (Count + 1) > Slots.size())
    Grow();
  const size_t I = Probe(Name, std::hash<std::string_view>{}(Name));
  if (Slots[I].Place >= 0)
    return;
  Slots[I] = {static_cast<uint32_t>(Text.size()), static_cast<uint32_t>(Name.size()), Place};
  Text.append(Name);
  Count++;
}

int kshowqorder_t::Find(std::string_view Name) const
{
  if (Count == 0)
    return -1;
  return Slots[Probe(Name, std::hash<std::string_view>{}(Name))].Place;
}

const kshowqmark_t *KUIShowqMarkOf(const kshowqstate_t &St, std::string_view Name)
{
  if (St.Marks == nullptr)
    return nullptr;
  auto It = St.Marks->find(std::string(Name));
  return (It != St.Marks->end()) ? &It->second : nullptr;
}

void KUIShowqStateCapture(kshowqstate_t *St)
{
  if (St == nullptr)
    return;
  *St = kshowqstate_t{};
  St->Valid = true;
  St->Now = KSched.Time;
  St->State = KSched.State;
  St->StateMAdmin = KSched.StateMAdmin;
  St->StateMTime = KSched.StateMTime;
  St->ResumeTime = KSched.ResumeTime;
  St->Mode = KSched.Mode;
  St->SRsvBlocksAll = (KSched.SRsvIsActive == TRUE && KUIsGridHead(FALSE) == FALSE);

  for (int I = 0; I < KMAX_RM && KRM[I].Name[0] != '\0'; I++) {
    const krm_t *R = &KRM[I];
    kshowqrm_t E;
    E.Name = R->Name;
    E.Type = R->Type;
    E.State = R->State;
    E.IsCompute = bmisclear(&R->RTypes) || bmisset(&R->RTypes, krmrtCompute);
    E.IsLocalQueue = bmisset(&R->IFlags, krmifLocalQueue);
    St->RMs.push_back(std::move(E));
  }
  for (int I = 1; I < KMAX_PAR && KPar[I].Name[0] != '\0'; I++) {
    const kpar_t *P = &KPar[I];
    if (P->Name[0] == '\1')
      continue;
    if (P->RM != nullptr && P->RM->Type == krmtKuvo)
      St->PeerPartitions.emplace_back(P->Name);
  }
  for (const kmb_t *M = KSched.MB; M != nullptr; M = M->Next) {
    if (M->Label == nullptr || strcasecmp(M->Label, "public") != 0)
      continue;
    if (M->Data == nullptr || M->Data[0] == '\0')
      continue;
    St->PublicMessages.emplace_back(M->Data);
  }
}

void KUIShowqStateRefresh()
{
  auto St = std::make_shared<kshowqstate_t>();
  KUIShowqStateCapture(St.get());
  St->EligibleOrder = KUIShowqOrderOfList();
  St->Marks = KUIShowqMarksOfJobs();
  std::lock_guard<std::mutex> G(KUIShowqNotesMutex);
  KUIShowqNotesShared = std::move(St);
  KUIShowqNotesMainTid = std::this_thread::get_id();
}

void KUIShowqStateSnapshot(kshowqstate_t *St)
{
  if (St == nullptr)
    return;
  std::lock_guard<std::mutex> G(KUIShowqNotesMutex);
  *St = (KUIShowqNotesShared != nullptr) ? *KUIShowqNotesShared : kshowqstate_t{};
}

std::shared_ptr<const kshowqstate_t> KUIShowqStateShared()
{
  {
    std::lock_guard<std::mutex> G(KUIShowqNotesMutex);
    if (KUIShowqNotesShared != nullptr)
      return KUIShowqNotesShared;
  }
  static const auto Never = std::make_shared<const kshowqstate_t>();
  return Never;
}

void KUIShowqStateReset()
{
  std::lock_guard<std::mutex> G(KUIShowqNotesMutex);
  KUIShowqNotesShared = nullptr;
  KUIShowqNotesMainTid = std::thread::id();
  KUIShowqOrderKept = nullptr;
  KUIShowqOrderHash = 0;
}

// Appends one "comment" child with the note Text.
static void __KUIShowqNotesAdd(kxml_t *PE, const std::string &Text)
{
  kxml_t *CE = nullptr;
  if (KXMLCreateE(&CE, "comment") == FAILURE)
    return;
  KXMLSetAttr(CE, "note", Text.c_str(), kdfString);
  KXMLAddE(PE, CE);
}

// Duration text without the leading blanks of its column form.
static std::string __KUIShowqNotesDuration(long Duration)
{
  char Buf[64] = {};
  KULToTString(Duration, Buf);
  const char *P = Buf;
  while (*P == ' ')
    P++;
  return P;
}

void KUIShowqNotesList(const kshowqstate_t *St, kbool_t IsAdmin, std::vector<std::string> &Notes)
{
  if (St == nullptr || !St->Valid)
    return;

  std::string Note;
  if (St->State == kssmStopped) {
    if (IsAdmin == TRUE)
      KStringAppendF(Note, "NOTE:  scheduling has been stopped by admin %s for %s",
                     St->StateMAdmin.c_str(),
                     __KUIShowqNotesDuration(St->Now - St->StateMTime).c_str());
    else
      Note = "NOTE:  scheduling is stopped";
  } else if (St->State == kssmPaused) {
    if (St->Mode == ksmSlave)
      KStringAppendF(Note, "NOTE:  local scheduling is disabled (%s mode)", KSchedMode[St->Mode]);
    else if (St->ResumeTime >= St->Now)
      KStringAppendF(Note, "NOTE:  scheduling is paused for %s",
                     __KUIShowqNotesDuration(St->ResumeTime - St->Now).c_str());
    else if (IsAdmin == TRUE)
      KStringAppendF(Note, "NOTE:  scheduling has been paused by admin %s for %s",
                     St->StateMAdmin.empty() ? "N/A" : St->StateMAdmin.c_str(),
                     __KUIShowqNotesDuration(St->Now - St->StateMTime).c_str());
    else
      Note = "NOTE:  scheduling is paused";
  }
  if (!Note.empty())
    Notes.push_back(Note);

  if (St->SRsvBlocksAll)
    Notes.emplace_back("NOTE:  system reservation blocking all nodes");

  if (IsAdmin == TRUE) {
    const kshowqrm_t *First = nullptr;
    bool AnyActive = false;
    for (const kshowqrm_t &R : St->RMs) {
      if (!R.IsCompute || R.IsLocalQueue)
        continue;
      if (First == nullptr)
        First = &R;
      if (R.State == krmsActive) {
        AnyActive = true;
        break;
      }
    }
    if (!AnyActive) {
      Note.clear();
      if (First != nullptr && First->Type != krmtNONE)
        KStringAppendF(Note, "NOTE:  %s resource manager is down",
                       First->Name.empty() ? KRMType[First->Type] : First->Name.c_str());
      else
        Note = "NOTE:  no active compute resource manager found";
      Notes.push_back(Note);
    }
  }

  for (const std::string &M : St->PublicMessages)
    Notes.push_back("NOTE:  " + M);
}

int KUIShowqNotesFromState(const kshowqstate_t *St, kbool_t IsAdmin, kxml_t *PE)
{
  if (PE == nullptr || St == nullptr)
    return FAILURE;
  std::vector<std::string> Notes;
  KUIShowqNotesList(St, IsAdmin, Notes);
  for (const std::string &N : Notes)
    __KUIShowqNotesAdd(PE, N);
  return SUCCESS;
}

int KUIGetShowqNotes(kbool_t IsAdmin, kxml_t *PE)
{
  if (PE == nullptr)
    return FAILURE;
  bool Live;
  {
    std::lock_guard<std::mutex> G(KUIShowqNotesMutex);
    Live = (KUIShowqNotesMainTid == std::thread::id() ||
            KUIShowqNotesMainTid == std::this_thread::get_id());
  }
  kshowqstate_t St;
  if (Live)
    KUIShowqStateCapture(&St);
  else
    KUIShowqStateSnapshot(&St);
  return KUIShowqNotesFromState(&St, IsAdmin, PE);
}
