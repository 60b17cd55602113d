// The native manager's compiled batch submission: what job.submit --batch does in Perl
// (contrib/native/job.submit, KuvoNativeBatch.pm and the shared code it calls), step for step,
// with the same files, modes, owners, messages and report lines (see include/KNatBatch.h). A
// job's script is opened only with its user's ids and groups taken (effective ids, given back at
// once), so no one is given a file she could not read herself.
#include "KNatBatch.h"

#include "KNatWaiter.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <set>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A job's failure: its text, as the Perl programs' fail gives it, into Why; false.
bool __No(std::string *Why, const std::string &Msg)
{
  *Why = Msg;
  return false;
}

// A number of at most nine digits (Perl's /^\d+$/ on a setting or a count); false for others.
bool __Num(const std::string &S, unsigned long *N)
{
  if (S.empty() || S.size() > 9)
    return false;
  auto [End, Err] = std::from_chars(S.data(), S.data() + S.size(), *N);
  return Err == std::errc() && End == S.data() + S.size();
}

std::string __Err(int E) { return strerror(E); }

// Perl's "$" at a pattern's end matches at the end or before a line break that ends the text:
// the part of S such a pattern reads.
std::string __Body(const std::string &S)
{
  return !S.empty() && S.back() == '\n' ? S.substr(0, S.size() - 1) : S;
}

