/*
 * Checks that the arguments of the command-line programs become the right request, or the right
 * refusal, without contacting a server. Most tests are tables: KCCmdRunRows passes a row to
 * KCCmdBuildRequest and compares the one-line form that KCCmdTestSummary makes of the request.
 * Submission carries its script packed inside a job element, so KCCmdTestSub takes that element
 * apart instead. The builder works with global option and script state, which has to be reset
 * between builds. A few tests without the fixture cover error output and usage texts.
 */
#include "KClientCmd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "KClientCfg.h"
#include "KClientScript.h"
#include "KClientSubmit.h"
#include "KS3Envelope.h"
#include "KSU.h"
#include "KString.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// A request in a short form that is easy to compare: its attributes, then its Where and Set
// children in order ("where:name=value", "set:name[op]=value").
std::string KCCmdTestSummary(const std::string &Text)
{
  kxml_t *E = nullptr;
  // A text that does not parse becomes the summary itself, so the failed comparison in the calling
  // test shows it in full.
  if (KXMLFromString(&E, Text.c_str()) == FAILURE)
    return "unparsable: " + Text;
  std::string Out;
  for (int A = 0; A < E->ACount; A++) {
    // Attributes keep the order they have in the element, so an expected summary also fixes the
    // order in which the builder writes them.
    if (!Out.empty())
      Out += " ";
    Out += std::string(E->AName[A]) + "=" + ((E->AVal[A] != nullptr) ? E->AVal[A] : "");
  }
  // Children follow all attributes. That is why "object=" comes after args, flags and option in
  // the expected texts: the object is a child element, not an attribute.
  for (int I = 0; I < E->CCount; I++) {
    const kxml_t *CE = E->C[I];
    if (CE == nullptr || CE->Name == nullptr)
      continue;
    // Both stay empty when the attribute is absent. An empty Op leaves out the brackets:
    // "wclimit+=600" shows as set:wclimit[incr]=600, but "account=phys" as set:account=phys.
    std::string Name, Op;
    KXMLGetAttrKString(CE, "name", nullptr, Name);
    KXMLGetAttrKString(CE, "op", nullptr, Op);
    std::string Val = (CE->Val != nullptr) ? CE->Val : "";
    std::string N = CE->Name;
    // A child of another kind is still shown, by its name alone, such as "child:job" or
    // "child:Option". An element the test did not expect therefore changes the summary instead of
    // going unnoticed.
    if (N == "Object")
      Out += " object=" + Val;
    else if (N == "Where")
      Out += " where:" + Name + "=" + Val;
    else if (N == "Set")
      Out += " set:" + Name + (Op.empty() ? "" : "[" + Op + "]") + "=" + Val;
    else
      Out += " child:" + N;
  }
  // Out holds copies of the names and values, so the tree can go before the return.
  KXMLDestroyE(&E);
  return Out;
}

class KCCmdBuildRequestTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Options and script directives are kept in globals; what one test parsed would otherwise
    // count as given in the next.
    KSchedReset();
    KClientReset();
    KCScriptReset();
  }
  void TearDown() override
  {
    KClientReset();
    KCScriptReset();
    KSchedReset();
  }
};

struct KCCmdRow {
  // Appears in the trace of a failed check, which is the only way to tell which row of a table
  // went wrong.
  const char *Name;
  KCCmdEnum Cmd;
  std::vector<std::string> Args;
  int RC;
  const char *Want; // request summary, or a part of the message on FAILURE
};

void KCCmdRunRows(const std::vector<KCCmdRow> &Rows)
{
  for (const KCCmdRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Rows are independent because the client options are reset here. The script state is not,
    // which is enough for programs that take no script; a kccmdSub row would need KCScriptReset()
    // as well, as the submission tests below do.
    KClientReset();
    kccmdreq_t Out;
    std::string EMsg;
    // No standard input is passed, so a table run through here can hold only programs that do not
    // read it.
    int rc = KCCmdBuildRequest(R.Cmd, R.Args, nullptr, &Out, EMsg);
    // ASSERT_EQ returns from this helper alone: the remaining rows of the table are skipped, while
    // the calling test continues after its call.
    ASSERT_EQ(R.RC, rc) << EMsg;
    // A successful row must match the whole summary; a failed one needs only a fragment of the
    // message, so wording around the fragment may change freely.
    if (rc == SUCCESS)
      EXPECT_EQ(R.Want, KCCmdTestSummary(Out.Request));
    else
      EXPECT_NE(std::string::npos, EMsg.find(R.Want)) << EMsg;
  }
}

TEST_F(KCCmdBuildRequestTest, QueueDisplayOptionsBecomeSectionsFlagsAndFilters)
{
  // Letters may be clustered and values attached: "-ic" means -i and -c and gives
  // eligible,completed, while "-pbatch" means -p batch. Sections follow the order given, so "-b
  // -r" yields blocked,active, and without any section letter the option attribute is left out.
  // Filter names are matched in any case and sent in lower case, so QOS=high becomes qos=high; a
  // filter with an unknown name or an empty value is refused here, before anything could be sent.
  KCCmdRunRows({
    {"default sections", kccmdShowq, {}, SUCCESS, "action=query object=queue"},
    {"sections in order given", kccmdShowq, {"-b", "-r"}, SUCCESS,
     "action=query option=blocked,active object=queue"},
    {"clustered letters", kccmdShowq, {"-ic"}, SUCCESS,
     "action=query option=eligible,completed object=queue"},
    {"verbose and summary", kccmdShowq, {"-v", "--summary"}, SUCCESS,
     "action=query flags=VERBOSE,summary object=queue"},
    {"filters", kccmdShowq, {"-w", "acct=phys", "-u", "alice", "-pbatch"}, SUCCESS,
     "action=query object=queue where:acct=phys where:user=alice where:partition=batch"},
    {"filter name any case", kccmdShowq, {"-wQOS=high"}, SUCCESS,
     "action=query object=queue where:qos=high"},
    {"unknown filter", kccmdShowq, {"-w", "node=n1"}, FAILURE, "invalid filter name 'node'"},
    {"filter without value", kccmdShowq, {"-w", "user="}, FAILURE, "invalid filter 'user='"},
    {"unknown option", kccmdShowq, {"-z"}, FAILURE, "unknown option '-z'"},
    {"value missing", kccmdShowq, {"-p"}, FAILURE, "option '-p' needs a value"},
    {"stray word", kccmdShowq, {"job.1"}, FAILURE, "unexpected argument 'job.1'"},
  });
}

