// The spool writer: group commits of job spool files on a thread of its own
// (include/KCPSpool.h). The main thread hands over whole records; the writer writes every
// record of a batch to a temporary file, makes the batch durable with one sync, renames the
// files over the old ones and syncs each directory once. A crash leaves each file old or
// new, never half-written.
#include "KCPSpool.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KCPSpoolDir.h"
#include "KFU.h"
#include "KLog.h"
#include "KOS.h"
#include "kuvo-global.h"

namespace {

// One pending operation on a spool file: its new record, its removal, or the sync of a file
// already written in place (a job's first record). Durable is false for an operation handed
// over in simulation mode: a simulated run is reproduced from its trace, so its spool files
// are written and renamed into place but never synced.
struct kcpspoolop_t {
  std::string Record;
  bool Remove = false;
  bool SyncOnly = false;
  bool Durable = true;
};

// Whether operations handed over now must reach the disk (not in simulation mode).
bool __SpoolWDurable()
{
  return KSched.Mode != ksmSim;
}

// The syncs the writer has made (files, file systems and directories), for tests.
std::atomic<unsigned long> __SpoolWSyncs{0};

struct kcpspoolwriter_t {
  std::mutex M;
  std::condition_variable Work; // the writer waits for records or the stop
  std::condition_variable Done; // callers wait for a batch to end
  std::map<std::string, kcpspoolop_t> Pending; // file name -> latest operation
  std::set<std::string> Busy;                  // files of the batch being written
  unsigned long Queued = 0;    // operations handed over so far
  unsigned long Committed = 0; // operations whose batch has ended
  bool Failed = false;         // the last batch had a failed write (tried again)
  bool Running = false, Stop = false;
  std::thread T;
  // Work to run once the batch holding operation number Mark has ended, by Mark; run on the
  // writer's thread (KCPSpoolWriterAfter).
  std::multimap<unsigned long, std::function<void()>> After;
  std::function<void()> SyncSeam; // tests: run on the writer's thread before a batch's sync
};

kcpspoolwriter_t __SpoolW;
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
// it); only a batch of many files (a restart's, a burst's) gains from it.
constexpr size_t KCP_SPOOL_SYNCFS_MIN = 32;

// The writer's held directory (writer thread only; released at the stop).
kcpspooldir_t __SpoolWHeld;

// The directories of one batch, each looked up once: a descriptor to write relative to, or
// AT_FDCWD with full paths where the directory cannot be opened.
struct kcpspoolbatchdirs_t {
  struct dir_t {
    std::string Path;
    int FD;          // AT_FDCWD: go by full paths
    bool Own;        // FD is the batch's to close (not the held one)
  };
  std::vector<dir_t> Dirs;
  bool HeldUsed = false; // the held descriptor went to an entry of this batch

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
      FD = KCPSpoolDirFD(&__SpoolWHeld, Dir);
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
  void Sync(const std::string &Dir)
  {
    for (const dir_t &D : Dirs)
      if (D.Path == Dir && D.FD != AT_FDCWD) {
        fsync(D.FD);
        __SpoolWSyncs++;
        return;
      }
    int FD = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FD >= 0) {
      fsync(FD);
      __SpoolWSyncs++;
      close(FD);
    }
  }
};

