// The built programs run as child processes: help and misuse statuses, and whole exchanges
// with a stand-in server on a loopback port.
#include "KClientCmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <elf.h>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "KClientCfg.h"
#include "KClientSend.h"
#include "KClientStandIn.h"
#include "KUKey.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Status is the exit code of the program. It stays -1 when the pipes could not be made and is -1
// when a signal ended the program; 127 means that it could not be started.
struct KCProgResult {
  int Status = -1;
  std::string Out, Err;
};

std::string KCProgFile(const std::string &Name)
{
  std::ifstream In(std::string(KUVO_TEST_SOURCE_DIR) + "/tests/kuvo/client/data/" + Name);
  std::stringstream SS;
  SS << In.rdbuf();
  return SS.str();
}

// The shared libraries the program file Path names (DT_NEEDED of a 64-bit ELF file); empty
// when the file is not one.
// Whether the program at Path is an ELF program without an interpreter (linked statically).
bool KCProgIsStatic(const std::string &Path)
{
  std::ifstream In(Path, std::ios::binary);
  Elf64_Ehdr EH {};
  // A file that is missing or shorter than the header fails the read, so the magic bytes are
  // compared only when they were really read.
  if (!In.read(reinterpret_cast<char *>(&EH), sizeof(EH)) ||
      memcmp(EH.e_ident, ELFMAG, SELFMAG) != 0 || EH.e_ident[EI_CLASS] != ELFCLASS64)
    return false;
  std::vector<Elf64_Phdr> PH(EH.e_phnum);
  In.seekg(static_cast<std::streamoff>(EH.e_phoff));
  if (!In.read(reinterpret_cast<char *>(PH.data()),
               static_cast<std::streamsize>(PH.size() * sizeof(Elf64_Phdr))))
    return false;
  // At least one loadable segment is required, so an ELF file with nothing to load does not count
  // as a program.
  bool Load = false;
  for (const Elf64_Phdr &P : PH) {
    // This segment names the dynamic loader; having one means the program is linked dynamically.
    if (P.p_type == PT_INTERP)
      return false;
    Load = Load || P.p_type == PT_LOAD;
  }
  return Load;
}

// The names in the symbol table of the program at Path (readelf's listing).
std::vector<std::string> KCProgSymbols(const std::string &Path)
{
  std::vector<std::string> Out;
  // When readelf is absent or fails, its message is dropped and the list comes back empty. The
  // caller therefore has to check for a symbol it knows to be there.
  FILE *P = popen(("readelf -sW '" + Path + "' 2>/dev/null").c_str(), "r");
  if (P == nullptr)
    return Out;
  char Line[4096];
  while (fgets(Line, sizeof(Line), P) != nullptr) {
    // "   Num:    Value          Size Type    Bind   Vis      Ndx Name": the eighth field.
    std::istringstream L(Line);
    std::string F[8];
    for (std::string &X : F)
      L >> X;
    // Tells symbol rows from headings. In "12: 0000000000401000 42 FUNC GLOBAL DEFAULT 14 main"
    // the first field ends in a colon and the eighth is the name. The fields fill in order, so a
    // non-empty eighth one also guarantees that F[0] has a last character.
    if (!F[7].empty() && F[0].back() == ':')
      Out.push_back(F[7]);
  }
  pclose(P);
  return Out;
}