TEST_F(KCCmdBuildRequestTest, CheckJobNamesEveryJobAndTheDetail)
{
  // Jobs become one Where element apiece, unlike job control, which joins them into a single job
  // attribute. A doubled v adds VERBOSE2 and keeps VERBOSE. ALL cannot stand beside a job name,
  // since it already selects that job.
  KCCmdRunRows({
    {"one job", kccmdCheckJob, {"job.1"}, SUCCESS, "action=check object=job where:JobID=job.1"},
    {"two jobs verbose", kccmdCheckJob, {"-v", "job.1", "job.2"}, SUCCESS,
     "action=check flags=VERBOSE object=job where:JobID=job.1 where:JobID=job.2"},
    {"very verbose", kccmdCheckJob, {"-vv", "ALL"}, SUCCESS,
     "action=check flags=VERBOSE,VERBOSE2 object=job where:JobID=ALL"},
    {"no job", kccmdCheckJob, {"-v"}, FAILURE, "no job specified"},
    {"ALL with others", kccmdCheckJob, {"ALL", "job.1"}, FAILURE, "ALL must be the only"},
  });
}

TEST_F(KCCmdBuildRequestTest, CheckJobAsksForXMLWhenTheFormatIsXML)
{
  // Set directly and followed by a direct build: KCCmdRunRows would reset the client options
  // before building and lose the format.
  C.Format = kfmXML;
  kccmdreq_t Out;
  std::string EMsg;
  ASSERT_EQ(SUCCESS, KCCmdBuildRequest(kccmdCheckJob, {"job.1"}, nullptr, &Out, EMsg));
  EXPECT_EQ("action=check flags=XML object=job where:JobID=job.1",
            KCCmdTestSummary(Out.Request));
  EXPECT_EQ(kcsCheckJob, Out.Service);
}

TEST_F(KCCmdBuildRequestTest, JobControlActionsBecomeOneRequest)
{
  // The hold type after -h or -u is optional, so the same word can be a type or a job. In "-h
  // system j" another word follows, so system is the type. In "-h batch" nothing is left to name
  // the job, so batch is the job and the type defaults to user. With -w constraints the jobs are
  // already selected: "-h user -w user=alice" keeps user as the type and sends job=ALL. The
  // defaults differ: a hold takes user, a release takes all.
  KCCmdRunRows({
    {"cancel two", kccmdJobCtl, {"-c", "job.1", "job.2"}, SUCCESS,
     "action=cancel job=job.1,job.2 object=job"},
    {"force cancel", kccmdJobCtl, {"-F", "job.1"}, SUCCESS,
     "action=forcecancel job=job.1 object=job"},
    {"requeue suspend resume", kccmdJobCtl, {"-R", "j"}, SUCCESS,
     "action=requeue job=j object=job"},
    {"suspend", kccmdJobCtl, {"-s", "j"}, SUCCESS, "action=suspend job=j object=job"},
    {"resume", kccmdJobCtl, {"-r", "j"}, SUCCESS, "action=resume job=j object=job"},
    {"modify set incr decr", kccmdJobCtl, {"-m", "wclimit+=600", "-m", "account=phys", "j"},
     SUCCESS, "action=modify job=j object=job set:wclimit[incr]=600 set:account=phys"},
    {"modify decr", kccmdJobCtl, {"-mgres-=2", "j"}, SUCCESS,
     "action=modify job=j object=job set:gres[decr]=2"},
    {"hold default user", kccmdJobCtl, {"-h", "j"}, SUCCESS,
     "action=modify job=j object=job set:Hold=user"},
    {"hold system", kccmdJobCtl, {"-h", "system", "j"}, SUCCESS,
     "action=modify job=j object=job set:Hold=system"},
    {"job named like a hold type", kccmdJobCtl, {"-h", "batch"}, SUCCESS,
     "action=modify job=batch object=job set:Hold=user"},
    {"release default all", kccmdJobCtl, {"-u", "j"}, SUCCESS,
     "action=modify job=j object=job set:Hold[unset]=all"},
    {"release batch", kccmdJobCtl, {"-u", "batch", "j"}, SUCCESS,
     "action=modify job=j object=job set:Hold[unset]=batch"},
    {"query kind", kccmdJobCtl, {"-q", "starttime", "j"}, SUCCESS,
     "action=query args=starttime job=j object=job"},
    {"where constraints", kccmdJobCtl, {"-c", "-w", "user=alice", "-wState=Idle", "ALL"},
     SUCCESS, "action=cancel job=ALL object=job where:user=alice where:State=Idle"},
    // A hold type before -w constraints and no job was once sent as a job named "user".
    {"hold of the jobs constraints select", kccmdJobCtl, {"-h", "user", "-w", "user=alice"},
     SUCCESS, "action=modify job=ALL object=job set:Hold=user where:user=alice"},
    {"release of the jobs constraints select", kccmdJobCtl, {"-u", "batch", "-w", "user=alice"},
     SUCCESS, "action=modify job=ALL object=job set:Hold[unset]=batch where:user=alice"},
    {"hold of constraints' jobs, default type", kccmdJobCtl, {"-h", "-w", "user=alice"}, SUCCESS,
     "action=modify job=ALL object=job set:Hold=user where:user=alice"},
    {"cancel of the jobs constraints select", kccmdJobCtl, {"-c", "-w", "user=alice"}, SUCCESS,
     "action=cancel job=ALL object=job where:user=alice"},
    {"a job named like a hold type with constraints", kccmdJobCtl,
     {"-h", "user", "batch", "-w", "State=Idle"}, SUCCESS,
     "action=modify job=batch object=job set:Hold=user where:State=Idle"},
    {"no action", kccmdJobCtl, {"j"}, FAILURE, "no action specified"},
    {"two actions", kccmdJobCtl, {"-c", "-s", "j"}, FAILURE, "only one action"},
    {"no job", kccmdJobCtl, {"-c"}, FAILURE, "no job specified"},
    {"bad modification", kccmdJobCtl, {"-m", "wclimit", "j"}, FAILURE, "invalid modification"},
    {"bad modification name", kccmdJobCtl, {"-m", "+=5", "j"}, FAILURE, "invalid modification"},
    {"bad constraint", kccmdJobCtl, {"-c", "-w", "=x", "j"}, FAILURE, "invalid constraint"},
    {"query without kind", kccmdJobCtl, {"-q"}, FAILURE, "needs a value"},
  });
}

