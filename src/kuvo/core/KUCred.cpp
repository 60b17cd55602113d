// Operating-system user and group lookups through the reentrant database calls, with a
// short-lived cache of their results (see include/KUCred.h).
//
// One lock over the cache, shared by every thread; the database is asked outside the lock.
#include "KUCred.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "KLog.h"
#include "KUStr.h"
#include "kuvo-global.h"

#define KUCRED_MAX_GROUPS 512          // groups of one user that KUNameGetGroups accepts
#define KUCRED_BUF_START 16384         // first work buffer of a lookup
#define KUCRED_LOCAL_BUF_START 1024    // first work buffer of a lookup in a local file's lines
#define KUCRED_BUF_MAX (1024 * 1024)   // a record larger than this is treated as a failure
#define KUCRED_CACHE_LIFE 60           // seconds a found user or group is kept
#define KUCRED_CACHE_UNKNOWN_LIFE 5    // seconds an unknown name or id is kept
#define KUCRED_CACHE_MAX 4096          // entries of one table; a full table starts afresh
#define KUCRED_LOCAL_MAX (4 * 1024 * 1024) // bytes of a local file read whole; larger ones: the service
#define KUCRED_PROGRAM_MAX (1024 * 1024) // bytes of the service program's answer read at most

// One lookup with a growing work buffer: Call(Buf, Size, &Result) returns the _r function's
// error number. True with *Result set when an entry was found; *RC (may be null) receives
// the error number (0 when the database answered, found or not).
template <typename Rec, typename CallT>
static bool __KULookup(std::unique_ptr<char[]> &Buf, Rec *Out, CallT Call, int *RC = nullptr,
                       size_t Start = KUCRED_BUF_START)
{
  size_t Size = Start;
  for (;;) {
    // Scratch for the _r call, which writes what it uses: no zeroing.
    Buf.reset(new char[Size]);
    Rec *Result = nullptr;
    int E = Call(Out, Buf.get(), Size, &Result);
    if (E == ERANGE && Size < KUCRED_BUF_MAX) {
      Size *= 2;
      continue;
    }
    if (RC != nullptr)
      *RC = E;
    return E == 0 && Result != nullptr;
  }
}

