// The spool writer: group commits of job spool files on threads of their own
// (include/KCPSpool.h). The main thread hands over whole records; a writer lane writes every
// record of a batch to a temporary file, makes the batch durable with one sync, renames the
// files over the old ones and syncs each directory once. A crash leaves each file old or
// new, never half-written. Two lanes: a record handed over while one lane's batch is being
// synced starts its own batch on the other at once instead of waiting for that sync to end
// first. A file is renamed or removed by one batch at a time.
//
// Syncs: a batch in one directory syncs only that directory's log, which holds all its
// records and removals (see "The spool log" below), and leaves the records' files to a later
// batch of nothing else (see "Records kept in the log"). Without a log each file of a batch is
// written out together, then synced on its own; a batch of
// KCP_SPOOL_SYNCFS_MIN (256) files or more takes one sync of the file system instead (syncfs,
// which also waits for everything else unwritten on it); one sync per directory. A reply mark
// ends once every operation up to it has. Operations handed over in simulation mode are
// written and renamed but never synced.
//
// Wakes: a lane is woken only for work it can take (a record held back for the next release
// wakes none; a release wakes one), and the records of one scheduling pass (jobs made, started
// and ended in it) go out as one batch (kcpspoolburst_t: the wake is put off to the scope's
// end, and made first by any flush). A lane wakes the other only while something is pending,
// frees its last batch outside the lock, and gives the emptied record buffers (a few) back to
// the next records handed over, so a start's record allocates nothing on the main thread.
// Callers read whether the writer runs from an atomic copy of its state. The lanes run under SCHED_BATCH: a lane woken for a
// record does not preempt the thread handing it over, so on a shared core the records of a
// time slice go out as one batch. Files being written are found in the lanes' own batches and
// the open operation numbers are a queue (no set nodes per record).
//
// Files: a new file is not chmod'ed while the file-creation mask, recorded by KCPSpoolSetUMask
// (every mask change of the server goes through it), leaves mode 0600 whole. A rewrite is
// exchanged with the old file (renameat2 with RENAME_EXCHANGE) when that is the server's own
// plain file with one name; the old record stays as a spare (".spool-spare.<lane>.<slot>",
// at most 2,048 per directory, shared by the lanes, never read by the loader) written over by
// a later record, so rewrites make and free no inode; a removed record becomes a spare too,
// and a job's first record (a batch's, or one made in place by a caller) takes a spare before
// a new inode. Where the server asks for it (KCPSpoolWriterPrepare) an idle lane keeps a pool
// of empty spares ready, so that new jobs no removal preceded take an inode made ahead of need
// too (see "Spares made ahead of need"). The writer's stop removes the spares, a spare left by
// a crash is taken up by the next run, and anything else at a spare's name is left or
// replaced, never written through. The writer holds a descriptor of the directory and reaches
// the files relative to it (KCPSpoolDir), checking by stat once a batch that the directory's
// name still gives that directory and opening it again when not. It knows which files hold a record
// (written or handed over there, read by the loader; forgotten at a removal) and only then
// hands a record over without looking; otherwise the exclusive create is the look.
// bench/BMSpoolWriter.cpp times batches, held replies and records handed over one at a time.
#include "KCPSpool.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <tuple>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KCPSpoolDir.h"
#include "KFU.h"
#include "KLog.h"
#include "KOS.h"
#include "KUMem.h"
#include "kuvo-global.h"

namespace {

// One pending operation on a spool file: its new record, its removal, or the sync of a file
// already written in place (a job's first record). Create: the record is a job's first, made
// by the batch at the file's name exclusively (no old record to keep, so no temporary file);
// a file found there after all is replaced through a temporary file. Durable is false for an
// operation handed
// over in simulation mode: a simulated run is reproduced from its trace, so its spool files
// are written and renamed into place but never synced.
struct kcpspoolop_t {
  std::string Record;
  bool Remove = false;
  bool SyncOnly = false;
  bool Create = false;
  // Held back from the lanes until KCPSpoolWriterRelease (or anyone who waits for the writer),
  // so the later records of the same job handed over meanwhile join it.
  bool Deferred = false;
  bool Durable = true;
  // The writer knew of no record in the file when the record was handed over: its batch
  // first tries to rename the temporary file to the name without replacing anything (one
  // call where a file there would first be looked at), and on finding one after all goes
  // on as for any later record.
  bool Fresh = false;
  // The lowest operation number this operation stands for (it replaced those handed over for
  // the file before it while they were pending); 0: a write tried again, which holds no mark
  // back.
  unsigned long Hold = 0;
  // A write tried again waits until then (a later operation for the file replaces it); a
  // Place waits until then too unless something asks for it sooner.
  std::chrono::steady_clock::time_point RetryAt{};
  // The record is in its directory's log already (durable): the operation only writes it into
  // its file, with no log entry and no sync of its own. Made by a batch that logged a record
  // without writing its file (see "Records kept in the log"); LogGen names the log.
  bool Place = false;
  uint64_t LogGen = 0;
  // The Hold of the operation whose record the Place writes (KCPSpoolFlush waits for those
  // handed over before it).
  unsigned long PlaceSeq = 0;
  // The operation stands for a logged record its file does not hold yet (counted in
  // kcpspoolwriter_t::Owed until the file holds that record or a later one, or is removed):
  // the log is not emptied while any is owed.
  bool Owed = false;
  // SyncOnly: the log (its Gen) an entry of the record written in place went to; a batch with
  // that log makes the record durable with the log's sync, without a sync of the file or of
  // its directory (a replay makes the file from the entry). 0: the file is synced itself.
  uint64_t InPlaceLog = 0;
};

// Records kept in the log: a batch of one directory with a log appends a record to the log and
// syncs it as always, but leaves its file alone; the record stays with the writer as a Place
// operation, written into its file (no sync: the log holds it) by a later batch of nothing
// else, as soon as a lane has no other work; at once with any batch when someone reads the file
// (KCPSpoolSettle), flushes the writer, the log is past KCP_SPOOL_LOG_MAX or the writer stops.
// So no file is made or renamed between a submission and its reply, and while records come in
// faster than the lanes sync them a later record or removal of the file handed over meanwhile
// replaces the Place: a job written several times (submitted, started, ended) then has its
// file written once, and a job removed before has none. While a log is past its size, records
// are written to their files in their batch as before until nothing is owed, so that the log
// can be emptied.
// At most this many Place operations in one batch (but at the stop): a lane stays free for
// records someone waits for.
constexpr size_t KCP_SPOOL_PLACE_BATCH = 512;

// Writer lanes: batches being written at the same time, each of other files.
constexpr size_t KCP_SPOOL_LANES = 2;

// Whether operations handed over now must reach the disk (not in simulation mode).
bool __SpoolWDurable()
{
  return KSched.Mode != ksmSim;
}

// The syncs the writer has made (files, file systems and directories), for tests.
std::atomic<unsigned long> __SpoolWSyncs{0};

// The durable batches the lanes have written, for tests (KCPSpoolWriterBatchCount).
std::atomic<unsigned long> __SpoolWBatches{0};

// The lanes woken by callers handing work over, for tests (KCPSpoolWriterWakeCount).
std::atomic<unsigned long> __SpoolWWakes{0};

// The Hold of every operation pending or being written, in the order handed over: each new
// one is greater than all before it, so they are kept in a queue, and one that ends is
// marked and dropped once nothing before it is left (no allocation per operation).
class kcpspoolopen_t {
 public:
  // Seq is greater than every number added before.
  void Add(unsigned long Seq)
  {
    Q.emplace_back(Seq, true);
    Live++;
  }
  void Erase(unsigned long Seq)
  {
    auto It = std::lower_bound(Q.begin(), Q.end(), Seq,
                               [](const std::pair<unsigned long, bool> &E, unsigned long S) {
                                 return E.first < S;
                               });
    if (It == Q.end() || It->first != Seq || !It->second)
      return;
    It->second = false;
    Live--;
    while (!Q.empty() && !Q.front().second)
      Q.pop_front();
  }
  bool Empty() const { return Live == 0; }
  // The lowest number still open (not Empty()).
  unsigned long First() const { return Q.front().first; }
  void Clear()
  {
    Q.clear();
    Live = 0;
  }

 private:
  std::deque<std::pair<unsigned long, bool>> Q; // number, still open; the front is open
  size_t Live = 0;
};

struct kcpspoolwriter_t {
  std::mutex M;
  std::condition_variable Work; // the writer waits for records or the stop
  std::condition_variable Done; // callers wait for a batch to end
  std::map<std::string, kcpspoolop_t> Pending; // file name -> latest operation
  // Each lane's batch being written, by file name: a file is busy while a batch holds it.
  // Filled and emptied under M; its lane reads it without M while writing it. A file a batch
  // renames or removes (not only syncs) is renamed or removed by one batch at a time, so they
  // end in the order handed over. A file only synced in place (a first record) may meanwhile
  // be written anew by a batch of the other lane: the sync holds whichever file is there.
  std::map<std::string, kcpspoolop_t> Batches[KCP_SPOOL_LANES];
  kcpspoolopen_t Open;           // Hold of every operation pending or being written
  unsigned long Queued = 0;      // operations handed over so far
  unsigned long Committed = 0;   // every operation up to this one has ended (or was replaced)
  std::set<std::string> Failing; // files whose last write failed (tried again)
  bool Running = false, Stop = false;
  // Running as the writer's callers read it without the lock (set with it, under M).
  std::atomic<bool> Up{false};
  std::vector<std::thread> Lanes;
  size_t LanesLeft = 0; // lanes still running; the last one to end runs what still waits
  // Work to run once the batch holding operation number Mark has ended, by Mark; run on the
  // writer's thread (KCPSpoolWriterAfter).
  std::multimap<unsigned long, std::function<void()>> After;
  std::function<void()> SyncSeam; // tests: run on the writer's thread before a batch's sync
  // Spool files known to hold a record on disk now: written in place or by a batch here, or
  // noted (KCPSpoolNoteFile: read by the loader, written without the writer), and not handed
  // a removal since. A record handed over for a file outside it goes in place when no file
  // is found there (KCPSpoolWriterSave). Cleared by KCPSpoolForgetFiles.
  std::unordered_set<std::string> Known;
  bool AnyDeferred = false; // some pending operation may be Deferred
  // A burst (kcpspoolburst_t) put off the wake for work a lane could take: whoever waits for
  // the writer's work to end wakes a lane first, whichever thread it is.
  bool WakeOwed = false;
  // Operations (pending or being written) that stand for a logged record their file does not
  // hold yet (kcpspoolop_t::Owed), the Place operations pending, and whether every Place is
  // due now and records are not kept in the log (a log is past its size).
  size_t Owed = 0;
  size_t Places = 0;
  bool PlaceAll = false;
  // Place operations with PlaceSeq up to this are due now (KCPSpoolFlush).
  unsigned long PlaceBy = 0;
  // Files someone waits to hold their record (KCPSpoolSettle): their Place is due at once.
  std::multiset<std::string> Settling;
  // Buffers of records written, emptied, for the next records handed over
  // (KCPSpoolWriterSave): at most KCP_SPOOL_SPARE, so a start's record needs no allocation
  // on the caller's thread and no release on the lane's.
  std::vector<std::string> Spare;
};

// Record buffers kept for reuse.
constexpr size_t KCP_SPOOL_SPARE = 4;

kcpspoolwriter_t __SpoolW;

// This thread's open kcpspoolburst_t scopes, and whether one put off a wake.
thread_local int __SpoolWBurst = 0;
thread_local bool __SpoolWBurstOwes = false;

// Wakes a lane now (W.M held or not). A lane woken takes every operation it can and goes on
// until none is left, so one lane is enough.
void __SpoolWWakeNow()
{
  __SpoolWWakes++;
  __SpoolW.Work.notify_one();
}

// Whether the caller, having handed over work a lane can take (Takeable), wakes a lane once
// it lets go of W.M (held). In a burst the wake is owed instead.
bool __SpoolWWakeLocked(bool Takeable)
{
  if (!Takeable)
    return false;
  if (__SpoolWBurst == 0)
    return true;
  __SpoolW.WakeOwed = true;
  __SpoolWBurstOwes = true;
  return false;
}

// Makes the wake a burst owes, if no one made it yet (W.M held): before a wait for the
// writer's work to end, and at the end of the burst.
void __SpoolWPayLocked()
{
  if (!__SpoolW.WakeOwed)
    return;
  __SpoolW.WakeOwed = false;
  __SpoolWWakeNow();
}

pid_t __SpoolWPid = 0; // the process that started the thread

// At exit the thread ends with what it was handed (a joinable thread left to the static
// destructors would end the process); a child of a fork has no writer thread.
void __SpoolWAtExit()
{
  if (getpid() == __SpoolWPid)
    KCPSpoolWriterStop();
}

// Files of a batch with at least this many records are made durable by one sync of the
// file system; smaller batches sync each file. A sync of the file system also writes out
// everything else on it that other programs left unwritten, so on a busy machine it costs
// far more than the few files of a usual batch (and a reply held for the batch waits for
// it); only a batch of very many files (a restart's) gains from it. Syncing each file costs
// about a fifth of a millisecond per file after they were all written out together, while a
// sync of a busy machine's file system has taken from several to hundreds of milliseconds
// (seconds at worst): a burst of starts or ends (a few dozen records) syncs file by file.
constexpr size_t KCP_SPOOL_SYNCFS_MIN = 256;

// Each lane's held directory (its own thread only; released at the stop).
kcpspooldir_t __SpoolWHeld[KCP_SPOOL_LANES];

// Spare files: a later record is written to a temporary file that is then exchanged with the
// old file (one atomic step, as a rename over it), so the old record stays behind under the
// temporary name and that file is written over as the temporary file of a later record. A
// rewrite then makes no inode and frees none, where a rename over the old file does both
// (making inodes is most of the writer's cost while many were freed just before). A spare
// has a fixed name per lane and slot, ".spool-spare.<lane>.<slot>": never a ".cp" name, so
// the loader passes it over; one left by a crash is taken up again by the next run, and the
// stop removes them all. A removed record becomes a spare too, and a spare on disk is taken
// before a slot is made anew, so a job's first record reuses a removed job's file: while jobs
// are removed as fast as others come, no inode is made. The slots are enough for the removals
// of many batches (a purge of many ended jobs at once) to wait for the next jobs.
// The slots of a directory are shared by the lanes (a removal on one lane serves a first
// record on the other); a slot a lane's batch uses is its own until that batch ends.
constexpr int KCP_SPOOL_SPARES = 1024; // slots per lane and directory
constexpr int KCP_SPOOL_SLOTS = KCP_SPOOL_SPARES * static_cast<int>(KCP_SPOOL_LANES);

// A set of spare slots.
class kcpspoolslots_t {
 public:
  bool Has(int N) const { return (W[N / 64] >> (N % 64)) & 1U; }
  void Add(int N) { W[N / 64] |= uint64_t{1} << (N % 64); }
  void Drop(int N) { W[N / 64] &= ~(uint64_t{1} << (N % 64)); }
  void Clear() { W.fill(0); }
  // The lowest slot in In (every slot when null) and in none of Not; -1 when none.
  // The number of slots in In and in none of Not.
  static int Count(const kcpspoolslots_t &In, std::initializer_list<const kcpspoolslots_t *> Not)
  {
    int N = 0;
    for (size_t I = 0; I < std::tuple_size_v<decltype(W)>; I++) {
      uint64_t B = In.W[I];
      for (const kcpspoolslots_t *S : Not)
        B &= ~S->W[I];
      N += __builtin_popcountll(B);
    }
    return N;
  }
  static int First(const kcpspoolslots_t *In, std::initializer_list<const kcpspoolslots_t *> Not)
  {
    for (size_t I = 0; I < std::tuple_size_v<decltype(W)>; I++) {
      uint64_t B = (In != nullptr) ? In->W[I] : ~uint64_t{0};
      for (const kcpspoolslots_t *S : Not)
        B &= ~S->W[I];
      if (B != 0)
        return static_cast<int>(I * 64) + __builtin_ctzll(B);
    }
    return -1;
  }