TEST_F(KCCmdBuildRequestTest, JobControlCarriesTheMessageOption)
{
  // The message comes from the common options, not from the arguments of the program, and ends up
  // as one more Set child of the request.
  C.Msg = "maintenance";
  kccmdreq_t Out;
  std::string EMsg;
  ASSERT_EQ(SUCCESS, KCCmdBuildRequest(kccmdJobCtl, {"-c", "j"}, nullptr, &Out, EMsg));
  EXPECT_EQ("action=cancel job=j object=job set:message=maintenance",
            KCCmdTestSummary(Out.Request));
}

// The job element of a ksub request and its unpacked script.
struct KCCmdSubResult {
  // A field stays empty when the build fails or the job has no such element, so a missing name
  // shows up as a plain mismatch in the calling test.
  std::string Summary, Name, Script, Owner;
};

// Builds a submission with Stdin as the text of standard input. The outcome of the build goes to
// *RC and *EMsg, and on FAILURE the returned fields are empty, so callers look at *RC before they
// judge the rest.
KCCmdSubResult KCCmdTestSub(std::vector<std::string> Args, const std::string &Stdin,
                            int *RC, std::string *EMsg)
{
  KCCmdSubResult Out;
  kccmdreq_t R;
  *RC = KCCmdBuildRequest(kccmdSub, std::move(Args), &Stdin, &R, *EMsg);
  if (*RC == FAILURE)
    return Out;
  Out.Summary = KCCmdTestSummary(R.Request);
  kxml_t *E = nullptr, *JE = nullptr, *X = nullptr;
  if (KXMLFromString(&E, R.Request.c_str()) == FAILURE ||
      KXMLGetChild(E, "job", nullptr, &JE) == FAILURE)
    return Out;
  // An element can be present without a value, so the pointer is checked before it is copied.
  if (KXMLGetChild(JE, "JobName", nullptr, &X) == SUCCESS && X->Val != nullptr)
    Out.Name = X->Val;
  if (KXMLGetChild(JE, "Owner", nullptr, &X) == SUCCESS && X->Val != nullptr)
    Out.Owner = X->Val;
  // The script travels in packed form; searching for a line such as "echo hello" makes sense only
  // after unpacking.
  if (KXMLGetChild(JE, "SubmitString", nullptr, &X) == SUCCESS && X->Val != nullptr)
    KUStringUnpackToKString(X->Val, Out.Script);
  KXMLDestroyE(&E);
  return Out;
}

TEST_F(KCCmdBuildRequestTest, SubmitSendsTheJobWithItsScriptFromStandardInput)
{
  int RC = 0;
  std::string EMsg;
  KCCmdSubResult R = KCCmdTestSub({"-N", "sim1", "-l", "walltime=600"},
                                  "#!/bin/sh\necho hello\n", &RC, &EMsg);
  ASSERT_EQ(SUCCESS, RC) << EMsg;
  // The summary shows the job merely as "child:job", which proves that nothing else was added to
  // the request; the contents are checked through the other fields.
  EXPECT_EQ("action=submit object=job child:job", R.Summary);
  EXPECT_EQ("sim1", R.Name);
  EXPECT_NE(std::string::npos, R.Script.find("echo hello")) << R.Script;
  // No argument names an owner, so the builder has to supply one itself.
  EXPECT_FALSE(R.Owner.empty());
}