// Reads the whole file into memory, walks its program headers to the dynamic section and collects
// the library names listed there. Anything that does not fit inside the file ends in an empty or
// shorter list, not in an error.
std::vector<std::string> KCProgNeeded(const std::string &Path)
{
  // Opening at the end makes tellg() give the size. On a failed open it gives -1, which is clamped
  // to 0 and then rejected by the size check.
  std::ifstream In(Path, std::ios::binary | std::ios::ate);
  std::string F(static_cast<size_t>(std::max<std::streamoff>(In.tellg(), 0)), '\0');
  In.seekg(0);
  In.read(F.data(), static_cast<std::streamsize>(F.size()));
  std::vector<std::string> Out;
  Elf64_Ehdr EH;
  if (F.size() < sizeof(EH))
    return Out;
  memcpy(&EH, F.data(), sizeof(EH));
  if (memcmp(EH.e_ident, ELFMAG, SELFMAG) != 0 || EH.e_ident[EI_CLASS] != ELFCLASS64)
    return Out;
  std::vector<Elf64_Phdr> PH(EH.e_phnum);
  // The header table must lie inside the file before it is copied out.
  if (EH.e_phoff + PH.size() * sizeof(Elf64_Phdr) > F.size())
    return Out;
  memcpy(PH.data(), F.data() + EH.e_phoff, PH.size() * sizeof(Elf64_Phdr));
  // File offset of a virtual address, through the loaded segments.
  auto Off = [&PH](Elf64_Addr A) -> size_t {
    // For a segment at address 0x400000 with file offset 0x1000, the address 0x400350 maps to
    // 0x1350. The result 0 means that no segment holds the address, and the caller treats it as no
    // string table.
    for (const Elf64_Phdr &P : PH)
      if (P.p_type == PT_LOAD && A >= P.p_vaddr && A < P.p_vaddr + P.p_filesz)
        return static_cast<size_t>(A - P.p_vaddr + P.p_offset);
    return 0;
  };
  for (const Elf64_Phdr &P : PH) {
    if (P.p_type != PT_DYNAMIC || P.p_offset + P.p_filesz > F.size())
      continue;
    std::vector<Elf64_Dyn> Dyn(P.p_filesz / sizeof(Elf64_Dyn));
    memcpy(Dyn.data(), F.data() + P.p_offset, Dyn.size() * sizeof(Elf64_Dyn));
    size_t Str = 0;
    // The string table is looked up in a pass of its own, because a needed entry may come before
    // it and holds only an offset into that table.
    for (const Elf64_Dyn &D : Dyn)
      if (D.d_tag == DT_STRTAB)
        Str = Off(D.d_un.d_ptr);
    for (const Elf64_Dyn &D : Dyn)
      if (D.d_tag == DT_NEEDED && Str != 0 && Str + D.d_un.d_val < F.size())
        Out.emplace_back(F.c_str() + Str + D.d_un.d_val);
  }
  return Out;
}

// Runs the program Prog with Args, environment Env and standard input In.
KCProgResult KCProgRun(const std::string &Prog, const std::vector<std::string> &Args,
                       const std::vector<std::string> &Env, const std::string &In)
{
  // Returned with Status -1 if a pipe cannot be made.
  KCProgResult R;
  std::string Path = std::string(KUVO_TEST_BINARY_DIR) + "/src/cmd/" + Prog;
  // AHold and EHold own the strings, while AV and EV only point into them. Both must be complete
  // before the pointers are taken, since growing a vector moves its strings.
  std::vector<std::string> AHold = {Path};
  AHold.insert(AHold.end(), Args.begin(), Args.end());
  std::vector<std::string> EHold = Env;
  std::vector<char *> AV, EV;
  for (std::string &A : AHold)
    AV.push_back(A.data());
  AV.push_back(nullptr);
  for (std::string &E : EHold)
    EV.push_back(E.data());
  EV.push_back(nullptr);

  // Close-on-exec matters for the write end of PIn: if the child kept a copy, it would never see
  // the end of its own input.
  int PIn[2], POut[2], PErr[2];
  if (pipe2(PIn, O_CLOEXEC) != 0 || pipe2(POut, O_CLOEXEC) != 0 || pipe2(PErr, O_CLOEXEC) != 0)
    return R;
  pid_t Pid = fork();
  if (Pid == 0) {
    // The copies made by dup2 do not carry the close-on-exec flag, so exactly these three stay
    // open in the program.
    dup2(PIn[0], 0);
    dup2(POut[1], 1);
    dup2(PErr[1], 2);
    execve(Path.c_str(), AV.data(), EV.data());
    // Reached only when execve fails. _exit() skips the exit handlers and stream buffers that the
    // child copied from the test process.
    _exit(127);
  }
  // The parent must drop the child's ends, or the reads below would never report the end of the
  // output.
  close(PIn[0]);
  close(POut[1]);
  close(PErr[1]);
  // The input is written in full before any output is read, so a program run this way has to read
  // its input before it writes more than a pipe can hold.
  if (!In.empty())
    (void)!write(PIn[1], In.data(), In.size());
  close(PIn[1]);
  pollfd P[2] = {{POut[0], POLLIN, 0}, {PErr[0], POLLIN, 0}};
  // Dst runs parallel to P: index 0 is standard output, index 1 standard error.
  std::string *Dst[2] = {&R.Out, &R.Err};
  int Open = 2;
  // Both pipes are watched together, so the program cannot block on a full one while the other is
  // being waited for. The loop ends when both are closed or after 30 seconds without output.
  while (Open > 0 && poll(P, 2, 30000) > 0) {
    for (int I = 0; I < 2; I++) {
      if (P[I].fd < 0 || P[I].revents == 0)
        continue;
      char Buf[4096];
      ssize_t N = read(P[I].fd, Buf, sizeof(Buf));
      if (N > 0) {
        Dst[I]->append(Buf, static_cast<size_t>(N));
      } else {
        close(P[I].fd);
        // poll() ignores negative descriptors, so the closed pipe drops out while the other is
        // still read.
        P[I].fd = -1;
        Open--;
      }
    }
  }
  for (pollfd &X : P)
    if (X.fd >= 0)
      close(X.fd);
  int WS = 0;
  waitpid(Pid, &WS, 0);
  R.Status = WIFEXITED(WS) ? WEXITSTATUS(WS) : -1;
  return R;
}

class KCProgramTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    // These settings serve the test process, where the KCStandIn servers live. The programs share
    // none of it and learn what they need from Env and their arguments.
    KSched.IsServer = TRUE;
    KSched.ClockSkew = 300;
    KSched.ClientUIPort = 1;
    // The programs sign with the default key when no key file is found.
    KUStrCpy(KSched.DefaultCSKey, KUKeyGetDefault(), sizeof(KSched.DefaultCSKey));
    char T[] = "/tmp/kcprogXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(T));
    Dir = T;
    std::ofstream(Dir + "/kuvo.cfg") << "# test configuration\n";
    // This is the whole environment of the programs; nothing is inherited. KUVOHOMEDIR must stay
    // first, because one test replaces entry 0. The ksubrc and none.cfg files are not created
    // here, so files set up on the machine itself do not affect a run.
    Env = {"KUVOHOMEDIR=" + Dir, "HOME=" + Dir, "TZ=UTC", "PATH=/usr/bin:/bin",
           "KUVOSUBRCFILE=" + Dir + "/ksubrc", "KUVOSYSCFGFILE=" + Dir + "/none.cfg"};
  }
  void TearDown() override
  {
    std::string Cmd = "rm -rf '" + Dir + "'";
    (void)!system(Cmd.c_str());
    KSchedReset();
  }
  std::vector<std::string> Server(int Port, std::vector<std::string> Args)
  {
    // Host and port go in front of the test's own arguments.
    Args.insert(Args.begin(), {"--host=127.0.0.1", "--port=" + std::to_string(Port)});
    return Args;
  }

  std::string Dir;
  std::vector<std::string> Env;
};

