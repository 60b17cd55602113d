// The native manager's compiled workload report: what workload.query and the shared code it
// calls (KuvoNative.pm, KuvoNativeReport.pm, KuvoNativeProc.pm) do, step for step, with the
// same files, checks, lines and messages (see include/KNatReport.h). Values are compared as
// the Perl programs compare them: numbers read from text as Perl reads them, patterns whose
// "$" also matches before a line break that ends the text.
#include "KNatReport.h"

#include "KNatWaiter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

// Named apart: the build may compile this file in one unit with the waiter and the batch, whose
// helpers of the same names differ.
namespace __knatreport {
namespace {

// A failure of the report (KuvoNative.pm, fail): its reason.
struct __knatfail_t {
  std::string Msg;
};

[[noreturn]] void __Fail(const std::string &Msg) { throw __knatfail_t{Msg}; }

std::string __Err(int E) { return strerror(E); }

// This program's effective user id (it never changes here).
uid_t __Me()
{
  static const uid_t Me = geteuid();
  return Me;
}

// The part of S a pattern ending in "$" reads: S less one line break that ends it.
std::string __Body(const std::string &S) { return !S.empty() && S.back() == '\n' ? S.substr(0, S.size() - 1) : S; }

bool __AllDigits(const std::string &S, size_t Min, size_t Max)
{
  if (S.size() < Min || S.size() > Max)
    return false;
  return std::all_of(S.begin(), S.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// /^\d+$/ (at most Max digits).
bool __Digits(const std::string &S, size_t Max = std::string::npos) { return __AllDigits(__Body(S), 1, Max); }

bool __Blank(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f' || C == '\v'; }

// The number Perl reads from a text: blanks, a sign, digits, a fraction and an exponent, or
// "inf"/"nan"; 0 for none.
double __Num(const std::string &S)
{
  size_t I = 0;
  while (I < S.size() && __Blank(S[I]))
    I++;
  size_t From = I;
  if (I < S.size() && (S[I] == '+' || S[I] == '-'))
    I++;
  auto Word = [&](const char *W) { return strncasecmp(S.c_str() + I, W, strlen(W)) == 0; };
  if (Word("inf"))
    return S[From] == '-' ? -HUGE_VAL : HUGE_VAL;
  if (Word("nan"))
    return NAN;
  size_t Digits = I;
  while (I < S.size() && S[I] >= '0' && S[I] <= '9')
    I++;
  bool Any = I > Digits;
  if (I < S.size() && S[I] == '.') {
    size_t F = ++I;
    while (I < S.size() && S[I] >= '0' && S[I] <= '9')
      I++;
    Any = Any || I > F;
  }
  if (!Any)
    return 0;
  if (I < S.size() && (S[I] == 'e' || S[I] == 'E')) {
    size_t E = I + 1;
    if (E < S.size() && (S[E] == '+' || S[E] == '-'))
      E++;
    size_t ED = E;
    while (E < S.size() && S[E] >= '0' && S[E] <= '9')
      E++;
    if (E > ED)
      I = E;
  }
  return strtod(S.substr(From, I - From).c_str(), nullptr);
}

// A plain id as the notes' patterns take it (no test for ".."): letters, digits, '.', '_' and
// '-' after a letter or digit, at most 64, optionally an index of up to nine digits in brackets.
bool __IdShape(const char *P, size_t N)
{
  size_t Base = N;
  if (N > 0 && P[N - 1] == ']') {
    const void *Open = memrchr(P, '[', N);
    if (Open == nullptr)
      return false;
    Base = static_cast<size_t>(static_cast<const char *>(Open) - P);
    size_t Digits = N - Base - 2;
    if (Digits < 1 || Digits > 9 || !std::all_of(P + Base + 1, P + N - 1, [](char C) { return C >= '0' && C <= '9'; }))
      return false;
  }
  if (Base < 1 || Base > 64)
    return false;
  auto Plain = [](char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9'); };
  if (!Plain(P[0]))
    return false;
  for (size_t I = 1; I < Base; I++)
    if (!Plain(P[I]) && P[I] != '.' && P[I] != '_' && P[I] != '-')
      return false;
  return true;
}

// KuvoNative.pm's valid_id: the shape above and no "..".
bool __ValidId(const std::string &Id)
{
  std::string B = __Body(Id);
  return __IdShape(B.data(), B.size()) && Id.find("..") == std::string::npos;
}

// Splits at blanks as Perl's split(' ') does: no empty words.
std::vector<std::string> __Words(const std::string &S)
{
  std::vector<std::string> W;
  size_t I = 0;
  while (I < S.size()) {
    while (I < S.size() && __Blank(S[I]))
      I++;
    size_t E = I;
    while (E < S.size() && !__Blank(S[E]))
      E++;
    if (E > I)
      W.push_back(S.substr(I, E - I));
    I = E;
  }
  return W;
}

// Perl's string of a number: 15 significant digits, integers without a point.
std::string __NumText(double V)
{
  char Buf[64];
  snprintf(Buf, sizeof(Buf), "%.15g", V);
  return Buf;
}

// A file time to the fraction of a second, as Time::HiRes gives it.
double __FineTime(const struct timespec &T) { return static_cast<double>(T.tv_sec) + 1e-9 * static_cast<double>(T.tv_nsec); }

std::string __ReadAll(int FD) { return KNatWaitReadAll(FD); }
bool __WriteAll(int FD, const std::string &Text) { return KNatWaitWriteAll(FD, Text); }

// A descriptor closed when it goes.
struct __knatfd_t {
  int FD = -1;
  __knatfd_t() = default;
  explicit __knatfd_t(int F) : FD(F) {}
  __knatfd_t(const __knatfd_t &) = delete;
  __knatfd_t &operator=(const __knatfd_t &) = delete;
  ~__knatfd_t()
  {
    if (FD >= 0)
      close(FD);
  }
};

using __knatrec_t = std::map<std::string, std::string>;

// The KEY=value lines of Text (/^([A-Z][A-Z0-9_]*)=(.*)$/mg), the last of a key standing.
__knatrec_t __Pairs(const std::string &Text)
{
  __knatrec_t R;
  size_t At = 0;
  while (At < Text.size()) {
    size_t End = Text.find('\n', At);
    if (End == std::string::npos)
      End = Text.size();
    size_t Eq = Text.find('=', At);
    if (Eq < End && Eq > At && Text[At] >= 'A' && Text[At] <= 'Z') {
      bool Key = true;
      for (size_t I = At + 1; I < Eq && Key; I++)
        Key = (Text[I] >= 'A' && Text[I] <= 'Z') || (Text[I] >= '0' && Text[I] <= '9') || Text[I] == '_';
      if (Key)
        R[Text.substr(At, Eq - At)] = Text.substr(Eq + 1, End - Eq - 1);
    }
    At = End + 1;
  }
  return R;
}

// A record that is a plain file at Path itself, never through a link (read_plain): opened
// without following a link at its name (nor waiting for a pipe's writer), then taken only as a
// plain file. A read shorter than asked for ends a plain file's text (read_plain reads to the
// end once more).
std::optional<__knatrec_t> __ReadPlain(const std::string &Path)
{
  struct stat ST;
  __knatfd_t F(open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (F.FD < 0 || fstat(F.FD, &ST) != 0 || !S_ISREG(ST.st_mode))
    return std::nullopt;
  std::string Text;
  char Buf[16384];
  for (;;) {
    ssize_t N = read(F.FD, Buf, sizeof(Buf));
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      break;
    Text.append(Buf, static_cast<size_t>(N));
    if (static_cast<size_t>(N) < sizeof(Buf))
      break;
  }
  return __Pairs(Text);
}

const std::string *__Get(const __knatrec_t &R, const char *K)
{
  auto It = R.find(K);
  return It == R.end() ? nullptr : &It->second;
}

// Whether kill(0, Pid) of Perl finds the process: its number as a process id takes it.
bool __Alive(const std::string &Digits)
{
  unsigned long long V = 0;
  for (char C : __Body(Digits)) {
    V = V * 10 + static_cast<unsigned>(C - '0');
    if (V > static_cast<unsigned long long>(INT64_MAX)) {
      V = INT64_MAX;
      break;
    }
  }
  return kill(static_cast<pid_t>(static_cast<int32_t>(static_cast<int64_t>(V))), 0) == 0;
}

// The fields of /proc/<pid>/stat after the program name as KuvoNativeProc.pm's proc_stat cuts
// them: its first line from the first ")" followed by blanks.
std::vector<std::string> __ProcStat(const std::string &Pid)
{
  __knatfd_t F(open(("/proc/" + Pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (F.FD < 0)
    return {};
  std::string Line = __ReadAll(F.FD);
  Line = Line.substr(0, Line.find('\n') == std::string::npos ? Line.size() : Line.find('\n') + 1);
  for (size_t P = Line.find(')'); P != std::string::npos; P = Line.find(')', P + 1))
    if (P + 1 < Line.size() && __Blank(Line[P + 1]))
      return __Words(Line.substr(P + 1));
  return {};
}

// Whether the launcher recorded in a run file still runs (launcher_alive).
bool __LauncherAlive(const __knatrec_t &Run)
{
  if (Run.count("PGID"))
    return false;
  const std::string *L = __Get(Run, "LAUNCHER");
  std::string Pid = L ? *L : "";
  if (!__Digits(Pid) || __Num(Pid) <= 1)
    return false;
  struct stat St;
  if (stat(("/proc/" + Pid).c_str(), &St) != 0 || St.st_uid != __Me())
    return false;
  std::vector<std::string> F = __ProcStat(Pid);
  if (F.empty() || F[0] == "Z")
    return false;
  const std::string *S = __Get(Run, "LAUNCHSTART");
  std::string Start = S ? *S : "";
  return Start.empty() || (F.size() > 19 && Start == F[19]);
}

// Removes a directory and what it holds, never through a link (File::Path's remove_tree).
void __RemoveTree(int At, const char *Name)
{
  struct stat St;
  if (fstatat(At, Name, &St, AT_SYMLINK_NOFOLLOW) != 0)
    return;
  if (!S_ISDIR(St.st_mode)) {
    unlinkat(At, Name, 0);
    return;
  }
  int FD = openat(At, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (FD < 0)
    return;
  if (DIR *D = fdopendir(FD)) {
    std::vector<std::string> Names;
    while (struct dirent *E = readdir(D))
      if (strcmp(E->d_name, ".") != 0 && strcmp(E->d_name, "..") != 0)
        Names.push_back(E->d_name);
    for (const std::string &N : Names)
      __RemoveTree(dirfd(D), N.c_str());
    closedir(D);
  } else {
    close(FD);
  }
  unlinkat(At, Name, AT_REMOVEDIR);
}

void __DropDir(const std::string &Dir) { __RemoveTree(AT_FDCWD, Dir.c_str()); }

// Writes a file atomically as write_file does: a new file beside it (made with O_EXCL, never
// through a link), renamed into place.
void __WriteFile(const std::string &Path, const std::string &Text)
{
  std::string Tmp = Path + ".tmp." + std::to_string(getpid());
  unlink(Tmp.c_str());
  struct stat TS;
  if (lstat(Tmp.c_str(), &TS) == 0 && S_ISDIR(TS.st_mode)) {
    unlink((Tmp + "/f").c_str());
    rmdir(Tmp.c_str());
  }
  int FD = open(Tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (FD < 0)
    __Fail("cannot write '" + Tmp + "': " + __Err(errno));
  bool OK = __WriteAll(FD, Text);
  OK = close(FD) == 0 && OK;
  OK = OK && rename(Tmp.c_str(), Path.c_str()) == 0;
  if (!OK) {
    int E = errno;
    unlink(Tmp.c_str());
    __Fail("cannot write '" + Path + "': " + __Err(E));
  }
}

// The settings of one report: the environment, else native.conf beside the programs (read only
// as a plain file of this user or root that no one else may write).
class __knatsettings_t
{
public:
  explicit __knatsettings_t(const std::string &ToolsDir) : Dir(ToolsDir)
  {
    std::string Path = Dir + "/native.conf";
    struct stat St;
    if (lstat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode) || (St.st_uid != __Me() && St.st_uid != 0) ||
        (St.st_mode & 022))
      return;
    __knatfd_t F(open(Path.c_str(), O_RDONLY | O_CLOEXEC));
    if (F.FD >= 0)
      Conf = __Pairs(__ReadAll(F.FD));
  }

  std::string Get(const char *Name, const std::string &Default) const
  {
    const char *E = getenv(Name);
    if (E != nullptr && *E != '\0')
      return E;
    const std::string *C = __Get(Conf, Name);
    return C != nullptr && !C->empty() ? *C : Default;
  }

  // The checked state directory (made when missing), as state_dir gives it.
  std::string StateDir() const
  {
    std::string D = Get("KUVO_NATIVE_STATE", Dir + "/../spool/native");
    struct stat St;
    if (stat(D.c_str(), &St) != 0) {
      if (mkdir(D.c_str(), 0711) != 0)
        __Fail("cannot create state directory '" + D + "': " + __Err(errno));
      chmod(D.c_str(), 0711);
    }
    if (stat(D.c_str(), &St) != 0)
      __Fail("cannot read state directory '" + D + "': " + __Err(errno));
    if (!S_ISDIR(St.st_mode))
      __Fail("state directory '" + D + "' is not a directory");
    if (St.st_uid != __Me())
      __Fail("state directory '" + D + "' is not owned by uid " + std::to_string(__Me()));
    if (St.st_mode & 022)
      __Fail("state directory '" + D + "' is writable by others");
    if ((St.st_mode & 07777) != 0711)
      chmod(D.c_str(), 0711);
    return D;
  }

private:
  std::string Dir;
  __knatrec_t Conf;
};

// ---- The notes (KuvoNativeReport.pm): ".report" and ".report-head" of the state directory.

struct __knathead_t {
  std::string Gen, Offset, Full;
  std::vector<std::string> Live;
};

// The report's view of its notes, kept between the reports of one process while both files stay
// as it left them.
struct __knatview_t {
  std::map<std::string, std::string> Note; // id -> "<signature>\t<end>\t<report line>"
  std::map<std::string, std::string> Run;  // id -> "\tw<waiter>\t<report line>"
  std::set<std::string> Bad;               // ids whose lines are of no known form
  std::string Delta;                       // what the next write adds to the notes file
  long long Bytes = 0;                     // the bytes of the notes' lines
  long long Size = 0;                      // the notes file's size as read or written
  bool HasFile = false;                    // Dev and Ino name the notes file
  dev_t Dev = 0;
  ino_t Ino = 0;
  bool Whole = false, Compact = false, Scanned = false;
  std::optional<std::string> BLen, BMin; // "#base": the whole-written length, its earliest end
  std::optional<__knathead_t> Head;
  std::string HText; // the head file's text as read or written
  std::string NID, HID;
  // A run of its own over notes with a base (Lazy) rewrites the notes file once the lines after
  // the base name more than a few jobs, as a Perl run of its own does (it parses those lines at
  // every report): the ids of notes from there or set since, and those dropped or read again.
  bool Lazy = false;
  std::set<std::string> AfterNote, Gone;
};

std::map<std::string, __knatview_t> __Views;

// The identity of a notes file (device, inode, size, times, mode); "" when it is no plain file
// of this user that no one else may write.
std::string __NotesId(const std::string &Path)
{
  struct stat St;
  if (lstat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode) || St.st_uid != __Me() || (St.st_mode & 022))
    return "";
  char Buf[256];
  snprintf(Buf, sizeof(Buf), "%llu:%llu:%lld:%lld.%09ld:%lld.%09ld:%o", static_cast<unsigned long long>(St.st_dev),
           static_cast<unsigned long long>(St.st_ino), static_cast<long long>(St.st_size),
           static_cast<long long>(St.st_mtim.tv_sec), St.st_mtim.tv_nsec, static_cast<long long>(St.st_ctim.tv_sec),
           St.st_ctim.tv_nsec, St.st_mode);
  return Buf;
}

// Opens a notes file for reading only as a plain file of this user that no one else may write,
// never through a link: the descriptor (-1 for none) and its lstat.
int __NotesOpen(const std::string &Path, struct stat *LS)
{
  if (lstat(Path.c_str(), LS) != 0 || !S_ISREG(LS->st_mode) || LS->st_uid != __Me() || (LS->st_mode & 022))
    return -1;
  int FD = open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat ST;
  if (FD >= 0 && (fstat(FD, &ST) != 0 || ST.st_dev != LS->st_dev || ST.st_ino != LS->st_ino)) {
    close(FD);
    return -1;
  }
  return FD;
}

// The lock of the notes, on the state directory itself (-1 when it cannot be had).
int __NotesLock(const std::string &State, int How)
{
  int FD = open(State.c_str(), O_RDONLY | O_CLOEXEC);
  if (FD >= 0 && flock(FD, How) != 0) {
    close(FD);
    return -1;
  }
  return FD;
}

// Reads "#log <gen> <offset> <full>\n#live( <id>)*\n" at Text's start into H; the length read,
// 0 when it is not there.
size_t __HeadLines(const std::string &Text, __knathead_t *H)
{
  if (Text.compare(0, 5, "#log ") != 0)
    return 0;
  size_t I = 5, G = I;
  while (I < Text.size() && !__Blank(Text[I]))
    I++;
  if (I == G || I >= Text.size() || Text[I] != ' ')
    return 0;
  H->Gen = Text.substr(G, I - G);
  auto Number = [&](char After, std::string *Into) {
    size_t F = ++I;
    while (I < Text.size() && Text[I] >= '0' && Text[I] <= '9')
      I++;
    if (I == F || I - F > 15 || I >= Text.size() || Text[I] != After)
      return false;
    *Into = Text.substr(F, I - F);
    return true;
  };
  if (!Number(' ', &H->Offset) || !Number('\n', &H->Full))
    return 0;
  I++;
  if (Text.compare(I, 5, "#live") != 0)
    return 0;
  I += 5;
  size_t L = I;
  while (I < Text.size() && Text[I] == ' ') {
    size_t W = ++I;
    while (I < Text.size() && Text[I] != ' ' && Text[I] != '\n')
      I++;
    if (I == W)
      return 0;
  }
  if (I >= Text.size() || Text[I] != '\n')
    return 0;
  H->Live.clear();
  for (const std::string &W : __Words(Text.substr(L, I - L)))
    if (__ValidId(W))
      H->Live.push_back(W);
  return I + 1;
}

// Calls Each(id, value) for each whole line "<id>\t<value>\n" of Text whose id is of plain shape.
template <typename F> void __IdLines(const std::string &Text, F &&Each)
{
  size_t At = 0;
  while (At < Text.size()) {
    size_t End = Text.find('\n', At);
    if (End == std::string::npos)
      return;
    size_t Tab = Text.find('\t', At);
    if (Tab < End && __IdShape(Text.data() + At, Tab - At))
      Each(Text.substr(At, Tab - At), Text.substr(Tab + 1, End - Tab - 1));
    At = End + 1;
  }
}

// The end field of a note ("<signature>\t<end>\t..."), or nullopt when the note is of no such form.
std::optional<std::string_view> __NoteEnd(const std::string &N)
{
  size_t T1 = N.find('\t');
  if (T1 == std::string::npos)
    return std::nullopt;
  size_t T2 = N.find('\t', T1 + 1);
  if (T2 == std::string::npos)
    return std::nullopt;
  std::string_view E(N.data() + T1 + 1, T2 - T1 - 1);
  if (!std::all_of(E.begin(), E.end(), [](char C) { return C >= '0' && C <= '9'; }))
    return std::nullopt;
  return E;
}

// The value of a field of digits.
double __DigitsValue(std::string_view D)
{
  double V = 0;
  for (char C : D)
    V = V * 10 + (C - '0');
  return V;
}

// The report line of a note: what follows its second tab.
std::string_view __NoteLine(const std::string &N)
{
  size_t T1 = N.find('\t');
  size_t T2 = N.find('\t', T1 + 1);
  return std::string_view(N).substr(T2 + 1);
}

__knatview_t &__NotesLoad(const std::string &State, bool KeptRun)
{
  std::string File = State + "/.report", HFile = State + "/.report-head";
  auto Kept = __Views.find(State);
  if (Kept != __Views.end() && __NotesId(File) == Kept->second.NID && __NotesId(HFile) == Kept->second.HID)
    return Kept->second;
  __Views.erase(State);
  __knatfd_t Lock(__NotesLock(State, LOCK_SH));
  __knatview_t V;
  V.NID = __NotesId(File);
  V.HID = __NotesId(HFile);
  std::string All;
  bool Legacy = false;
  struct stat LS;
  if (int FD = __NotesOpen(File, &LS); FD >= 0) {
    All = __ReadAll(FD);
    close(FD);
    V.HasFile = true;
    V.Dev = LS.st_dev;
    V.Ino = LS.st_ino;
    V.Size = static_cast<long long>(LS.st_size);
    V.Whole = All.empty() || All.back() == '\n';
    __knathead_t H;
    if (__HeadLines(All, &H) > 0) {
      V.Head = H;
      Legacy = true;
    }
  }
  struct stat HS;
  int HF = !Legacy && V.HasFile ? __NotesOpen(HFile, &HS) : -1;
  if (HF >= 0) {
    std::string Text = __ReadAll(HF);
    close(HF);
    __knathead_t H;
    size_t I = __HeadLines(Text, &H);
    // "#notes <device> <inode> <size>\n", then "#base <length> <end>\n" or not.
    std::vector<std::string> N;
    bool OK = I > 0 && Text.compare(I, 7, "#notes ") == 0;
    size_t E = OK ? Text.find('\n', I) : std::string::npos;
    if (OK && E != std::string::npos) {
      std::string L = Text.substr(I + 7, E - I - 7);
      size_t S1 = L.find(' '), S2 = S1 == std::string::npos ? S1 : L.find(' ', S1 + 1);
      OK = S2 != std::string::npos && __AllDigits(L.substr(0, S1), 1, std::string::npos) &&
           __AllDigits(L.substr(S1 + 1, S2 - S1 - 1), 1, std::string::npos) &&
           __AllDigits(L.substr(S2 + 1), 1, std::string::npos);
      if (OK)
        N = {L.substr(0, S1), L.substr(S1 + 1, S2 - S1 - 1), L.substr(S2 + 1)};
    } else {
      OK = false;
    }
    if (OK && __Num(N[0]) == static_cast<double>(V.Dev) && __Num(N[1]) == static_cast<double>(V.Ino) &&
        __Num(N[2]) <= static_cast<double>(V.Size)) {
      V.Head = H;
      V.HText = Text;
      size_t B = E + 1;
      size_t BE = Text.compare(B, 6, "#base ") == 0 ? Text.find('\n', B) : std::string::npos;
      if (BE != std::string::npos) {
        std::string L = Text.substr(B + 6, BE - B - 6);
        size_t Sp = L.find(' ');
        if (Sp != std::string::npos && __AllDigits(L.substr(0, Sp), 1, 15) && __AllDigits(L.substr(Sp + 1), 0, 15)) {
          double Len = __Num(L.substr(0, Sp));
          if (Len <= __Num(N[2]) && (Len == 0 || (Len <= static_cast<double>(All.size()) &&
                                                  All[static_cast<size_t>(Len) - 1] == '\n'))) {
            V.BLen = L.substr(0, Sp);
            V.BMin = L.substr(Sp + 1);
          }
        }
      }
      __IdLines(Text, [&V](std::string Id, std::string Val) {
        if (Val.size() >= 3 && Val[0] == '\t' && Val[1] == 'w') {
          size_t D = 2;
          while (D < Val.size() && Val[D] >= '0' && Val[D] <= '9')
            D++;
          if (D > 2 && D < Val.size() && Val[D] == '\t')
            V.Run[Id] = Val;
        }
      });
    }
  }
  std::map<std::string, std::string> Raw;
  __IdLines(All, [&Raw](std::string Id, std::string Val) { Raw[Id] = std::move(Val); });
  for (auto &[Id, N] : Raw) {
    if (N.empty())
      continue;
    if (__NoteEnd(N)) {
      V.Bytes += static_cast<long long>(Id.size() + N.size() + 2);
      V.Note[Id] = N;
      continue;
    }
    size_t T = N.find('\t');
    bool RunForm = T != std::string::npos && T + 2 < N.size() && N[T + 1] == 'w';
    size_t D = T + 2;
    while (RunForm && D < N.size() && N[D] >= '0' && N[D] <= '9')
      D++;
    RunForm = RunForm && D > T + 2 && D < N.size() && N[D] == '\t';
    if (Legacy && RunForm)
      V.Run[Id] = N;
    else
      V.Bad.insert(Id);
  }
  // A job with both kinds of note (a report that ended between writing the two files) is read again.
  for (const auto &[Id, R] : V.Run)
    if (V.Note.count(Id))
      V.Bad.insert(Id);
  V.Compact = Legacy || !V.Bad.empty();
  if (!KeptRun && V.BLen) {
    V.Lazy = true;
    std::map<std::string, std::string> After;
    __IdLines(All.substr(static_cast<size_t>(__Num(*V.BLen))),
              [&After](std::string Id, std::string Val) { After[Id] = std::move(Val); });
    for (const auto &[Id, N] : After)
      (!N.empty() && __NoteEnd(N) ? V.AfterNote : V.Gone).insert(Id);
    for (const std::string &Id : V.Bad) {
      V.AfterNote.erase(Id);
      V.Gone.insert(Id);
    }
  }
  return __Views[State] = std::move(V);
}

// Sets the note of Id to N, or drops it (nullopt), in the view and in what the next write adds.
void __NotesSet(__knatview_t &V, const std::string &Id, const std::optional<std::string> &N)
{
  auto It = V.Note.find(Id);
  if (It == V.Note.end() ? !N : (N && *N == It->second))
    return;
  if (It != V.Note.end())
    V.Bytes -= static_cast<long long>(Id.size() + It->second.size() + 2);
  if (V.Lazy) {
    V.Gone.insert(Id);
    if (N)
      V.AfterNote.insert(Id);
    else
      V.AfterNote.erase(Id);
  }
  if (!N) {
    V.Note.erase(It);
    V.Delta += Id + "\t\n";
    return;
  }
  V.Note[Id] = *N;
  V.Delta += Id + "\t" + *N + "\n";
  V.Bytes += static_cast<long long>(Id.size() + N->size() + 2);
}

// The ids of the notes whose end lies before Limit, in order of their ends.
std::vector<std::string> __NotesDue(const __knatview_t &V, double Limit)
{
  std::vector<std::pair<double, std::string>> Due;
  for (const auto &[Id, N] : V.Note) {
    std::optional<std::string_view> E = __NoteEnd(N);
    if (E && !E->empty() && *E != "0" && __DigitsValue(*E) < Limit)
      Due.emplace_back(__DigitsValue(*E), Id);
  }
  std::stable_sort(Due.begin(), Due.end(), [](const auto &A, const auto &B) { return A.first < B.first; });
  std::vector<std::string> Ids;
  for (auto &D : Due)
    Ids.push_back(D.second);
  return Ids;
}

// The report: the lines of the notes and those of Extra (id -> line of a job with no note), by id.
std::string __NotesReport(const __knatview_t &V, const std::map<std::string, std::string> &Extra)
{
  std::string Out;
  Out.reserve(static_cast<size_t>(V.Bytes) + 128 * Extra.size());
  auto Put = [&Out](const std::string &Note) {
    Out += __NoteLine(Note);
    Out += '\n';
  };
  auto N = V.Note.begin();
  for (const auto &[Id, Line] : Extra) {
    for (; N != V.Note.end() && N->first < Id; ++N)
      Put(N->second);
    Out += Line;
  }
  for (; N != V.Note.end(); ++N)
    Put(N->second);
  return Out;
}

// Replaces every note and running job's note after a scan of every job.
void __NotesReplace(__knatview_t &V, std::map<std::string, std::string> Note, std::map<std::string, std::string> Run)
{
  if (Note != V.Note)
    V.Compact = true;
  V.Scanned = true;
  V.Lazy = false;
  V.Note = std::move(Note);
  V.Run = std::move(Run);
  V.Bad.clear();
  V.Bytes = 0;
  for (const auto &[Id, N] : V.Note)
    V.Bytes += static_cast<long long>(Id.size() + N.size() + 2);
}

// Adds the view's new lines to the notes file in one write, only while it is the file the view
// was read from, as long as then (never through a link). True when written.
bool __NotesAppend(const std::string &File, __knatview_t &V)
{
  struct stat LS, ST;
  if (lstat(File.c_str(), &LS) != 0 || !S_ISREG(LS.st_mode) || !V.HasFile || LS.st_dev != V.Dev ||
      LS.st_ino != V.Ino || LS.st_size != V.Size)
    return false;
  __knatfd_t F(open(File.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (F.FD < 0)
    return false;
  bool OK = fstat(F.FD, &ST) == 0 && ST.st_dev == LS.st_dev && ST.st_ino == LS.st_ino && ST.st_size == V.Size &&
            __WriteAll(F.FD, V.Delta);
  if (!OK) {
    // What went in part is cut off by the next write, which makes the file anew.
    V.Whole = false;
    return false;
  }
  V.Size += static_cast<long long>(V.Delta.size());
  return true;
}

// Writes what changed in the view (notes_save): the notes, then the head (given the change
// log) naming the notes file it goes with; nothing when another report wrote them since.
void __NotesSave(const std::string &State, const std::optional<__knathead_t> &Head)
{
  __knatview_t &V = __Views[State];
  std::string File = State + "/.report", HFile = State + "/.report-head";
  __knatfd_t Lock(__NotesLock(State, LOCK_EX));
  if (__NotesId(File) != V.NID || __NotesId(HFile) != V.HID) {
    __Views.erase(State);
    return;
  }
  bool All = V.Compact || (!V.Whole && (!V.Delta.empty() || Head)) || (V.Scanned && Head && !V.BLen) ||
             (V.Lazy && (!V.Delta.empty() || !V.Whole) && V.AfterNote.size() + V.Gone.size() > 128) ||
             (!V.Delta.empty() && V.Size + static_cast<long long>(V.Delta.size()) > 2 * V.Bytes + 65536);
  if (!All && !V.Delta.empty() && !__NotesAppend(File, V))
    All = true;
  if (All) {
    std::string Text;
    std::optional<std::string> Min;
    double MinV = 0;
    for (const auto &[Id, N] : V.Note) {
      Text += Id + "\t" + N + "\n";
      std::optional<std::string_view> E = __NoteEnd(N);
      if (E && !E->empty() && (!Min || __DigitsValue(*E) < MinV)) {
        Min = std::string(*E);
        MinV = __DigitsValue(*E);
      }
    }
    __WriteFile(File, Text);
    struct stat St;
    if (lstat(File.c_str(), &St) == 0) {
      V.HasFile = true;
      V.Dev = St.st_dev;
      V.Ino = St.st_ino;
      V.Size = static_cast<long long>(St.st_size);
    }
    V.BLen = std::to_string(V.Size);
    V.BMin = Min ? *Min : "";
    V.Whole = true;
    V.Compact = false;
    V.Lazy = false;
  }
  V.Delta.clear();
  V.NID = __NotesId(File);
  V.Head = Head;
  if (Head) {
    std::string Text = "#log " + Head->Gen + " " + Head->Offset + " " + Head->Full + "\n#live";
    for (const std::string &L : Head->Live)
      Text += " " + L;
    Text += "\n#notes " + std::to_string(V.Dev) + " " + std::to_string(V.Ino) + " " + std::to_string(V.Size) + "\n";
    if (V.BLen)
      Text += "#base " + *V.BLen + " " + *V.BMin + "\n";
    for (const auto &[Id, R] : V.Run)
      Text += Id + "\t" + R + "\n";
    if (Text != V.HText) {
      __WriteFile(HFile, Text);
      V.HText = Text;
    }
  } else {
    struct stat St;
    if (lstat(HFile.c_str(), &St) == 0) {
      if (!S_ISDIR(St.st_mode))
        unlink(HFile.c_str());
      V.HText.clear();
    }
  }
  V.HID = __NotesId(HFile);
}

// ---- The change log (".changes" of the state directory).

std::string __ChangesGen()
{
  static std::mt19937 Rand(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
  return std::to_string(time(nullptr)) + "-" + std::to_string(getpid()) + "-" +
         std::to_string(Rand() & ((1U << 30) - 1));
}

// The change log open on FD (the file lstat gave LS, checked before it was opened): still that
// plain file, and its first line "#gen <word>\n"; FD with the word and the file's size, else -1
// with FD closed.
int __GenLogChecked(int FD, const struct stat &LS, std::string *Gen, long long *Size)
{
  struct stat ST;
  if (fstat(FD, &ST) != 0 || !S_ISREG(ST.st_mode) || ST.st_dev != LS.st_dev || ST.st_ino != LS.st_ino) {
    close(FD);
    return -1;
  }
  std::string First;
  char Buf[256];
  for (ssize_t N; First.find('\n') == std::string::npos &&
                  (N = pread(FD, Buf, sizeof(Buf), static_cast<off_t>(First.size()))) > 0;)
    First.append(Buf, static_cast<size_t>(N));
  First = First.substr(0, First.find('\n') == std::string::npos ? First.size() : First.find('\n') + 1);
  size_t W = 5;
  while (W < First.size() && !__Blank(First[W]))
    W++;
  if (First.compare(0, 5, "#gen ") != 0 || W == 5 || W + 1 != First.size() || First[W] != '\n') {
    close(FD);
    return -1;
  }
  *Gen = First.substr(5, W - 5);
  *Size = static_cast<long long>(ST.st_size);
  return FD;
}

// Opens the change log for reading and emptying; a missing log, or one in the way that is no
// plain file of this user that no one else may write, is made anew (a link is removed, never
// followed; a directory stays). The descriptor (-1 for none), its generation and size.
int __ChangesOpen(const std::string &State, std::string *Gen, long long *Size)
{
  std::string Log = State + "/.changes";
  for (int Try = 0; Try < 2; Try++) {
    struct stat LS;
    bool There = lstat(Log.c_str(), &LS) == 0;
    if (!There || !S_ISREG(LS.st_mode) || LS.st_uid != __Me() || (LS.st_mode & 022)) {
      if (Try > 0 || (There && S_ISDIR(LS.st_mode)))
        return -1;
      if (There)
        unlink(Log.c_str());
      try {
        __WriteFile(Log, "#gen " + __ChangesGen() + "\n");
      } catch (const __knatfail_t &) {
        return -1;
      }
      continue;
    }
    int FD = open(Log.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (FD < 0)
      return -1;
    return __GenLogChecked(FD, LS, Gen, Size);
  }
  return -1;
}

// The job ids the log holds from byte Offset on, up to its last whole line (each once, plain
// ids only), and the offset after them; false when Offset lies past the log's end.
bool __ChangesSince(int FD, double Offset, long long Size, std::vector<std::string> *Ids, long long *After)
{
  if (Offset > static_cast<double>(Size) || lseek(FD, static_cast<off_t>(Offset), SEEK_SET) < 0)
    return false;
  std::string Text = __ReadAll(FD);
  size_t Cut = Text.rfind('\n');
  Cut = Cut == std::string::npos ? 0 : Cut + 1;
  std::set<std::string> Seen;
  Ids->clear();
  size_t At = 0;
  while (At < Cut) {
    size_t End = Text.find('\n', At);
    std::string Id = Text.substr(At, End - At);
    At = End + 1;
    if (Seen.insert(Id).second && __ValidId(Id))
      Ids->push_back(Id);
  }
  *After = static_cast<long long>(Offset) + static_cast<long long>(Cut);
  return true;
}

// Empties the log, held exclusively, after reading what it holds from Offset: the ids, the new
// generation and the offset after its first line; false when it cannot.
bool __ChangesReset(int FD, double Offset, std::vector<std::string> *Ids, std::string *Gen, long long *After)
{
  struct stat St;
  long long Ignored;
  if (flock(FD, LOCK_EX) != 0 || fstat(FD, &St) != 0 ||
      !__ChangesSince(FD, Offset, static_cast<long long>(St.st_size), Ids, &Ignored))
    return false;
  *Gen = __ChangesGen();
  std::string Head = "#gen " + *Gen + "\n";
  bool OK = ftruncate(FD, 0) == 0 && lseek(FD, 0, SEEK_SET) == 0 && __WriteAll(FD, Head);
  flock(FD, LOCK_UN);
  *After = static_cast<long long>(Head.size());
  return OK;
}

// ---- A job's line (workload.query, job_line).

struct __knatline_t {
  std::string Text;
  std::optional<std::string> End;
  bool Keep = false; // the line stays while the files do
  std::optional<std::string> Waits;
  bool Unstarted = false;
};

// A job's line from its files; nullopt when it has none (no such job, or dropped here past its
// grace time). The caller has found its directory (lstat) a moment ago.
std::optional<__knatline_t> __JobLine(const std::string &State, const std::string &Id, double Now, double Keep)
{
  if (!__ValidId(Id))
    __Fail("invalid job id");
  std::string Dir = State + "/" + Id;
  std::optional<__knatrec_t> RecP = __ReadPlain(Dir + "/record");
  if (!RecP)
    return std::nullopt;
  const __knatrec_t &Rec = *RecP;
  __knatrec_t Run = __ReadPlain(Dir + "/run").value_or(__knatrec_t{});
  std::map<std::string, std::optional<std::string>> Out;
  auto From = [](const __knatrec_t &R, const char *K) -> std::optional<std::string> {
    const std::string *V = __Get(R, K);
    return V ? std::optional<std::string>(*V) : std::nullopt;
  };
  Out["UNAME"] = From(Rec, "UNAME");
  std::optional<std::string> End;
  bool Final = false, Unstarted = false;
  std::optional<std::string> Waits;
  std::string State_;
  if (Rec.count("REMOVED")) {
    State_ = "Removed";
    End = Run.count("COMPLETETIME") ? Run["COMPLETETIME"] : Rec.at("REMOVED");
    // A job stopped while it ran ended with its process's status.
    if (Run.count("COMPLETETIME") && Run.count("EXITCODE"))
      Out["EXITCODE"] = Run["EXITCODE"];
    Final = true;
  } else if (Run.count("COMPLETETIME")) {
    State_ = "Completed";
    Out["EXITCODE"] = Run.count("EXITCODE") ? Run["EXITCODE"] : "0";
    End = Run["COMPLETETIME"];
    Final = true;
  } else if (Run.count("PGID")) {
    std::string Waiter = Run.count("WAITER") ? Run["WAITER"] : "";
    if (__Digits(Waiter) && __Alive(Waiter)) {
      State_ = Rec.count("SUSPENDED") ? "Suspended" : "Running";
      Waits = Waiter;
    } else {
      // The waiter is gone without recording an end: the job's fate is unknown.
      State_ = "Vacated";
      struct stat RS;
      if (stat((Dir + "/run").c_str(), &RS) == 0)
        End = std::to_string(static_cast<long long>(RS.st_mtime));
    }
  } else if (__LauncherAlive(Run)) {
    State_ = "Starting";
  } else {
    State_ = "Idle";
    // With no launcher recorded, no process was looked at: the line stays while the files do.
    if (!Run.count("LAUNCHER") || Run["LAUNCHER"].empty())
      Unstarted = true;
  }
  if (End && Now - __Num(*End) > Keep) {
    __DropDir(Dir);
    return std::nullopt;
  }
  Out["STATE"] = State_;
  Out["STARTTIME"] = From(Run, "STARTTIME");
  Out["COMPLETETIME"] = End;
  // The start's nodes are in the run file; a job started by an older start program has them in its record.
  std::optional<std::string> Tasks = Run.count("TASKLIST") ? From(Run, "TASKLIST") : From(Rec, "TASKLIST");
  if (Tasks && State_ != "Idle")
    Out["TASKLIST"] = Tasks;
  Out["WCLIMIT"] = From(Rec, "WCLIMIT");
  if (End && Run.count("MESSAGE") && !Run["MESSAGE"].empty()) {
    std::string M = Run["MESSAGE"];
    for (char &C : M)
      if (C == '"' || C == ';' || C == '\t' || C == '\n' || C == '\r')
        C = ' ';
    Out["MESSAGE"] = "\"" + M + "\"";
  }
  __knatline_t L;
  L.Text = Id;
  for (const char *K : {"STATE", "UNAME", "WCLIMIT", "STARTTIME", "COMPLETETIME", "EXITCODE", "TASKLIST", "MESSAGE"}) {
    auto It = Out.find(K);
    if (It != Out.end() && It->second && !It->second->empty())
      L.Text += std::string(" ") + K + "=" + *It->second;
  }
  L.End = End;
  L.Keep = (Final && End && __Digits(*End)) || Unstarted;
  L.Waits = Waits;
  L.Unstarted = Unstarted;
  return L;
}

// Whether a directory changed at Changed may be noted at Now (may_note).
bool __MayNote(double Changed, double Now)
{
  return Changed < std::floor(Now) - 1 || (Changed != std::floor(Changed) && Changed < Now - 0.1);
}

// One report (workload.query, report): its lines appended to Out.
void __Report(const std::string &Tools, std::string *Out, bool KeptRun)
{
  __knatsettings_t S(Tools);
  std::string KeepS = S.Get("KUVO_NATIVE_KEEP", "300");
  double Keep = __Digits(KeepS) ? __Num(KeepS) : 300;
  std::string State = S.StateDir();
  double Now = static_cast<double>(time(nullptr));
  double FineNow = Now;

  __knatview_t *V = &__NotesLoad(State, KeptRun);

  bool LogMode = S.Get("KUVO_NATIVE_CHANGELOG", "1") == "1";
  std::optional<__knathead_t> Head = LogMode ? V->Head : std::nullopt;
  std::string RescanS = S.Get("KUVO_NATIVE_RESCAN", "60");
  double Rescan = __Digits(RescanS, 9) ? __Num(RescanS) : 60;
  __knatfd_t Log;
  std::string Gen;
  long long Offset = 0;
  std::set<std::string> Changed;
  bool Incremental = false;
  std::string Scanned = __NumText(Now);
  if (LogMode) {
    long long Size = 0;
    Log.FD = __ChangesOpen(State, &Gen, &Size);
    if (Log.FD >= 0) {
      std::vector<std::string> Ids;
      bool Same = Head && Head->Gen == Gen;
      // A long log is emptied once read (its lines up to here are this run's).
      double From = Same ? __Num(Head->Offset) : static_cast<double>(Size);
      std::string NewGen;
      if (Size > 262144 && __ChangesReset(Log.FD, From, &Ids, &NewGen, &Offset)) {
        Incremental = Same;
        Gen = NewGen;
      } else {
        bool Got = __ChangesSince(Log.FD, From, Size, &Ids, &Offset);
        Incremental = Same && Got;
        if (!Got) {
          Ids.clear();
          Offset = Size;
        }
      }
      Changed.insert(Ids.begin(), Ids.end());
      if (!(Incremental && Now >= __Num(Head->Full) && Now - __Num(Head->Full) < Rescan))
        Incremental = false;
      if (Incremental)
        Scanned = Head->Full;
    }
  } else {
    struct stat St;
    std::string L = State + "/.changes";
    if (lstat(L.c_str(), &St) == 0 && !S_ISDIR(St.st_mode))
      unlink(L.c_str());
  }

  std::vector<std::string> NowLive;
  if (Incremental) {
    // The jobs read again: those the log names, those left live, those whose notes could not
    // be used; every other note holds.
    std::map<std::string, std::string> Extra;
    std::set<std::string> Work(Head->Live.begin(), Head->Live.end());
    Work.insert(Changed.begin(), Changed.end());
    Work.insert(V->Bad.begin(), V->Bad.end());
    for (const auto &[Id, R] : V->Run)
      Work.insert(Id);
    for (const std::string &Id : Work) {
      if (!Changed.count(Id) && !V->Bad.count(Id)) {
        // A running job's line holds while its waiter lives.
        auto R = V->Run.find(Id);
        if (R != V->Run.end()) {
          const std::string &N = R->second;
          size_t T1 = N.find('\t');
          size_t D = T1 + 2;
          while (T1 != std::string::npos && D < N.size() && N[D] >= '0' && N[D] <= '9')
            D++;
          if (T1 != std::string::npos && T1 + 1 < N.size() && N[T1 + 1] == 'w' && D > T1 + 2 && D < N.size() &&
              N[D] == '\t' && __Alive(N.substr(T1 + 2, D - T1 - 2))) {
            Extra[Id] = N.substr(D + 1) + "\n";
            NowLive.push_back(Id);
            continue;
          }
        }
      }
      V->Run.erase(Id);
      struct stat St;
      std::optional<__knatline_t> Line;
      if (lstat((State + "/" + Id).c_str(), &St) == 0 && S_ISDIR(St.st_mode))
        Line = __JobLine(State, Id, Now, Keep);
      if (!Line) {
        __NotesSet(*V, Id, std::nullopt);
        continue;
      }
      if (Line->Keep) {
        __NotesSet(*V, Id, "\t" + (Line->Unstarted ? std::string() : Line->End.value_or("")) + "\t" + Line->Text);
        continue;
      }
      __NotesSet(*V, Id, std::nullopt);
      Extra[Id] = Line->Text + "\n";
      NowLive.push_back(Id);
      if (Line->Waits)
        V->Run[Id] = "\tw" + *Line->Waits + "\t" + Line->Text;
    }
    V->Bad.clear();
    // Noted jobs past their grace time go with their directories.
    for (const std::string &Id : __NotesDue(*V, Now - Keep)) {
      __DropDir(State + "/" + Id);
      __NotesSet(*V, Id, std::nullopt);
    }
    *Out += __NotesReport(*V, Extra);
  } else {
    struct timeval TV;
    gettimeofday(&TV, nullptr);
    FineNow = static_cast<double>(TV.tv_sec) + static_cast<double>(TV.tv_usec) / 1e6;
    Now = std::floor(FineNow);
    DIR *D = opendir(State.c_str());
    if (D == nullptr)
      __Fail("cannot read state directory '" + State + "': " + __Err(errno));
    std::vector<std::string> Ids;
    while (struct dirent *E = readdir(D)) {
      std::string N = E->d_name;
      std::string B = __Body(N);
      if (__IdShape(B.data(), B.size()) && N.find("..") == std::string::npos)
        Ids.push_back(N);
    }
    closedir(D);
    std::sort(Ids.begin(), Ids.end());
    std::map<std::string, std::string> Note, Run;
    std::string Text;
    for (const std::string &Id : Ids) {
      struct stat St;
      if (lstat((State + "/" + Id).c_str(), &St) != 0 || !S_ISDIR(St.st_mode))
        continue;
      double ChangedAt = __FineTime(St.st_mtim);
      std::string Sig = std::to_string(static_cast<unsigned long long>(St.st_ino)) + ":" + __NumText(ChangedAt);
      auto C = V->Note.find(Id);
      if (C != V->Note.end()) {
        const std::string &N = C->second;
        size_t T1 = N.find('\t');
        std::optional<std::string_view> E = __NoteEnd(N);
        if (E && N.compare(0, T1, Sig) == 0 && T1 == Sig.size()) {
          if (!E->empty() && Now - __DigitsValue(*E) > Keep) {
            __DropDir(State + "/" + Id);
            continue;
          }
          Note[Id] = N;
          Text += __NoteLine(N);
          Text += '\n';
          continue;
        }
      }
      std::optional<__knatline_t> Line = __JobLine(State, Id, Now, Keep);
      if (!Line)
        continue;
      Text += Line->Text + "\n";
      bool May = __MayNote(ChangedAt, FineNow);
      if (Line->Keep && (May || Log.FD >= 0)) {
        Note[Id] = (May ? Sig : std::string()) + "\t" + (Line->Unstarted ? std::string() : Line->End.value_or("")) +
                   "\t" + Line->Text;
      } else if (!Line->Keep) {
        NowLive.push_back(Id);
        if (Log.FD >= 0 && Line->Waits)
          Run[Id] = "\tw" + *Line->Waits + "\t" + Line->Text;
      }
    }
    *Out += Text;
    __NotesReplace(*V, std::move(Note), std::move(Run));
  }
  std::optional<__knathead_t> Save;
  if (Log.FD >= 0)
    Save = __knathead_t{Gen, std::to_string(Offset), Scanned, NowLive};
  __NotesSave(State, Save);
}

} // namespace
} // namespace __knatreport

namespace __knatreport {
namespace {

// ---- The cluster report (cluster.query, KuvoNativeNodes.pm).

// The first line of a small kernel file without its line break, or "" (proc_word).
std::string __ProcWord(const char *Path)
{
  __knatfd_t F(open(Path, O_RDONLY | O_CLOEXEC));
  if (F.FD < 0)
    return "";
  std::string W = __ReadAll(F.FD);
  size_t NL = W.find('\n');
  return NL == std::string::npos ? W : W.substr(0, NL);
}

// The notes of ".report" (finished_notes): id -> signature, for the jobs whose lines hold.
std::map<std::string, std::string> __FinishedNotes(const std::string &State)
{
  std::map<std::string, std::string> Notes;
  struct stat LS;
  int FD = __NotesOpen(State + "/.report", &LS);
  if (FD < 0)
    return Notes;
  std::string All = __ReadAll(FD);
  close(FD);
  // Each whole line: an id, then its signature, end (digits or none) and report line, or nothing (its note gone).
  size_t At = 0;
  while (At < All.size()) {
    size_t End = All.find('\n', At);
    if (End == std::string::npos)
      break;
    std::string_view L(All.data() + At, End - At);
    At = End + 1;
    size_t T1 = L.find('\t');
    if (T1 == std::string_view::npos)
      continue;
    std::string Id(L.substr(0, T1));
    if (T1 + 1 == L.size()) {
      Notes.erase(Id);
      continue;
    }
    size_t T2 = L.find('\t', T1 + 1);
    size_t T3 = T2 == std::string_view::npos ? T2 : L.find('\t', T2 + 1);
    if (T3 == std::string_view::npos)
      continue;
    std::string_view E = L.substr(T2 + 1, T3 - T2 - 1);
    if (!std::all_of(E.begin(), E.end(), [](char C) { return C >= '0' && C <= '9'; }))
      continue;
    Notes[Id] = std::string(L.substr(T1 + 1, T2 - T1 - 1));
  }
  return Notes;
}

// The head of the workload report's notes alone (report_head): nullopt when none may be used.
std::optional<__knathead_t> __ReportHead(const std::string &State)
{
  struct stat LS;
  int FD = __NotesOpen(State + "/.report", &LS);
  if (FD < 0)
    return std::nullopt;
  std::string Text = __ReadAll(FD);
  close(FD);
  __knathead_t H;
  if (Text.compare(0, 5, "#log ") == 0) {
    // A notes file of the older form begins with the head's two lines.
    if (__HeadLines(Text, &H) == 0)
      return std::nullopt;
    return H;
  }
  struct stat HS;
  int HF = __NotesOpen(State + "/.report-head", &HS);
  if (HF < 0)
    return std::nullopt;
  std::string Head = __ReadAll(HF);
  close(HF);
  size_t I = __HeadLines(Head, &H);
  if (I == 0 || Head.compare(I, 7, "#notes ") != 0)
    return std::nullopt;
  size_t E = Head.find('\n', I);
  std::string L = Head.substr(I + 7, E == std::string::npos ? std::string::npos : E - I - 7);
  std::vector<std::string> N;
  size_t S1 = L.find(' '), S2 = S1 == std::string::npos ? S1 : L.find(' ', S1 + 1);
  if (E == std::string::npos || S2 == std::string::npos || !__AllDigits(L.substr(0, S1), 1, std::string::npos) ||
      !__AllDigits(L.substr(S1 + 1, S2 - S1 - 1), 1, std::string::npos) ||
      !__AllDigits(L.substr(S2 + 1), 1, std::string::npos))
    return std::nullopt;
  if (__Num(L.substr(0, S1)) != static_cast<double>(LS.st_dev) ||
      __Num(L.substr(S1 + 1, S2 - S1 - 1)) != static_cast<double>(LS.st_ino) ||
      __Num(L.substr(S2 + 1)) > static_cast<double>(LS.st_size))
    return std::nullopt;
  return H;
}

// Opens the change log for reading only (changes_open without emptying or making one): the
// descriptor (-1 for none), its generation and size.
int __ChangesRead(const std::string &State, std::string *Gen, long long *Size)
{
  std::string Log = State + "/.changes";
  struct stat LS;
  if (lstat(Log.c_str(), &LS) != 0 || !S_ISREG(LS.st_mode) || LS.st_uid != __Me() || (LS.st_mode & 022))
    return -1;
  int FD = open(Log.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (FD < 0)
    return -1;
  return __GenLogChecked(FD, LS, Gen, Size);
}

// A number for a "%d" of Perl's printf: the value cut to an integer.
long long __Int(double V)
{
  if (std::isnan(V))
    return 0;
  if (V >= 9.2e18)
    return INT64_MAX;
  if (V <= -9.2e18)
    return INT64_MIN;
  return static_cast<long long>(V);
}

// One cluster report (cluster.query, report): its lines appended to Out.
void __Cluster(const std::string &Tools, std::string *Out)
{
  __knatsettings_t S(Tools);
  std::string NS = S.Get("KUVO_NATIVE_NODES", "1");
  if (!__Digits(NS) || __Num(NS) < 1 || __Num(NS) > 65536)
    __Fail("KUVO_NATIVE_NODES must be a number from 1 to 65536");
  std::string Host = S.Get("KUVO_NATIVE_HOST", "");
  if (Host.empty())
    Host = __ProcWord("/proc/sys/kernel/hostname");
  struct utsname U;
  bool HasU = uname(&U) == 0;
  if (Host.empty() && HasU)
    Host = U.nodename;
  const double N = __Num(NS);
  std::vector<std::string> Nodes;
  if (N == 1)
    Nodes.push_back(Host);
  else
    for (long I = 1; I <= static_cast<long>(N); I++)
      Nodes.push_back(Host + "-v" + std::to_string(I));

  std::map<std::string, double> Mem;
  {
    __knatfd_t F(open("/proc/meminfo", O_RDONLY | O_CLOEXEC));
    std::string T = F.FD >= 0 ? __ReadAll(F.FD) : "";
    for (size_t At = 0; At < T.size();) {
      size_t E = T.find('\n', At);
      std::string L = T.substr(At, E == std::string::npos ? std::string::npos : E - At);
      At = E == std::string::npos ? T.size() : E + 1;
      size_t C = 0;
      while (C < L.size() && (isalnum(static_cast<unsigned char>(L[C])) || L[C] == '_'))
        C++;
      if (C == 0 || C >= L.size() || L[C] != ':')
        continue;
      size_t D = C + 1;
      while (D < L.size() && __Blank(L[D]))
        D++;
      size_t DE = D;
      while (DE < L.size() && L[DE] >= '0' && L[DE] <= '9')
        DE++;
      if (DE == D || D == C + 1)
        continue;
      size_t K = DE;
      while (K < L.size() && __Blank(L[K]))
        K++;
      if (L.compare(K, 2, "kB") == 0)
        Mem[L.substr(0, C)] = std::floor(__Num(L.substr(D, DE - D)) / 1024);
    }
  }
  double Cpus = 0;
  {
    __knatfd_t F(open("/proc/cpuinfo", O_RDONLY | O_CLOEXEC));
    std::string T = F.FD >= 0 ? __ReadAll(F.FD) : "";
    for (size_t At = 0; At < T.size();) {
      if (T.compare(At, 9, "processor") == 0) {
        size_t C = At + 9;
        while (C < T.size() && __Blank(T[C]) && T[C] != '\n')
          C++;
        if (C < T.size() && T[C] == ':')
          Cpus++;
      }
      size_t E = T.find('\n', At);
      At = E == std::string::npos ? T.size() : E + 1;
    }
  }
  if (Cpus < 1)
    Cpus = 1;
  std::string PS = S.Get("KUVO_NATIVE_PROCS", "");
  double Procs = __Digits(PS) && __Num(PS) > 0 ? __Num(PS) : std::floor(Cpus / N);
  if (Procs == 0)
    Procs = 1;
  double Load = 0;
  if (S.Get("KUVO_NATIVE_LOAD", "report") != "none") {
    __knatfd_t F(open("/proc/loadavg", O_RDONLY | O_CLOEXEC));
    if (F.FD >= 0) {
      std::vector<std::string> W = __Words(__ReadAll(F.FD));
      Load = W.empty() ? 0 : __Num(W[0]);
    }
  }
  std::string Arch = __ProcWord("/proc/sys/kernel/arch");
  if (Arch.empty() && HasU)
    Arch = U.machine;

  // Tasks of running jobs per node, from the jobs' task lists.
  std::map<std::string, long> Busy;
  std::string State = S.StateDir();
  std::vector<std::string> Only;
  bool UseOnly = false;
  std::optional<__knathead_t> Head;
  if (S.Get("KUVO_NATIVE_CHANGELOG", "1") == "1" && (Head = __ReportHead(State))) {
    std::string RS = S.Get("KUVO_NATIVE_RESCAN", "60");
    double Rescan = __Digits(RS, 9) ? __Num(RS) : 60;
    double Now = static_cast<double>(time(nullptr));
    std::string Gen;
    long long Size = 0;
    __knatfd_t Log(__ChangesRead(State, &Gen, &Size));
    std::vector<std::string> Ids;
    long long After;
    if (Log.FD >= 0 && Gen == Head->Gen && Now >= __Num(Head->Full) && Now - __Num(Head->Full) < Rescan &&
        __ChangesSince(Log.FD, __Num(Head->Offset), Size, &Ids, &After)) {
      UseOnly = true;
      std::set<std::string> Seen;
      for (const std::vector<std::string> *L : {&Head->Live, &Ids})
        for (const std::string &Id : *L)
          if (Seen.insert(Id).second)
            Only.push_back(Id);
    }
  }
  std::map<std::string, std::string> Notes = UseOnly ? std::map<std::string, std::string>() : __FinishedNotes(State);
  DIR *D = UseOnly ? nullptr : opendir(State.c_str());
  if (UseOnly || D != nullptr) {
    std::vector<std::string> Ids = Only;
    if (D != nullptr) {
      while (struct dirent *E = readdir(D))
        if (__ValidId(E->d_name))
          Ids.push_back(E->d_name);
      closedir(D);
    }
    for (const std::string &Id : Ids) {
      std::string Dir = State + "/" + Id;
      struct stat St;
      bool IsDir = lstat(Dir.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
      auto Note = Notes.find(Id);
      if (Note != Notes.end()) {
        std::string Sig = IsDir ? std::to_string(static_cast<unsigned long long>(St.st_ino)) + ":" +
                                      __NumText(__FineTime(St.st_mtim))
                                : "";
        if (Note->second == Sig)
          continue;
      }
      if (!IsDir)
        continue;
      std::optional<__knatrec_t> Run = __ReadPlain(Dir + "/run");
      if (!Run || !Run->count("PGID") || Run->count("COMPLETETIME"))
        continue;
      const std::string *Tasks = __Get(*Run, "TASKLIST");
      std::optional<__knatrec_t> Rec;
      if (Tasks == nullptr) {
        if (!(Rec = __ReadPlain(Dir + "/record")))
          continue;
        Tasks = __Get(*Rec, "TASKLIST");
      }
      if (Tasks == nullptr)
        continue;
      // Perl's split(/,/): the fields between commas, empty ones at the end dropped.
      std::vector<std::string> F;
      size_t At = 0;
      for (;;) {
        size_t C = Tasks->find(',', At);
        F.push_back(Tasks->substr(At, C == std::string::npos ? std::string::npos : C - At));
        if (C == std::string::npos)
          break;
        At = C + 1;
      }
      while (!F.empty() && F.back().empty())
        F.pop_back();
      for (const std::string &T : F)
        Busy[T]++;
    }
  }

  // A node an administrator drained takes no new jobs: Draining while jobs still run on it.
  std::set<std::string> Drained;
  {
    __knatfd_t F(open((State + "/.nodestate").c_str(), O_RDONLY | O_CLOEXEC));
    std::string T = F.FD >= 0 ? __ReadAll(F.FD) : "";
    for (size_t At = 0; At < T.size();) {
      size_t E = T.find('\n', At);
      std::string L = T.substr(At, E == std::string::npos ? std::string::npos : E - At);
      At = E == std::string::npos ? T.size() : E + 1;
      size_t Eq = L.find('=');
      if (Eq == std::string::npos || Eq == 0 || L.substr(Eq + 1) != "Drained")
        continue;
      std::string Name = L.substr(0, Eq);
      if (std::none_of(Name.begin(), Name.end(), __Blank))
        Drained.insert(Name);
    }
  }
  auto Share = [N, &Mem](const char *K, const char *Else = nullptr) {
    auto It = Mem.find(K);
    if (It == Mem.end() && Else != nullptr)
      It = Mem.find(Else);
    return __Int(std::floor((It == Mem.end() ? 0 : It->second) / N));
  };
  char Buf[512];
  for (const std::string &Name : Nodes) {
    long B = Busy.count(Name) ? Busy[Name] : 0;
    double Free = Procs - static_cast<double>(B);
    if (Free < 0)
      Free = 0;
    const char *St = B ? "Running" : "Idle";
    if (Drained.count(Name))
      St = B ? "Draining" : "Drained";
    snprintf(Buf, sizeof(Buf), " STATE=%s CPROC=%lld APROC=%lld CMEMORY=%lld AMEMORY=%lld CSWAP=%lld ASWAP=%lld CPULOAD=%.2f OS=linux ARCH=",
             St, __Int(Procs), __Int(Free), Share("MemTotal"), Share("MemAvailable", "MemFree"), Share("SwapTotal"),
             Share("SwapFree"), Load / N);
    *Out += Name;
    *Out += Buf;
    *Out += Arch;
    *Out += '\n';
  }
}

} // namespace
} // namespace __knatreport

namespace __knatreport {
namespace {
// One report (a run of its own, or one of a program kept running): its status.
int __Run(const std::string &ToolsDir, std::string *Out, std::string *Err, bool KeptRun, bool Cluster)
{
  umask(077);
  try {
    if (Cluster)
      __Cluster(ToolsDir, Out);
    else
      __Report(ToolsDir, Out, KeptRun);
  } catch (const __knatfail_t &F) {
    *Err += "ERROR: " + F.Msg + "\n";
    return 1;
  }
  return 0;
}
} // namespace
} // namespace __knatreport

int KNatWorkloadReport(const std::string &ToolsDir, std::string *Out, std::string *Err)
{
  return __knatreport::__Run(ToolsDir, Out, Err, false, false);
}

int KNatClusterReport(const std::string &ToolsDir, std::string *Out, std::string *Err)
{
  return __knatreport::__Run(ToolsDir, Out, Err, false, true);
}

int KNatReportServe(const std::string &ToolsDir, bool Cluster)
{
  signal(SIGPIPE, SIG_IGN);
  // Nothing the server was given stays open in a program it keeps (the socket is 0 and 1).
  if (DIR *D = opendir("/proc/self/fd")) {
    std::vector<int> FDs;
    while (struct dirent *E = readdir(D)) {
      char *End = nullptr;
      long N = strtol(E->d_name, &End, 10);
      if (End != E->d_name && *End == '\0' && N > 2 && N != dirfd(D))
        FDs.push_back(static_cast<int>(N));
    }
    closedir(D);
    for (int FD : FDs)
      close(FD);
  }
  std::string In;
  char Buf[4096];
  for (;;) {
    size_t NL;
    while ((NL = In.find('\n')) == std::string::npos) {
      ssize_t N = read(0, Buf, sizeof(Buf));
      if (N < 0 && errno == EINTR)
        continue;
      if (N <= 0)
        return 0;
      In.append(Buf, static_cast<size_t>(N));
    }
    std::string Line = In.substr(0, NL + 1);
    In.erase(0, NL + 1);
    if (Line != "run\n")
      continue;
    std::string Out, Err;
    int Status = __knatreport::__Run(ToolsDir, &Out, &Err, true, Cluster);
    std::string Reply = "KUVO-REPLY " + std::to_string(Status) + " " + std::to_string(Out.size()) + " " +
                        std::to_string(Err.size()) + "\n" + Out + Err;
    if (!__knatreport::__WriteAll(1, Reply))
      return 1;
  }
}