// The envelope of a request is the same, byte for byte, whether it takes the tree the request
// was built as or reads the request's text back into a tree: for requests of several programs
// with values that writing and reading could change (blanks, tabs, line breaks, markup
// characters, quotes, empty values).
TEST_F(KCCmdBuildRequestTest, TheBuiltTreeGivesTheEnvelopeItsTextWould)
{
  // Gives the environment a value with blanks at both ends, a line break, a tab, markup and
  // quotes, for the row that passes -V.
  setenv("KCCMDTESTVAR", " x\ny\tz & <w> \"q\" ", 1);
  struct Row {
    const char *Name;
    KCCmdEnum Cmd;
    std::vector<std::string> Args;
    const char *Stdin;
    const char *Msg = nullptr; // --msg
  };
  // The values are chosen to be damaged easily by one careless write or read: "a&b<c>" needs
  // escaping, "/tmp/e\tx" holds a tab, one script has a carriage return before its line break, and
  // the variable D has nothing after its equals sign. A new kind of value belongs here as a new
  // row.
  const Row Rows[] = {
    {"plain script", kccmdSub, {"-h"}, "#!/bin/sh\necho hi\n"},
    {"resources and paths", kccmdSub,
     {"-N", "a&b<c>", "-l", "nodes=1:ppn=2,walltime=60", "-W", "group_list=g1", "-o",
      "/tmp/o &<>\"'", "-e", "/tmp/e\tx"},
     "#!/bin/sh\n#PBS -N inner\n\techo \"$A\" & \r\nexit 0\n"},
    {"variables", kccmdSub, {"-v", "A=1\t2,B=line1\nline2,C=&<>\",D=,E=  padded  ", "-V"},
     "echo x\n"},
    {"array and hold", kccmdSub, {"-t", "1-3", "-h", "-j", "oe"}, "#PBS -l walltime=1:00\necho\n"},
    {"queue", kccmdShowq, {}, nullptr},
    {"job control", kccmdJobCtl, {"-c", "12"}, nullptr, "a <b> & \"c\"\tend "},
    {"job check", kccmdCheckJob, {"-v", "12"}, nullptr},
  };
  // The Body of the envelope of request R, the tree handed over or not (time masked).
  auto Body = [](const kccmdreq_t &R, kxml_t *Tree, std::string *EMsgOut) {
    // Protocol, algorithm, key, thread number and client name are the same in both calls, so a
    // difference between two results can come only from where the request was taken.
    ksocket_t S;
    S.WireProtocol = kwpS32;
    S.CSAlgo = kcsaHMAC64;
    S.CSKey.Set("kccmdtest-key");
    S.LocalTID = 7;
    KUStrDup(&S.ClientName, "alice");
    // A private, writable copy: SBuffer is a plain char pointer, and R is const and used for both
    // calls. Text must stay alive until SBuffer is cleared below.
    std::string Text = R.Request;
    S.SBuffer = Text.data();
    // Null makes the envelope depend on the text in SBuffer; otherwise the request is already
    // there as a tree.
    S.SDE = Tree;
    std::string Out;
    char EMsg[KMAX_LINE] = "";
    // The error goes out through a parameter because the ASSERT macros of GoogleTest cannot be
    // used in a function that returns a value.
    if (KUISCreateFrameText(&S, FALSE, FALSE, Out, EMsg) == FAILURE)
      *EMsgOut = EMsg;
    // The envelope may be left as a tree instead of text; it is written out here so both forms are
    // compared as text.
    if (Out.empty() && S.SE != nullptr)
      KXMLToKString(S.SE, Out, nullptr, TRUE, TRUE);
    // The buffer belongs to the string Text, so the pointer is removed before the socket is freed.
    S.SBuffer = nullptr;
    KXMLDestroyE(&S.SDE); // a request element the envelope did not take
    KSUFree(&S);
    // Only the part from "<Body" up to the closing tag is compared. Without a complete body the
    // whole output is returned behind "(no body) ", so the failure message shows what was
    // produced.
    const size_t B = Out.find("<Body"), E = Out.find("</Body>");
    std::string Got = (B == std::string::npos || E == std::string::npos) ? "(no body) " + Out
                                                                          : Out.substr(B, E - B);
    // The two envelopes can be built in different seconds, so the time is cut out. The searched
    // text is 11 characters long, so T + 11 is the first character of the value: for
    // timestamp="12" at 0 the closing quote is found at 13, and 13 + 1 - 0 = 14 characters go.
    const size_t T = Got.find("timestamp=\"");
    if (T != std::string::npos)
      Got.erase(T, Got.find('"', T + 11) + 1 - T);
    return Got;
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Rows with -N or #PBS lines leave options and directives behind, so both stores are cleared
    // for the next row.
    KClientReset();
    KCScriptReset();
    if (R.Msg != nullptr)
      C.Msg = R.Msg;
    kccmdreq_t Req;
    std::string EMsg;
    // In only backs the pointer passed below. A row without Stdin passes null, which is different
    // from an empty script on standard input.
    const std::string In = (R.Stdin != nullptr) ? R.Stdin : "";
    ASSERT_EQ(SUCCESS, KCCmdBuildRequest(R.Cmd, R.Args, R.Stdin != nullptr ? &In : nullptr, &Req,
                                         EMsg))
      << EMsg;
    // Without a tree the second call would read the text as well, and the comparison would prove
    // nothing.
    ASSERT_NE(nullptr, Req.Tree);
    std::string ReadBack, Taken;
    const std::string FromText = Body(Req, nullptr, &ReadBack);
    // The text version is built first, while Req still owns the tree. release() then gives up that
    // ownership, so the tree is freed on the socket's side and not a second time by Req.
    const std::string FromTree = Body(Req, Req.Tree.release(), &Taken);
    EXPECT_EQ("", ReadBack);
    EXPECT_EQ("", Taken);
    // Two outputs that both lack the request would also be equal, so its presence is checked
    // before the comparison.
    EXPECT_NE(std::string::npos, FromText.find("<Request")) << FromText;
    EXPECT_EQ(FromText, FromTree);
  }
  unsetenv("KCCMDTESTVAR");
}

TEST_F(KCCmdBuildRequestTest, SubmitReadsTheNamedScriptAndItsDirectives)
{
  // A writable array, not a string constant, because mkstemp replaces the X characters with the
  // name it picked.
  char Path[] = "/tmp/kccmdsubXXXXXX";
  int FD = mkstemp(Path);
  ASSERT_GE(FD, 0);
  const std::string Text = "#!/bin/sh\n#PBS -N fromscript\necho run\n";
  ASSERT_EQ(static_cast<ssize_t>(Text.size()), write(FD, Text.data(), Text.size()));
  close(FD);
  int RC = 0;
  std::string EMsg;
  // Standard input is empty here, so the script and the name can come only from the file.
  KCCmdSubResult R = KCCmdTestSub({Path}, "", &RC, &EMsg);
  // Removed before the checks: a failing ASSERT leaves no file behind, and the second half can
  // create the same path again with O_EXCL, which fails if the file still exists.
  unlink(Path);
  ASSERT_EQ(SUCCESS, RC) << EMsg;
  EXPECT_EQ("fromscript", R.Name);
  EXPECT_NE(std::string::npos, R.Script.find("echo run"));

  // The command line wins over the script's directive.
  ASSERT_GE(FD = open(Path, O_CREAT | O_WRONLY | O_EXCL | O_CLOEXEC, 0600), 0);
  ASSERT_EQ(static_cast<ssize_t>(Text.size()), write(FD, Text.data(), Text.size()));
  close(FD);
  // The first submission may have left the directive's name in the globals. Without both resets
  // the second result could depend on it rather than on -N and the file.
  KClientReset();
  KCScriptReset();
  R = KCCmdTestSub({"-N", "fromline", Path}, "", &RC, &EMsg);
  unlink(Path);
  ASSERT_EQ(SUCCESS, RC) << EMsg;
  EXPECT_EQ("fromline", R.Name);
}