// Writes one batch; returns the names whose write failed (their operation is tried again).
// Every file is reached relative to its directory's descriptor: the same files, modes and
// order of operations as through full paths, without walking the directory's path for each.
std::vector<std::string> __SpoolWBatch(const std::map<std::string, kcpspoolop_t> &Batch,
                                       const std::function<void()> &Seam)
{
  struct written_t {
    const std::string *Name;
    std::string Tmp;
    int FD;
    int DirFD;
    const char *At; // the name relative to DirFD
  };
  std::vector<written_t> Files;
  std::vector<std::string> Bad;
  std::set<std::string> Dirs;
  kcpspoolbatchdirs_t At;
  auto Fail = [&Bad](const std::string &Name, const char *What, int E) {
    KLOG(1, fCKPT, klERROR, "cannot %s spool file '%s', errno: %d (%s)\n", What, Name.c_str(), E,
         KOSErrText(E));
    Bad.push_back(Name);
  };

  // A batch only of operations handed over in simulation mode is never synced.
  bool Durable = false;
  for (const auto &Item : Batch)
    Durable = Durable || Item.second.Durable;

  std::vector<int> InPlace; // files written in place, to be synced with the batch
  std::string Tmp;
  for (const auto &[Name, Op] : Batch) {
    if (Op.Remove)
      continue;
    const char *Rel = nullptr;
    const int DirFD = At.At(Name, &Rel);
    if (Op.SyncOnly) {
      int FD = openat(DirFD, Rel, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (FD >= 0)
        InPlace.push_back(FD);
      else if (errno != ENOENT)
        Fail(Name, "sync", errno);
      Dirs.insert(std::string(KCPSpoolDirOf(Name)));
      continue;
    }
    int FD = KCPSpoolTempAt(DirFD, Rel, Tmp);
    if (FD < 0) {
      Fail(Name, "create", errno);
      continue;
    }
    bool OK = fchmod(FD, 0600) == 0;
    size_t Off = 0;
    while (OK && Off < Op.Record.size()) {
      ssize_t N = write(FD, Op.Record.data() + Off, Op.Record.size() - Off);
      if (N < 0 && errno == EINTR)
        continue;
      if (N <= 0) {
        OK = false;
        break;
      }
      Off += static_cast<size_t>(N);
    }
    if (!OK) {
      Fail(Name, "write", errno);
      close(FD);
      unlinkat(DirFD, Tmp.c_str(), 0);
      continue;
    }
    Files.push_back({&Name, Tmp, FD, DirFD, Rel});
  }

  if (Seam)
    Seam();
  // The data of every temporary file is on disk before any rename can be.
  bool Synced = true;
  if (Durable && Files.size() + InPlace.size() >= KCP_SPOOL_SYNCFS_MIN) {
    Synced = syncfs(!Files.empty() ? Files.front().FD : InPlace.front()) == 0;
    __SpoolWSyncs++;
  } else if (Durable) {
    // Writing out every file first lets the disk take them together; each file's sync then
    // mostly waits for what is already under way.
    for (const written_t &W : Files)
      sync_file_range(W.FD, 0, 0, SYNC_FILE_RANGE_WRITE);
    for (int FD : InPlace)
      sync_file_range(FD, 0, 0, SYNC_FILE_RANGE_WRITE);
    for (const written_t &W : Files) {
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
    for (const auto &[Name, Op] : Batch)
      if (Op.SyncOnly)
        Fail(Name, "sync", SyncErr);
  for (written_t &W : Files) {
    if (close(W.FD) != 0 && Synced)
      Fail(*W.Name, "write", errno);
    W.FD = -1;
  }
  for (const written_t &W : Files) {
    if (!Synced) {
      Fail(*W.Name, "sync", SyncErr);
      unlinkat(W.DirFD, W.Tmp.c_str(), 0);
      continue;
    }
    if (renameat(W.DirFD, W.Tmp.c_str(), W.DirFD, W.At) != 0) {
      Fail(*W.Name, "rename into", errno);
      unlinkat(W.DirFD, W.Tmp.c_str(), 0);
      continue;
    }
    Dirs.insert(std::string(KCPSpoolDirOf(*W.Name)));
  }
  for (const auto &[Name, Op] : Batch) {
    if (!Op.Remove)
      continue;
    const char *Rel = nullptr;
    const int DirFD = At.At(Name, &Rel);
    if (unlinkat(DirFD, Rel, 0) != 0 && errno != ENOENT) {
      Fail(Name, "remove", errno);
      continue;
    }
    Dirs.insert(std::string(KCPSpoolDirOf(Name)));
  }
  // The renames and removals survive a crash once their directory is synced.
  for (const std::string &D : Dirs) {
    if (!Durable)
      break;
    At.Sync(D);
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

void __SpoolWMain()
{
  kcpspoolwriter_t &W = __SpoolW;
  std::unique_lock Lock(W.M);
  bool Retry = false;
  for (;;) {
    if (Retry && !W.Stop)
      W.Work.wait_for(Lock, std::chrono::seconds(1), [&W] { return W.Stop; });
    W.Work.wait(Lock, [&W] { return W.Stop || !W.Pending.empty(); });
    if (W.Pending.empty())
      break; // stopping, nothing left
    std::map<std::string, kcpspoolop_t> Batch;
    Batch.swap(W.Pending);
    const unsigned long Upto = W.Queued;
    for (const auto &Item : Batch)
      W.Busy.insert(Item.first);
    const std::function<void()> Seam = W.SyncSeam;
    Lock.unlock();
    std::vector<std::string> Bad = __SpoolWBatch(Batch, Seam);
    Lock.lock();
    W.Busy.clear();
    // A failed operation is tried again unless a newer one replaced it meanwhile; at the stop
    // it is given up (logged above).
    for (const std::string &Name : Bad)
      if (!W.Stop && W.Pending.find(Name) == W.Pending.end())
        W.Pending.emplace(Name, std::move(Batch[Name]));
    Retry = !Bad.empty();
    // A batch without failures also wrote (or replaced) every record that failed before.
    W.Failed = Retry;
    W.Committed = Upto;
    W.Done.notify_all();
    __SpoolWRunAfter(Lock, Upto);
  }
  W.Committed = W.Queued;
  W.Done.notify_all();
  __SpoolWRunAfter(Lock, ~0UL); // nothing handed over is left

}

void __SpoolWQueue(const std::string &Name, kcpspoolop_t &&Op)
{
  kcpspoolwriter_t &W = __SpoolW;
  {
    std::scoped_lock Lock(W.M);
    Op.Durable = __SpoolWDurable();
    W.Pending[Name] = std::move(Op);
    W.Queued++;
  }
  W.Work.notify_one();
}

} // namespace

int KCPSpoolWriterStart()
{
  kcpspoolwriter_t &W = __SpoolW;
  std::scoped_lock Lock(W.M);
  if (W.Running)
    return SUCCESS;
  W.Stop = false;
  W.Failed = false;
  try {
    W.T = std::thread(__SpoolWMain);
  } catch (const std::system_error &E) {
    KLOG(1, fCKPT, klERROR, "cannot start the spool writer (%s): spool files are written at once\n",
         E.what());
    return FAILURE;
  }
  W.Running = true;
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
  W.Work.notify_one();
  W.T.join();
  KCPSpoolDirRelease(&__SpoolWHeld); // the thread that used it has ended
  std::scoped_lock Lock(W.M);
  W.Running = false;
  W.Stop = false;
  const bool Failed = W.Failed || !W.Pending.empty();
  W.Pending.clear();
  W.Failed = false;
  return Failed ? FAILURE : SUCCESS;
}

bool KCPSpoolWriterIsRunning()
{
  std::scoped_lock Lock(__SpoolW.M);
  return __SpoolW.Running;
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
  {
    std::unique_lock Lock(W.M);
    if (!W.Running)
      return FAILURE;
    const std::string Name = FileName;
    // A batch at work on the name (a removal) ends first, and nothing pending for it can
    // start while the file is written: neither can undo the write.
    W.Done.wait(Lock, [&] { return !W.Running || W.Busy.count(Name) == 0; });
    if (!W.Running || Write() == FAILURE)
      return FAILURE;
    // The file as written now replaces whatever was pending for it.
    kcpspoolop_t Op;
    Op.SyncOnly = true;
    Op.Durable = __SpoolWDurable();
    W.Pending[Name] = std::move(Op);
    W.Queued++;
  }
  W.Work.notify_one();
  return SUCCESS;
}

int KCPSpoolWriterRemove(const char *FileName)
{
  if (FileName == nullptr || FileName[0] == '\0')
    return FAILURE;
  if (!KCPSpoolWriterIsRunning())
    return FAILURE;
  kcpspoolop_t Op;
  Op.Remove = true;
  __SpoolWQueue(FileName, std::move(Op));
  return SUCCESS;
}

int KCPSpoolFlush()
{
  kcpspoolwriter_t &W = __SpoolW;
  std::unique_lock Lock(W.M);
  if (!W.Running)
    return SUCCESS;
  const unsigned long Upto = W.Queued;
  W.Done.wait(Lock, [&W, Upto] { return W.Committed >= Upto || !W.Running; });
  return W.Failed ? FAILURE : SUCCESS;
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
  if (W.Pending.count(Name) == 0 && W.Busy.count(Name) == 0)
    return;
  const unsigned long Upto = W.Queued;
  // A failing write stays pending: waiting for the batch that took it is enough.
  W.Done.wait(Lock, [&] { return W.Committed >= Upto || !W.Running; });
  Lock.unlock();
  KFUCacheInvalidate(FileName);
}

unsigned long KCPSpoolWriterMark()
{
  std::scoped_lock Lock(__SpoolW.M);
  return __SpoolW.Queued;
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

unsigned long KCPSpoolWriterSyncCount()
{
  return __SpoolWSyncs.load();
}

long KCPSpoolWriterCPUTime()
{
  std::scoped_lock Lock(__SpoolW.M);
  if (!__SpoolW.Running)
    return 0;
  clockid_t Clock;
  struct timespec T = {};
  if (pthread_getcpuclockid(__SpoolW.T.native_handle(), &Clock) != 0 ||
      clock_gettime(Clock, &T) != 0)
    return 0;
  return T.tv_sec * 1000000000L + T.tv_nsec;
}