// A word of non-blank characters (Perl's /^\S+$/).
bool __Word(const std::string &S)
{
  std::string B = __Body(S);
  if (B.empty())
    return false;
  for (char C : B)
    if (C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f' || C == '\v')
      return false;
  return true;
}

// A name of the environment written to the job's file (/^[A-Za-z_][A-Za-z0-9_]*$/).
bool __EnvName(const std::string &S)
{
  std::string B = __Body(S);
  if (B.empty())
    return false;
  auto Start = [](char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; };
  if (!Start(B[0]))
    return false;
  for (char C : B)
    if (!Start(C) && !(C >= '0' && C <= '9'))
      return false;
  return true;
}

// An attribute key ([A-Z][A-Z0-9_]*).
bool __Key(const std::string &S, size_t N)
{
  if (N == 0 || S[0] < 'A' || S[0] > 'Z')
    return false;
  for (size_t I = 1; I < N; I++)
    if (!((S[I] >= 'A' && S[I] <= 'Z') || (S[I] >= '0' && S[I] <= '9') || S[I] == '_'))
      return false;
  return true;
}

// The KEY=value lines of Text into Into (the last of a key wins); other lines are passed over.
void __KeyLines(const std::string &Text, std::map<std::string, std::string> &Into)
{
  size_t At = 0;
  while (At < Text.size()) {
    size_t End = Text.find('\n', At);
    if (End == std::string::npos)
      End = Text.size();
    std::string Line = Text.substr(At, End - At);
    At = End + 1;
    size_t Eq = Line.find('=');
    if (Eq != std::string::npos && __Key(Line, Eq))
      Into[Line.substr(0, Eq)] = Line.substr(Eq + 1);
  }
}

// A value with its surrounding double quotes taken off (s/^"(.*)"$/$1/s).
std::string __Unquote(const std::string &V)
{
  if (V.size() >= 2 && V.front() == '"' && V.back() == '"')
    return V.substr(1, V.size() - 2);
  if (V.size() >= 3 && V.front() == '"' && V[V.size() - 2] == '"' && V.back() == '\n')
    return V.substr(1, V.size() - 3) + "\n";
  return V;
}

// A job's user, looked up once per name and run.
struct __knatuser_t {
  std::string Name, Home, Shell;
  uid_t UID = 0;
  gid_t GID = 0;
};

// The state of one batch run.
class __knatbatch_t
{
public:
  __knatbatch_t(const std::string &ToolsDir) : Dir(ToolsDir) { __ReadConf(); }

  // The user Name (looked up once per run), or null with the reason in Why.
  const __knatuser_t *User(const std::string &Name, std::string *Why)
  {
    auto It = Users.find(Name);
    if (It != Users.end())
      return &It->second;
    struct passwd *PW = Name.empty() ? nullptr : getpwnam(Name.c_str());
    if (PW == nullptr) {
      *Why = "unknown user '" + Name + "'";
      return nullptr;
    }
    uid_t Me = geteuid();
    if (Me != 0 && PW->pw_uid != Me) {
      *Why = "this server runs as uid " + std::to_string(Me) + " and cannot run jobs of user '" + Name + "'";
      return nullptr;
    }
    __knatuser_t U{Name, PW->pw_dir ? PW->pw_dir : "", PW->pw_shell ? PW->pw_shell : "", PW->pw_uid, PW->pw_gid};
    return &Users.emplace(Name, U).first->second;
  }

  // A setting: from the environment, else from native.conf (job.submit hands its batch over
  // with a bare environment: its settings come from the file alone).
  std::string Setting(const std::string &Name, const std::string &Default) const
  {
    const char *E = getenv(Name.c_str());
    if (E != nullptr && *E != '\0')
      return E;
    auto It = Conf.find(Name);
    return It != Conf.end() && !It->second.empty() ? It->second : Default;
  }

  // Opens the plain files Paths with the user's rights, all in one change of ids, before the
  // first job is made (open without waiting: a pipe named as a script would hold the batch).
  // A path named by several of the user's jobs is opened once and read once: its jobs share
  // the text (their copies are of one moment, as the Perl batch's separate opens of it are).
  void OpenAhead(const __knatuser_t &U, const std::vector<std::string> &Paths)
  {
    if (geteuid() != 0 || U.UID == 0 || Paths.empty())
      return;
    __knatsaved_t Saved;
    if (__Take(U, &Saved)) {
      for (const std::string &P : Paths) {
        if (Ahead.count({U.UID, P}))
          continue;
        int FD = open(P.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (FD < 0)
          continue;
        struct stat St;
        if (fstat(FD, &St) != 0 || !S_ISREG(St.st_mode)) {
          close(FD);
          continue;
        }
        Ahead[{U.UID, P}] = __knatahead_t{FD, std::nullopt};
      }
    }
    __GiveBack(Saved);
  }

  // The text of the script Path read with the user's rights; nullopt with errno set.
  std::optional<std::string> ReadAsUser(const __knatuser_t &U, const std::string &Path)
  {
    int FD = -1;
    auto Pre = Ahead.find({U.UID, Path});
    if (Pre != Ahead.end() && Pre->second.Text) {
      return Pre->second.Text;
    } else if (Pre != Ahead.end()) {
      Pre->second.Text = __ReadAll(Pre->second.FD);
      Pre->second.FD = -1;
      return Pre->second.Text;
    } else if (geteuid() == 0 && U.UID != 0) {
      __knatsaved_t Saved;
      int E = EPERM;
      if (__Take(U, &Saved)) {
        FD = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
        E = errno;
      }
      __GiveBack(Saved);
      if (FD < 0) {
        errno = E;
        return std::nullopt;
      }
    } else {
      FD = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
      if (FD < 0)
        return std::nullopt;
    }
    return __ReadAll(FD);
  }

  // The checked state directory (made when missing), once per run; null with the reason in Why.
  const std::string *StateDir(std::string *Why)
  {
    if (State)
      return &*State;
    std::string D = Setting("KUVO_NATIVE_STATE", Dir + "/../spool/native");
    struct stat St;
    if (stat(D.c_str(), &St) != 0) {
      if (mkdir(D.c_str(), 0711) != 0) {
        *Why = "cannot create state directory '" + D + "': " + __Err(errno);
        return nullptr;
      }
      chmod(D.c_str(), 0711);
    }
    if (stat(D.c_str(), &St) != 0) {
      *Why = "cannot read state directory '" + D + "': " + __Err(errno);
      return nullptr;
    }
    if (!S_ISDIR(St.st_mode))
      {
        *Why = "state directory '" + D + "' is not a directory";
        return nullptr;
      }
    if (St.st_uid != geteuid()) {
      *Why = "state directory '" + D + "' is not owned by uid " + std::to_string(geteuid());
      return nullptr;
    }
    if (St.st_mode & 022)
      {
        *Why = "state directory '" + D + "' is writable by others";
        return nullptr;
      }
    if ((St.st_mode & 07777) != 0711)
      chmod(D.c_str(), 0711);
    State = D;
    return &*State;
  }

private:
  // A script opened ahead: its descriptor until it is read, then its text.
  struct __knatahead_t {
    int FD = -1;
    std::optional<std::string> Text;
  };

  // What can be read from FD, which is closed: a read that fails (a directory) ends the text
  // there, as Perl's does.
  static std::string __ReadAll(int FD)
  {
    std::string Text = KNatWaitReadAll(FD);
    close(FD);
    return Text;
  }

  struct __knatsaved_t {
    gid_t EGID = 0;
    std::vector<gid_t> Groups;
    bool Saved = false;
  };

  // Takes the user's groups and group id, then user id, as the effective ones (root keeps its
  // real and saved ids, so it can take its own back). False when the user id is not taken.
  bool __Take(const __knatuser_t &U, __knatsaved_t *S)
  {
    int N = getgroups(0, nullptr);
    S->Groups.assign(N > 0 ? static_cast<size_t>(N) : 0, 0);
    if (N > 0 && getgroups(N, S->Groups.data()) != N)
      return false;
    S->EGID = getegid();
    S->Saved = true;
    std::vector<gid_t> List;
    if (!KNatWaitUserGroups(U.Name, U.GID, &List))
      return false;
    List.insert(List.begin(), U.GID);
    if (setgroups(List.size(), List.data()) != 0 || setegid(U.GID) != 0 || seteuid(U.UID) != 0)
      return false;
    return geteuid() == U.UID;
  }

  // Gives this program its own ids back: the user id first, then the group id and the groups.
  // When they cannot be taken back nothing more may be done (Lost): a user's rights would be
  // mixed into root's.
  void __GiveBack(const __knatsaved_t &S)
  {
    if (!S.Saved)
      return;
    bool OK = seteuid(0) == 0 && setegid(S.EGID) == 0 && setgroups(S.Groups.size(), S.Groups.data()) == 0;
    if (!OK || geteuid() != 0)
      Lost = true;
  }

  // native.conf beside the programs: KEY=value lines, read only when it is a plain file of this
  // program's user or root that no one else may write. The last line of a key wins.
  void __ReadConf()
  {
    std::string Path = Dir + "/native.conf";
    struct stat St;
    if (lstat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode) || (St.st_uid != geteuid() && St.st_uid != 0)
        || (St.st_mode & 022))
      return;
    int FD = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (FD < 0)
      return;
    std::string Text;
    char Buf[8192];
    for (ssize_t N; (N = read(FD, Buf, sizeof(Buf))) > 0;)
      Text.append(Buf, static_cast<size_t>(N));
    close(FD);
    __KeyLines(Text, Conf);
  }

  std::string Dir;
  std::map<std::string, std::string> Conf;
  std::map<std::string, __knatuser_t> Users;
  std::map<std::pair<uid_t, std::string>, __knatahead_t> Ahead;
  std::optional<std::string> State;

public:
  bool Lost = false; // this program's own ids could not be taken back: the run must stop
};

// Writes a new file into a directory this run has just made (nothing can be in the way), in
// place; a script is given to its user Owner once the text is in. False with the reason in Why.
bool __WriteNew(const std::string &Path, const std::string &Text, mode_t Mode, const __knatuser_t *Owner,
                std::string *Why)
{
  mode_t Made = (Mode & 077) ? 0600 : Mode;
  int FD = open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Made);
  if (FD < 0)
    return __No(Why, "cannot write '" + Path + "': " + __Err(errno));
  bool OK = KNatWaitWriteAll(FD, Text) && (Made == Mode || fchmod(FD, Mode) == 0);
  int E = errno;
  // Given to its user through the descriptor that made it (the text is in).
  bool Given = !OK || Owner == nullptr || fchown(FD, Owner->UID, Owner->GID) == 0;
  int GE = errno;
  OK = close(FD) == 0 && OK;
  if (!OK) {
    unlink(Path.c_str());
    return __No(Why, "cannot write '" + Path + "': " + __Err(E));
  }
  if (!Given)
    return __No(Why, "cannot give the script to '" + Owner->Name + "': " + __Err(GE));
  return true;
}

