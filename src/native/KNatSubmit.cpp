// The native manager's compiled batch submission: what job.submit --batch does in Perl
// (contrib/native/job.submit, KuvoNativeBatch.pm and the shared code it calls), step for step,
// with the same files, modes, owners, messages and report lines (see include/KNatSubmit.h). A
// job's script is opened only with its user's ids and groups taken (effective ids, given back at
// once), so no one is given a file she could not read herself.
#include "KNatSubmit.h"

#include "KNatWaiter.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A job's failure: its text, as the Perl programs' fail gives it in a batch.
struct __knatfail_t {
  std::string Msg;
};

[[noreturn]] void __Fail(const std::string &Msg) { throw __knatfail_t{Msg}; }

std::string __Err(int E) { return strerror(E); }

// Perl's "$" at a pattern's end matches at the end or before a line break that ends the text:
// the part of S such a pattern reads.
std::string __Body(const std::string &S)
{
  return !S.empty() && S.back() == '\n' ? S.substr(0, S.size() - 1) : S;
}

bool __Digits(const std::string &S)
{
  if (S.empty())
    return false;
  for (char C : S)
    if (C < '0' || C > '9')
      return false;
  return true;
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
class __knatsubmit_t
{
public:
  __knatsubmit_t(const std::string &ToolsDir) : Dir(ToolsDir) { __ReadConf(); }

  const __knatuser_t &User(const std::string &Name)
  {
    auto It = Users.find(Name);
    if (It != Users.end())
      return It->second;
    struct passwd *PW = Name.empty() ? nullptr : getpwnam(Name.c_str());
    if (PW == nullptr)
      __Fail("unknown user '" + Name + "'");
    uid_t Me = geteuid();
    if (Me != 0 && PW->pw_uid != Me)
      __Fail("this server runs as uid " + std::to_string(Me) + " and cannot run jobs of user '" + Name + "'");
    __knatuser_t U{Name, PW->pw_dir ? PW->pw_dir : "", PW->pw_shell ? PW->pw_shell : "", PW->pw_uid, PW->pw_gid};
    return Users.emplace(Name, U).first->second;
  }

  std::string Setting(const std::string &Name, const std::string &Default) const
  {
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

  // The checked state directory (made when missing), once per run.
  const std::string &StateDir()
  {
    if (State)
      return *State;
    std::string D = Setting("KUVO_NATIVE_STATE", Dir + "/../spool/native");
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
    if (St.st_uid != geteuid())
      __Fail("state directory '" + D + "' is not owned by uid " + std::to_string(geteuid()));
    if (St.st_mode & 022)
      __Fail("state directory '" + D + "' is writable by others");
    if ((St.st_mode & 07777) != 0711)
      chmod(D.c_str(), 0711);
    State = D;
    return *State;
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
    std::string Text;
    char Buf[16384];
    for (;;) {
      ssize_t N = read(FD, Buf, sizeof(Buf));
      if (N < 0 && errno == EINTR)
        continue;
      if (N <= 0)
        break;
      Text.append(Buf, static_cast<size_t>(N));
    }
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
  void __GiveBack(const __knatsaved_t &S)
  {
    if (!S.Saved)
      return;
    bool OK = seteuid(0) == 0 && setegid(S.EGID) == 0 && setgroups(S.Groups.size(), S.Groups.data()) == 0;
    if (!OK || geteuid() != 0) {
      // Nothing more may be done with a user's rights mixed into root's.
      static const char Msg[] = "ERROR: cannot take back this program's own ids\n";
      ssize_t W = write(2, Msg, sizeof(Msg) - 1);
      (void)W;
      _exit(1);
    }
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
    size_t At = 0;
    while (At < Text.size()) {
      size_t End = Text.find('\n', At);
      if (End == std::string::npos)
        End = Text.size();
      std::string Line = Text.substr(At, End - At);
      At = End + 1;
      size_t Eq = Line.find('=');
      if (Eq != std::string::npos && __Key(Line, Eq))
        Conf[Line.substr(0, Eq)] = Line.substr(Eq + 1);
    }
  }

  std::string Dir;
  std::map<std::string, std::string> Conf;
  std::map<std::string, __knatuser_t> Users;
  std::map<std::pair<uid_t, std::string>, __knatahead_t> Ahead;
  std::optional<std::string> State;
};

// Writes a new file into a directory this run has just made (nothing can be in the way), in
// place; for the script FD is given to the user once the text is in.
void __WriteNew(const std::string &Path, const std::string &Text, mode_t Mode, const __knatuser_t *Owner)
{
  mode_t Made = (Mode & 077) ? 0600 : Mode;
  int FD = open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Made);
  if (FD < 0)
    __Fail("cannot write '" + Path + "': " + __Err(errno));
  bool OK = KNatWaitWriteAll(FD, Text) && (Made == Mode || fchmod(FD, Mode) == 0);
  int E = errno;
  // Given to its user through the descriptor that made it (the text is in).
  bool Given = !OK || Owner == nullptr || fchown(FD, Owner->UID, Owner->GID) == 0;
  int GE = errno;
  OK = close(FD) == 0 && OK;
  if (!OK) {
    unlink(Path.c_str());
    __Fail("cannot write '" + Path + "': " + __Err(E));
  }
  if (!Given)
    __Fail("cannot give the script to '" + Owner->Name + "': " + __Err(GE));
}

// Writes the record by rename into place from a new file made beside it, then notes the change.
void __WriteRecord(const std::string &Path, const std::map<std::string, std::string> &R)
{
  std::string Text;
  for (const auto &[K, V] : R) {
    if (V.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
      __Fail("record value of " + K + " holds a line break");
    Text += K + "=" + V + "\n";
  }
  static const std::string Pid = std::to_string(getpid());
  std::string Tmp = Path + ".tmp." + Pid;
  int FD = open(Tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (FD < 0)
    __Fail("cannot write '" + Tmp + "': " + __Err(errno));
  bool OK = KNatWaitWriteAll(FD, Text);
  OK = close(FD) == 0 && OK;
  OK = OK && rename(Tmp.c_str(), Path.c_str()) == 0;
  if (!OK) {
    int E = errno;
    unlink(Tmp.c_str());
    __Fail("cannot write '" + Path + "': " + __Err(E));
  }
  KNatWaitNoteChange(Path);
}

// One job: its attribute words and environment (the first entry of a name standing).
void __SubmitJob(__knatsubmit_t &B, const std::vector<std::string> &Words,
                 const std::map<std::string, std::string> &Env)
{
  std::map<std::string, std::string> Attr;
  for (const std::string &W : Words) {
    size_t Eq = W.find('=');
    if (Eq == std::string::npos || !__Key(W, Eq))
      __Fail("bad attribute '" + W + "'");
    std::string K = W.substr(0, Eq), V = W.substr(Eq + 1);
    if (V.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
      __Fail("attribute " + K + " holds a line break");
    Attr[K] = __Unquote(V);
  }
  std::string Id = Attr.count("NAME") ? Attr["NAME"] : "";
  if (Id.empty())
    __Fail("no job name (NAME=) given");
  if (!KNatWaitValidId(Id))
    __Fail("invalid job id");
  const __knatuser_t &U = B.User(Attr.count("UNAME") ? Attr["UNAME"] : "");
  if (U.UID == 0 && B.Setting("KUVO_NATIVE_ALLOWROOT", "0") != "1")
    __Fail("cannot run jobs as root");

  std::string Dir = B.StateDir() + "/" + Id;
  if (mkdir(Dir.c_str(), 0711) != 0)
    __Fail("job '" + Id + "' exists or its directory cannot be made: " + __Err(errno));

  // The script copy: the user's, 0500; read with the user's own rights (the path is hers).
  auto Exec = Attr.find("EXEC");
  if (Exec != Attr.end() && !Exec->second.empty()) {
    std::optional<std::string> Text = B.ReadAsUser(U, Exec->second);
    if (!Text) {
      int E = errno;
      rmdir(Dir.c_str());
      __Fail("cannot read script '" + Exec->second + "' as user '" + U.Name + "': " + __Err(E));
    }
    __WriteNew(Dir + "/script", *Text, 0500, &U);
    Exec->second = Dir + "/script";
  }

  // The environment, NUL-separated, by name.
  std::string EnvText;
  for (const auto &[K, V] : Env)
    if (__EnvName(K))
      EnvText += K + "=" + V + std::string(1, '\0');
  __WriteNew(Dir + "/env", EnvText, 0600, nullptr);

  Attr["SUBMITTIME"] = std::to_string(time(nullptr));
  __WriteRecord(Dir + "/record", Attr);
}

void __Line(int FD, const std::string &Text)
{
  KNatWaitWriteAll(FD, Text);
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
    std::string N = __Body(F[Next]);
    if (!__Digits(N) || N.size() > 9 || std::stoul(N) > F.size() - Next - 1)
      return false;
    size_t Count = std::stoul(N);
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

  __knatsubmit_t B(ToolsDir);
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
    try {
      B.OpenAhead(B.User(Name), Paths);
    } catch (const __knatfail_t &) {
    }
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
    try {
      __SubmitJob(B, J.Words, Env);
    } catch (const __knatfail_t &F) {
      OK = false;
      Why = "ERROR: " + F.Msg;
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