namespace {

// What a lookup found. Keep: the database answered (found or not), so the result may be
// cached; a failed lookup (an error of the database) is never kept. Err: errno after it.
struct kucreduser_t {
  bool Found = false, Keep = false;
  int Err = 0;
  uid_t UID = 0;
  gid_t GID = 0;
  std::string Name, Dir;
};
struct kucredgroup_t {
  bool Found = false, Keep = false;
  int Err = 0;
  gid_t GID = 0;
  std::string Name;
};
struct kucredlist_t {
  bool Found = false, Keep = false; // Found: the list fitted
  int Err = 0;
  std::vector<gid_t> Groups;
};

template <typename V> struct kucredentry_t {
  V Value;
  long Stamp;
};

// A watched database file as last seen; a change of any drops every entry.
struct kucredfile_t {
  std::string Path;
  bool Seen = false;
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
  struct timespec MTime {}, CTime {};
};

struct kucredcache_t {
  std::mutex M;
  std::unordered_map<std::string, kucredentry_t<kucreduser_t>> UserByName;
  std::unordered_map<uid_t, kucredentry_t<kucreduser_t>> UserByUID;
  std::unordered_map<std::string, kucredentry_t<kucredgroup_t>> GroupByName;
  std::unordered_map<gid_t, kucredentry_t<kucredgroup_t>> GroupByGID;
  std::unordered_map<std::string, kucredentry_t<kucredlist_t>> Lists; // "name\ngid"
  std::vector<kucredfile_t> Files;
  long (*Clock)() = nullptr;
  std::atomic<unsigned long> Lookups{0};
  // Ids looked up in the local files first (KUCredPreferLocalFiles), and where those are.
  bool LocalFirst = false;
  kucredlocal_t Local;
  int LocalUsers = -1, LocalGroups = -1; // whether the files come first: -1 not yet known
  // With LocalFirst, the second (__KUCredNow) the watched files were last looked at: a client
  // program, which runs for a moment and asks for itself several times, looks once per second.
  long FilesCheckedAt = -1;
  // The service asked through its program (KUCredServiceByProgram): -1 as the program is
  // linked, else forced by a test; Program: the program (empty: the system's getent).
  int ByProgram = -1;
  std::string Program;
};

std::vector<kucredfile_t> __KUCredDefaultFiles()
{
  std::vector<kucredfile_t> F(2);
  F[0].Path = "/etc/passwd";
  F[1].Path = "/etc/group";
  return F;
}

kucredcache_t &__KUCredCache()
{
  static kucredcache_t *C = [] {
    auto *N = new kucredcache_t; // never destroyed: pool threads may look up during exit
    N->Files = __KUCredDefaultFiles();
    return N;
  }();
  return *C;
}

// Seconds on a clock that never goes back (the test clock when one is set). Lock held.
long __KUCredNow(const kucredcache_t &C)
{
  if (C.Clock != nullptr)
    return C.Clock();
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}

void __KUCredClear(kucredcache_t &C)
{
  C.UserByName.clear();
  C.UserByUID.clear();
  C.GroupByName.clear();
  C.GroupByGID.clear();
  C.Lists.clear();
}

bool __KUCredSameTime(const struct timespec &A, const struct timespec &B)
{
  return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

// Drops every entry when a watched file was replaced, changed, added or removed since the
// last look: a user added to the local files is found at once (within the second in a program
// that prefers the local files). Lock held.
void __KUCredCheckFiles(kucredcache_t &C)
{
  if (C.LocalFirst) {
    const long Now = __KUCredNow(C);
    if (Now == C.FilesCheckedAt)
      return;
    C.FilesCheckedAt = Now;
  }
  bool Changed = false;
  for (kucredfile_t &F : C.Files) {
    struct stat St {};
    const bool Seen = stat(F.Path.c_str(), &St) == 0;
    if (Seen == F.Seen && (!Seen || (F.Dev == St.st_dev && F.Ino == St.st_ino &&
                                     F.Size == St.st_size &&
                                     __KUCredSameTime(F.MTime, St.st_mtim) &&
                                     __KUCredSameTime(F.CTime, St.st_ctim))))
      continue;
    Changed = true;
    F.Seen = Seen;
    F.Dev = Seen ? St.st_dev : 0;
    F.Ino = Seen ? St.st_ino : 0;
    F.Size = Seen ? St.st_size : 0;
    F.MTime = Seen ? St.st_mtim : timespec{};
    F.CTime = Seen ? St.st_ctim : timespec{};
  }
  if (Changed)
    __KUCredClear(C);
}

// The value for Key in Map: the cached one while it is young enough (found entries for
// KUCRED_CACHE_LIFE seconds, unknown ones for KUCRED_CACHE_UNKNOWN_LIFE), else Fetch()'s,
// kept when the database answered. errno is as the lookup left it.
template <typename K, typename V, typename FetchT>
V __KUCredCached(std::unordered_map<K, kucredentry_t<V>> &Map, const K &Key, FetchT Fetch)
{
  kucredcache_t &C = __KUCredCache();
  {
    std::lock_guard<std::mutex> Lock(C.M);
    __KUCredCheckFiles(C);
    const auto It = Map.find(Key);
    if (It != Map.end()) {
      const long Age = __KUCredNow(C) - It->second.Stamp;
      const long Life = It->second.Value.Found ? KUCRED_CACHE_LIFE : KUCRED_CACHE_UNKNOWN_LIFE;
      if (Age >= 0 && Age < Life) {
        errno = It->second.Value.Err;
        return It->second.Value;
      }
      Map.erase(It);
    }
  }
  // The database is asked without the lock: a slow directory service holds up no other
  // thread's cached answers.
  V Value = Fetch();
  const int Err = errno;
  Value.Err = Err;
  C.Lookups++;
  if (Value.Keep) {
    std::lock_guard<std::mutex> Lock(C.M);
    if (Map.size() >= KUCRED_CACHE_MAX)
      Map.clear();
    Map[Key] = kucredentry_t<V>{Value, __KUCredNow(C)};
  }
  errno = Err;
  return Value;
}

kucreduser_t __KUUserFrom(bool Found, int RC, const passwd &Pw)
{
  kucreduser_t U;
  U.Found = Found && Pw.pw_name != nullptr;
  U.Keep = (RC == 0);
  if (U.Found) {
    U.UID = Pw.pw_uid;
    U.GID = Pw.pw_gid;
    U.Name = Pw.pw_name;
    U.Dir = (Pw.pw_dir != nullptr) ? Pw.pw_dir : "";
  }
  return U;
}

kucredgroup_t __KUGroupFrom(bool Found, int RC, const group &Gr)
{
  kucredgroup_t G;
  G.Found = Found;
  G.Keep = (RC == 0);
  if (Found) {
    G.GID = Gr.gr_gid;
    G.Name = (Gr.gr_name != nullptr) ? Gr.gr_name : "";
  }
  return G;
}

} // namespace

// -- the local files first (client programs)

// Whether the name service looks users and groups up in their local files before any other
// source, with no cache daemon answering in its place: then an entry found in such a file is
// the answer the service would give. From the switch file (its "passwd" and "group" lines).
static bool __KUCredLoad(const std::string &Path, std::string &Text);

static void __KUCredFilesFirst(const kucredlocal_t &L, bool *Users, bool *Groups)
{
  *Users = *Groups = false;
  struct stat St {};
  if (stat(L.CacheSocket.c_str(), &St) == 0)
    return; // the cache daemon answers first, from whatever sources it has
  // The file read whole with plain reads: no stream and its buffer.
  std::string Text;
  if (!__KUCredLoad(L.Switch, Text))
    return;
  struct Db {
    const char *Name;
    bool *First;
    int Lines;
  } Dbs[] = {{"passwd", Users, 0}, {"group", Groups, 0}};
  const char *Line = Text.c_str();
  while (*Line != '\0') {
    const char *NL = strchr(Line, '\n');
    const char *Next = (NL != nullptr) ? NL + 1 : Line + strlen(Line);
    const char *Start = Line + strspn(Line, " \t");
    for (Db &D : Dbs) {
      const size_t Len = strlen(D.Name);
      const char *P = Start;
      if (strncmp(P, D.Name, Len) != 0)
        continue;
      P += Len;
      P += strspn(P, " \t");
      if (*P != ':')
        continue;
      P++;
      P += strspn(P, " \t");
      const size_t W = strcspn(P, " \t\n#[");
      *D.First = (W == 5 && strncmp(P, "files", 5) == 0);
      D.Lines++;
    }
    Line = Next;
  }
  for (Db &D : Dbs) {
    if (D.Lines != 1)
      *D.First = false; // a database not named, or named twice: left to the service
  }
}

// Whether Which (LocalUsers or LocalGroups) comes from the local files first, decided once
// per setting for both; *Paths gets the files. Lock not held.
static bool __KUCredLocalFor(int kucredcache_t::*Which, kucredlocal_t *Paths)
{
  kucredcache_t &C = __KUCredCache();
  std::lock_guard<std::mutex> Lock(C.M);
  if (!C.LocalFirst)
    return false;
  if (C.LocalUsers < 0) {
    bool U = false, G = false;
    __KUCredFilesFirst(C.Local, &U, &G);
    C.LocalUsers = U ? 1 : 0;
    C.LocalGroups = G ? 1 : 0;
  }
  if (C.*Which == 1)
    *Paths = C.Local;
  return C.*Which == 1;
}

// TRUE for the "+name" and "-name" entries of the older file syntax, which the files source
// of the name service never gives as an answer.
static bool __KUCredNetEntry(const char *Name)
{
  return Name != nullptr && (Name[0] == '+' || Name[0] == '-');
}

// The text of the local file Path (at most KUCRED_LOCAL_MAX bytes); false when it cannot be
// read whole. Plain reads: no stream and its buffer.
static bool __KUCredLoad(const std::string &Path, std::string &Text)
{
  const int FD = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (FD < 0)
    return false;
  Text.clear();
  // Room for the whole file at once: the text is not copied again as it grows. A file read to
  // its length needs no further read to find its end.
  struct stat St {};
  size_t Whole = 0;
  if (fstat(FD, &St) == 0 && S_ISREG(St.st_mode) && St.st_size > 0 &&
      St.st_size <= KUCRED_LOCAL_MAX) {
    Whole = static_cast<size_t>(St.st_size);
    Text.reserve(Whole + 1);
  }
  char Chunk[4096];
  ssize_t N = 0;
  while ((Whole == 0 || Text.size() < Whole) &&
         (N = read(FD, Chunk, sizeof(Chunk))) != 0 && Text.size() <= KUCRED_LOCAL_MAX) {
    if (N < 0 && errno == EINTR)
      continue;
    if (N < 0)
      break;
    Text.append(Chunk, static_cast<size_t>(N));
  }
  const bool OK = N >= 0 && Text.size() <= KUCRED_LOCAL_MAX;
  const int Err = errno;
  close(FD);
  errno = Err;
  return OK;
}

// The lines of Text that hold the decimal text of ID, in their order. The files source reads
// an id field as a decimal number (leading blanks, sign and zeros allowed; larger values read
// as the largest id), so an entry of any other id lacks that text only if it is the largest:
// the lines left out can never be ID's entry, and the parser reads only the few that remain.
static std::string __KUCredLinesWith(const std::string &Text, unsigned long ID)
{
  if (ID >= 0xffffffffUL)
    return Text;
  char Needle[24];
  const int NLen = snprintf(Needle, sizeof(Needle), "%lu", ID);
  // From one occurrence to the next (a search over the whole text), each taken with its line.
  std::string Out;
  const char *const Begin = Text.data();
  const char *const End = Begin + Text.size();
  const char *P = Begin; // always the start of a line
  while (P < End) {
    const char *Hit = static_cast<const char *>(
        memmem(P, static_cast<size_t>(End - P), Needle, static_cast<size_t>(NLen)));
    if (Hit == nullptr)
      break;
    const char *Start = static_cast<const char *>(memrchr(P, '\n', static_cast<size_t>(Hit - P)));
    Start = (Start != nullptr) ? Start + 1 : P;
    const char *NL = static_cast<const char *>(memchr(Hit, '\n', static_cast<size_t>(End - Hit)));
    P = (NL != nullptr) ? NL + 1 : End;
    Out.append(Start, static_cast<size_t>(P - Start));
  }
  return Out;
}

// The first entry of Text (lines of the passwd or group form) that Match accepts, read with
// Get (fgetpwent_r or fgetgrent_r); the _r convention of __KULookup.
template <typename Rec, typename GetT, typename MatchT>
static int __KUCredFirstEntry(std::string &Text, Rec *Out, char *Buf, size_t Size, Rec **Result,
                              GetT Get, MatchT Match)
{
  FILE *F = fmemopen(Text.data(), Text.size(), "r");
  if (F == nullptr)
    return errno;
  // The stream reads the text through a buffer of its own, not one allocated at its first read.
  char IOBuf[1024];
  setvbuf(F, IOBuf, _IOFBF, sizeof(IOBuf));
  int E = 0;
  for (;;) {
    Rec *R = nullptr;
    E = Get(F, Out, Buf, Size, &R);
    if (E != 0 || R == nullptr)
      break;
    if (Match(*R)) {
      *Result = R;
      break;
    }
  }
  fclose(F);
  return (E == ENOENT) ? 0 : E; // the end of the text: not found
}

// The first entry of file Path that Match accepts, read as the files source of the name
// service reads it (Get: fgetpwent_r or fgetgrent_r, over the file's text in memory) among
// the lines that may hold the entry of ID; the _r convention of __KULookup.
template <typename Rec, typename GetT, typename MatchT>
static int __KUCredScan(const std::string &Path, unsigned long ID, Rec *Out, char *Buf,
                        size_t Size, Rec **Result, GetT Get, MatchT Match)
{
  *Result = nullptr;
  std::string Text;
  if (!__KUCredLoad(Path, Text))
    return (errno != 0) ? errno : EIO;
  Text = __KUCredLinesWith(Text, ID);
  if (Text.empty())
    return 0;
  return __KUCredFirstEntry(Text, Out, Buf, Size, Result, Get, Match);
}

// -- the name service through its program (statically linked programs)

extern char **environ;

// Whether this program asks the name service through its program: a statically linked program
// (started without the dynamic loader, so no loader base in its auxiliary vector) always
// does, unless a test said otherwise.
static bool __KUCredProgramRoad(std::string *Program)
{
  kucredcache_t &C = __KUCredCache();
  std::lock_guard<std::mutex> Lock(C.M);
  if (C.ByProgram < 0)
    C.ByProgram = (getauxval(AT_BASE) == 0) ? 1 : 0;
  if (Program != nullptr)
    *Program = C.Program;
  return C.ByProgram == 1;
}

bool KUCredServiceByProgram()
{
  return __KUCredProgramRoad(nullptr);
}

void KUCredServiceProgram(bool On, const char *Path)
{
  kucredcache_t &C = __KUCredCache();
  std::lock_guard<std::mutex> Lock(C.M);
  C.ByProgram = On ? 1 : 0;
  C.Program = (Path != nullptr) ? Path : "";
  __KUCredClear(C);
}

// Runs the service program (getent) with Database and Key and reads its answer into Out. Its
// exit status: 0 found, 2 not found, anything else (or -1: it could not be run, its answer
// was too large) a failure of the lookup, errno set.
static int __KUCredRunProgram(const char *Database, const std::string &Key, std::string &Out)
{
  Out.clear();
  if (Key.empty() || Key[0] == '-')
    return 2; // no entry has such a key, and the program would read it as an option
  std::string Program;
  __KUCredProgramRoad(&Program);
  if (Program.empty()) {
    Program = "/usr/bin/getent";
    if (access(Program.c_str(), X_OK) != 0 && access("/bin/getent", X_OK) == 0)
      Program = "/bin/getent";
  }
  int Pipe[2];
  if (pipe2(Pipe, O_CLOEXEC) != 0)
    return -1;
  posix_spawn_file_actions_t FA;
  posix_spawn_file_actions_init(&FA);
  posix_spawn_file_actions_addopen(&FA, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&FA, Pipe[1], 1);
  posix_spawn_file_actions_addopen(&FA, 2, "/dev/null", O_WRONLY, 0);
  std::string Db = Database;
  std::string K = Key;
  char *Argv[] = {Program.data(), Db.data(), K.data(), nullptr};
  pid_t Pid = -1;
  const int SE = posix_spawn(&Pid, Program.c_str(), &FA, nullptr, Argv, environ);
  posix_spawn_file_actions_destroy(&FA);
  close(Pipe[1]);
  if (SE != 0) {
    close(Pipe[0]);
    errno = SE;
    return -1;
  }
  char Chunk[4096];
  bool TooLarge = false;
  for (;;) {
    const ssize_t N = read(Pipe[0], Chunk, sizeof(Chunk));
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      break;
    if (Out.size() + static_cast<size_t>(N) > KUCRED_PROGRAM_MAX)
      TooLarge = true; // read on to the end: the program is not left blocked on its pipe
    else
      Out.append(Chunk, static_cast<size_t>(N));
  }
  close(Pipe[0]);
  int Status = 0;
  while (waitpid(Pid, &Status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  if (TooLarge) {
    errno = EIO;
    return -1;
  }
  if (!WIFEXITED(Status)) {
    errno = EIO;
    return -1;
  }
  errno = 0;
  return WEXITSTATUS(Status);
}

// One lookup of Database for Key through the program, its answer read with Get (fgetpwent_r
// or fgetgrent_r) and the first entry Match accepts given; the _r convention of __KULookup
// (ERANGE: Buf too small; 0 with *Result null: no such entry).
template <typename Rec, typename GetT, typename MatchT>
static int __KUCredProgramEntry(const char *Database, const std::string &Key, Rec *Out, char *Buf,
                                size_t Size, Rec **Result, GetT Get, MatchT Match)
{
  *Result = nullptr;
  std::string Text;
  const int RC = __KUCredRunProgram(Database, Key, Text);
  if (RC == 2)
    return 0;
  if (RC != 0)
    return (errno != 0) ? errno : EIO;
  if (Text.empty())
    return 0;
  return __KUCredFirstEntry(Text, Out, Buf, Size, Result, Get, Match);
}

static int __KUPwUID(uid_t UID, passwd *P, char *B, size_t S, passwd **R)
{
  if (!KUCredServiceByProgram())
    return getpwuid_r(UID, P, B, S, R);
  return __KUCredProgramEntry("passwd", std::to_string(UID), P, B, S, R, fgetpwent_r,
                              [UID](const passwd &Pw) { return Pw.pw_uid == UID; });
}

static int __KUPwNam(const char *Name, passwd *P, char *B, size_t S, passwd **R)
{
  if (!KUCredServiceByProgram())
    return getpwnam_r(Name, P, B, S, R);
  // The program takes a name of digits for an id: the name's own check below refuses the entry.
  return __KUCredProgramEntry("passwd", Name, P, B, S, R, fgetpwent_r, [Name](const passwd &Pw) {
    return Pw.pw_name != nullptr && strcmp(Pw.pw_name, Name) == 0;
  });
}

static int __KUGrGID(gid_t GID, group *G, char *B, size_t S, group **R)
{
  if (!KUCredServiceByProgram())
    return getgrgid_r(GID, G, B, S, R);
  return __KUCredProgramEntry("group", std::to_string(GID), G, B, S, R, fgetgrent_r,
                              [GID](const group &X) { return X.gr_gid == GID; });
}

static int __KUGrNam(const char *Name, group *G, char *B, size_t S, group **R)
{
  if (!KUCredServiceByProgram())
    return getgrnam_r(Name, G, B, S, R);
  return __KUCredProgramEntry("group", Name, G, B, S, R, fgetgrent_r, [Name](const group &X) {
    return X.gr_name != nullptr && strcmp(X.gr_name, Name) == 0;
  });
}

// getgrouplist's answer through the program: Primary first, then each group the program
// lists for the user ("name gid gid ..."), each once. -1, *N the count needed, when more
// than *N; -1 with *N 0 when the program failed.
static int __KUGroupList(const char *UName, gid_t Primary, gid_t *Groups, int *N)
{
  if (!KUCredServiceByProgram())
    return getgrouplist(UName, Primary, Groups, N);
  std::string Text;
  std::vector<gid_t> L{Primary};
  const int RC = __KUCredRunProgram("initgroups", UName, Text);
  if (RC != 0 && RC != 2) {
    *N = 0;
    return -1;
  }
  const char *P = Text.c_str();
  P += strcspn(P, " \t\n"); // the user's name
  while (*P != '\0' && *P != '\n') {
    P += strspn(P, " \t");
    if (*P < '0' || *P > '9')
      break;
    char *End = nullptr;
    const unsigned long G = strtoul(P, &End, 10);
    P = End;
    bool Seen = false;
    for (gid_t X : L)
      Seen = Seen || X == static_cast<gid_t>(G);
    if (!Seen)
      L.push_back(static_cast<gid_t>(G));
  }
  const int Need = static_cast<int>(L.size());
  if (Need > *N) {
    *N = Need;
    return -1;
  }
  for (int I = 0; I < Need; I++)
    Groups[I] = L[static_cast<size_t>(I)];
  *N = Need;
  return Need;
}

bool KUCredServiceBuiltIn(const char *Database, const char *Switch)
{
  FILE *F = fopen((Switch != nullptr) ? Switch : "/etc/nsswitch.conf", "re");
  if (F == nullptr)
    return true; // the C library's defaults: its own sources
  const size_t Len = strlen(Database);
  char Line[1024];
  int Lines = 0;
  bool BuiltIn = true;
  while (fgets(Line, sizeof(Line), F) != nullptr) {
    char *P = Line + strspn(Line, " \t");
    if (strncmp(P, Database, Len) != 0)
      continue;
    P += Len;
    P += strspn(P, " \t");
    if (*P != ':')
      continue;
    Lines++;
    P++;
    for (;;) {
      P += strspn(P, " \t");
      if (*P == '\0' || *P == '\n' || *P == '#')
        break;
      if (*P == '[') { // an action, not a source
        const char *Close = strchr(P, ']');
        if (Close == nullptr)
          break;
        P = const_cast<char *>(Close) + 1;
        continue;
      }
      const size_t W = strcspn(P, " \t\n#[");
      if (!((W == 5 && strncmp(P, "files", 5) == 0) || (W == 3 && strncmp(P, "dns", 3) == 0)))
        BuiltIn = false;
      P += W;
    }
  }
  fclose(F);
  return BuiltIn && Lines <= 1;
}

int KUCredHostByProgram(const char *Host, in_addr *Addr)
{
  if (Host == nullptr || Host[0] == '\0' || Addr == nullptr || Host[0] == '-')
    return FAILURE;
  std::string Text;
  if (__KUCredRunProgram("ahostsv4", Host, Text) != 0)
    return FAILURE;
  // The first address of the first line ("ADDRESS STREAM NAME").
  const std::string First = Text.substr(0, Text.find_first_of(" \t\n"));
  return (inet_pton(AF_INET, First.c_str(), Addr) == 1) ? SUCCESS : FAILURE;
}

// One question to the database through Call (a getpw*_r or getgr*_r form), its answer made
// into a cache record by From.
template <typename Rec, typename CallT, typename FromT>
static auto __KUAsk(CallT Call, FromT From, size_t Start = KUCRED_BUF_START)
{
  Rec R{};
  std::unique_ptr<char[]> Buf;
  int RC = 0;
  errno = 0;
  const bool Found = __KULookup(Buf, &R, Call, &RC, Start);
  return From(Found, RC, R);
}

static kucreduser_t __KUGetPwUID(uid_t UID)
{
  return __KUCredCached(__KUCredCache().UserByUID, UID, [UID] {
    kucredlocal_t L;
    if (__KUCredLocalFor(&kucredcache_t::LocalUsers, &L)) {
      kucreduser_t U = __KUAsk<passwd>(
          [UID, &L](passwd *P, char *B, size_t S, passwd **R) {
            return __KUCredScan(L.Users, UID, P, B, S, R, fgetpwent_r,
                                [UID](const passwd &Pw) {
                                  return Pw.pw_uid == UID && !__KUCredNetEntry(Pw.pw_name);
                                });
          },
          __KUUserFrom, KUCRED_LOCAL_BUF_START);
      if (U.Found)
        return U;
    }
    return __KUAsk<passwd>(
        [UID](passwd *P, char *B, size_t S, passwd **R) { return __KUPwUID(UID, P, B, S, R); },
        __KUUserFrom);
  });
}

static kucreduser_t __KUGetPwNam(const char *Name)
{
  return __KUCredCached(__KUCredCache().UserByName, std::string(Name), [Name] {
    return __KUAsk<passwd>(
        [Name](passwd *P, char *B, size_t S, passwd **R) { return __KUPwNam(Name, P, B, S, R); },
        __KUUserFrom);
  });
}

static kucredgroup_t __KUGetGrGID(gid_t GID)
{
  return __KUCredCached(__KUCredCache().GroupByGID, GID, [GID] {
    kucredlocal_t L;
    if (__KUCredLocalFor(&kucredcache_t::LocalGroups, &L)) {
      kucredgroup_t G = __KUAsk<group>(
          [GID, &L](group *Gr, char *B, size_t S, group **R) {
            return __KUCredScan(L.Groups, GID, Gr, B, S, R, fgetgrent_r,
                                [GID](const group &X) {
                                  return X.gr_gid == GID && !__KUCredNetEntry(X.gr_name);
                                });
          },
          __KUGroupFrom, KUCRED_LOCAL_BUF_START);
      if (G.Found)
        return G;
    }
    return __KUAsk<group>(
        [GID](group *G, char *B, size_t S, group **R) { return __KUGrGID(GID, G, B, S, R); },
        __KUGroupFrom);
  });
}

static kucredgroup_t __KUGetGrNam(const char *Name)
{
  return __KUCredCached(__KUCredCache().GroupByName, std::string(Name), [Name] {
    return __KUAsk<group>(
        [Name](group *G, char *B, size_t S, group **R) { return __KUGrNam(Name, G, B, S, R); },
        __KUGroupFrom);
  });
}

// The groups of user UName with primary group Primary (getgrouplist); Found false when the
// user has more than KUCRED_MAX_GROUPS.
static kucredlist_t __KUGetGroupList(const char *UName, gid_t Primary)
{
  const std::string Key = std::string(UName) + "\n" + std::to_string(Primary);
  return __KUCredCached(__KUCredCache().Lists, Key, [UName, Primary] {
    kucredlist_t L;
    std::vector<gid_t> Groups(KUCRED_MAX_GROUPS);
    int N = KUCRED_MAX_GROUPS;
    errno = 0;
    L.Found = __KUGroupList(UName, Primary, Groups.data(), &N) >= 0;
    // getgrouplist tells no error from too many groups: both results are kept.
    L.Keep = true;
    if (L.Found)
      L.Groups.assign(Groups.begin(), Groups.begin() + N);
    return L;
  });
}

void KUCredCacheReset()
{
  kucredcache_t &C = __KUCredCache();
  std::lock_guard<std::mutex> Lock(C.M);
  __KUCredClear(C);
  C.Files = __KUCredDefaultFiles();
  C.Clock = nullptr;
  C.Lookups = 0;
  C.LocalFirst = false;
  C.Local = kucredlocal_t{};
  C.LocalUsers = C.LocalGroups = -1;
  C.FilesCheckedAt = -1;
  C.ByProgram = -1;
  C.Program.clear();
}

void KUCredPreferLocalFiles(bool On, const kucredlocal_t *Paths)
{
  kucredcache_t &C = __KUCredCache();
  std::lock_guard<std::mutex> Lock(C.M);
  C.LocalFirst = On;
  C.Local = (Paths != nullptr) ? *Paths : kucredlocal_t{};
  C.LocalUsers = C.LocalGroups = -1;
  C.FilesCheckedAt = -1;
  __KUCredClear(C);
}

void KUCredCacheSetClock(long (*Now)())
{
  kucredcache_t &C = __KUCredCache();
  std::lock_guard<std::mutex> Lock(C.M);
  C.Clock = Now;
}

void KUCredCacheWatch(const std::vector<std::string> &Paths)
{
  kucredcache_t &C = __KUCredCache();
  std::lock_guard<std::mutex> Lock(C.M);
  C.Files.clear();
  for (const std::string &P : Paths) {
    kucredfile_t F;
    F.Path = P;
    C.Files.push_back(F);
  }
  C.FilesCheckedAt = -1;
  __KUCredCheckFiles(C);
  __KUCredClear(C);
}

unsigned long KUCredCacheLookups()
{
  return __KUCredCache().Lookups.load();
}

// One field of UID's cached user record (name or home) copied into Buf of Size bytes.
static char *__KUUIDField(int UID, std::string kucreduser_t::*Field, char *Buf, int Size)
{
  const kucreduser_t U = __KUGetPwUID(static_cast<uid_t>(UID));
  if (!U.Found)
    return nullptr;
  KUStrCpy(Buf, (U.*Field).c_str(), Size);
  return Buf;
}

char *KUUIDToName(int UID, char *NameBuf)
{
  if (NameBuf == nullptr)
    return nullptr;
  NameBuf[0] = '\0';
  if (UID == -1) {
    KUStrCpy(NameBuf, "[NONE]", KMAX_NAME);
    return NameBuf;
  }
  return __KUUIDField(UID, &kucreduser_t::Name, NameBuf, KMAX_NAME);
}

char *KUUIDToHome(int UID, char *HomeBuf, int HomeSize)
{
  if (HomeBuf == nullptr || HomeSize <= 0)
    return nullptr;
  HomeBuf[0] = '\0';
  return (UID == -1) ? nullptr : __KUUIDField(UID, &kucreduser_t::Dir, HomeBuf, HomeSize);
}

char *KUGIDToGroupName(int GID, char *NameBuf)
{
  if (NameBuf == nullptr)
    return nullptr;
  NameBuf[0] = '\0';
  const kucredgroup_t G = __KUGetGrGID(static_cast<gid_t>(GID));
  if (!G.Found)
    return nullptr;
  KUStrCpy(NameBuf, G.Name.c_str(), KMAX_NAME);
  return NameBuf;
}

char *KUGIDToName(int GID, char *NameBuf)
{
  if (NameBuf == nullptr)
    return nullptr;
  NameBuf[0] = '\0';
  if (GID == -1) {
    KUStrCpy(NameBuf, "[NONE]", KMAX_NAME);
    return NameBuf;
  }

  const kucredgroup_t G = __KUGetGrGID(static_cast<gid_t>(GID));
  if (G.Found && !G.Name.empty())
    KUStrCpy(NameBuf, G.Name.c_str(), KMAX_NAME);
  else
    snprintf(NameBuf, KMAX_NAME, "%d", GID);
  return NameBuf;
}

int KUGIDFromUser(int UID, const char *UName, char *GName)
{
  if (GName != nullptr)
    GName[0] = '\0';
  if (KSched.OSCredLookup == kapNever)
    return -1;

  kucreduser_t U;
  if (UName != nullptr && UName[0] != '\0')
    U = __KUGetPwNam(UName);
  else if (UID >= 0)
    U = __KUGetPwUID(static_cast<uid_t>(UID));
  if (!U.Found)
    return -1;

  int GID = static_cast<int>(U.GID);
  if (GName != nullptr) {
    const kucredgroup_t G = __KUGetGrGID(U.GID);
    if (!G.Found || G.Name.empty())
      return -1;
    KUStrCpy(GName, G.Name.c_str(), KMAX_NAME);
  }
  return GID;
}

int KUGNameFromUName(const char *UName, char *GName)
{
  if (UName == nullptr || UName[0] == '\0' || GName == nullptr)
    return FAILURE;
  return (KUGIDFromUser(-1, UName, GName) >= 0) ? SUCCESS : FAILURE;
}

int KUNameGetGroups(const char *UName, int GID, int *GList, char *GString, int *NumEntries,
                    int GListSize)
{
  if (NumEntries != nullptr)
    *NumEntries = 0;
  if (UName == nullptr || UName[0] == '\0' || (GList != nullptr && GString != nullptr))
    return FAILURE;

  // The user's own primary group; a user without a password entry has none, and the value
  // handed to getgrouplist in its place is taken out of the result again.
  const kucreduser_t U = __KUGetPwNam(UName);
  const bool Known = U.Found;
  gid_t Primary = Known ? U.GID : static_cast<gid_t>(-1);

  const kucredlist_t List = __KUGetGroupList(UName, Primary);
  if (!List.Found)
    return FAILURE;
  std::vector<gid_t> Groups = List.Groups;
  int N = static_cast<int>(Groups.size());
  if (!Known) {
    int Kept = 0;
    for (int i = 0; i < N; i++) {
      if (Groups[i] != static_cast<gid_t>(-1))
        Groups[Kept++] = Groups[i];
    }
    N = Kept;
  }

  if (GList != nullptr) {
    int Copied = 0;
    for (int i = 0; i < N && Copied < GListSize; i++)
      GList[Copied++] = static_cast<int>(Groups[i]);
    if (NumEntries != nullptr)
      *NumEntries = Copied;
  } else if (GString != nullptr && GListSize > 0) {
    GString[0] = '\0';
    int Named = 0;
    for (int i = 0; i < N; i++) {
      char Name[KMAX_NAME];
      KUGIDToName(static_cast<int>(Groups[i]), Name);
      // Whole names only: a cut name would be another group's.
      size_t Need = strlen(GString) + (Named > 0 ? 1 : 0) + strlen(Name);
      if (Need >= static_cast<size_t>(GListSize))
        break;
      if (Named > 0)
        KUStrCat(GString, ",", GListSize);
      KUStrCat(GString, Name, GListSize);
      Named++;
    }
    if (NumEntries != nullptr)
      *NumEntries = Named;
  }

  if (GID < 0)
    return SUCCESS;
  if (Known && static_cast<gid_t>(GID) == Primary)
    return SUCCESS;
  for (int i = 0; i < N; i++) {
    if (Groups[i] == static_cast<gid_t>(GID))
      return SUCCESS;
  }
  return FAILURE;
}

// The id written after a three-letter prefix ("UID1234"): digits only, above 0 and within
// the id range; -1 otherwise. Signs, blanks, trailing text and 0 are refused, so a crafted
// name can never stand for the superuser.
static int __KUNumericSuffix(const char *Name, const char *Prefix)
{
  if (strncmp(Name, Prefix, 3) != 0)
    return -1;
  const char *D = Name + 3;
  if (KUStrIsDigit(D) == FALSE || strlen(D) > 10)
    return -1;
  long long V = strtoll(D, nullptr, 10);
  if (V <= 0 || V > 2147483647LL)
    return -1;
  return static_cast<int>(V);
}

int KUUIDFromName(const char *Name, char *HomeDir, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (HomeDir != nullptr)
    HomeDir[0] = '\0';
  if (Name == nullptr || Name[0] == '\0' || !strcmp(Name, "[NONE]") || !strcmp(Name, "[ALL]") ||
      !strcmp(Name, "ALL")) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "user name '%s' is invalid", (Name != nullptr) ? Name : "");
    return -1;
  }

  errno = 0;
  const kucreduser_t U = __KUGetPwNam(Name);
  if (U.Found) {
    if (HomeDir != nullptr)
      KUStrCpy(HomeDir, U.Dir.c_str(), KMAX_LINE);
    return static_cast<int>(U.UID);
  }
  int Err = errno;

  int UID = __KUNumericSuffix(Name, "UID");
  if (UID > 0)
    return UID;

  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "cannot lookup user '%s' - errno=%d %s", Name, Err, strerror(Err));
  KLOG(7, fSTRUCT, klTRACE1, "cannot lookup user '%s' - errno=%d %s\n", Name, Err,
       strerror(Err));
  return -1;
}

bool getgrnam_threadsafe(const char *Name, int *GID)
{
  if (GID != nullptr)
    *GID = -1;
  if (Name == nullptr || GID == nullptr)
    return false;
  const kucredgroup_t G = __KUGetGrNam(Name);
  if (!G.Found)
    return false;
  *GID = static_cast<int>(G.GID);
  return true;
}

int KUGIDFromName(const char *GName)
{
  if (GName == nullptr || !strcmp(GName, "[NONE]"))
    return -1;
  errno = 0;
  int GID = -1;
  if (getgrnam_threadsafe(GName, &GID))
    return GID;
  int Err = errno;
  KLOG(7, fSTRUCT, klTRACE1, "error looking up group '%s' - %s (errno:%d)\n", GName,
       strerror(Err), Err);
  GID = __KUNumericSuffix(GName, "GID");
  if (GID > 0)
    return GID;
  // A name that is a plain number stands for that gid; 0 and non-numbers are refused.
  if (KUStrIsDigit(GName) == TRUE && strlen(GName) <= 10) {
    long long V = strtoll(GName, nullptr, 10);
    if (V > 0 && V <= 2147483647LL)
      return static_cast<int>(V);
  }
  return -1;
}