 private:
  std::array<uint64_t, KCP_SPOOL_SLOTS / 64> W{};
};
static_assert(KCP_SPOOL_SLOTS % 64 == 0);

// Who uses a slot besides the lanes: a first record made in place by a caller (under W.M, so
// one at a time).
constexpr size_t KCP_SPOOL_CALLER = KCP_SPOOL_LANES;

// The spares in one directory (removed at the stop), under __SpoolWSparesM.
struct kcpspoolspares_t {
  std::string Dir;        // the directory as the batches name it
  kcpspoolslots_t OnDisk; // slots whose file is there
  // Slots used by each lane's batch being written, and by a caller (KCP_SPOOL_CALLER).
  kcpspoolslots_t Taken[KCP_SPOOL_LANES + 1];
  // A slot for User: with a spare on disk (Spare) or without a file, that no one uses; -1
  // when none.
  int Claim(size_t User, bool Spare)
  {
    static_assert(KCP_SPOOL_LANES == 2);
    const int N =
        Spare ? kcpspoolslots_t::First(&OnDisk, {&Taken[0], &Taken[1], &Taken[2]})
              : kcpspoolslots_t::First(nullptr, {&OnDisk, &Taken[0], &Taken[1], &Taken[2]});
    if (N >= 0)
      Taken[User].Add(N);
    return N;
  }
  // Spares on disk. One a batch uses for a rewrite counts too: the exchange leaves the old
  // record's file in its place.
  int Ready() const { return kcpspoolslots_t::Count(OnDisk, {}); }
  // Spares made ahead of need (KCPSpoolWriterPrepare): Pool ready ones are kept here, made
  // again by an idle lane once fewer than half are left (Filling: until Pool are ready again).
  int Pool = 0;
  bool Filling = false;
  bool Making = false; // a lane makes spares here now
};
// A deque: a batch holds pointers to entries while it adds one for another directory.
std::mutex __SpoolWSparesM;
std::deque<kcpspoolspares_t> __SpoolWSpares;

// Whether the lane's file system can exchange two names, and rename without replacing
// (each cleared on the first refusal).
static_assert(KCP_SPOOL_LANES == 2);
bool __SpoolWCanExchange[KCP_SPOOL_LANES] = {true, true};
bool __SpoolWCanNoReplace[KCP_SPOOL_LANES] = {true, true};

// The server's user, read at the writer's start: a spare and an old file are only taken
// over when it owns them.
uid_t __SpoolWUID = 0;

void __SpoolWSpareName(int Slot, std::string &Out)
{
  Out.assign(".spool-spare.");
  Out.append(std::to_string(Slot / KCP_SPOOL_SPARES)).push_back('.');
  Out.append(std::to_string(Slot % KCP_SPOOL_SPARES));
}

// Whether St is a file the writer may take over: regular, one name, the server's own.
bool __SpoolWIsOwnFile(const struct stat &St)
{
  return S_ISREG(St.st_mode) && St.st_nlink == 1 && St.st_uid == __SpoolWUID;
}

// Opens spare Name in DirFD for writing: the file there when it is one the writer may take
// over (mode 0600 then; its size in *Size), else made anew (exclusive, mode 0600, not through
// a link; *Size 0). -1 when neither works.
int __SpoolWOpenSpare(int DirFD, const char *Name, bool Exists, off_t *Size)
{
  *Size = 0;
  for (int Try = 0; Try < 3; Try++) {
    if (!Exists) {
      const int FD =
          openat(DirFD, Name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (FD >= 0 || errno != EEXIST)
        return FD;
      Exists = true; // left by an earlier run: taken up when it is a file of ours
      continue;
    }
    // O_NONBLOCK: something else at the name (a pipe) must not hold the lane.
    const int FD = openat(DirFD, Name, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (FD < 0) {
      // Gone: made anew. A link or a pipe there: removed first. Anything else: left alone.
      if (errno != ENOENT &&
          ((errno != ELOOP && errno != ENXIO) || unlinkat(DirFD, Name, 0) != 0))
        return -1;
      Exists = false;
      continue;
    }
    struct stat St;
    if (fstat(FD, &St) == 0 && __SpoolWIsOwnFile(St) &&
        ((St.st_mode & 07777) == 0600 || fchmod(FD, 0600) == 0)) {
      *Size = St.st_size;
      return FD;
    }
    close(FD);
    if (unlinkat(DirFD, Name, 0) != 0)
      return -1;
    Exists = false;
  }
  return -1;
}

// The spares in directory Dir (made when there are none yet).
kcpspoolspares_t *__SpoolWSparesIn(std::string_view Dir)
{
  std::scoped_lock Lock(__SpoolWSparesM);
  for (kcpspoolspares_t &S : __SpoolWSpares)
    if (S.Dir == Dir)
      return &S;
  __SpoolWSpares.emplace_back();
  __SpoolWSpares.back().Dir = std::string(Dir);
  return &__SpoolWSpares.back();
}

// Slot N of S has a file on disk now (File) or none.
void __SpoolWSlotHas(kcpspoolspares_t *S, int N, bool File)
{
  std::scoped_lock Lock(__SpoolWSparesM);
  if (File)
    S->OnDisk.Add(N);
  else
    S->OnDisk.Drop(N);
}

// Spares made ahead of need: a job's first record takes a spare (written over, renamed to its
// name) instead of making an inode, on the caller's thread or in a batch. Where the server
// asks for it (KCPSpoolWriterPrepare) a lane with nothing else to do makes empty spares until
// the directory has its pool, and again once fewer than half are left, so a burst of new jobs
// makes no inode while it lasts; a first record that leaves fewer than a quarter wakes a lane
// for it at once, even in a burst. The first fill also opens the directory's log, so that
// first records written in place before any batch are logged and share the log's sync. A
// spare made here is not synced: it holds nothing, a crash that loses it loses no record (a
// record written into it is made durable by the log's sync or its own, as any other), and the
// loader never reads one.
constexpr int KCP_SPOOL_POOL_CHUNK = 64; // spares a lane makes before it looks for work again

// The directory whose pool a lane should fill now, marked as being made (W.M held, so no lane
// is between its check and its wait); null when none needs it.
kcpspoolspares_t *__SpoolWPoolDue()
{
  std::scoped_lock Lock(__SpoolWSparesM);
  for (kcpspoolspares_t &S : __SpoolWSpares) {
    if (S.Pool == 0 || S.Making)
      continue;
    const int Ready = S.Ready();
    if (Ready >= S.Pool) {
      S.Filling = false;
      continue;
    }
    if (S.Filling || Ready < (S.Pool + 1) / 2) {
      S.Filling = S.Making = true;
      return &S;
    }
  }
  return nullptr;
}

struct kcpspoollog_t;
kcpspoollog_t *__SpoolWLogFor(std::string_view Dir, const struct stat &DirSt);

// Makes up to KCP_SPOOL_POOL_CHUNK empty spares in S's directory (W.M not held; S marked as
// being made by __SpoolWPoolDue). A spare left there by a crash is taken up as it is. Where
// none can be made (no free slot, the directory or a file cannot be made) the pool is given
// up until the next KCPSpoolWriterPrepare: the first records make their files as before.
void __SpoolWFillPool(kcpspoolspares_t *S, size_t Lane)
{
  const int DirFD = KCPSpoolDirFD(&__SpoolWHeld[Lane], S->Dir);
  // The directory's log is opened now if no batch opened it yet: first records written in
  // place before the first batch then get their entry in it too, and that batch's one sync of
  // the log makes them durable instead of a sync of each file.
  if (struct stat DirSt; DirFD >= 0 && fstat(DirFD, &DirSt) == 0)
    __SpoolWLogFor(S->Dir, DirSt);
  int Want = 0;
  {
    std::scoped_lock Lock(__SpoolWSparesM);
    Want = std::min(S->Pool - S->Ready(), KCP_SPOOL_POOL_CHUNK);
  }
  std::string Name;
  bool Failed = DirFD < 0;
  int E = errno;
  for (int I = 0; I < Want && !Failed; I++) {
    int N = -1;
    {
      std::scoped_lock Lock(__SpoolWSparesM);
      N = S->Claim(Lane, false);
    }
    if (N < 0) {
      Failed = true;
      E = ENOSPC;
      break;
    }
    __SpoolWSpareName(N, Name);
    off_t Size = 0;
    const int FD = __SpoolWOpenSpare(DirFD, Name.c_str(), false, &Size);
    E = errno;
    if (FD >= 0)
      close(FD);
    std::scoped_lock Lock(__SpoolWSparesM);
    if (FD >= 0)
      S->OnDisk.Add(N);
    S->Taken[Lane].Drop(N);
    Failed = FD < 0;
  }
  std::scoped_lock Lock(__SpoolWSparesM);
  S->Making = false;
  if (Failed) {
    S->Pool = 0;
    S->Filling = false;
    KLOG(1, fCKPT, klWARNING, "no spare files made ahead in '%s', errno: %d (%s)\n", S->Dir.c_str(),
         E, KOSErrText(E));
  }
}

// Opens the temporary file of a record for Rel in DirFD: a spare no batch uses, else a new
// slot, else (every slot in use) a fresh random name. The name in Tmp,
// the slot in *Slot (-1: no slot), the bytes already in the file in *Size. -1 with errno.
int __SpoolWTempFor(kcpspoolspares_t *S, size_t Lane, int DirFD, const char *Rel,
                    std::string &Tmp, int *Slot, off_t *Size)
{
  *Slot = -1;
  *Size = 0;
  if (S != nullptr) {
    int N = -1;
    bool OnDisk = false;
    {
      std::scoped_lock Lock(__SpoolWSparesM);
      N = S->Claim(Lane, true);
      OnDisk = N >= 0;
      if (N < 0)
        N = S->Claim(Lane, false);
    }
    if (N >= 0) {
      __SpoolWSpareName(N, Tmp);
      const int FD = __SpoolWOpenSpare(DirFD, Tmp.c_str(), OnDisk, Size);
      __SpoolWSlotHas(S, N, FD >= 0);
      if (FD >= 0) {
        *Slot = N;
        return FD;
      }
    }
  }
  return KCPSpoolTempAt(DirFD, Rel, Tmp);
}

// Puts temporary file Tmp in place of At (both in DirFD) by exchanging the two, so that the
// old record stays behind as a spare. false (nothing changed) where an exchange does not
// fit: no own regular file at At (a link, a directory, a file of another user or with other
// names: a rename treats them as it always did), or a file system that cannot exchange.
bool __SpoolWExchange(size_t Lane, int DirFD, const char *Tmp, const char *At)
{
  if (!__SpoolWCanExchange[Lane])
    return false;
  struct stat St;
  if (fstatat(DirFD, At, &St, AT_SYMLINK_NOFOLLOW) != 0 || !__SpoolWIsOwnFile(St))
    return false;
  if (renameat2(DirFD, Tmp, DirFD, At, RENAME_EXCHANGE) == 0)
    return true;
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
    __SpoolWCanExchange[Lane] = false;
  return false;
}

// Renames temporary file Tmp to At (both in DirFD) where nothing is at At: what a rename
// does then, in one call. false (nothing changed) when something is there, or where the
// file system cannot rename without replacing; the caller then goes the usual way.
bool __SpoolWPlaceNew(size_t Lane, int DirFD, const char *Tmp, const char *At)
{
  if (!__SpoolWCanNoReplace[Lane])
    return false;
  if (renameat2(DirFD, Tmp, DirFD, At, RENAME_NOREPLACE) == 0)
    return true;
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
    __SpoolWCanNoReplace[Lane] = false;
  return false;
}

// Removes every spare of the directories the lanes wrote in, those of either lane and slot
// (a spare left by a crash among them), after the lanes' threads have ended.
void __SpoolWDropSpares()
{
  std::vector<std::string> Dirs;
  {
    std::scoped_lock Lock(__SpoolWSparesM);
    for (const kcpspoolspares_t &S : __SpoolWSpares)
      if (std::find(Dirs.begin(), Dirs.end(), S.Dir) == Dirs.end())
        Dirs.push_back(S.Dir);
    __SpoolWSpares.clear();
  }
  for (size_t L = 0; L < KCP_SPOOL_LANES; L++) {
    __SpoolWCanExchange[L] = true;
    __SpoolWCanNoReplace[L] = true;
  }
  // The directory is listed once: a name per slot would be a look-up each, most for nothing.
  std::string Name;
  std::set<std::string> Found;
  for (const std::string &D : Dirs) {
    const int FD = open(D.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FD < 0)
      continue;
    Found.clear();
    const int ListFD = dup(FD);
    if (DIR *List = (ListFD >= 0) ? fdopendir(ListFD) : nullptr) {
      while (const struct dirent *E = readdir(List))
        if (strncmp(E->d_name, ".spool-spare.", 13) == 0)
          Found.emplace(E->d_name);
      closedir(List);
    } else if (ListFD >= 0) {
      close(ListFD);
    }
    // Only the names the writer gives its spares, whatever is there.
    for (int N = 0; N < KCP_SPOOL_SLOTS; N++) {
      __SpoolWSpareName(N, Name);
      if (Found.count(Name) != 0)
        unlinkat(FD, Name.c_str(), 0);
    }
    close(FD);
  }
}

// The directories of one batch, each looked up once: a descriptor to write relative to, or
// AT_FDCWD with full paths where the directory cannot be opened.
struct kcpspoolbatchdirs_t {
  struct dir_t {
    std::string Path;
    int FD;          // AT_FDCWD: go by full paths
    bool Own;        // FD is the batch's to close (not the held one)
  };
  std::vector<dir_t> Dirs;
  kcpspooldir_t *Held;   // the lane's held directory
  bool HeldUsed = false; // the held descriptor went to an entry of this batch

  explicit kcpspoolbatchdirs_t(kcpspooldir_t *H) : Held(H) {}
  kcpspoolbatchdirs_t(const kcpspoolbatchdirs_t &) = delete;
  kcpspoolbatchdirs_t &operator=(const kcpspoolbatchdirs_t &) = delete;

  ~kcpspoolbatchdirs_t()
  {
    for (const dir_t &D : Dirs)
      if (D.Own)
        close(D.FD);
  }

  // The descriptor for the directory of Path and the name to use with it.
  int At(const std::string &Path, const char **Name)
  {
    const std::string_view Dir = KCPSpoolDirOf(Path);
    for (const dir_t &D : Dirs)
      if (D.Path == Dir) {
        *Name = (D.FD == AT_FDCWD) ? Path.c_str() : KCPSpoolBaseOf(Path.c_str());
        return D.FD;
      }
    // The first directory of the batch is held across batches; any other is the batch's.
    // Only one lookup of the held one per batch: a second could reopen it under an entry.
    int FD = -1;
    bool Own = false;
    if (!HeldUsed) {
      HeldUsed = true;
      FD = KCPSpoolDirFD(Held, Dir);
    }
    if (FD < 0) {
      const std::string DirName(Dir);
      FD = open(DirName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      Own = FD >= 0;
    }
    if (FD < 0)
      FD = AT_FDCWD;
    Dirs.push_back({std::string(Dir), FD, Own});
    *Name = (FD == AT_FDCWD) ? Path.c_str() : KCPSpoolBaseOf(Path.c_str());
    return FD;
  }

  // Makes the renames and removals in directory Dir durable.
  void Sync(std::string_view Dir)
  {
    for (const dir_t &D : Dirs)
      if (D.Path == Dir && D.FD != AT_FDCWD) {
        fsync(D.FD);
        __SpoolWSyncs++;
        return;
      }
    const std::string DirName(Dir);
    int FD = open(DirName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FD >= 0) {
      fsync(FD);
      __SpoolWSyncs++;
      close(FD);
    }
  }
};

// The file-creation mask as last set through KCPSpoolSetUMask or read at the writer's start;
// -1: not known (being changed, or never read).
std::atomic<int> __SpoolWUMask{-1};

// Writes Record to FD from its start, mode 0600 whatever the umask. false on failure (errno set).
bool __SpoolWWriteAll(int FD, const std::string &Record)
{
  // A file made with mode 0600 has it already unless the mask takes an owner bit away.
  const int Mask = __SpoolWUMask.load(std::memory_order_acquire);
  if ((Mask < 0 || (Mask & 0600) != 0) && fchmod(FD, 0600) != 0)
    return false;
  for (size_t Off = 0; Off < Record.size();) {
    const ssize_t N = write(FD, Record.data() + Off, Record.size() - Off);
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0) {
      if (N == 0)
        errno = EIO;
      return false;
    }
    Off += static_cast<size_t>(N);
  }
  return true;
}


// The spool log: a batch whose files are all in one directory appends every record and removal
// it makes there to that directory's log (".spool-log", one per directory, shared by the lanes)
// in one write and syncs the log once; that one sync makes the whole batch durable. Its files
// are then renamed and removed without syncs of their own, and the kernel writes them out when
// it will. Once the log has grown past KCP_SPOOL_LOG_MAX and no batch is between its append and
// its renames, one sync of the file system puts every file the log speaks of on disk and the log
// is emptied. The stop does the same and removes the log, so a directory left by a clean stop
// holds only spool files. A log left by a crash is replayed (KCPSpoolRecover) before the
// directory is loaded or written: each file the log names gets the last record or removal the
// log gives it, in the order the entries were appended (a file is renamed or removed by one
// batch at a time, so that is the order they were handed over).
//
// An entry: a line "<W|R> <name length> <record length> <hash>\n" (decimal lengths, the hash in
// 16 hex digits) followed by the file's name (no directory) and, for W, its whole record. The
// hash (64-bit FNV-1a of the kind, the name and the record) tells a whole entry from one cut by
// a crash: the replay stops at the first entry that is not whole (a batch not acknowledged yet).
// A failed append is cut off again, so a later entry never follows a broken one.
constexpr const char *KCP_SPOOL_LOG = ".spool-log";
constexpr off_t KCP_SPOOL_LOG_MAX = 64L << 20; // bytes; past this the log is emptied
constexpr size_t KCP_SPOOL_LOG_RECORD_MAX = 64UL << 20; // the longest record the replay takes

struct kcpspoollog_t {
  std::mutex M;      // guards the fields below and the file's contents
  int FD = -1;       // owned: the log, O_WRONLY | O_APPEND; -1: not usable (files are synced)
  int DirFD = -1;    // owned: the directory the log is in (O_DIRECTORY); -1 with FD
  dev_t Dev = 0;     // device and inode of that directory
  ino_t Ino = 0;
  off_t Size = 0;    // bytes in the log
  int InFlight = 0;  // batches appended and still renaming (the log may not be emptied)
  uint64_t Gen = 0;  // this opening of the log (a Place names the log that holds its record)
};

// The openings of logs so far (kcpspoollog_t::Gen).
std::atomic<uint64_t> __SpoolWLogGens{0};

// The logs of the directories written in this run, by directory as the batches name it. An
// entry stays until the stop; its first use replays what an earlier run left there.
std::mutex __SpoolWLogsM;
std::map<std::string, std::unique_ptr<kcpspoollog_t>, std::less<>> __SpoolWLogs;

uint64_t __SpoolWHash(char Kind, std::string_view Name, std::string_view Record)
{
  uint64_t H = 14695981039346656037ULL;
  auto Mix = [&H](std::string_view S) {
    for (unsigned char C : S) {
      H ^= C;
      H *= 1099511628211ULL;
    }
  };
  Mix(std::string_view(&Kind, 1));
  Mix(Name);
  Mix(Record);
  return H;
}

// Appends one entry to Out.
void __SpoolWLogEntry(std::string &Out, char Kind, std::string_view Name, std::string_view Record)
{
  char Head[96];
  const int N = snprintf(Head, sizeof(Head), "%c %zu %zu %016llx\n", Kind, Name.size(),
                         Record.size(),
                         static_cast<unsigned long long>(__SpoolWHash(Kind, Name, Record)));
  Out.append(Head, static_cast<size_t>(N));
  Out.append(Name);
  Out.append(Record);
}

// A decimal number of Text (no sign, no spaces) in *V. false when it is none or too large.
bool __SpoolWNumber(std::string_view Text, uint64_t *V, int Base = 10)
{
  if (Text.empty() || Text.size() > 20)
    return false;
  uint64_t N = 0;
  for (char C : Text) {
    int D;
    if (C >= '0' && C <= '9')
      D = C - '0';
    else if (Base == 16 && C >= 'a' && C <= 'f')
      D = C - 'a' + 10;
    else
      return false;
    if (N > (UINT64_MAX - static_cast<uint64_t>(D)) / static_cast<uint64_t>(Base))
      return false;
    N = N * static_cast<uint64_t>(Base) + static_cast<uint64_t>(D);
  }
  *V = N;
  return true;
}

// Whether Name may be a file the log writes: a plain name in the directory, never one of the
// writer's own (they start with '.') nor one a safe file name check refuses.
bool __SpoolWLogName(std::string_view Name)
{
  if (Name.empty() || Name.size() >= KMAX_LINE || Name[0] == '.' ||
      Name.find('/') != std::string_view::npos || Name.find('\0') != std::string_view::npos)
    return false;
  const std::string S(Name);
  return KFUIsSafeFileName(S.c_str()) == TRUE;
}

// The entries of log text Text, in order, as (name, record; removal when Remove): every whole
// entry up to the first that is not. *Cut is set when entries stop before the text's end.
struct kcpspoollogentry_t {
  std::string_view Name, Record;
  bool Remove;
};
std::vector<kcpspoollogentry_t> __SpoolWParseLog(std::string_view Text, bool *Cut)
{
  std::vector<kcpspoollogentry_t> Out;
  *Cut = false;
  size_t Off = 0;
  while (Off < Text.size()) {
    const size_t End = Text.find('\n', Off);
    if (End == std::string_view::npos || End - Off > 80) {
      *Cut = true;
      break;
    }
    const std::string_view Head = Text.substr(Off, End - Off);
    // "<kind> <name length> <record length> <hash>"
    const size_t S1 = Head.find(' '), S2 = Head.find(' ', S1 + 1),
                 S3 = (S2 == std::string_view::npos) ? S2 : Head.find(' ', S2 + 1);
    uint64_t NameLen = 0, RecLen = 0, Hash = 0;
    if (S1 != 1 || S3 == std::string_view::npos || (Head[0] != 'W' && Head[0] != 'R') ||
        !__SpoolWNumber(Head.substr(S1 + 1, S2 - S1 - 1), &NameLen) ||
        !__SpoolWNumber(Head.substr(S2 + 1, S3 - S2 - 1), &RecLen) ||
        Head.size() - S3 - 1 != 16 || !__SpoolWNumber(Head.substr(S3 + 1), &Hash, 16) ||
        NameLen >= KMAX_LINE || RecLen > KCP_SPOOL_LOG_RECORD_MAX ||
        (Head[0] == 'R' && RecLen != 0) || Text.size() - (End + 1) < NameLen + RecLen) {
      *Cut = true;
      break;
    }
    const std::string_view Name = Text.substr(End + 1, NameLen);
    const std::string_view Record = Text.substr(End + 1 + NameLen, RecLen);
    if (__SpoolWHash(Head[0], Name, Record) != Hash) {
      *Cut = true;
      break;
    }
    Out.push_back({Name, Record, Head[0] == 'R'});
    Off = End + 1 + NameLen + RecLen;
  }
  return Out;
}

// Writes Record to file Name in DirFD through a temporary file renamed over it. Not synced:
// the replay syncs the file system once for all of them before the log goes (a crash before
// that replays the log again).
bool __SpoolWReplayWrite(int DirFD, const std::string &Name, std::string_view Record)
{
  std::string Tmp;
  const int FD = KCPSpoolTempAt(DirFD, Name.c_str(), Tmp);
  if (FD < 0)
    return false;
  const bool OK = __SpoolWWriteAll(FD, std::string(Record));
  if (close(FD) != 0 || !OK || renameat(DirFD, Tmp.c_str(), DirFD, Name.c_str()) != 0) {
    unlinkat(DirFD, Tmp.c_str(), 0);
    return false;
  }
  return true;
}

// Directories whose log could not be replayed in this run (__SpoolWLogsM guards it). Their
// replay is never tried again: files written since (synced one by one) are newer than what
// the log holds, and a later replay would put the old records back over them.
std::set<std::string, std::less<>> __SpoolWReplayFailed;

// The name a log that could not be replayed is set aside under: no later start replays it
// over files written after it; an administrator who mended the cause can put it back.
constexpr const char *KCP_SPOOL_LOG_ASIDE = ".spool-log.unreplayed";

// Sets the log of Dir aside after a failed replay; where it cannot be, the directory's replay
// is not tried again in this run (its files are synced one by one then). FAILURE.
int __SpoolWReplayFailedLocked(const std::string &Dir)
{
  const std::string LogPath = Dir + "/" + KCP_SPOOL_LOG, Aside = Dir + "/" + KCP_SPOOL_LOG_ASIDE;
  if (rename(LogPath.c_str(), Aside.c_str()) == 0) {
    KLOG(1, fCKPT, klERROR,
         "spool log '%s' set aside as '%s': rename it back once the cause is mended, before a start\n",
         LogPath.c_str(), Aside.c_str());
  } else {
    __SpoolWReplayFailed.insert(Dir);
    KLOG(1, fCKPT, klERROR, "spool log '%s' cannot be set aside, errno: %d (%s)\n", LogPath.c_str(),
         errno, KOSErrText(errno));
  }
  return FAILURE;
}

// Replays and removes the log of directory Dir (__SpoolWLogsM held; no batch writes there).
// FAILURE when a log is there but could not be replayed whole: it is set aside then, and the
// directory's replay is not tried again in this run.
int __SpoolWRecoverLocked(const std::string &Dir)
{
  if (__SpoolWReplayFailed.count(Dir) != 0)
    return FAILURE;
  const std::string LogPath = Dir + "/" + KCP_SPOOL_LOG;
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  int Size = 0;
  char *Buf = KFULoadStateFile(LogPath.c_str(), 0, &Size, EMsg, &SC);
  if (Buf == nullptr) {
    if (SC == kscNoEnt)
      return SUCCESS;
    KLOG(1, fCKPT, klERROR, "spool log not replayed: %s\n", EMsg);
    return __SpoolWReplayFailedLocked(Dir);
  }
  const std::string Text(Buf, static_cast<size_t>(Size));
  KUFree(&Buf);
  bool Cut = false;
  const std::vector<kcpspoollogentry_t> Entries = __SpoolWParseLog(Text, &Cut);
  if (Cut)
    KLOG(3, fCKPT, klWARNING, "spool log '%s': the last batch was cut by a crash\n",
         LogPath.c_str());
  // Each file's last entry is what it must hold.
  std::map<std::string, const kcpspoollogentry_t *> Last;
  for (const kcpspoollogentry_t &E : Entries)
    Last[std::string(E.Name)] = &E;
  const int DirFD = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirFD < 0) {
    KLOG(1, fCKPT, klERROR, "spool log '%s' not replayed: cannot open its directory\n",
         LogPath.c_str());
    return __SpoolWReplayFailedLocked(Dir);
  }
  bool OK = true;
  for (const auto &[Name, E] : Last) {
    if (!__SpoolWLogName(Name)) {
      KLOG(1, fCKPT, klERROR, "spool log '%s': entry for '%s' passed over (not a spool file name)\n",
           LogPath.c_str(), Name.c_str());
      continue;
    }
    const bool Done = E->Remove ? (unlinkat(DirFD, Name.c_str(), 0) == 0 || errno == ENOENT)
                                : __SpoolWReplayWrite(DirFD, Name, E->Record);
    if (!Done) {
      KLOG(1, fCKPT, klERROR, "spool log '%s': cannot %s '%s', errno: %d (%s)\n", LogPath.c_str(),
           E->Remove ? "remove" : "write", Name.c_str(), errno, KOSErrText(errno));
      OK = false;
    }
  }
  if (OK && !Last.empty())
    OK = syncfs(DirFD) == 0 && fsync(DirFD) == 0; // the files, renames and removals first
  if (OK)
    OK = unlinkat(DirFD, KCP_SPOOL_LOG, 0) == 0 && fsync(DirFD) == 0;
  close(DirFD);
  if (!OK)
    return __SpoolWReplayFailedLocked(Dir);
  if (!Last.empty())
    KLOG(3, fCKPT, klINFO, "spool log '%s' replayed: %zu files\n", LogPath.c_str(), Last.size());
  return SUCCESS;
}

// Puts the files log L speaks of on disk and removes it (__SpoolWLogsM and L->M held, nothing
// in flight). false when they cannot be synced: the log is left for a replay then.
bool __SpoolWLogRetireLocked(kcpspoollog_t *L)
{
  bool OK = true;
  if (L->FD >= 0 && L->Size > 0) {
    OK = syncfs(L->FD) == 0;
    __SpoolWSyncs++;
  }
  if (L->FD >= 0)
    close(L->FD);
  L->FD = -1;
  if (OK && L->DirFD >= 0 && unlinkat(L->DirFD, KCP_SPOOL_LOG, 0) == 0)
    fsync(L->DirFD);
  if (L->DirFD >= 0)
    close(L->DirFD);
  L->DirFD = -1;
  L->Size = 0;
  return OK;
}

// The log of directory Dir (whose status is DirSt) for a lane's batch, opened at its first use
// after a replay of what an earlier run left there; a directory replaced under the same name
// gets a log of its own (the old one's files are put on disk and its log removed first). Null
// when the batch cannot use a log (it syncs its files then).
kcpspoollog_t *__SpoolWLogFor(std::string_view Dir, const struct stat &DirSt)
{
  std::scoped_lock Lock(__SpoolWLogsM);
  auto It = __SpoolWLogs.find(Dir);
  if (It != __SpoolWLogs.end()) {
    kcpspoollog_t *L = It->second.get();
    std::scoped_lock LLock(L->M);
    if (L->FD >= 0 && L->Dev == DirSt.st_dev && L->Ino == DirSt.st_ino)
      return L;
    if (L->FD >= 0 && (L->InFlight > 0 || !__SpoolWLogRetireLocked(L)))
      return nullptr; // the other lane still renames through the old one
  }
  const std::string D(Dir);
  kcpspoollog_t *L = nullptr;
  if (It == __SpoolWLogs.end())
    L = __SpoolWLogs.emplace(D, std::make_unique<kcpspoollog_t>()).first->second.get();
  else
    L = It->second.get();
  std::scoped_lock LLock(L->M);
  if (__SpoolWRecoverLocked(D) != SUCCESS)
    return nullptr;
  L->DirFD = open(D.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat St;
  if (L->DirFD < 0 || fstat(L->DirFD, &St) != 0 || St.st_dev != DirSt.st_dev ||
      St.st_ino != DirSt.st_ino) {
    if (L->DirFD >= 0)
      close(L->DirFD);
    L->DirFD = -1;
    return nullptr;
  }
  const std::string LogPath = D + "/" + KCP_SPOOL_LOG;
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  L->FD = KFUOpenStateFile(LogPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0, &St, EMsg, &SC);
  if (L->FD < 0) {
    KLOG(1, fCKPT, klWARNING, "no spool log, files are synced one by one: %s\n", EMsg);
    close(L->DirFD);
    L->DirFD = -1;
    return nullptr;
  }
  L->Size = St.st_size;
  L->Gen = ++__SpoolWLogGens;
  L->Dev = DirSt.st_dev;
  L->Ino = DirSt.st_ino;
  return L;
}

// Appends Entries to log L in one write and syncs it: the batch is durable on SUCCESS and
// counts as in flight until __SpoolWLogDone. A failed append is cut off again.
bool __SpoolWLogAppend(kcpspoollog_t *L, const std::string &Entries)
{
  std::scoped_lock Lock(L->M);
  const off_t Before = L->Size;
  bool OK = true;
  for (size_t Off = 0; OK && Off < Entries.size();) {
    const ssize_t N = write(L->FD, Entries.data() + Off, Entries.size() - Off);
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0) {
      if (N == 0)
        errno = EIO;
      OK = false;
      break;
    }
    Off += static_cast<size_t>(N);
  }
  if (OK) {
    OK = fdatasync(L->FD) == 0;
    __SpoolWSyncs++;
  }
  if (!OK) {
    const int E = errno;
    if (ftruncate(L->FD, Before) != 0) {
      // A log that cannot be cut back could hide later entries behind a broken one.
      KLOG(1, fCKPT, klERROR, "spool log cannot be cut back, errno: %d (%s)\n", errno,
           KOSErrText(errno));
    }
    errno = E;
    return false;
  }
  L->Size = Before + static_cast<off_t>(Entries.size());
  L->InFlight++;
  return true;
}

// Empties log L once every file it speaks of is on disk (L->M held; nothing in flight).
void __SpoolWLogEmptyLocked(kcpspoollog_t *L)
{
  if (L->Size == 0)
    return;
  const bool Synced = syncfs(L->FD) == 0;
  __SpoolWSyncs++;
  if (!Synced || ftruncate(L->FD, 0) != 0)
    return; // kept: the entries are still what makes those files durable
  fdatasync(L->FD);
  __SpoolWSyncs++;
  L->Size = 0;
}

// The batch appended to L has made its renames and removals, and the records it kept in the
// log are with the writer as Place operations (W.M not held). The lane then empties the log when
// it is past its size and nothing is owed (__SpoolWLogsTrim).
void __SpoolWLogDone(kcpspoollog_t *L)
{
  std::scoped_lock Lock(L->M);
  --L->InFlight;
}

// At the stop (no lane runs): every log's files are put on disk and the logs removed.
void __SpoolWCloseLogs()
{
  std::scoped_lock Lock(__SpoolWLogsM);
  for (auto &Item : __SpoolWLogs) {
    kcpspoollog_t *L = Item.second.get();
    std::scoped_lock LLock(L->M);
    __SpoolWLogRetireLocked(L);
  }
  __SpoolWLogs.clear();
  __SpoolWReplayFailed.clear();
}

// Adds Entry to the open log L without a sync (L->M held); a short write is cut back, so that
// the log ends on a whole entry. False when the entry is not in the log.
bool __SpoolWLogAdd(kcpspoollog_t *L, const std::string &Entry)
{
  const ssize_t N = write(L->FD, Entry.data(), Entry.size());
  if (N == static_cast<ssize_t>(Entry.size())) {
    L->Size += N;
    return true;
  }
  if (ftruncate(L->FD, L->Size) != 0)
    KLOG(1, fCKPT, klERROR, "spool log cannot be cut back, errno: %d (%s)\n", errno,
         KOSErrText(errno));
  return false;
}

// Appends the entry of a record written in place at Name (W.M held, so no batch holds Name) to
// its directory's log when the writer keeps one there: an entry for the file logged earlier
// (a removal) must not outlast the record in a replay. No sync: the record is synced with the
// next batch, and the log's next sync takes the entry along. The log's Gen when the entry is
// in it (the next batch with that log makes the record durable by the log's sync alone), else 0.
uint64_t __SpoolWLogInPlace(const std::string &Name, const std::string &Record)
{
  std::scoped_lock Lock(__SpoolWLogsM);
  auto It = __SpoolWLogs.find(KCPSpoolDirOf(Name));
  if (It == __SpoolWLogs.end())
    return 0; // no log in this directory: no entry of the file to outlast
  kcpspoollog_t *L = It->second.get();
  std::scoped_lock LLock(L->M);
  if (L->FD < 0)
    return 0;
  std::string Entry;
  __SpoolWLogEntry(Entry, 'W', KCPSpoolBaseOf(Name.c_str()), Record);
  if (__SpoolWLogAdd(L, Entry))
    return L->Gen;
  KLOG(1, fCKPT, klWARNING, "spool log: no entry for '%s' written in place\n", Name.c_str());
  return 0;
}

// Syncs log L, whose entries of records written in place a batch makes durable (no entry of
// its own to append). false on failure.
bool __SpoolWLogSync(kcpspoollog_t *L)
{
  std::scoped_lock Lock(L->M);
  const bool OK = L->FD >= 0 && fdatasync(L->FD) == 0;
  __SpoolWSyncs++;
  return OK;
}

// Appends the removal of Name made without the writer to its directory's log when the writer
// keeps one there (W.M held): a record of the file logged before must not come back in a
// replay. No sync: until the log's next sync a crash can only bring back what was there.
void __SpoolWLogRemoved(const std::string &Name)
{
  std::scoped_lock Lock(__SpoolWLogsM);
  auto It = __SpoolWLogs.find(KCPSpoolDirOf(Name));
  if (It == __SpoolWLogs.end())
    return;
  kcpspoollog_t *L = It->second.get();
  std::scoped_lock LLock(L->M);
  if (L->FD < 0)
    return;
  std::string Entry;
  __SpoolWLogEntry(Entry, 'R', KCPSpoolBaseOf(Name.c_str()), {});
  __SpoolWLogAdd(L, Entry);
}

// Appends the entries of a batch that went without a log (its files synced one by one: a
// batch across directories) to the logs the writer keeps in their directories, after its
// renames and removals: an entry of one of its files logged before must not outlast what the
// batch wrote in a replay. Bad: the files whose write failed (nothing to enter). No sync: the
// files are on disk already.
void __SpoolWLogAfter(const std::map<std::string, kcpspoolop_t> &Batch,
                      const std::vector<std::string> &Bad)
{
  std::scoped_lock Lock(__SpoolWLogsM);
  if (__SpoolWLogs.empty())
    return;
  std::string Entry;
  for (const auto &[Name, Op] : Batch) {
    if (Op.SyncOnly || std::find(Bad.begin(), Bad.end(), Name) != Bad.end())
      continue;
    auto It = __SpoolWLogs.find(KCPSpoolDirOf(Name));
    if (It == __SpoolWLogs.end())
      continue;
    kcpspoollog_t *L = It->second.get();
    std::scoped_lock LLock(L->M);
    if (L->FD < 0)
      continue;
    Entry.clear();
    __SpoolWLogEntry(Entry, Op.Remove ? 'R' : 'W', KCPSpoolBaseOf(Name.c_str()),
                     Op.Remove ? std::string_view() : std::string_view(Op.Record));
    __SpoolWLogAdd(L, Entry);
  }
}

// Each lane's buffer of log entries for its batch (its own thread only).
std::string __SpoolWLogBuf[KCP_SPOOL_LANES];

// Renames the removed record Rel (in DirFD) to a free spare slot of S, so its inode serves a
// later record. false (nothing changed) when no slot is free or Rel is no file the writer may
// take over: the caller removes it then.
bool __SpoolWToSpare(kcpspoolspares_t *S, size_t Lane, int DirFD, const char *Rel)
{
  struct stat St;
  if (fstatat(DirFD, Rel, &St, AT_SYMLINK_NOFOLLOW) != 0 || !__SpoolWIsOwnFile(St))
    return false;
  int N = -1;
  {
    std::scoped_lock Lock(__SpoolWSparesM);
    N = S->Claim(Lane, false);
  }
  if (N < 0)
    return false;
  std::string Spare;
  __SpoolWSpareName(N, Spare);
  if (__SpoolWPlaceNew(Lane, DirFD, Rel, Spare.c_str())) {
    __SpoolWSlotHas(S, N, true);
    return true;
  }
  if (errno == EEXIST)
    __SpoolWSlotHas(S, N, true); // left by an earlier run: taken up as a spare
  return false;
}

// What a batch tells its lane besides the names whose write failed.
struct kcpspoolbatchout_t {
  kcpspoollog_t *Log = nullptr; // the log the batch appended to (null: none)
  bool Logged = false;          // it appended (and counts in flight until __SpoolWLogDone)
  bool Past = false;            // the log is past KCP_SPOOL_LOG_MAX
  uint64_t LogGen = 0;
  // The files whose record went to the log only (kept there: see "Records kept in the log").
  std::vector<const std::string *> Kept;
};

// Writes one batch; returns the names whose write failed (their operation is tried again).
// Every file is reached relative to its directory's descriptor: the same files, modes and
// order of operations as through full paths, without walking the directory's path for each.
// Keep: a record of a batch with a log may be kept in the log only (Out->Kept).
std::vector<std::string> __SpoolWBatch(const std::map<std::string, kcpspoolop_t> &Batch,
                                       const std::function<void()> &Seam, size_t Lane, bool Keep,
                                       kcpspoolbatchout_t *Out)
{
  struct written_t {
    const std::string *Name;
    std::string Tmp;
    int FD;
    int DirFD;
    const char *At;          // the name relative to DirFD
    kcpspoolspares_t *Spares = nullptr; // the spares Tmp is a slot of; null: a random name
    int Slot = -1;
    bool Fresh = false; // no record was known at the name (kcpspoolop_t::Fresh)
    bool Early = false;  // a first record the batch places before its sync (with the log)
    bool Placed = false; // renamed to its name before the batch's sync (no old record)
  };
  std::vector<written_t> Files;
  std::vector<std::string> Bad;
  // The directories whose entries changed (views into the batch's names; a batch mostly has
  // one), synced in name order.
  std::vector<std::string_view> Dirs;
  auto Changed = [&Dirs](const std::string &Name) {
    const std::string_view D = KCPSpoolDirOf(Name);
    if (std::find(Dirs.begin(), Dirs.end(), D) == Dirs.end())
      Dirs.push_back(D);
  };
  kcpspoolbatchdirs_t At(&__SpoolWHeld[Lane]);
  // A temporary file that is not renamed into place: a slot's file is gone with it.
  auto DropTmp = [](const written_t &W) {
    unlinkat(W.DirFD, W.Tmp.c_str(), 0);
    if (W.Spares != nullptr)
      __SpoolWSlotHas(W.Spares, W.Slot, false);
  };
  auto Fail = [&Bad](const std::string &Name, const char *What, int E) {
    KLOG(1, fCKPT, klERROR, "cannot %s spool file '%s', errno: %d (%s)\n", What, Name.c_str(), E,
         KOSErrText(E));
    Bad.push_back(Name);
  };

  // A batch only of operations handed over in simulation mode is never synced.
  bool Durable = false;
  for (const auto &Item : Batch)
    Durable = Durable || Item.second.Durable;
  if (Durable)
    __SpoolWBatches++;

  // A durable batch of one directory is made durable by one sync of that directory's log.
  kcpspoollog_t *Log = nullptr;
  if (Durable && !Batch.empty()) {
    const std::string_view D0 = KCPSpoolDirOf(Batch.begin()->first);
    bool OneDir = true;
    for (const auto &Item : Batch)
      OneDir = OneDir && KCPSpoolDirOf(Item.first) == D0;
    const char *Rel = nullptr;
    const int DirFD = At.At(Batch.begin()->first, &Rel);
    struct stat DirSt;
    if (OneDir && (DirFD == AT_FDCWD ? stat(std::string(D0).c_str(), &DirSt)
                                     : fstat(DirFD, &DirSt)) == 0)
      Log = __SpoolWLogFor(D0, DirSt);
  }
  std::string &Entries = __SpoolWLogBuf[Lane];
  Entries.clear();
  Out->Log = Log;
  Out->LogGen = (Log != nullptr) ? Log->Gen : 0;

  std::vector<int> InPlace; // files written in place, to be synced with the batch
  bool LogOnly = false;     // records written in place that the log's sync makes durable
  std::vector<written_t> Made; // first records made at their names by this batch
  std::string Tmp;
  for (const auto &[Name, Op] : Batch) {
    if (Op.Remove) {
      if (Log != nullptr)
        __SpoolWLogEntry(Entries, 'R', KCPSpoolBaseOf(Name.c_str()), {});
      continue;
    }
    // With the log a record is logged only; a Place of a record in this log is written
    // into its file without a new entry (one of another log is logged again).
    const bool InLog = Log != nullptr && Op.Place && Op.LogGen == Log->Gen;
    if (Log != nullptr && Keep && !Op.SyncOnly && !InLog && Op.Durable) {
      __SpoolWLogEntry(Entries, 'W', KCPSpoolBaseOf(Name.c_str()), Op.Record);
      Out->Kept.push_back(&Name);
      continue;
    }
    const char *Rel = nullptr;
    const int DirFD = At.At(Name, &Rel);
    if (Op.SyncOnly) {
      // A batch that syncs nothing needs no descriptor of the file.
      if (!Durable) {
        Changed(Name);
        continue;
      }
      // The record is in the batch's log already: the log's sync makes it durable.
      if (Log != nullptr && Op.InPlaceLog == Log->Gen) {
        LogOnly = true;
        continue;
      }
      int FD = openat(DirFD, Rel, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (FD >= 0)
        InPlace.push_back(FD);
      else if (errno != ENOENT)
        Fail(Name, "sync", errno);
      Changed(Name);
      continue;
    }
    // With a log a first record is written to a spare and renamed to its name: no inode is
    // made for it, and with no old record to keep the rename need not wait for the sync.
    if (Op.Create && Log == nullptr) {
      const int FD = openat(DirFD, Rel, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (FD >= 0) {
        if (!__SpoolWWriteAll(FD, Op.Record)) {
          // Nothing is left of it: a later try makes it anew.
          Fail(Name, "write", errno);
          close(FD);
          unlinkat(DirFD, Rel, 0);
          continue;
        }
        Made.push_back({&Name, std::string(), FD, DirFD, Rel});
        continue;
      }
      if (errno != EEXIST) {
        Fail(Name, "create", errno);
        continue;
      }
      // A file is there after all: replaced as by a later record.
    }
    // The spares of the file's directory (none when it is reached by its full path).
    kcpspoolspares_t *Spares =
        (DirFD == AT_FDCWD) ? nullptr : __SpoolWSparesIn(KCPSpoolDirOf(Name));
    int Slot = -1;
    off_t Had = 0; // bytes of an older record in the spare
    int FD = __SpoolWTempFor(Spares, Lane, DirFD, Rel, Tmp, &Slot, &Had);
    if (FD < 0) {
      Fail(Name, "create", errno);
      continue;
    }
    written_t W{&Name, Tmp, FD, DirFD, Rel, (Slot >= 0) ? Spares : nullptr, Slot,
                Op.Fresh || (Op.Create && Log != nullptr)};
    W.Early = Op.Create && Log != nullptr && !InLog;
    // Written over from its start; what is left of a longer older record is cut off.
    if (!__SpoolWWriteAll(FD, Op.Record) ||
        (Had > static_cast<off_t>(Op.Record.size()) &&
         ftruncate(FD, static_cast<off_t>(Op.Record.size())) != 0)) {
      Fail(Name, "write", errno);
      close(FD);
      DropTmp(W);
      continue;
    }
    if (Log != nullptr && !InLog)
      __SpoolWLogEntry(Entries, 'W', KCPSpoolBaseOf(Name.c_str()), Op.Record);
    Files.push_back(std::move(W));
  }

  // With the log a first record goes to its name now: there is no old record a crash could
  // take, and until the log's sync no one is told of it.
  if (Log != nullptr)
    for (written_t &W : Files) {
      if (!W.Early || !__SpoolWPlaceNew(Lane, W.DirFD, W.Tmp.c_str(), W.At))
        continue;
      if (W.Spares != nullptr)
        __SpoolWSlotHas(W.Spares, W.Slot, false); // renamed away: the slot has no file
      W.Placed = true;
    }

  // (A batch that only writes records its log holds has no sync to come.)
  if (Seam && (Log == nullptr || !Entries.empty() || !InPlace.empty() || LogOnly))
    Seam();
  // The data of every temporary file is on disk before any rename can be.
  bool Synced = true;
  bool Logged = false;
  const bool AnyInPlace = !InPlace.empty();
  if (Log != nullptr) {
    // One sync of the log holds every record and removal of the batch, and the records the
    // callers wrote in place with an entry in this log; only other files written in place
    // (their names made outside the writer) are synced themselves.
    if (!Entries.empty())
      Logged = Synced = __SpoolWLogAppend(Log, Entries);
    else if (LogOnly)
      Synced = __SpoolWLogSync(Log);
    for (int FD : InPlace) {
      Synced = Synced && fsync(FD) == 0;
      __SpoolWSyncs++;
    }
  } else if (Durable && Files.size() + Made.size() + InPlace.size() >= KCP_SPOOL_SYNCFS_MIN) {
    Synced = syncfs(!Files.empty() ? Files.front().FD
                                   : (!Made.empty() ? Made.front().FD : InPlace.front())) == 0;
    __SpoolWSyncs++;
  } else if (Durable) {
    // Writing out every file first lets the disk take them together; each file's sync then
    // mostly waits for what is already under way. A lone file's sync starts its own writing.
    if (Files.size() + Made.size() + InPlace.size() > 1) {
      for (const written_t &W : Files)
        sync_file_range(W.FD, 0, 0, SYNC_FILE_RANGE_WRITE);
      for (const written_t &W : Made)
        sync_file_range(W.FD, 0, 0, SYNC_FILE_RANGE_WRITE);
      for (int FD : InPlace)
        sync_file_range(FD, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    for (const written_t &W : Files) {
      Synced = Synced && fsync(W.FD) == 0;
      __SpoolWSyncs++;
    }
    for (const written_t &W : Made) {
      Synced = Synced && fsync(W.FD) == 0;
      __SpoolWSyncs++;
    }
    for (int FD : InPlace) {
      Synced = Synced && fsync(FD) == 0;
      __SpoolWSyncs++;
    }
  }
  const int SyncErr = Synced ? 0 : errno;
  for (int FD : InPlace)
    close(FD);
  if (!Synced)
    for (const std::string *N : Out->Kept)
      Fail(*N, "sync", SyncErr);
  if (!Synced)
    for (const auto &[Name, Op] : Batch)
      if (Op.SyncOnly)
        Fail(Name, "sync", SyncErr);
  // A first record made here is at its name already: once synced, its directory's sync makes
  // the name durable. One not synced is tried again (the file there is then replaced through
  // a temporary file).
  for (written_t &W : Made) {
    const bool Closed = close(W.FD) == 0;
    W.FD = -1;
    if (!Synced)
      Fail(*W.Name, "sync", SyncErr);
    else if (!Closed)
      Fail(*W.Name, "write", errno);
    else
      Changed(*W.Name);
  }
  for (written_t &W : Files) {
    if (close(W.FD) != 0 && Synced)
      Fail(*W.Name, "write", errno);
    W.FD = -1;
  }
  for (const written_t &W : Files) {
    if (!Synced) {
      Fail(*W.Name, "sync", SyncErr);
      if (!W.Placed)
        DropTmp(W);
      continue;
    }
    if (W.Placed) {
      Changed(*W.Name);
      continue;
    }
    // A first record: renamed to its name unless a file is there after all.
    if (W.Fresh && __SpoolWPlaceNew(Lane, W.DirFD, W.Tmp.c_str(), W.At)) {
      if (W.Spares != nullptr)
        __SpoolWSlotHas(W.Spares, W.Slot, false); // renamed away: the slot has no file
      Changed(*W.Name);
      continue;
    }
    // A slot's file takes the old record's place and the old record stays as the spare.
    if (W.Spares != nullptr && __SpoolWExchange(Lane, W.DirFD, W.Tmp.c_str(), W.At)) {
      Changed(*W.Name);
      continue;
    }
    if (renameat(W.DirFD, W.Tmp.c_str(), W.DirFD, W.At) != 0) {
      Fail(*W.Name, "rename into", errno);
      DropTmp(W);
      continue;
    }
    if (W.Spares != nullptr)
      __SpoolWSlotHas(W.Spares, W.Slot, false); // renamed away: the slot has no file
    Changed(*W.Name);
  }
  for (const auto &[Name, Op] : Batch) {
    if (!Op.Remove)
      continue;
    // A removal the log could not take waits for the next try: made now, a record of the file
    // logged before would outlast it in a replay.
    if (Log != nullptr && !Synced) {
      Fail(Name, "sync", SyncErr);
      continue;
    }
    const char *Rel = nullptr;
    const int DirFD = At.At(Name, &Rel);
    // With the log a removed record becomes a spare (its inode kept for a later record).
    if (Log != nullptr && DirFD != AT_FDCWD &&
        __SpoolWToSpare(__SpoolWSparesIn(KCPSpoolDirOf(Name)), Lane, DirFD, Rel)) {
      Changed(Name);
      continue;
    }
    if (unlinkat(DirFD, Rel, 0) != 0 && errno != ENOENT) {
      Fail(Name, "remove", errno);
      continue;
    }
    Changed(Name);
  }
  // The lane ends the batch's flight in the log once its kept records are with the writer.
  Out->Logged = Logged;
  if (Log != nullptr) {
    std::scoped_lock LLock(Log->M);
    Out->Past = Log->Size > KCP_SPOOL_LOG_MAX;
  }
  if (Log == nullptr && Durable)
    __SpoolWLogAfter(Batch, Bad);
  // A large batch's entries are not kept for the next.
  if (Entries.capacity() > (size_t{1} << 20))
    std::string().swap(Entries);
  // The renames and removals survive a crash once their directory is synced (with the log:
  // once the log is, but for names the caller made in place; a log that could not be written
  // leaves the removals to the directory's sync).
  std::sort(Dirs.begin(), Dirs.end());
  // (A batch that only writes records its log holds needs no sync either.)
  for (const std::string_view D : Dirs) {
    if (!Durable || (Log != nullptr && Synced && !AnyInPlace))
      break;
    At.Sync(D);
  }
  // Every slot the batch used holds what it left there: free for either lane.
  {
    std::scoped_lock Lock(__SpoolWSparesM);
    for (kcpspoolspares_t &S : __SpoolWSpares)
      S.Taken[Lane].Clear();
  }
  return Bad;
}

// Runs, without the lock, the work waiting for operations up to Upto (W.M held on entry and
// on return). A failed write of the batch does not hold it back: the record is tried again,
// and what waited goes on as when a sync fails.
void __SpoolWRunAfter(std::unique_lock<std::mutex> &Lock, unsigned long Upto)
{
  kcpspoolwriter_t &W = __SpoolW;
  std::vector<std::function<void()>> Due;
  for (auto It = W.After.begin(); It != W.After.end() && It->first <= Upto;) {
    Due.push_back(std::move(It->second));
    It = W.After.erase(It);
  }
  if (Due.empty())
    return;
  Lock.unlock();
  for (std::function<void()> &Fn : Due)
    Fn();
  Lock.lock();
}

// The mark every operation up to which has ended: all but those still pending or being
// written (a replaced operation is stood for by the one that replaced it). W.M held.
void __SpoolWAdvance()
{
  kcpspoolwriter_t &W = __SpoolW;
  const unsigned long Upto = W.Open.Empty() ? W.Queued : W.Open.First() - 1;
  if (Upto > W.Committed)
    W.Committed = Upto;
}

// Whether a batch being written holds file Name (W.M held); Skip: a lane whose batch is not
// looked at (the one taking its batch: nothing pending is in it).
bool __SpoolWBusy(const std::string &Name, size_t Skip = KCP_SPOOL_LANES)
{
  for (size_t L = 0; L < KCP_SPOOL_LANES; L++)
    if (L != Skip && __SpoolW.Batches[L].count(Name) != 0)
      return true;
  return false;
}

// Whether a batch being written renames or removes file Name (W.M held); Skip as above.
bool __SpoolWRenaming(const std::string &Name, size_t Skip)
{
  for (size_t L = 0; L < KCP_SPOOL_LANES; L++) {
    if (L == Skip)
      continue;
    const auto &B = __SpoolW.Batches[L];
    auto It = B.find(Name);
    if (It != B.end() && !It->second.SyncOnly)
      return true;
  }
  return false;
}

// Whether a Place operation for which Which holds is pending or being written (W.M held).
template <typename Fn>
bool __SpoolWPlacing(const Fn &Which)
{
  kcpspoolwriter_t &W = __SpoolW;
  // A write that failed is tried again later and holds no one back.
  auto Open = [&](const std::string &Name) {
    return W.Failing.empty() || W.Failing.count(Name) == 0;
  };
  if (W.Places != 0)
    for (const auto &Item : W.Pending)
      if (Item.second.Place && Which(Item.second) && Open(Item.first))
        return true;
  for (size_t L = 0; L < KCP_SPOOL_LANES; L++)
    for (const auto &Item : W.Batches[L])
      if ((Item.second.Place || Item.second.Owed) && Which(Item.second) && Open(Item.first))
        return true;
  return false;
}

// Whether some pending operation may be taken once no batch holds its file (W.M held): one
// not held back, or any at the stop.
bool __SpoolWAnyTakeable()
{
  kcpspoolwriter_t &W = __SpoolW;
  if (W.Pending.empty())
    return false;
  // Records kept in the log wait for their time (the lanes' timed wait), or for whoever wants
  // them sooner, who wakes a lane.
  if (!W.Stop && !W.PlaceAll && W.Pending.size() == W.Places)
    return false;
  if (W.Stop || !W.AnyDeferred)
    return true;
  for (const auto &Item : W.Pending)
    if (!Item.second.Deferred)
      return true;
  return false;
}

// Takes into lane Lane's batch (empty) every pending operation no other lane is writing whose
// time has come (at the stop a write tried again goes at once). The earliest time of one
// still to come in *Next (unchanged when none). W.M held.
void __SpoolWTake(size_t Lane, std::chrono::steady_clock::time_point *Next)
{
  kcpspoolwriter_t &W = __SpoolW;
  std::map<std::string, kcpspoolop_t> &Batch = W.Batches[Lane];
  const auto Now = std::chrono::steady_clock::now();
  size_t Placed = 0; // Place operations taken
  for (auto It = W.Pending.begin(); It != W.Pending.end();) {
    kcpspoolop_t &Op = It->second;
    if (__SpoolWRenaming(It->first, Lane) ||
        (Op.SyncOnly && __SpoolWBusy(It->first, Lane)) ||
        (Op.Deferred && !W.Stop)) {
      ++It;
      continue;
    }
    // A Place someone waits for goes with any batch; any other one only with a batch of
    // nothing else, so that the writes into files never hold back a batch's sync.
    const bool Wanted = Op.Place && (W.Stop || W.PlaceAll || Op.PlaceSeq <= W.PlaceBy ||
                                     (!W.Settling.empty() && W.Settling.count(It->first) != 0));
    if (!W.Stop && !Wanted && Op.RetryAt > Now) {
      *Next = std::min(*Next, Op.RetryAt);
      ++It;
      continue;
    }
    if (Op.Place && !Wanted) {
      ++It;
      continue;
    }
    if (Op.Place) {
      if (!W.Stop && Placed >= KCP_SPOOL_PLACE_BATCH) {
        *Next = Now; // the rest goes with the next batch
        ++It;
        continue;
      }
      Placed++;
      W.Places--;
    }
    Batch.insert(Batch.end(), W.Pending.extract(It++)); // taken in name order
  }
  if (!Batch.empty() || W.Places == 0)
    return;
  // Nothing else to do: records kept in the log go into their files.
  for (auto It = W.Pending.begin(); It != W.Pending.end() && Placed < KCP_SPOOL_PLACE_BATCH;) {
    const kcpspoolop_t &Op = It->second;
    if (!Op.Place || Op.RetryAt > Now || __SpoolWRenaming(It->first, Lane)) {
      ++It;
      continue;
    }
    Placed++;
    W.Places--;
    Batch.insert(Batch.end(), W.Pending.extract(It++));
  }
}

// Empties every log past its size once nothing is owed (W.M held through Lock, let go while a
// log is synced; the log's own lock is taken first, so no batch appends to it meanwhile, and
// one between its append and the hand-over of what it kept shows as in flight). Locks are
// taken in the order W.M, the logs' table, a log; W.M is taken again only once the others
// are let go. A log stays in the table until the stop, after the lanes.
void __SpoolWLogsTrim(std::unique_lock<std::mutex> &Lock)
{
  kcpspoolwriter_t &W = __SpoolW;
  std::set<kcpspoollog_t *> Done; // emptied, or not past its size
  while (W.Owed == 0) {
    std::unique_lock<std::mutex> LLock;
    kcpspoollog_t *L = nullptr;
    {
      std::scoped_lock LogsLock(__SpoolWLogsM);
      for (auto &Item : __SpoolWLogs) {
        kcpspoollog_t *C = Item.second.get();
        if (Done.count(C) != 0)
          continue;
        Done.insert(C);
        std::unique_lock CLock(C->M);
        if (C->FD < 0 || C->InFlight > 0 || C->Size <= KCP_SPOOL_LOG_MAX)
          continue;
        L = C;
        LLock = std::move(CLock);
        break;
      }
    }
    if (L == nullptr)
      break;
    Lock.unlock();
    __SpoolWLogEmptyLocked(L);
    LLock.unlock();
    Lock.lock();
  }
  if (W.Owed == 0)
    W.PlaceAll = false;
}

void __SpoolWLane(size_t Lane)
{
  kcpspoolwriter_t &W = __SpoolW;
  // A lane woken for a record does not preempt the thread that handed it over: sharing a
  // core, that thread goes on handing over records until its time slice ends and the lane
  // then takes them all as one batch, instead of two context switches and a batch for each
  // record. With a core of its own the lane runs at once as before. Refused: as before.
  struct sched_param Param = {};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &Param);
  std::unique_lock Lock(W.M);
  // The last batch's operations, freed without the lock: a caller handing over the next
  // record would otherwise wait while their records are released.
  std::map<std::string, kcpspoolop_t> Spent;
  std::map<std::string, kcpspoolop_t> &Batch = W.Batches[Lane];
  for (;;) {
    auto Next = std::chrono::steady_clock::time_point::max();
    __SpoolWTake(Lane, &Next);
    if (Batch.empty()) {
      if (!Spent.empty()) {
        // Given back before the lane waits; then whatever came meanwhile is looked for again.
        Lock.unlock();
        Spent.clear();
        Lock.lock();
        continue;
      }
      if (W.Stop && W.Pending.empty())
        break; // stopping, nothing left
      // Nothing to write: spares ahead of need, a few at a time, then a look for work again.
      if (kcpspoolspares_t *S = W.Stop ? nullptr : __SpoolWPoolDue()) {
        Lock.unlock();
        __SpoolWFillPool(S, Lane);
        Lock.lock();
        continue;
      }
      // Nothing to take: wait for new work, a batch of another lane to end, a write's retry.
      if (Next == std::chrono::steady_clock::time_point::max())
        W.Work.wait(Lock);
      else
        W.Work.wait_until(Lock, Next);
      continue;
    }
    const std::function<void()> Seam = W.SyncSeam;
    const bool Keep = !W.Stop && !W.PlaceAll;
    Lock.unlock();
    Spent.clear();
    kcpspoolbatchout_t Out;
    std::vector<std::string> Bad = __SpoolWBatch(Batch, Seam, Lane, Keep, &Out);
    Lock.lock();
    const std::set<std::string> Failed(Bad.begin(), Bad.end());
    const std::set<const std::string *> Kept(Out.Kept.begin(), Out.Kept.end());
    for (auto &[Name, Op] : Batch) {
      if (Kept.count(&Name) != 0 && Failed.count(Name) == 0) {
        // Logged, not written: the record stays with the writer until its file is written.
        if (Op.Hold != 0)
          W.Open.Erase(Op.Hold);
        W.Failing.erase(Name);
        auto P = W.Pending.find(Name);
        if (P != W.Pending.end()) {
          // A later operation handed over meanwhile stands for it and owes the file a record.
          const size_t Before = size_t{Op.Owed} + size_t{P->second.Owed};
          P->second.Owed = true;
          W.Owed = W.Owed + 1 - Before;
          if (!P->second.Remove)
            W.Known.insert(Name);
          continue;
        }
        if (!Op.Owed)
          W.Owed++;
        kcpspoolop_t Pl;
        Pl.Record = std::move(Op.Record);
        Pl.Place = Pl.Owed = true;
        Pl.Fresh = Op.Create || Op.Fresh; // no file known there: renamed without replacing
        Pl.LogGen = Out.LogGen;
        Pl.PlaceSeq = (Op.Hold != 0) ? Op.Hold : Op.PlaceSeq;
        W.Pending.emplace(Name, std::move(Pl));
        W.Places++;
        W.Known.insert(Name);
        continue;
      }
      // An operation that stood for a logged record has written its file (or removed it), or
      // is given up at the stop, or passes the debt on to a later operation.
      if (Op.Owed && Failed.count(Name) == 0) {
        W.Owed--;
        Op.Owed = false;
      }
      // Its buffer goes to the next record handed over (a failed one is kept: it moves back).
      if (Op.Record.capacity() > 0 && W.Spare.size() < KCP_SPOOL_SPARE &&
          Failed.count(Name) == 0) {
        Op.Record.clear();
        W.Spare.push_back(std::move(Op.Record));
      }
      if (Op.Hold != 0)
        W.Open.Erase(Op.Hold);
      if (Failed.count(Name) == 0) {
        W.Failing.erase(Name);
        // The file holds a record now, unless a removal handed over since is still to come.
        // (A file only synced was known from its write in place; a removal may have run on
        // the other lane meanwhile.)
        if (!Op.Remove && !Op.SyncOnly) {
          auto P = W.Pending.find(Name);
          if (P == W.Pending.end() || !P->second.Remove)
            W.Known.insert(Name);
        }
        continue;
      }
      // A failed operation is tried again a second later unless a newer one replaced it
      // meanwhile; at the stop it is given up (logged). Either way what waited for it goes on.
      W.Failing.insert(Name);
      auto P = W.Pending.find(Name);
      if (W.Stop || P != W.Pending.end()) {
        if (Op.Owed) {
          if (P != W.Pending.end() && !P->second.Owed)
            P->second.Owed = true; // the later operation owes the file its record now
          else
            W.Owed--;
        }
        continue;
      }
      if (Op.Hold != 0)
        Op.PlaceSeq = Op.Hold;
      Op.Hold = 0;
      Op.RetryAt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      if (Op.Place)
        W.Places++;
      W.Pending.emplace(Name, std::move(Op));
    }
    if (Out.Logged) {
      // What it kept is with the writer now: its flight ends (without W.M, as a log is taken
      // after it, and a log being emptied may hold its lock a while).
      Lock.unlock();
      __SpoolWLogDone(Out.Log);
      Lock.lock();
    }
    // A log past its size is emptied once every record it holds is in its file: until then
    // records go to their files in their batch and every Place is due.
    if (Out.Past || W.PlaceAll) {
      W.PlaceAll = true;
      __SpoolWLogsTrim(Lock);
    }
    // Its files are no longer busy (emptied: Spent was freed before the batch).
    Spent.swap(Batch);
    __SpoolWAdvance();
    W.Done.notify_all();
    // Files of this batch pending meanwhile may go now. With nothing pending, or only what is
    // held back, there is nothing for a waiting lane to take: waking it would only put it to
    // sleep again.
    if (__SpoolWAnyTakeable())
      W.Work.notify_all();
    __SpoolWRunAfter(Lock, W.Committed);
  }
  if (--W.LanesLeft == 0) {
    W.Committed = W.Queued;
    W.Done.notify_all();
    __SpoolWRunAfter(Lock, ~0UL); // nothing handed over is left
  }
}

// Hands Op over for Name in place of what is pending for it (W.M held). A Name passed as an
// rvalue becomes the pending entry's key when there is none yet. false when the operation is
// held back (it joined a first record held back, or is one): no lane may take it until the
// writer is released, so waking one would find nothing new to do.
template <typename Key>
bool __SpoolWQueueLocked(Key &&Name, kcpspoolop_t &&Op)
{
  kcpspoolwriter_t &W = __SpoolW;
  const unsigned long Seq = ++W.Queued;
  auto [It, New] = W.Pending.try_emplace(std::forward<Key>(Name));
  // A first record still to be made stays one: a later record of the job replaces its bytes
  // and is made at the name in its place, with the same batch.
  if (!New && It->second.Create && !Op.Remove && !Op.SyncOnly) {
    Op.Create = true;
    Op.Deferred = Op.Deferred || It->second.Deferred;
  }
  // A record kept in the log and not yet in its file is replaced: the new operation owes the
  // file a record in its stead.
  if (!New) {
    Op.Owed = Op.Owed || It->second.Owed;
    if (It->second.Place)
      W.Places--;
  }
  W.AnyDeferred = W.AnyDeferred || Op.Deferred;
  Op.Hold = (!New && It->second.Hold != 0) ? It->second.Hold : Seq;
  if (Op.Hold == Seq)
    W.Open.Add(Seq);
  It->second = std::move(Op);
  return !It->second.Deferred;
}

void __SpoolWQueue(const std::string &Name, kcpspoolop_t &&Op)
{
  kcpspoolwriter_t &W = __SpoolW;
  bool Wake = false;
  {
    std::scoped_lock Lock(W.M);
    Op.Durable = __SpoolWDurable();
    Wake = __SpoolWWakeLocked(__SpoolWQueueLocked(Name, std::move(Op)));
  }
  if (Wake)
    __SpoolWWakeNow();
}

// Lets the lanes take every operation held back (W.M held; the caller notifies W.Work).
void __SpoolWReleaseLocked()
{
  kcpspoolwriter_t &W = __SpoolW;
  if (!W.AnyDeferred)
    return;
  for (auto &Item : W.Pending)
    Item.second.Deferred = false;
  W.AnyDeferred = false;
}

// Makes file Name from a spare of its directory when there is one (a removed job's file):
// the record is written over the spare's, which is then renamed to Name without replacing
// anything. As __SpoolWCreate; -2 when no spare was used (nothing changed at Name). W.M held:
// the stop removes the spares (and their table) only after it set W.Stop under W.M.
int __SpoolWCreateFromSpare(const char *Name, const std::string &Record)
{
  if (__SpoolW.Stop)
    return -2;
  const std::string_view Dir = KCPSpoolDirOf(Name);
  kcpspoolspares_t *S = nullptr;
  int N = -1;
  {
    std::scoped_lock Lock(__SpoolWSparesM);
    for (kcpspoolspares_t &E : __SpoolWSpares)
      if (E.Dir == Dir) {
        S = &E;
        break;
      }
    if (S != nullptr)
      N = S->Claim(KCP_SPOOL_CALLER, true);
  }
  if (N < 0)
    return -2;
  std::string Spare(Dir);
  std::string Base;
  __SpoolWSpareName(N, Base);
  Spare.append("/").append(Base);
  off_t Had = 0;
  const int FD = __SpoolWOpenSpare(AT_FDCWD, Spare.c_str(), true, &Had);
  int Made = -2;
  if (FD >= 0) {
    bool OK = __SpoolWWriteAll(FD, Record) &&
              (Had <= static_cast<off_t>(Record.size()) ||
               ftruncate(FD, static_cast<off_t>(Record.size())) == 0);
    OK = (close(FD) == 0) && OK;
    if (OK && renameat2(AT_FDCWD, Spare.c_str(), AT_FDCWD, Name, RENAME_NOREPLACE) == 0)
      Made = 1;
    else if (OK && errno == EEXIST)
      Made = 0; // the spare stays one, holding this record
  }
  bool Refill = false;
  {
    std::scoped_lock Lock(__SpoolWSparesM);
    if (FD < 0 || Made == 1)
      S->OnDisk.Drop(N);
    S->Taken[KCP_SPOOL_CALLER].Drop(N);
    Refill = S->Pool > 0 && !S->Making && !S->Filling && S->Ready() < (S->Pool + 3) / 4;
  }
  // The pool fell under a quarter: a lane makes it whole again now, even in a burst (whose
  // records the lane then takes as a batch of their own), so that a long run of first records,
  // such as one pass making a burst of submissions, keeps taking spares instead of making
  // inodes on this thread and syncing each file apart. Above that the pool waits for a lane
  // with nothing else to do, as before. Not a hand-over of work: not counted as a wake.
  if (Refill)
    __SpoolW.Work.notify_one();
  return Made;
}

// Creates file Name, which must not exist, holding Record (mode 0600, not through a link),
// without syncing it (the writer's next batch does). 1 when made; 0 when something is there already
// (nothing changed); -1 when it cannot be made or written (nothing is left of it). No old
// record can be lost, so the record needs no temporary file: a crash while it is written
// leaves no record or a cut one, which the loader refuses as it would find none (made from a
// spare: a removed job's record at the name, which the loader refuses as another job's).
int __SpoolWCreate(const char *Name, const std::string &Record) // W.M held
{
  if (const int Made = __SpoolWCreateFromSpare(Name, Record); Made != -2)
    return Made;
  const int FD = open(Name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (FD < 0)
    return (errno == EEXIST) ? 0 : -1;
  bool OK = __SpoolWWriteAll(FD, Record);
  OK = (close(FD) == 0) && OK;
  if (!OK) {
    unlink(Name);
    return -1;
  }
  return 1;
}

} // namespace

kcpspoolburst_t::kcpspoolburst_t()
{
  __SpoolWBurst++;
}

kcpspoolburst_t::~kcpspoolburst_t()
{
  if (--__SpoolWBurst != 0 || !__SpoolWBurstOwes)
    return;
  __SpoolWBurstOwes = false;
  std::scoped_lock Lock(__SpoolW.M);
  __SpoolWPayLocked();
}

int KCPSpoolWriterStart()
{
  kcpspoolwriter_t &W = __SpoolW;
  std::unique_lock Lock(W.M);
  if (W.Running)
    return SUCCESS;
  W.Stop = false;
  W.Failing.clear();
  W.LanesLeft = 0;
  __SpoolWUID = geteuid(); // before the lanes start: they read it
  try {
    for (size_t L = 0; L < KCP_SPOOL_LANES; L++) {
      W.Lanes.emplace_back(__SpoolWLane, L);
      W.LanesLeft++;
    }
  } catch (const std::system_error &E) {
    KLOG(1, fCKPT, klERROR, "cannot start the spool writer (%s): spool files are written at once\n",
         E.what());
    // The lanes started end at once: nothing was handed over.
    W.Stop = true;
    W.Work.notify_all();
    Lock.unlock();
    for (std::thread &T : W.Lanes)
      T.join();
    Lock.lock();
    W.Lanes.clear();
    W.Stop = false;
    return FAILURE;
  }
  // Read here, whoever set it; a mask set while the writer runs comes through KCPSpoolSetUMask.
  __SpoolWUMask.store(KFUReadUMask(), std::memory_order_release);
  W.Running = true;
  W.Up = true;
  static bool AtExit = false;
  if (!AtExit)
    AtExit = atexit(__SpoolWAtExit) == 0;
  __SpoolWPid = getpid();
  return SUCCESS;
}

int KCPSpoolWriterStop()
{
  kcpspoolwriter_t &W = __SpoolW;
  {
    std::scoped_lock Lock(W.M);
    if (!W.Running)
      return SUCCESS;
    W.Stop = true;
  }
  W.Work.notify_all();
  for (std::thread &T : W.Lanes)
    T.join();
  for (kcpspooldir_t &D : __SpoolWHeld)
    KCPSpoolDirRelease(&D); // the threads that used them have ended
  __SpoolWCloseLogs();
  __SpoolWDropSpares();
  std::scoped_lock Lock(W.M);
  W.Lanes.clear();
  W.Running = false;
  W.Up = false;
  W.Stop = false;
  const bool Failed = !W.Failing.empty() || !W.Pending.empty();
  W.Pending.clear();
  W.Open.Clear();
  W.Failing.clear();
  W.WakeOwed = false;
  W.Spare = std::vector<std::string>();
  W.Committed = W.Queued;
  W.Owed = W.Places = 0;
  W.PlaceAll = false;
  W.PlaceBy = 0;
  W.Settling.clear();
  return Failed ? FAILURE : SUCCESS;
}

int KCPSpoolWriterPrepare(const char *Dir, int Count)
{
  if (Dir == nullptr || Dir[0] == '\0' || Count < 0)
    return FAILURE;
  // The directory as the names of its files give it.
  const std::string File = std::string(Dir) + "/x.cp";
  kcpspoolspares_t *S = __SpoolWSparesIn(KCPSpoolDirOf(File));
  {
    std::scoped_lock Lock(__SpoolWSparesM);
    S->Pool = std::min(Count, KCP_SPOOL_SLOTS / 2); // the other half for removed records
    S->Filling = S->Pool > 0;
  }
  // A lane waiting for work makes them (one that is at work comes to them when it is done).
  std::scoped_lock Lock(__SpoolW.M);
  __SpoolW.Work.notify_one();
  return SUCCESS;
}

bool KCPSpoolWriterPoolFilling(const char *Dir)
{
  if (Dir == nullptr || Dir[0] == '\0')
    return false;
  const std::string File = std::string(Dir) + "/x.cp";
  kcpspoolspares_t *S = __SpoolWSparesIn(KCPSpoolDirOf(File));
  std::scoped_lock Lock(__SpoolWSparesM);
  // As __SpoolWPoolDue sees it: a pool short of whole is made while it is being filled or has
  // fewer than half.
  const int Ready = S->Ready();
  return S->Pool > 0 &&
         (S->Making || (Ready < S->Pool && (S->Filling || Ready < (S->Pool + 1) / 2)));
}

bool KCPSpoolWriterIsRunning()
{
  // Read without the lock: a record's every hand-over checks it, and each one that goes on
  // checks Running again under the lock.
  return __SpoolW.Up.load(std::memory_order_acquire);
}

int KCPSpoolWriterPut(const char *FileName, std::string &&Record)
{
  if (FileName == nullptr || FileName[0] == '\0')
    return FAILURE;
  if (!KCPSpoolWriterIsRunning())
    return FAILURE;
  kcpspoolop_t Op;
  Op.Record = std::move(Record);
  __SpoolWQueue(FileName, std::move(Op));
  return SUCCESS;
}

int KCPSpoolWriterPlace(const char *FileName, const std::function<int()> &Write)
{
  if (FileName == nullptr || FileName[0] == '\0')
    return FAILURE;
  kcpspoolwriter_t &W = __SpoolW;
  bool Wake = false;
  {
    std::unique_lock Lock(W.M);
    if (!W.Running)
      return FAILURE;
    const std::string Name = FileName;
    // A batch at work on the name (a removal) ends first, and nothing pending for it can
    // start while the file is written: neither can undo the write.
    W.Done.wait(Lock, [&] { return !W.Running || !__SpoolWBusy(Name); });
    if (!W.Running || Write() == FAILURE)
      return FAILURE;
    W.Known.insert(Name);
    // The file as written now replaces whatever was pending for it.
    kcpspoolop_t Op;
    Op.SyncOnly = true;
    Op.Durable = __SpoolWDurable();
    Wake = __SpoolWWakeLocked(__SpoolWQueueLocked(Name, std::move(Op)));
  }
  if (Wake)
    __SpoolWWakeNow();
  return SUCCESS;
}

int KCPSpoolWriterSave(const char *FileName, std::string &Record, bool Later)
{
  if (FileName == nullptr || FileName[0] == '\0')
    return FAILURE;
  kcpspoolwriter_t &W = __SpoolW;
  std::string Name = FileName; // made before the lock is taken; the pending key then
  bool Wake = false;
  {
    std::unique_lock Lock(W.M);
    if (!W.Running)
      return FAILURE;
    kcpspoolop_t Op;
    Op.Durable = __SpoolWDurable();
    const bool Known = W.Known.count(Name) != 0;
    if (Later || Known) {
      Op.Fresh = !Known;
      Op.Record = std::move(Record);
      // The caller's buffer is gone with the record: a spare one takes its place.
      if (!W.Spare.empty()) {
        Record = std::move(W.Spare.back());
        W.Spare.pop_back();
      }
    } else {
      // As KCPSpoolWriterPlace: nothing at work on the name can undo the write in place.
      W.Done.wait(Lock, [&] { return !W.Running || !__SpoolWBusy(Name); });
      if (!W.Running)
        return FAILURE;
      const int Made = __SpoolWCreate(Name.c_str(), Record);
      if (Made < 0)
        return FAILURE;
      if (Made > 0) {
        Op.SyncOnly = true;
        Op.InPlaceLog = __SpoolWLogInPlace(Name, Record);
      }
      else
        Op.Record = std::move(Record); // a file is there after all: a later record
      W.Known.insert(Name);
    }
    // A later record of a first record held back joins it and is held back with it.
    Wake = __SpoolWWakeLocked(__SpoolWQueueLocked(std::move(Name), std::move(Op)));
  }
  if (Wake)
    __SpoolWWakeNow();
  return SUCCESS;
}

int KCPSpoolWriterCreate(const char *FileName, std::string &Record)
{
  if (FileName == nullptr || FileName[0] == '\0')
    return FAILURE;
  kcpspoolwriter_t &W = __SpoolW;
  const std::string Name = FileName; // made before the lock is taken
  bool Wake = false;
  {
    std::scoped_lock Lock(W.M);
    if (!W.Running)
      return FAILURE;
    kcpspoolop_t Op;
    Op.Durable = __SpoolWDurable();
    // A file known to hold a record gets a later record; any other one is made by the batch.
    // The record's file counts as holding it from now on: a later record of the job replaces
    // this one while it is pending and goes out with it.
    Op.Create = Op.Deferred = W.Known.insert(Name).second;
    Op.Record = std::move(Record);
    // As for a later record: a spare buffer takes the caller's, so that the next record (a
    // submission's, on the main thread) is made without an allocation.
    if (!W.Spare.empty()) {
      Record = std::move(W.Spare.back());
      W.Spare.pop_back();
    }
    // A held-back record wakes no lane.
    Wake = __SpoolWWakeLocked(__SpoolWQueueLocked(Name, std::move(Op)));
  }
  if (Wake)
    __SpoolWWakeNow();
  return SUCCESS;
}

void KCPSpoolWriterRelease()
{
  kcpspoolwriter_t &W = __SpoolW;
  bool Wake = false;
  {
    std::scoped_lock Lock(W.M);
    if (!W.AnyDeferred)
      return;
    __SpoolWReleaseLocked();
    Wake = __SpoolWWakeLocked(true);
  }
  if (Wake)
    __SpoolWWakeNow();
}

int KCPSpoolWriterPlaceNow(const char *FileName)
{
  if (FileName == nullptr || FileName[0] == '\0')
    return FAILURE;
  kcpspoolwriter_t &W = __SpoolW;
  int RC = SUCCESS;
  bool Wake = false;
  {
    std::unique_lock Lock(W.M);
    if (!W.Running)
      return FAILURE;
    const std::string Name = FileName;
    // Only a first record still to be made, or one a batch is making now (it is in place once
    // that batch ends), is waited for; anything else pending for the file made or replaced it.
    auto It = W.Pending.find(Name);
    if (It != W.Pending.end() ? !It->second.Create : !__SpoolWBusy(Name))
      return SUCCESS;
    W.Done.wait(Lock, [&] { return !W.Running || !__SpoolWBusy(Name); });
    It = W.Pending.find(Name);
    if (!W.Running || It == W.Pending.end() || !It->second.Create)
      return SUCCESS; // made, replaced by a removal, or never handed over
    kcpspoolop_t &Op = It->second;
    const int Made = __SpoolWCreate(Name.c_str(), Op.Record);
    if (Made > 0) {
      Op.InPlaceLog = __SpoolWLogInPlace(Name, Op.Record);
      Op.SyncOnly = true; // the writer's next batch syncs it
      Op.Record.clear();
      Op.Create = false;
    } else if (Made == 0) {
      Op.Create = false; // a file is there after all: a later record
    } else {
      RC = FAILURE; // left to the batch, which tries again
    }
    Op.Deferred = false;
    Wake = __SpoolWWakeLocked(true);
  }
  if (Wake)
    __SpoolWWakeNow();
  return RC;
}

int KCPSpoolWriterRemove(const char *FileName)
{
  if (FileName == nullptr || FileName[0] == '\0')
    return FAILURE;
  kcpspoolwriter_t &W = __SpoolW;
  bool Wake = false;
  {
    std::scoped_lock Lock(W.M);
    if (!W.Running)
      return FAILURE;
    const std::string Name = FileName;
    // A file the writer knows nothing of (no record written, handed over or loaded there, none
    // being written) is mostly not there at all: a new job's removal of any earlier record
    // under its name. It is looked for here, so that a file that is not there costs no batch;
    // one that is goes, and its removal is handed over as any other to be made durable.
    if (W.Known.count(Name) == 0 && W.Pending.count(Name) == 0 && !__SpoolWBusy(Name) &&
        unlink(FileName) != 0 && errno == ENOENT)
      return SUCCESS;
    kcpspoolop_t Op;
    Op.Remove = true;
    Op.Durable = __SpoolWDurable();
    W.Known.erase(Name);
    Wake = __SpoolWWakeLocked(__SpoolWQueueLocked(Name, std::move(Op)));
  }
  if (Wake)
    __SpoolWWakeNow();
  return SUCCESS;
}

void KCPSpoolNoteFile(const char *FileName, bool HasRecord)
{
  if (FileName == nullptr || FileName[0] == '\0')
    return;
  kcpspoolwriter_t &W = __SpoolW;
  std::scoped_lock Lock(W.M);
  if (HasRecord) {
    W.Known.emplace(FileName);
    return;
  }
  const std::string Name = FileName;
  W.Known.erase(Name);
  // Removed behind the writer's back: a record kept in the log goes with it, and the log says
  // so, so that a replay after a crash does not bring back a record logged before.
  auto It = W.Pending.find(Name);
  if (It != W.Pending.end() && It->second.Place) {
    if (It->second.Owed)
      W.Owed--;
    W.Places--;
    W.Pending.erase(It);
  }
  if (W.Running)
    __SpoolWLogRemoved(Name);
}

void KCPSpoolForgetFiles()
{
  kcpspoolwriter_t &W = __SpoolW;
  std::scoped_lock Lock(W.M);
  W.Known.clear();
}

bool KCPSpoolWriterKnows(const char *FileName)
{
  if (FileName == nullptr)
    return false;
  kcpspoolwriter_t &W = __SpoolW;
  std::scoped_lock Lock(W.M);
  return W.Known.count(FileName) != 0;
}

int KCPSpoolFlush()
{
  kcpspoolwriter_t &W = __SpoolW;
  std::unique_lock Lock(W.M);
  if (!W.Running)
    return SUCCESS;
  const unsigned long Upto = W.Queued;
  if (W.AnyDeferred) {
    __SpoolWReleaseLocked();
    W.Work.notify_all();
  }
  __SpoolWPayLocked();
  // Records handed over before and kept in the log go to their files now too.
  if (W.PlaceBy < Upto) {
    W.PlaceBy = Upto;
    W.Work.notify_all();
  }
  W.Done.wait(Lock, [&, Upto] {
    return !W.Running || (W.Committed >= Upto && !__SpoolWPlacing([Upto](const kcpspoolop_t &Op) {
                            return Op.PlaceSeq <= Upto;
                          }));
  });
  return W.Failing.empty() ? SUCCESS : FAILURE;
}

void KCPSpoolSettle(const char *FileName)
{
  if (FileName == nullptr || FileName[0] == '\0')
    return;
  kcpspoolwriter_t &W = __SpoolW;
  std::unique_lock Lock(W.M);
  if (!W.Running)
    return;
  const std::string Name = FileName;
  auto It = W.Pending.find(Name);
  if (It == W.Pending.end() && !__SpoolWBusy(Name))
    return;
  const unsigned long Upto = W.Queued;
  if (W.AnyDeferred) {
    __SpoolWReleaseLocked();
    W.Work.notify_all();
  }
  __SpoolWPayLocked();
  // A record of the file kept in the log goes to the file now, and so does one a batch at work
  // keeps there.
  auto Settling = W.Settling.insert(Name);
  if (It != W.Pending.end() && It->second.Place) {
    It->second.RetryAt = {};
    W.Work.notify_all();
  }
  // A failing write stays pending: waiting for the batch that took it is enough.
  W.Done.wait(Lock, [&] {
    if (!W.Running)
      return true;
    if (W.Committed < Upto)
      return false;
    auto P = W.Pending.find(Name);
    if (P != W.Pending.end() && P->second.Place)
      return false;
    for (size_t L = 0; L < KCP_SPOOL_LANES; L++) {
      auto B = W.Batches[L].find(Name);
      if (B != W.Batches[L].end() && !B->second.SyncOnly)
        return false; // a Place being written, or a record a batch may keep in the log
    }
    return true;
  });
  W.Settling.erase(Settling);
  Lock.unlock();
  KFUCacheInvalidate(FileName);
}

unsigned long KCPSpoolWriterMark()
{
  std::scoped_lock Lock(__SpoolW.M);
  return __SpoolW.Queued;
}

bool KCPSpoolWriterEnded(unsigned long Mark)
{
  std::scoped_lock Lock(__SpoolW.M);
  return !__SpoolW.Running || __SpoolW.Committed >= Mark;
}

void KCPSpoolWriterAfter(unsigned long Mark, std::function<void()> &&Fn)
{
  if (!Fn)
    return;
  kcpspoolwriter_t &W = __SpoolW;
  {
    std::scoped_lock Lock(W.M);
    if (W.Running && W.Committed < Mark) {
      W.After.emplace(Mark, std::move(Fn));
      return;
    }
  }
  Fn();
}

void KCPSpoolWriterSetSyncSeam(std::function<void()> Seam)
{
  std::scoped_lock Lock(__SpoolW.M);
  __SpoolW.SyncSeam = std::move(Seam);
}

void KCPSpoolSetUMask(unsigned int Mask)
{
  // Not known while it changes: a file made meanwhile gets its chmod.
  __SpoolWUMask.store(-1, std::memory_order_release);
  umask(static_cast<mode_t>(Mask & 0777));
  __SpoolWUMask.store(static_cast<int>(Mask & 0777), std::memory_order_release);
}

unsigned long KCPSpoolWriterSyncCount()
{
  return __SpoolWSyncs.load();
}

unsigned long KCPSpoolWriterBatchCount()
{
  return __SpoolWBatches.load();
}

unsigned long KCPSpoolWriterWakeCount()
{
  return __SpoolWWakes.load();
}

long KCPSpoolWriterCPUTime()
{
  std::scoped_lock Lock(__SpoolW.M);
  if (!__SpoolW.Running)
    return 0;
  long NS = 0;
  for (std::thread &L : __SpoolW.Lanes) {
    clockid_t Clock;
    struct timespec T = {};
    if (pthread_getcpuclockid(L.native_handle(), &Clock) == 0 && clock_gettime(Clock, &T) == 0)
      NS += T.tv_sec * 1000000000L + T.tv_nsec;
  }
  return NS;
}

int KCPSpoolRecover(const char *Dir)
{
  if (Dir == nullptr || Dir[0] == '\0')
    return FAILURE;
  std::scoped_lock Lock(__SpoolWLogsM);
  // A log this run's writer keeps in that very directory was replayed when the writer first
  // used it (a directory made anew under the name is another one).
  auto It = __SpoolWLogs.find(std::string_view(Dir));
  struct stat St;
  if (It != __SpoolWLogs.end() && stat(Dir, &St) == 0) {
    kcpspoollog_t *L = It->second.get();
    std::scoped_lock LLock(L->M);
    if (L->FD >= 0 && L->Dev == St.st_dev && L->Ino == St.st_ino)
      return SUCCESS;
  }
  return __SpoolWRecoverLocked(Dir);
}