// A job no option and no directive names is named after its script: the file's base name,
// "STDIN" for a script on standard input or an interactive job; what names it otherwise keeps
// its name.
TEST_F(KCCmdBuildRequestTest, AnUnnamedJobIsNamedAfterItsScript)
{
  struct Row {
    const char *What;
    std::vector<std::string> Args; // before the script's path
    const char *File;              // the script's base name in a temporary directory; null: stdin
    const char *Text;
    const char *Name;              // the JobName sent
  };
  // A name from -N or a directive comes first. Failing that, an array option can carry one:
  // "big1-3" names the job big, while "1-3" names nothing. What remains is the script's base name
  // or STDIN. Characters that do not belong in a name are replaced one for one: in "a b&c<d>.sh"
  // the blank, &, < and > each turn into '_', giving a_b_c_d_.sh. The position of -I relative to
  // -t must not matter, hence the rows with both orders.
  const Row Rows[] = {
      {"a named script", {}, "report.sh", "#!/bin/sh\necho\n", "report.sh"},
      {"a script without a suffix", {"-h"}, "run", "echo\n", "run"},
      {"standard input", {}, nullptr, "#!/bin/sh\necho\n", "STDIN"},
      {"-N wins", {"-N", "given"}, "report.sh", "echo\n", "given"},
      {"-N wins over standard input", {"-N", "given"}, nullptr, "echo\n", "given"},
      {"a directive wins", {}, "report.sh", "#PBS -N inner\necho\n", "inner"},
      {"blanks and markup become '_'", {}, "a b&c<d>.sh", "echo\n", "a_b_c_d_.sh"},
      {"an array its option names none", {"-t", "1-3"}, "arr.sh", "echo\n", "arr.sh"},
      {"an array from standard input", {"-t", "1-3"}, nullptr, "echo\n", "STDIN"},
      {"an array its option names", {"-t", "big1-3"}, "arr.sh", "echo\n", "big"},
      {"an array named by -N", {"-t", "1-3", "-N", "given"}, "arr.sh", "echo\n", "given"},
      {"an array named by a directive", {"-t", "1-3"}, "arr.sh", "#PBS -N inner\necho\n", "inner"},
      // An interactive job reads its commands from the terminal, its standard input.
      {"an interactive job", {"-I"}, nullptr, "", "STDIN"},
      {"an interactive array", {"-t", "1-3", "-I"}, nullptr, "", "STDIN"},
      {"-I before the array", {"-I", "-t", "[1-3]"}, nullptr, "", "STDIN"},
      {"an interactive array its option names", {"-t", "big1-3", "-I"}, nullptr, "", "big"},
      {"an interactive array named by -N", {"-I", "-t", "1-3", "-N", "given"}, nullptr, "",
       "given"},
  };
  // A directory of its own lets the scripts have exactly the base names the rows expect, which a
  // generated file name would not allow.
  char Dir[] = "/tmp/kccmdnameXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    // Rows differ in which source names the job, so a name left over from the previous row would
    // hide a wrong choice.
    KClientReset();
    KCScriptReset();
    std::vector<std::string> Args = R.Args;
    std::string Path;
    if (R.File != nullptr) {
      Path = std::string(Dir) + "/" + R.File;
      FILE *F = fopen(Path.c_str(), "w");
      ASSERT_NE(nullptr, F);
      fputs(R.Text, F);
      fclose(F);
      // The path comes after the options, where the program expects the script.
      Args.push_back(Path);
    }
    int RC = 0;
    std::string EMsg;
    // A row with a file gets an empty standard input, so text from the wrong source cannot make it
    // pass.
    KCCmdSubResult Got = KCCmdTestSub(Args, (R.File == nullptr) ? R.Text : "", &RC, &EMsg);
    // Done before the ASSERT below, since rmdir at the end removes only an empty directory.
    if (!Path.empty())
      unlink(Path.c_str());
    ASSERT_EQ(SUCCESS, RC) << EMsg;
    EXPECT_EQ(R.Name, Got.Name);
  }
  rmdir(Dir);
  // The helper is also checked alone: a name without a directory stays as it is, a path that ends
  // in a slash has no base name and gives an empty string, and a tab inside the name becomes '_'.
  EXPECT_EQ("x.sh", KCSubmitScriptName("x.sh"));
  EXPECT_EQ("", KCSubmitScriptName("dir/"));
  EXPECT_EQ("a_b", KCSubmitScriptName("/p/a\tb"));
}