// Each shared library costs every start its loading and symbol binding: the programs never
// name the server's SQL, document-store, JSON, network and cipher libraries (a job submission
// reaches the shared job and node code, whose event records and documents are made by
// registered writers only).
TEST(KCProgramLinks, ProgramsNameNoServerLibrary)
{
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer registers every global of a unit from the unit's constructor, so
  // --gc-sections keeps all of them and what they reach: the SQL code stays linked there.
  GTEST_SKIP() << "the address sanitizer keeps every global's section";
#endif
  const char *Progs[] = {"ksub", "kshowq", "kcheckjob", "kjobctl"};
  const char *Server[] = {"sqlite", "odbc", "mongo", "boost", "curl", "zmq", "ltdl", "jsoncpp",
                          "libcrypto"};
  // What a statically linked program (ksub) keeps of those libraries: their symbols.
  const char *ServerSymbols[] = {"sqlite3_", "SQLConnect", "mongoc_", "bson_", "boost", "curl_",
                                 "zmq_", "lt_dl", "Json", "EVP_", "OPENSSL_", "CRYPTO_"};
  for (const char *Prog : Progs) {
    SCOPED_TRACE(Prog);
    const std::string Path = std::string(KUVO_TEST_BINARY_DIR) + "/src/cmd/" + Prog;
    const std::vector<std::string> Needed = KCProgNeeded(Path);
    // An empty list has two readings. For a static program the symbol names are searched instead;
    // for any other file it means that the reading failed, and the assertion below reports it.
    if (Needed.empty() && KCProgIsStatic(Path)) {
      const std::vector<std::string> Syms = KCProgSymbols(Path);
      ASSERT_NE(Syms.end(), std::find(Syms.begin(), Syms.end(), "main")); // the table was read
      for (const std::string &N : Syms)
        for (const char *S : ServerSymbols)
          EXPECT_EQ(std::string::npos, N.find(S)) << N;
      continue;
    }
    ASSERT_FALSE(Needed.empty());
    bool HasC = false;
    for (const std::string &N : Needed) {
      // Looks for the C library at the start of the name. Without this check a reader returning
      // wrong names would pass, as none of them would match a server library.
      HasC = HasC || N.rfind("libc.so", 0) == 0;
      for (const char *S : Server)
        EXPECT_EQ(std::string::npos, N.find(S)) << N;
    }
    EXPECT_TRUE(HasC); // the reader found the list
  }
}

TEST_F(KCProgramTest, HelpGoesToStandardOutputWithStatusZero)
{
  for (const char *Prog : {"ksub", "kshowq", "kcheckjob", "kjobctl"}) {
    SCOPED_TRACE(Prog);
    KCProgResult R = KCProgRun(Prog, {"--help"}, Env, "");
    EXPECT_EQ(0, R.Status);
    // Finding the text at position 0 means that the output starts with it; more may follow.
    EXPECT_EQ(0u, R.Out.find(std::string("usage: ") + Prog)) << R.Out;
    EXPECT_EQ("", R.Err);
  }
}