// A record's text: KEY=value lines. False with the reason in Why when a value holds a line
// break (it would end its line early).
bool __RecordText(const std::map<std::string, std::string> &R, std::string *Text, std::string *Why)
{
  for (const auto &[K, V] : R) {
    if (V.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
      return __No(Why, "record value of " + K + " holds a line break");
    *Text += K + "=" + V + "\n";
  }
  return true;
}

// Writes Text into the new file Tmp and renames it to Path, then notes the change; Tmp goes
// on failure. False with the reason in Why.
bool __RenameIntoPlace(const std::string &Path, const std::string &Tmp, const std::string &Text,
                       std::string *Why)
{
  int FD = open(Tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (FD < 0)
    return __No(Why, "cannot write '" + Tmp + "': " + __Err(errno));
  bool OK = KNatWaitWriteAll(FD, Text);
  OK = close(FD) == 0 && OK;
  OK = OK && rename(Tmp.c_str(), Path.c_str()) == 0;
  if (!OK) {
    int E = errno;
    unlink(Tmp.c_str());
    return __No(Why, "cannot write '" + Path + "': " + __Err(E));
  }
  KNatWaitNoteChange(Path);
  return true;
}

// Writes the record by rename into place from a new file made beside it, then notes the change.
// False with the reason in Why.
bool __WriteRecord(const std::string &Path, const std::map<std::string, std::string> &R, std::string *Why)
{
  std::string Text;
  if (!__RecordText(R, &Text, Why))
    return false;
  static const std::string Pid = std::to_string(getpid());
  return __RenameIntoPlace(Path, Path + ".tmp." + Pid, Text, Why);
}

// One job: its attribute words and environment (the first entry of a name standing). False
// with the reason in Why.
bool __SubmitJob(__knatbatch_t &B, const std::vector<std::string> &Words,
                 const std::map<std::string, std::string> &Env, std::string *Why)
{
  std::map<std::string, std::string> Attr;
  for (const std::string &W : Words) {
    size_t Eq = W.find('=');
    if (Eq == std::string::npos || !__Key(W, Eq))
      return __No(Why, "bad attribute '" + W + "'");
    std::string K = W.substr(0, Eq), V = W.substr(Eq + 1);
    if (V.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
      return __No(Why, "attribute " + K + " holds a line break");
    Attr[K] = __Unquote(V);
  }
  std::string Id = Attr.count("NAME") ? Attr["NAME"] : "";
  if (Id.empty())
    return __No(Why, "no job name (NAME=) given");
  if (!KNatWaitValidId(Id))
    return __No(Why, "invalid job id");
  const __knatuser_t *U = B.User(Attr.count("UNAME") ? Attr["UNAME"] : "", Why);
  if (U == nullptr)
    return false;
  if (U->UID == 0 && B.Setting("KUVO_NATIVE_ALLOWROOT", "0") != "1")
    return __No(Why, "cannot run jobs as root");

  const std::string *State = B.StateDir(Why);
  if (State == nullptr)
    return false;
  std::string Dir = *State + "/" + Id;
  if (mkdir(Dir.c_str(), 0711) != 0)
    return __No(Why, "job '" + Id + "' exists or its directory cannot be made: " + __Err(errno));

  // The script copy: the user's, 0500; read with the user's own rights (the path is hers).
  auto Exec = Attr.find("EXEC");
  if (Exec != Attr.end() && !Exec->second.empty()) {
    std::optional<std::string> Text = B.ReadAsUser(*U, Exec->second);
    if (B.Lost)
      return __No(Why, "cannot take back this program's own ids");
    if (!Text) {
      int E = errno;
      rmdir(Dir.c_str());
      return __No(Why, "cannot read script '" + Exec->second + "' as user '" + U->Name + "': " + __Err(E));
    }
    if (!__WriteNew(Dir + "/script", *Text, 0500, U, Why))
      return false;
    Exec->second = Dir + "/script";
  }

  // The environment, NUL-separated, by name.
  std::string EnvText;
  for (const auto &[K, V] : Env)
    if (__EnvName(K))
      EnvText += K + "=" + V + std::string(1, '\0');
  if (!__WriteNew(Dir + "/env", EnvText, 0600, nullptr, Why))
    return false;

  Attr["SUBMITTIME"] = std::to_string(time(nullptr));
  return __WriteRecord(Dir + "/record", Attr, Why);
}

void __Line(int FD, const std::string &Text)
{
  KNatWaitWriteAll(FD, Text);
}


// ---- Starts ----

// The KEY=value lines of a record that is a plain file at Path itself, never through a link
// (KuvoNative.pm, read_plain): the last line of a key standing; nullopt when there is none.
std::optional<std::map<std::string, std::string>> __ReadPlain(const std::string &Path)
{
  struct stat LS, ST;
  if (lstat(Path.c_str(), &LS) != 0 || !S_ISREG(LS.st_mode))
    return std::nullopt;
  int FD = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (FD < 0)
    return std::nullopt;
  if (fstat(FD, &ST) != 0 || ST.st_dev != LS.st_dev || ST.st_ino != LS.st_ino) {
    close(FD);
    return std::nullopt;
  }
  std::string Text;
  char Buf[8192];
  for (ssize_t N; (N = read(FD, Buf, sizeof(Buf))) > 0;)
    Text.append(Buf, static_cast<size_t>(N));
  close(FD);
  std::map<std::string, std::string> R;
  __KeyLines(Text, R);
  return R;
}

// The fields of /proc/<pid>/stat after the program name (state first, start time at 19).
std::vector<std::string> __ProcStat(const std::string &Pid)
{
  std::string Text;
  int FD = open(("/proc/" + Pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (FD < 0)
    return {};
  char Buf[4096];
  for (ssize_t N; (N = read(FD, Buf, sizeof(Buf))) > 0;)
    Text.append(Buf, static_cast<size_t>(N));
  close(FD);
  size_t Paren = Text.rfind(')');
  if (Paren == std::string::npos)
    return {};
  std::vector<std::string> F;
  size_t At = Paren + 1;
  while (At < Text.size()) {
    while (At < Text.size() && isspace(static_cast<unsigned char>(Text[At])))
      At++;
    size_t End = At;
    while (End < Text.size() && !isspace(static_cast<unsigned char>(Text[End])))
      End++;
    if (End > At)
      F.push_back(Text.substr(At, End - At));
    At = End;
  }
  return F;
}

// Whether the launcher recorded in a run file (a start before the job's process group is known)
// still runs: a live process of this program's user with that id and start time.
bool __LauncherAlive(const std::map<std::string, std::string> &Run)
{
  if (Run.count("PGID"))
    return false;
  auto L = Run.find("LAUNCHER");
  std::string Pid = L == Run.end() ? "" : __Body(L->second);
  unsigned long N = 0;
  if (!__Num(Pid, &N) || N <= 1)
    return false;
  struct stat St;
  if (stat(("/proc/" + Pid).c_str(), &St) != 0 || St.st_uid != geteuid())
    return false;
  std::vector<std::string> F = __ProcStat(Pid);
  if (F.empty() || F[0] == "Z")
    return false;
  auto S = Run.find("LAUNCHSTART");
  std::string Start = S == Run.end() ? "" : S->second;
  return Start.empty() || (F.size() > 19 && Start == F[19]);
}

// Writes record R as the new file Path in place in one write (a start's claim: an empty file
// reads as none); a file already there is replaced by rename, as the record is (KuvoNative.pm,
// write_new_record and write_file). Notes the change; false with the reason in Why.
bool __WriteClaim(const std::string &Path, const std::map<std::string, std::string> &R, std::string *Why)
{
  std::string Text;
  if (!__RecordText(R, &Text, Why))
    return false;
  int FD = open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (FD >= 0) {
    bool OK = write(FD, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
    int E = errno;
    OK = close(FD) == 0 && OK;
    if (!OK) {
      unlink(Path.c_str());
      return __No(Why, "cannot write '" + Path + "': " + __Err(E));
    }
    KNatWaitNoteChange(Path);
    return true;
  }
  // What a run that died with this process id left: a file, or a directory (older versions).
  static const std::string Pid = std::to_string(getpid());
  std::string Tmp = Path + ".tmp." + Pid;
  unlink(Tmp.c_str());
  struct stat TS;
  if (lstat(Tmp.c_str(), &TS) == 0 && S_ISDIR(TS.st_mode)) {
    unlink((Tmp + "/f").c_str());
    rmdir(Tmp.c_str());
  }
  return __RenameIntoPlace(Path, Tmp, Text, Why);
}

// The host list's names (split at ",", "+" and blanks).
std::vector<std::string> __Hosts(const std::string &Hosts)
{
  std::vector<std::string> L;
  std::string Cur;
  for (char C : Hosts) {
    if (C == ',' || C == '+' || C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f' || C == '\v') {
      if (!Cur.empty())
        L.push_back(Cur);
      Cur.clear();
    } else {
      Cur += C;
    }
  }
  if (!Cur.empty())
    L.push_back(Cur);
  return L;
}

// A value as Perl's "||" takes it: "" and "0" are false.
bool __True(const std::map<std::string, std::string> &R, const char *K)
{
  auto It = R.find(K);
  return It != R.end() && !It->second.empty() && It->second != "0";
}

std::string __Get(const std::map<std::string, std::string> &R, const char *K, const std::string &Default = "")
{
  auto It = R.find(K);
  return It == R.end() ? Default : It->second;
}

// The part of a job id default output names carry: "kuvo.25" gives "25", an array member
// "kuvo.25[3]" gives "25-3"; an id of another form is taken whole (as job.start names them).
std::string __IdNumber(const std::string &Id)
{
  const size_t Dot = Id.find('.');
  if (Dot == std::string::npos || Id.find('/') < Dot)
    return Id;
  const auto Digits = [&Id](size_t From) {
    size_t E = From;
    while (E < Id.size() && Id[E] >= '0' && Id[E] <= '9')
      E++;
    return E;
  };
  const size_t NumEnd = Digits(Dot + 1);
  if (NumEnd == Dot + 1)
    return Id;
  const std::string Num = Id.substr(Dot + 1, NumEnd - Dot - 1);
  if (NumEnd == Id.size())
    return Num;
  if (Id[NumEnd] != '[')
    return Id;
  const size_t IdxEnd = Digits(NumEnd + 1);
  if (IdxEnd == NumEnd + 1 || IdxEnd + 1 != Id.size() || Id[IdxEnd] != ']')
    return Id;
  return Num + "-" + Id.substr(NumEnd + 1, IdxEnd - NumEnd - 1);
}

// One start of a batch: the words given, the waiter's words once claimed, why it failed.
struct __knatstart_t {
  std::string Id, Hosts, User;
  std::vector<std::string> Words;
  std::optional<std::string> Why;
};

// Checks job Id and claims its start (job.start, prepare): the waiter's words into Words, or
// false with the reason in Why.
bool __Prepare(__knatbatch_t &B, const std::set<std::string> &Mine, const std::string &LaunchStart, const std::string &Id,
               const std::string &Hosts, const std::string &User, std::vector<std::string> *Words, std::string *Why)
{
  // One start at a time: the check and the claim hold the lock of the job's directory.
  if (!KNatWaitValidId(Id))
    return __No(Why, "invalid job id");
  const std::string *State = B.StateDir(Why);
  if (State == nullptr)
    return false;
  std::string Dir = *State + "/" + Id;
  int Lock = open(Dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (Lock < 0)
    return __No(Why, "unknown job '" + Id + "'");
  struct __knatlock_t {
    int FD;
    ~__knatlock_t() { close(FD); }
  } Held{Lock};
  if (flock(Lock, LOCK_EX) != 0)
    return __No(Why, "cannot lock job '" + Id + "': " + __Err(errno));
  struct stat DS;
  if (lstat(Dir.c_str(), &DS) != 0 || !S_ISDIR(DS.st_mode))
    return __No(Why, "unknown job '" + Id + "'");
  std::optional<std::map<std::string, std::string>> Rec = __ReadPlain(Dir + "/record");
  if (!Rec)
    return __No(Why, "unknown job '" + Id + "'");
  std::map<std::string, std::string> Run = __ReadPlain(Dir + "/run").value_or(std::map<std::string, std::string>{});
  if (Rec->count("REMOVED"))
    return __No(Why, "job '" + Id + "' was removed");
  if (__Get(*Rec, "UNAME") != User)
    return __No(Why, "job '" + Id + "' belongs to '" + __Get(*Rec, "UNAME") + "', not '" + User + "'");
  if (Run.count("PGID"))
    return __No(Why, "job '" + Id + "' has already run");
  if (__LauncherAlive(Run))
    return __No(Why, "job '" + Id + "' is being started");

  std::vector<std::string> List = __Hosts(Hosts);
  bool Any = false, Other = false;
  for (const std::string &H : List)
    (Mine.count(H) ? Any : Other) = true;
  if (!Any)
    return __No(Why, "host list '" + Hosts + "' holds no node of this machine");
  if (Other)
    return __No(Why, "host list '" + Hosts + "' names nodes of other machines");

  const __knatuser_t *UP = B.User(User, Why);
  if (UP == nullptr)
    return false;
  const __knatuser_t &U = *UP;
  if (U.UID == 0 && B.Setting("KUVO_NATIVE_ALLOWROOT", "0") != "1")
    return __No(Why, "cannot run jobs as root");
  std::string Script = __Get(*Rec, "EXEC");
  if (Script.empty())
    return __No(Why, "job '" + Id + "' has no script");

  std::string Iwd = __Get(*Rec, "IWD");
  if (Iwd.empty() || Iwd == "$HOME")
    Iwd = U.Home;
  else if (Iwd.compare(0, 6, "$HOME/") == 0)
    Iwd = U.Home + Iwd.substr(5);
  std::string Name = __Get(*Rec, "JNAME", "job");
  size_t Slash = Name.rfind('/');
  if (Slash != std::string::npos)
    Name = Name.substr(Slash + 1);
  if (Name.empty())
    Name = "job";
  const std::string Num = __IdNumber(Id);
  std::string Out = __True(*Rec, "OUTPUT") ? __Get(*Rec, "OUTPUT") : Iwd + "/" + Name + ".o" + Num;
  std::string Err = __True(*Rec, "ERROR") ? __Get(*Rec, "ERROR") : Iwd + "/" + Name + ".e" + Num;
  // Both streams into one file: the output file (JOIN=oe) or the error file (JOIN=eo).
  std::string Join = __Get(*Rec, "JOIN");
  if (Join == "oe")
    Err = Out;
  if (Join == "eo")
    Out = Err;
  std::string In = __True(*Rec, "INPUT") ? __Get(*Rec, "INPUT") : "/dev/null";
  std::string Shell = __True(*Rec, "SHELL") ? __Get(*Rec, "SHELL") : "/bin/sh";

  std::string Nodes;
  for (const std::string &H : List)
    Nodes += (Nodes.empty() ? "" : ",") + H;
  if (!__WriteClaim(Dir + "/run",
                    {{"STARTING", std::to_string(time(nullptr))},
                     {"LAUNCHER", std::to_string(getpid())},
                     {"TASKLIST", Nodes},
                     {"LAUNCHSTART", LaunchStart}},
                    Why))
    return false;
  *Words = {Dir, Id, Nodes, U.Name, std::to_string(U.UID), std::to_string(U.GID), U.Home,
          U.Shell.empty() ? "/bin/sh" : U.Shell, Iwd, In, Out, Err, Shell, Script};
  return true;
}

// The names of the nodes this machine stands for: itself, or N virtual nodes sharing it; false
// with the reason in Why for a bad count.
bool __NodeNames(__knatbatch_t &B, std::set<std::string> *Names, std::string *Why)
{
  unsigned long Count = 0;
  if (!__Num(__Body(B.Setting("KUVO_NATIVE_NODES", "1")), &Count) || Count < 1 || Count > 65536)
    return __No(Why, "KUVO_NATIVE_NODES must be a number from 1 to 65536");
  std::string Host = B.Setting("KUVO_NATIVE_HOST", "");
  if (Host.empty()) {
    int FD = open("/proc/sys/kernel/hostname", O_RDONLY | O_CLOEXEC);
    if (FD >= 0) {
      char Buf[256];
      ssize_t R = read(FD, Buf, sizeof(Buf));
      close(FD);
      if (R > 0)
        Host.assign(Buf, static_cast<size_t>(R));
      Host = Host.substr(0, Host.find('\n'));
    }
  }
  if (Host.empty()) {
    char Buf[256] = {};
    gethostname(Buf, sizeof(Buf) - 1);
    Host = Buf;
  }
  if (Count == 1) {
    Names->insert(Host);
  } else {
    for (unsigned long I = 1; I <= Count; I++)
      Names->insert(Host + "-v" + std::to_string(I));
  }
  return true;
}

// Starts the waiter of the claimed jobs Share (the compiled waiter Waiter, as job.start starts
// it): the reading end of the pipe whose writing end the waiter closes once it has recorded each
// job's process group. Readers are the reading ends of the waiters started before, which this
// one does not keep. -1 with the reason in Why when no waiter could be made.
int __Launch(const std::string &Waiter, bool Own, const std::vector<__knatstart_t *> &Share,
             const std::vector<int> &Readers, std::string *Why)
{
  int P[2];
  if (pipe(P) != 0)
  {
    __No(Why, "cannot make a pipe: " + __Err(errno));
    return -1;
  }
  std::string Ready = std::to_string(P[1]);
  std::vector<std::string> Args = {"kuvo-native-wait", Ready};
  for (const __knatstart_t *S : Share)
    Args.insert(Args.end(), S->Words.begin(), S->Words.end());
  std::vector<char *> Argv;
  for (std::string &A : Args)
    Argv.push_back(A.data());
  Argv.push_back(nullptr);
  // A bare environment: the waiter reads the job's saved one itself; it keeps the server's
  // job-end FIFO.
  std::string Path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  const char *Wake = getenv("KUVO_NATIVE_WAKE");
  std::string WakeEntry = Wake ? std::string("KUVO_NATIVE_WAKE=") + Wake : "";
  std::vector<char *> Envp = {Path.data()};
  if (Wake)
    Envp.push_back(WakeEntry.data());
  Envp.push_back(nullptr);
  pid_t Pid = fork();
  if (Pid < 0) {
    int E = errno;
    close(P[0]);
    close(P[1]);
    __No(Why, "cannot fork: " + __Err(E));
    return -1;
  }
  if (Pid == 0) {
    // Detached from the caller's pipes, in a process group of its own (in the session this
    // program leads), else in a session of its own.
    close(P[0]);
    for (int R : Readers)
      close(R);
    int Null = open("/dev/null", O_RDWR);
    if (Null >= 0) {
      dup2(Null, 0);
      dup2(Null, 1);
      dup2(Null, 2);
      if (Null > 2)
        close(Null);
    }
    if (Own)
      setpgid(0, 0);
    else
      setsid();
    execve(Waiter.c_str(), Argv.data(), Envp.data());
    _exit(127);
  }
  close(P[1]);
  return P[0];
}

// Waits, within a bound, until every waiter has recorded its jobs' process groups: end of
// file on each pipe.
void __WaitReady(std::vector<int> Pipes)
{
  time_t Deadline = time(nullptr) + 30;
  while (!Pipes.empty()) {
    time_t Left = Deadline - time(nullptr);
    if (Left <= 0)
      break;
    fd_set Bits;
    FD_ZERO(&Bits);
    int Top = -1;
    for (int P : Pipes) {
      if (P < FD_SETSIZE) {
        FD_SET(P, &Bits);
        Top = std::max(Top, P);
      }
    }
    if (Top < 0)
      break;
    struct timeval TV = {Left, 0};
    int N = select(Top + 1, &Bits, nullptr, nullptr, &TV);
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      break;
    std::vector<int> Left2;
    for (int P : Pipes) {
      char Buf[64];
      if (P < FD_SETSIZE && FD_ISSET(P, &Bits) && read(P, Buf, sizeof(Buf)) <= 0)
        close(P);
      else
        Left2.push_back(P);
    }
    Pipes.swap(Left2);
  }
}
} // namespace

int KNatSubmitBatch(const std::string &ToolsDir, const std::string &Input, int Out, int Err)
{
  umask(066);
  // The fields between NUL bytes (none after the last one).
  std::vector<std::string> F;
  size_t At = 0;
  while (At < Input.size()) {
    size_t End = Input.find('\0', At);
    if (End == std::string::npos)
      End = Input.size();
    F.push_back(Input.substr(At, End - At));
    At = End + 1;
  }
  size_t Next = 0;
  // The next count and that many fields; false when the list ends early.
  auto Take = [&](std::vector<std::string> *Into) {
    if (Next >= F.size())
      return false;
    unsigned long Count = 0;
    if (!__Num(__Body(F[Next]), &Count) || Count > F.size() - Next - 1)
      return false;
    Into->assign(F.begin() + static_cast<long>(Next + 1), F.begin() + static_cast<long>(Next + 1 + Count));
    Next += 1 + Count;
    return true;
  };
  struct job_t {
    std::vector<std::string> Words, Env;
  };
  std::vector<job_t> Jobs;
  bool Malformed = false;
  while (Next < F.size()) {
    job_t J;
    if (!Take(&J.Words) || !Take(&J.Env)) {
      Malformed = true;
      break;
    }
    Jobs.push_back(std::move(J));
  }

  __knatbatch_t B(ToolsDir);
  // The scripts of each user's jobs are opened with that user's rights in one change of ids,
  // before the first job is made.
  std::map<std::string, std::vector<std::string>> Scripts;
  for (const job_t &J : Jobs) {
    std::optional<std::string> User, Exec;
    for (const std::string &W : J.Words) {
      if (W.compare(0, 6, "UNAME=") == 0)
        User = W.substr(6);
      if (W.compare(0, 5, "EXEC=") == 0)
        Exec = W.substr(5);
    }
    if (!User || !Exec)
      continue;
    *User = __Unquote(*User);
    *Exec = __Unquote(*Exec);
    if (!Exec->empty())
      Scripts[*User].push_back(*Exec);
  }
  for (const auto &[Name, Paths] : Scripts) {
    std::string Why;
    if (const __knatuser_t *U = B.User(Name, &Why))
      B.OpenAhead(*U, Paths);
  }

  for (const job_t &J : Jobs) {
    std::map<std::string, std::string> Env;
    for (const std::string &E : J.Env) {
      size_t Eq = E.find('=');
      if (Eq == std::string::npos || Eq == 0)
        continue;
      Env.emplace(E.substr(0, Eq), E.substr(Eq + 1));
    }
    // The id the line names: the last NAME word, quotes taken off; no line for one that is no word.
    std::optional<std::string> Name;
    for (const std::string &W : J.Words)
      if (W.compare(0, 5, "NAME=") == 0)
        Name = __Unquote(W.substr(5));
    if (Name && !__Word(*Name))
      Name.reset();
    std::string Why;
    bool OK = true;
    if (!B.Lost && !__SubmitJob(B, J.Words, Env, &Why)) {
      OK = false;
      Why = "ERROR: " + Why;
    }
    if (B.Lost) {
      // Nothing more is done with a user's rights mixed into this program's: the jobs left get
      // no line (the server fails them).
      __Line(Err, "ERROR: cannot take back this program's own ids\n");
      return 1;
    }
    if (!Name)
      continue;
    if (OK) {
      __Line(Out, *Name + " submitted\n");
    } else {
      while (!Why.empty() && strchr(" \t\n\r\f\v", Why.back()) != nullptr)
        Why.pop_back();
      for (char &C : Why)
        if (C == '\r' || C == '\n')
          C = ' ';
      __Line(Out, *Name + " failed " + Why + "\n");
    }
  }
  if (Malformed) {
    __Line(Err, "ERROR: malformed job list\n");
    return 1;
  }
  return 0;
}

int KNatStartBatch(const std::string &ToolsDir, int NWords, const char *const *Words, int Out, int Err)
{
  if (NWords < 3 || NWords % 3 != 0) {
    __Line(Err, "ERROR: usage: job.start <job id> <host list> <user> [<job id> <host list> <user> ...]\n");
    return 1;
  }
  umask(077);
  __knatbatch_t B(ToolsDir);
  std::set<std::string> Mine;
  std::string Why;
  if (!__NodeNames(B, &Mine, &Why)) {
    __Line(Err, "ERROR: " + Why + "\n");
    return 1;
  }
  // Started by the server, this program leads a session of its own: each waiter is made in it
  // and leads its own process group there; else each waiter is put in a session of its own.
  std::vector<std::string> Self = __ProcStat("self");
  bool Own = Self.size() > 3 && Self[3] == std::to_string(getpid());
  std::string LaunchStart = Self.size() > 19 ? Self[19] : "";
  std::string Waiter = ToolsDir + "/kuvo-native-wait";
  unsigned long PerWaiter = 64;
  if (!__Num(__Body(B.Setting("KUVO_NATIVE_WAITERJOBS", "64")), &PerWaiter) || PerWaiter < 1 || PerWaiter > 1000)
    PerWaiter = 64;
  // A waiter that went away must not end this program as it reports.
  signal(SIGPIPE, SIG_IGN);

  // Each job is checked and claimed on its own, a failure is that job's; the jobs claimed go to
  // waiters in the order given, each waiter started as soon as its share is claimed.
  std::vector<__knatstart_t> Jobs(static_cast<size_t>(NWords / 3));
  std::vector<__knatstart_t *> Share;
  std::vector<int> Readers, Ready;
  auto HandOver = [&]() {
    if (Share.empty())
      return;
    std::string Why;
    int R = __Launch(Waiter, Own, Share, Readers, &Why);
    if (R >= 0) {
      Readers.push_back(R);
      Ready.push_back(R);
    } else {
      for (__knatstart_t *S : Share)
        S->Why = Why;
    }
    Share.clear();
  };
  for (size_t I = 0; I < Jobs.size(); I++) {
    __knatstart_t &J = Jobs[I];
    J.Id = Words[3 * I];
    J.Hosts = Words[3 * I + 1];
    J.User = Words[3 * I + 2];
    std::string Why;
    if (__Prepare(B, Mine, LaunchStart, J.Id, J.Hosts, J.User, &J.Words, &Why))
      Share.push_back(&J);
    else
      J.Why = Why;
    if (Share.size() >= PerWaiter)
      HandOver();
  }
  HandOver();
  __WaitReady(Ready);
  std::string Report;
  for (__knatstart_t &J : Jobs) {
    if (!J.Why) {
      std::optional<std::map<std::string, std::string>> Run = __ReadPlain(J.Words[0] + "/run");
      if (!Run || !Run->count("PGID"))
        J.Why = "job '" + J.Id + "' did not start";
    }
    // A line per word: an id that is not one plain word gets none.
    if (J.Id.empty() || J.Id.find_first_of(" \t\n\r\f\v") != std::string::npos)
      continue;
    if (!J.Why) {
      Report += J.Id + " started\n";
      continue;
    }
    // Breaks in the reason made one blank each run of them, blanks at its end dropped.
    std::string Why;
    bool InBreak = false;
    for (char C : *J.Why) {
      bool Break = C == '\n' || C == '\r' || C == '\0';
      if (!Break)
        Why += C;
      else if (!InBreak)
        Why += ' ';
      InBreak = Break;
    }
    while (!Why.empty() && Why.back() == ' ')
      Why.pop_back();
    Report += J.Id + " failed " + Why + "\n";
  }
  __Line(Out, Report);
  return 0;
}