TEST_F(KCCmdBuildRequestTest, SubmitRefusesMisuse)
{
  struct Row {
    const char *Name;
    std::vector<std::string> Args;
    const char *Stdin, *Want;
  } Rows[] = {
    {"no script at all", {}, "", "no script given"},
    {"two scripts", {"/tmp/a", "/tmp/b"}, "", "only one script"},
    {"missing file", {"/nonexistent/kuvo/script"}, "", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // An earlier row may have recorded a script already, which would turn the next row's refusal
    // into a different one.
    KClientReset();
    KCScriptReset();
    int RC = 0;
    std::string EMsg;
    KCCmdTestSub(R.Args, R.Stdin, &RC, &EMsg);
    EXPECT_EQ(FAILURE, RC);
    EXPECT_NE(std::string::npos, EMsg.find(R.Want)) << EMsg;
    // Apart from its wording, a refusal must carry some message and not just the FAILURE code.
    EXPECT_FALSE(EMsg.empty());
  }
}

// A reply that reports an error on any of its lines makes the program fail, however the
// server's status read; "ERROR" inside a line (a job named so) does not.
TEST(KCCmdTextHasError, FindsAnErrorAtTheStartOfAnyLine)
{
  struct Row {
    const char *Name, *Text;
    bool Want;
  };
  // Only the first character of a line counts. "ok\nERROR" is an error although neither a colon
  // nor a line end follows, while "  ERROR text" is not, because blanks come first. "job ERRORjob"
  // shows why a plain search through the text would not do.
  const Row Rows[] = {
    {"empty", "", false},
    {"first line", "ERROR:  could not modify node state on RM (x)\n", true},
    {"a later line", "state on node 'a' set to 'drained'\nERROR:  could not modify\n", true},
    {"inside a line", "job ERRORjob submitted\n", false},
    {"indented warning", "  ERROR text indented\n", false},
    {"last line without its end", "ok\nERROR", true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KCCmdTextHasError(R.Text));
  }
}

// One failure is one error line: a text with its own "ERROR:" is not given a second one,
// and every line ends.
TEST(KCCmdPrintError, WritesOneErrorLine)
{
  struct Row {
    const char *Name, *Text, *Want;
  };
  // Unlike the search above, leading blanks are skipped here: "  ERROR: x" loses its blanks and
  // gets no second prefix. Blanks after an existing prefix are kept as they are. A line end is
  // added only where the text has none, so "no such node\n" does not produce an empty line.
  const Row Rows[] = {
    {"plain reason", "request failed", "ERROR:  request failed\n"},
    {"own prefix", "ERROR:    cannot locate job", "ERROR:    cannot locate job\n"},
    {"own prefix after blanks", "  ERROR: x\n", "ERROR: x\n"},
    {"ends with a newline already", "no such node\n", "ERROR:  no such node\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Buf[256] = "";
    // Writes into memory instead of a file, so the exact bytes can be compared without touching
    // the terminal.
    FILE *F = fmemopen(Buf, sizeof(Buf), "w");
    ASSERT_NE(nullptr, F);
    KCCmdPrintError(F, R.Text);
    // Closing flushes the stream; before that Buf may still lack the text.
    fclose(F);
    EXPECT_STREQ(R.Want, Buf);
  }
}

TEST(KCCmdUsage, NamesEveryProgramAndTheCommonOptions)
{
  for (KCCmdEnum Cmd : {kccmdSub, kccmdShowq, kccmdCheckJob, kccmdJobCtl}) {
    std::string U = KCCmdUsage(Cmd);
    SCOPED_TRACE(KCCmdName(Cmd));
    // Position 0 means the text starts with the usage line and the program's own name, not merely
    // that it contains them.
    EXPECT_EQ(0u, U.find(std::string("usage: ") + KCCmdName(Cmd)));
    EXPECT_NE(std::string::npos, U.find("--host=HOST"));
  }
}

} // namespace

TEST_F(KCCmdBuildRequestTest, SchedulerAndNodeCommandsBecomeOneRequest)
{
  // An argument with a blank stays one value: "RMPOLLINTERVAL 30" is sent whole as args, and -P
  // only adds the flag pers. A bare -l lists the configuration, the same option as "-l config".
  // The two node programs name their target differently: control sends it as name, the check as
  // NODEID. Programs that act on something refuse a call without an action, while the cluster
  // state needs none.
  KCCmdRunRows({
    {"no action (the status element is for --xml)", kccmdSchedCtl, {}, FAILURE,
     "no action specified"},
    {"stop at an iteration", kccmdSchedCtl, {"-s", "10"}, SUCCESS,
     "action=stop args=10 object=sched"},
    {"step", kccmdSchedCtl, {"-S"}, SUCCESS, "action=step object=sched"},
    {"configuration list", kccmdSchedCtl, {"-l"}, SUCCESS,
     "action=list option=config object=sched"},
    {"configuration serial number", kccmdSchedCtl, {"-l", "config", "CONFIGSERIALNUMBER"},
     SUCCESS, "action=list args=CONFIGSERIALNUMBER option=config object=sched"},
    {"kept configuration line", kccmdSchedCtl, {"-m", "RMPOLLINTERVAL 30", "-P"}, SUCCESS,
     "action=modify args=RMPOLLINTERVAL 30 flags=pers object=sched"},
    {"two actions", kccmdSchedCtl, {"-s", "-p"}, FAILURE, "only one action"},
    {"stray word", kccmdSchedCtl, {"now"}, FAILURE, "unexpected argument 'now'"},
    {"modify without line", kccmdSchedCtl, {"-m"}, FAILURE, "needs a value"},
    {"node state", kccmdNodeCtl, {"-m", "state=idle", "n1"}, SUCCESS,
     "action=modify object=node where:name=n1 set:state=idle"},
    {"node diagnosis query", kccmdNodeCtl, {"-q", "diag", "ALL"}, SUCCESS,
     "action=query args=diag object=node where:name=ALL"},
    {"node without action", kccmdNodeCtl, {"n1"}, FAILURE, "no action specified"},
    {"two node expressions", kccmdNodeCtl, {"-l", "n1", "n2"}, FAILURE, "one node expression"},
    {"node check verbose", kccmdCheckNode, {"-v", "n1"}, SUCCESS,
     "action=check flags=VERBOSE object=node where:NODEID=n1"},
    {"node check without node", kccmdCheckNode, {}, FAILURE, "one node expected"},
    {"cluster state", kccmdShowState, {}, SUCCESS, "action=show object=cluster"},
    {"cluster state with a word", kccmdShowState, {"x"}, FAILURE, "unexpected argument"},
  });
}

// Every program built here refuses an option it does not know in the same words, whether it
// reads letters in clusters or whole words; a stray word is an unexpected argument.
TEST_F(KCCmdBuildRequestTest, EveryProgramRefusesAnUnknownOptionInTheSameWords)
{
  // Runs over the enum values themselves, so a program added between kccmdShowq and kccmdLAST is
  // held to the same wording without a new row. This needs the values in between to be
  // consecutive.
  for (int Cmd = kccmdShowq; Cmd < kccmdLAST; Cmd++) {
    // One short and one long form, since a program may read them by different routes.
    for (const char *Opt : {"-Z", "--zz"}) {
      SCOPED_TRACE(std::string("program ") + std::to_string(Cmd) + " " + Opt);
      KClientReset();
      kccmdreq_t Out;
      std::string EMsg;
      EXPECT_EQ(FAILURE,
                KCCmdBuildRequest(static_cast<KCCmdEnum>(Cmd), {Opt}, nullptr, &Out, EMsg));
      // Compared in full, unlike the table helper, because the identical wording is the point of
      // this test.
      EXPECT_EQ(std::string("unknown option '") + Opt + "'", EMsg);
    }
  }
  struct Row {
    const char *Name;
    KCCmdEnum Cmd;
    std::vector<std::string> Args;
    const char *Want;
  };
  // A known option in front does not excuse an unknown one: "-S -Z" is refused for -Z. A lone dash
  // counts as a stray word, not as an option, and for the cluster state so does "--", which does
  // not end the options there.
  const Row Rows[] = {
      {"scheduler control, a stray word", kccmdSchedCtl, {"now"}, "unexpected argument 'now'"},
      {"scheduler control, an unknown option after a known one", kccmdSchedCtl, {"-S", "-Z"},
       "unknown option '-Z'"},
      {"scheduler control, a lone dash", kccmdSchedCtl, {"-"}, "unexpected argument '-'"},
      {"cluster state, a stray word", kccmdShowState, {"x"}, "unexpected argument 'x'"},
      {"cluster state, a lone dash", kccmdShowState, {"-"}, "unexpected argument '-'"},
      {"cluster state, the end of options", kccmdShowState, {"--"}, "unexpected argument '--'"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KClientReset();
    kccmdreq_t Out;
    std::string EMsg;
    EXPECT_EQ(FAILURE, KCCmdBuildRequest(R.Cmd, R.Args, nullptr, &Out, EMsg));
    EXPECT_EQ(R.Want, EMsg);
  }
}

TEST_F(KCCmdBuildRequestTest, ReservationAndDiagnosisCommandsBecomeOneRequest)
{
  // For a reservation += is sent as the operation add, where job control sends incr. Creation puts
  // its values into Set elements and refuses a name; the other actions select by Name or by a -w
  // constraint, and removing with neither is refused rather than applied to all. The overlap
  // display passes its reservation in the op attribute with a flag, not as a Where element, and
  // showres asks for JOB unless -n changes it to NODE.
  KCCmdRunRows({
    {"create", kccmdRsvCtl, {"-c", "-h", "node01", "-d", "1:00:00", "-D", "first"}, SUCCESS,
     "action=create object=rsv set:HostExp=node01 set:duration=1:00:00 set:comment=first"},
    {"modify add with force", kccmdRsvCtl, {"-m", "HostExp+=node02", "-F", "force", "r.1"},
     SUCCESS, "action=modify flags=force object=rsv set:HostExp[add]=node02 where:Name=r.1"},
    {"query resources", kccmdRsvCtl, {"-q", "-i", "resources", "r.1"}, SUCCESS,
     "action=query args=resources object=rsv where:Name=r.1"},
    {"select by user index", kccmdRsvCtl, {"-l", "-w", "UIndex=3"}, SUCCESS,
     "action=list object=rsv where:UIndex=3"},
    {"join names the partner", kccmdRsvCtl, {"-j", "r.2", "r.1"}, SUCCESS,
     "action=join args=r.2 object=rsv where:Name=r.1"},
    {"no action", kccmdRsvCtl, {"r.1"}, FAILURE, "no action specified"},
    {"two actions", kccmdRsvCtl, {"-r", "-q", "r.1"}, FAILURE, "only one action"},
    {"nothing selected", kccmdRsvCtl, {"-r"}, FAILURE, "no reservation specified"},
    {"create takes no name", kccmdRsvCtl, {"-c", "r.1"}, FAILURE, "unexpected argument 'r.1'"},
    {"bad modification", kccmdRsvCtl, {"-m", "Label", "r.1"}, FAILURE, "invalid modification"},
    {"showres by node", kccmdShowRes, {"-n", "-p", "batch"}, SUCCESS,
     "action=show object=rsv where:Object=NODE where:partition=batch"},
    {"showres overlapping one", kccmdShowRes, {"-o", "r.1"}, SUCCESS,
     "action=show flags=OVERLAP op=r.1 object=rsv where:Object=JOB"},
    {"showres two names", kccmdShowRes, {"r.1", "r.2"}, FAILURE, "only one reservation"},
    {"diag reservations", kccmdDiag, {"-r", "r.1"}, SUCCESS,
     "action=diagnose op=r.1 object=rsv"},
    {"diag users in a partition", kccmdDiag, {"-u", "-v", "-P", "batch"}, SUCCESS,
     "action=diagnose flags=VERBOSE partition=batch object=user"},
    {"diag without a type", kccmdDiag, {"r.1"}, FAILURE, "no object type specified"},
    {"diag two types", kccmdDiag, {"-r", "-u"}, FAILURE, "only one object type"},
  });
}

TEST_F(KCCmdBuildRequestTest, ShowBalanceResourceManagerAndStatisticsRequests)
{
  // For kbal the first plain word starts the command, so in "hostname -f" the -f belongs to
  // hostname and is not refused as an unknown option; the command does not appear in the request.
  // A queue is a Set value when krmctl creates it, but a Where value when it modifies it. In the
  // kstat row "-e" selects the eligible type and takes no value, so bob is the user, joined as
  // user:bob. A matrix is joined to sched in the same way, which is why it cannot be combined with
  // -u.
  KCCmdRunRows({
    {"kshow defaults to the queue", kccmdShow, {}, SUCCESS, "action=query object=queue"},
    {"kshow resources from a time", kccmdShow, {"-s", "0x10", "-p", "batch", "cluster"},
     SUCCESS, "action=query object=cluster where:starttime=0x10 where:partition=batch"},
    {"kshow unknown object", kccmdShow, {"node"}, FAILURE, "unknown object type 'node'"},
    {"kshow two objects", kccmdShow, {"cp", "limits"}, FAILURE, "only one object type"},
    {"kbal query within hosts", kccmdBal, {"-q", "-w", "hostlist=n1,n2"}, SUCCESS,
     "action=execute object=cluster where:hostlist=n1,n2"},
    {"kbal command words are no options", kccmdBal, {"hostname", "-f"}, SUCCESS,
     "action=execute object=cluster"},
    {"kbal bad constraint", kccmdBal, {"-w", "hostlist"}, FAILURE, "invalid constraint"},
    {"krmctl lists by default", kccmdRMCtl, {}, SUCCESS, "action=list object=rm"},
    {"krmctl clear of all", kccmdRMCtl, {"-f", "messages", "ALL"}, SUCCESS,
     "action=clear op=messages object=rm where:name=ALL"},
    {"krmctl modify a queue", kccmdRMCtl, {"-m", "max=4", "-Q", "fast", "rm1"}, SUCCESS,
     "action=modify object=rm where:name=rm1 where:queue=fast set:max=4"},
    {"krmctl create a queue", kccmdRMCtl, {"-c", "fast"}, SUCCESS,
     "action=create object=rm set:queue=fast"},
    {"krmctl balance query", kccmdRMCtl, {"-q", "AccountBalanceCache", "am"}, SUCCESS,
     "action=query object=rm where:name=am child:Option"},
    {"krmctl two actions", kccmdRMCtl, {"-l", "-p"}, FAILURE, "only one action"},
    {"krmctl two targets", kccmdRMCtl, {"rm1", "rm2"}, FAILURE, "only one resource manager"},
    {"kstat defaults to the scheduler", kccmdStat, {}, SUCCESS,
     "action=query args=sched object=stats"},
    {"kstat one user over a time frame", kccmdStat, {"-u", "-t", "1,2", "-e", "bob"}, SUCCESS,
     "action=query args=user:bob object=stats where:type=eligible where:timeframe=1,2"},
    {"kstat matrix", kccmdStat, {"-x", "AVGQTIME"}, SUCCESS,
     "action=query args=sched:AVGQTIME object=stats"},
    {"kstat matrix of users", kccmdStat, {"-u", "-x", "AVGQTIME"}, FAILURE,
     "a matrix is a scheduler statistic"},
    {"kstat two types", kccmdStat, {"-u", "-g"}, FAILURE, "only one statistics type"},
  });
}

TEST_F(KCCmdBuildRequestTest, CredentialControlRequests)
{
  // The object is split at its colon: "acct:p2" gives the object acct and the id p2. Listing puts
  // the id into args, as a filter that may cover several types, while the other actions use a
  // Where element. Only the id may be missing: "-r stats user" works, ":bob" does not. In the
  // query row "option=depth=2" is one attribute whose value itself contains an equals sign.
  KCCmdRunRows({
    {"create an account with a member", kccmdCredCtl, {"-c", "-u", "bob", "acct:p2"}, SUCCESS,
     "action=create object=acct where:Id=p2 set:user=bob"},
    {"list filters by the name", kccmdCredCtl, {"-l", "user,group:alice"}, SUCCESS,
     "action=list args=alice object=user,group"},
    {"query with option and partition", kccmdCredCtl,
     {"-q", "accessfrom", "-o", "depth=2", "-p", "batch", "user:alice"}, SUCCESS,
     "action=query args=accessfrom option=depth=2 partition=batch object=user where:Id=alice"},
    {"modify", kccmdCredCtl, {"-m", "hold=user", "user:bob"}, SUCCESS,
     "action=modify object=user where:Id=bob set:hold=user"},
    {"reset", kccmdCredCtl, {"-r", "stats", "user"}, SUCCESS,
     "action=reset args=stats object=user"},
    {"no action", kccmdCredCtl, {"user:bob"}, FAILURE, "no action specified"},
    {"two actions", kccmdCredCtl, {"-c", "-d", "user:bob"}, FAILURE, "only one action"},
    {"modification without a value", kccmdCredCtl, {"-m", "hold", "user:bob"}, FAILURE,
     "is not name=value"},
    {"no object", kccmdCredCtl, {"-l"}, FAILURE, "one object"},
    {"id without a type", kccmdCredCtl, {"-l", ":bob"}, FAILURE, "no object type"},
  });
}

TEST_F(KCCmdBuildRequestTest, VMControlRequests)
{
  // The plain word always goes into where:name, even with -f, where it names a policy such as
  // overcommit and not a machine. -e and -F change the meaning of one particular action, so they
  // are refused with the others, including the default query, instead of being dropped silently.
  // Repeated -m options keep their order, and += is sent as incr here.
  KCCmdRunRows({
    {"query by default", kccmdVMCtl, {"vm1"}, SUCCESS, "action=query object=vm where:name=vm1"},
    {"destroy at once", kccmdVMCtl, {"-d", "-F", "vm1"}, SUCCESS,
     "action=destroy flags=FORCE object=vm where:name=vm1"},
    {"orphan", kccmdVMCtl, {"-o", "vm1"}, SUCCESS, "action=orphan object=vm where:name=vm1"},
    {"migrate", kccmdVMCtl, {"-M", "dsthost=hv02", "vm1"}, SUCCESS,
     "action=migrate args=dsthost=hv02 object=vm where:name=vm1"},
    {"modify twice", kccmdVMCtl, {"-m", "description=web", "-m", "variable+=a:1", "vm1"},
     SUCCESS,
     "action=modify object=vm where:name=vm1 set:description=web set:variable[incr]=a:1"},
    {"plan a policy only", kccmdVMCtl, {"-f", "-e", "overcommit"}, SUCCESS,
     "action=forcemigration flags=eval object=vm where:name=overcommit"},
    {"no machine", kccmdVMCtl, {"-q"}, FAILURE, "is required"},
    {"two machines", kccmdVMCtl, {"vm1", "vm2"}, FAILURE, "only one VM"},
    {"two actions", kccmdVMCtl, {"-d", "-o", "vm1"}, FAILURE, "only one action"},
    {"evaluation without a policy run", kccmdVMCtl, {"-e", "vm1"}, FAILURE, "-e applies only"},
    {"force without destroy", kccmdVMCtl, {"-F", "vm1"}, FAILURE, "-F applies only"},
    {"malformed modification", kccmdVMCtl, {"-m", "description", "vm1"}, FAILURE,
     "invalid modification"},
  });
}

TEST_F(KCCmdBuildRequestTest, VCControlRequests)
{
  // Pairs are split at the first separator only: "VARIABLES=a=1" has the value a=1, and
  // "ACL+=USER==bob" has the operation add and the value USER==bob. Objects use a colon instead,
  // so "job:j.1" becomes set:job=j.1. The -s attributes travel as Where elements even on creation,
  // beside the container's name, and are refused with -m, which has Set elements of its own.
  // Creation is the one action here that works without a name.
  KCCmdRunRows({
    {"query by default", kccmdVCCtl, {"vc1"}, SUCCESS, "action=query object=vc where:name=vc1"},
    {"nested query", kccmdVCCtl, {"-q", "-f", "ALL"}, SUCCESS,
     "action=query flags=fullXML object=vc where:name=ALL"},
    {"create without a description", kccmdVCCtl, {"-c"}, SUCCESS, "action=create object=vc"},
    {"create with attributes and a parent", kccmdVCCtl,
     {"-c", "-s", "VARIABLES=a=1", "-s", "vc=vc1", "web"}, SUCCESS,
     "action=create object=vc where:name=web where:VARIABLES=a=1 where:vc=vc1"},
    {"destroy at once", kccmdVCCtl, {"-d", "-F", "vc1"}, SUCCESS,
     "action=destroy flags=FORCE object=vc where:name=vc1"},
    {"add two objects", kccmdVCCtl, {"-a", "job:j.1", "-a", "node:n1", "vc1"}, SUCCESS,
     "action=add object=vc where:name=vc1 set:job=j.1 set:node=n1"},
    {"remove", kccmdVCCtl, {"-r", "job:j.1", "vc1"}, SUCCESS,
     "action=remove object=vc where:name=vc1 set:job=j.1"},
    {"modify", kccmdVCCtl, {"-m", "ACL+=USER==bob", "-m", "description=web", "vc1"}, SUCCESS,
     "action=modify object=vc where:name=vc1 set:ACL[add]=USER==bob set:description=web"},
    {"an action with a start time", kccmdVCCtl,
     {"-x", "schedulevc", "-s", "REQSTARTTIME=+600", "vc1"}, SUCCESS,
     "action=schedulevc object=vc where:name=vc1 where:REQSTARTTIME=+600"},
    {"no container", kccmdVCCtl, {"-d"}, FAILURE, "is required"},
    {"two containers", kccmdVCCtl, {"vc1", "vc2"}, FAILURE, "only one VC"},
    {"two actions", kccmdVCCtl, {"-d", "-c", "vc1"}, FAILURE, "only one action"},
    {"object without a type", kccmdVCCtl, {"-a", "j.1", "vc1"}, FAILURE, "is not TYPE:NAME"},
    {"attributes on modify", kccmdVCCtl, {"-m", "description=x", "-s", "a=b", "vc1"}, FAILURE,
     "-s applies only"},
    {"force without destroy", kccmdVCCtl, {"-F", "vc1"}, FAILURE, "-F applies only"},
  });
}