TEST_F(KCProgramTest, MisuseEndsWithStatusOneAndAMessageOnStandardError)
{
  // In the port row, "-c" follows "--port" and must not be taken as its value. No row needs a
  // server, and the message has to open the error text.
  struct Row {
    const char *Name, *Prog;
    std::vector<std::string> Args;
    const char *Err;
  } Rows[] = {
    {"unknown long option", "kshowq", {"--bogus"}, "ERROR:  Unknown flag: 'bogus'\n"},
    {"unknown short option", "kshowq", {"-z"}, "ERROR:  unknown option '-z'\n"},
    {"no action", "kjobctl", {"job.1"}, "ERROR:  no action specified\n"},
    {"no job", "kcheckjob", {}, "ERROR:  no job specified\n"},
    {"port without value", "kjobctl", {"--port", "-c", "j"}, "ERROR:  port not specified\n"},
    {"no script", "ksub", {"--host=127.0.0.1", "--port=1"}, "ERROR:  no script given\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KCProgResult P = KCProgRun(R.Prog, R.Args, Env, "");
    EXPECT_EQ(1, P.Status);
    EXPECT_EQ(0u, P.Err.find(R.Err)) << P.Err;
    EXPECT_EQ("", P.Out);
  }
}

TEST_F(KCProgramTest, QueueDisplayFromTheServersReply)
{
  // The server holds one prepared reply and records what it was sent. The tests below stop it
  // first and then read its requests; keep that order.
  KCStandIn Srv({{KCStandIn::SSS, KCProgFile("showq-reply.xml")}});
  KCProgResult P = KCProgRun("kshowq", Server(Srv.Port, {"-r", "-i", "-b", "-w", "user=alice"}),
                             Env, "");
  Srv.Stop();
  EXPECT_EQ(0, P.Status) << P.Err;
  EXPECT_EQ(KCProgFile("showq-reply.txt"), P.Out);
  ASSERT_EQ(1u, Srv.Requests().size());
  const std::string Req = Srv.Requests()[0];
  // The switches -r, -i and -b arrive as active, eligible and blocked in one option value, and the
  // -w filter arrives as a Where element.
  EXPECT_NE(std::string::npos, Req.find("option=\"active,eligible,blocked\"")) << Req;
  EXPECT_NE(std::string::npos, Req.find(">alice</Where>")) << Req;
}

TEST_F(KCProgramTest, RepliesArePassedOnUnchanged)
{
  // The reply text and the expected output are equal, so a line break added or dropped by the
  // program makes a row fail.
  struct Row {
    const char *Name, *Prog;
    std::vector<std::string> Args;
    const char *Reply, *Out, *InRequest;
  } Rows[] = {
    {"job control", "kjobctl", {"-c", "job.1"}, "job 'job.1' cancelled\n",
     "job 'job.1' cancelled\n", "action=\"cancel\""},
    {"job report", "kcheckjob", {"-v", "job.1"}, "job job.1\n\nState: Idle\n",
     "job job.1\n\nState: Idle\n", "flags=\"VERBOSE\""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KCStandIn Srv({{KCStandIn::SSS, R.Reply}});
    KCProgResult P = KCProgRun(R.Prog, Server(Srv.Port, R.Args), Env, "");
    Srv.Stop();
    EXPECT_EQ(0, P.Status) << P.Err;
    EXPECT_EQ(R.Out, P.Out);
    ASSERT_EQ(1u, Srv.Requests().size());
    EXPECT_NE(std::string::npos, Srv.Requests()[0].find(R.InRequest));
  }
}

TEST_F(KCProgramTest, SubmitSendsTheScriptAndPrintsTheJobId)
{
  KCStandIn Srv({{KCStandIn::SSS, "job.42"}});
  // The script goes in on standard input, as no file is named.
  KCProgResult P = KCProgRun("ksub", Server(Srv.Port, {"-N", "demo"}), Env,
                             "#!/bin/sh\necho hello\n");
  Srv.Stop();
  EXPECT_EQ(0, P.Status) << P.Err;
  EXPECT_EQ("\njob.42\n", P.Out);
  ASSERT_EQ(1u, Srv.Requests().size());
  const std::string Req = Srv.Requests()[0];
  EXPECT_NE(std::string::npos, Req.find("action=\"submit\"")) << Req;
  EXPECT_NE(std::string::npos, Req.find("<JobName>demo</JobName>")) << Req;
  EXPECT_NE(std::string::npos, Req.find("<SubmitString")) << Req;
}

// A script on standard input is read whole, over many reads: one of several reads' size goes
// to the server, and one beyond the work area is refused with its full length.
TEST_F(KCProgramTest, SubmitReadsAScriptOnStandardInputWhole)
{
  std::string Script = "#!/bin/sh\n";
  // Stops at the first line that brings the text to 300000 characters or more, far beyond one pipe
  // read.
  while (Script.size() < 300000)
    Script += "echo line " + std::to_string(Script.size()) + "\n";
  {
    KCStandIn Srv({{KCStandIn::SSS, "job.43"}});
    KCProgResult P = KCProgRun("ksub", Server(Srv.Port, {}), Env, Script);
    Srv.Stop();
    EXPECT_EQ(0, P.Status) << P.Err;
    EXPECT_EQ("\njob.43\n", P.Out);
    ASSERT_EQ(1u, Srv.Requests().size());
    EXPECT_NE(std::string::npos, Srv.Requests()[0].find("<SubmitString"));
  }
  // Lengthens the same script to at least 600000 characters.
  while (Script.size() < 600000)
    Script += "echo line " + std::to_string(Script.size()) + "\n";
  KCStandIn Srv({{KCStandIn::SSS, "job.44"}});
  KCProgResult P = KCProgRun("ksub", Server(Srv.Port, {}), Env, Script);
  Srv.Stop();
  EXPECT_NE(0, P.Status);
  // The message must name the full size, which the program can only know after reading all of the
  // input.
  EXPECT_NE(std::string::npos,
            (P.Out + P.Err).find("job script too large (" + std::to_string(Script.size()) + " >"))
    << P.Out << P.Err;
  // The refusal happens in the program itself, before anything is sent.
  EXPECT_TRUE(Srv.Requests().empty());
}

// Plain ksub waits for the server to make the job; USENOBLOCKKSUB among the configuration's
// DISPLAYFLAGS makes it ask for a non-blocking answer, as --noblock does, and --blocking
// still asks to wait.
TEST_F(KCProgramTest, SubmitBlocksUnlessTheConfigurationOrTheCommandSaysNot)
{
  struct Row {
    const char *Name;
    const char *Cfg;
    std::vector<std::string> Args;
    bool WantNoBlock;
  };
  const Row Rows[] = {
      {"plain", "", {}, false},
      {"--noblock", "", {"--noblock"}, true},
      {"configuration", "DISPLAYFLAGS USENOBLOCKKSUB\n", {}, true},
      {"configuration, any case", "DISPLAYFLAGS hidedrained,usenoblockksub\n", {}, true},
      {"configuration and --blocking", "DISPLAYFLAGS USENOBLOCKKSUB\n", {"--blocking"}, false},
      {"other flags only", "DISPLAYFLAGS USEBLOCKING\n", {}, false},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Opening the stream empties the file, so the flags of one row do not carry over to the next.
    std::ofstream(Dir + "/kuvo.cfg") << "# test configuration\n" << W.Cfg;
    KCStandIn Srv({{KCStandIn::SSS, "job.44"}});
    KCProgResult P = KCProgRun("ksub", Server(Srv.Port, W.Args), Env, "sleep 1\n");
    Srv.Stop();
    EXPECT_EQ(0, P.Status) << P.Err;
    ASSERT_EQ(1u, Srv.Requests().size());
    const std::string Req = Srv.Requests()[0];
    // Either spelling in the request counts as asking for a non-blocking answer. The reply is the
    // same for all rows, so only the request tells them apart.
    EXPECT_EQ(W.WantNoBlock, Req.find("\"nonblocking\"") != std::string::npos ||
                                 Req.find("IsNonBlocking") != std::string::npos)
        << Req;
  }
}

TEST_F(KCProgramTest, SiteArgumentsJoinEverySubmission)
{
  // This is the path that KUVOSUBRCFILE names in Env. The command line gives no -N, so the job
  // name in the request can only come from this file.
  std::ofstream(Dir + "/ksubrc") << "-N fromsite\n";
  KCStandIn Srv({{KCStandIn::SSS, "job.43"}});
  KCProgResult P = KCProgRun("ksub", Server(Srv.Port, {}), Env, "sleep 1\n");
  Srv.Stop();
  EXPECT_EQ(0, P.Status) << P.Err;
  EXPECT_EQ("\njob.43\n", P.Out);
  ASSERT_EQ(1u, Srv.Requests().size());
  EXPECT_NE(std::string::npos, Srv.Requests()[0].find("<JobName>fromsite</JobName>"));
}

TEST_F(KCProgramTest, NoConfigurationAndNoServerNamedFails)
{
  std::vector<std::string> NoHome = Env;
  // Entry 0 is the home directory. It now names a directory that does not exist, and no --host is
  // given, so the program has no way to find a server.
  NoHome[0] = "KUVOHOMEDIR=" + Dir + "/missing";
  KCProgResult P = KCProgRun("kshowq", {}, NoHome, "");
  EXPECT_EQ(1, P.Status);
  EXPECT_NE(std::string::npos, P.Err.find("cannot load the configuration file")) << P.Err;
}

TEST_F(KCProgramTest, ServerRefusalEndsWithStatusOne)
{
  // The reply carries a code and a message in place of data. The program must turn that into
  // status 1 and print the message on the error stream only.
  KCStandIn Srv({{KCStandIn::SSS, "", 710, "command 'kjobctl' is not available on this server"}});
  KCProgResult P = KCProgRun("kjobctl", Server(Srv.Port, {"-c", "job.1"}), Env, "");
  Srv.Stop();
  EXPECT_EQ(1, P.Status);
  EXPECT_EQ("", P.Out);
  EXPECT_NE(std::string::npos, P.Err.find("not available")) << P.Err;
}

} // namespace
