/*
 * Checks the operations on a job's environment string and on paths that contain the owner's home
 * directory. The environment is one string of NAME=value entries parted by a delimiter, with a
 * backslash before a delimiter that belongs to a value, and most rows compare the whole string
 * before and after. Calls that would go out to the resource manager or the job-attribute handler
 * are caught by two recording hooks and read back from KJobPathCalls. SetUp empties that list and
 * installs the hooks.
 */
#include "KJobPath.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJobTestUtil.h"
#include "KUIDir.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

const char RS = KJOB_ENV_DELIM;

// Records the resource-manager and job-modify calls the environment operations make.
struct KJobPathCall {
  std::string Attr, Value, Op, User;
  KObjectSetModeEnum Mode;
};
std::vector<KJobPathCall> KJobPathCalls;

// Op and User stay blank because this hook has no such arguments to note; just the attribute,
// value and mode matter to InsertEnv.
int KJobPathRecordModify(kjob_t *, const char *Attr, const char *, const char *Value,
                         KObjectSetModeEnum Mode, const char *, char *, int *)
{
  KJobPathCalls.push_back({Attr, (Value != nullptr) ? Value : "", "", "", Mode});
  return SUCCESS;
}

// Value and Op go straight into a std::string and must not be null; only User may be. The mode is
// a filler, since this call has none.
int KJobPathRecordSetAttr(kjob_t *, KJobAttrEnum, const char *Value, const char *Op,
                          const char *, const char *User, char *)
{
  KJobPathCalls.push_back({"Env", Value, Op, (User != nullptr) ? User : "", kSet});
  return 1;
}

class KJobPathTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KJobPathCalls.clear();
    KJobRMRecord.Modify = KJobPathRecordModify;
    kuidir_t D{};
    D.JobSetAttr = KJobPathRecordSetAttr;
    KUIDirSet(&D);
    // U and RM are reset here, and TearDown frees U.HomeDir, which Owned allocates.
    U = kgcred_t{};
    KUStrCpy(U.Name, "ann", sizeof(U.Name));
    RM = krm_t{};
  }
  void TearDown() override
  {
    KUIDirSet(nullptr);
    KUFree(&U.HomeDir);
    KJobTestBase::TearDown();
  }
  // Null and empty look alike in the result, so the rows do not tell a removed environment from an
  // empty one.
  static std::string Env(const kjob_t *J) { return (J->Env.BaseEnv != nullptr) ? J->Env.BaseEnv : ""; }
  // Text with every '|' turned into the record separator.
  static std::string R(std::string S)
  {
    for (char &C : S)
      if (C == '|')
        C = RS;
    return S;
  }
  // All owned jobs share the one record U, so a call with a null Home takes the home directory
  // away from earlier jobs as well.
  kjob_t *Owned(const char *Name, const char *Home)
  {
    kjob_t *J = Live(Name);
    if (Home != nullptr)
      KUStrDup(&U.HomeDir, Home);
    else
      KUFree(&U.HomeDir);
    J->Credential.U = &U;
    return J;
  }

  kgcred_t U{};
  krm_t RM{};
};

TEST_F(KJobPathTest, AddEnvVarReplacesOnlyWholeNamedEntries)
{
  struct Row {
    const char *Name, *Before, *Var, *Value, *After;
  };
  // An entry matches only when its name starts the string or follows an unescaped delimiter and
  // runs up to the equals sign. That is why PATH does not hit XPATH, B does not hit the text
  // inside A=B=1, and B after an escaped delimiter is still part of A's value.
  const Row Rows[] = {
      {"first variable", nullptr, "A", "1", "A=1"},
      {"appended", "A=1", "B", "2", "A=1|B=2"},
      {"value replaced in place", "A=1|B=2|C=3", "B", "22", "A=1|B=22|C=3"},
      {"escaped delimiter replaced whole", "A=x\\|y|B=2", "A", "z", "A=z|B=2"},
      {"tail of another name untouched", "XPATH=1", "PATH", "2", "XPATH=1|PATH=2"},
      {"name inside a value untouched", "A=B=1", "B", "2", "A=B=1|B=2"},
      {"name after an escaped delimiter untouched", "A=x\\|B=1", "B", "2", "A=x\\|B=1|B=2"},
      {"null value is empty", "A=1", "A", nullptr, "A="},
      {"delimiter in a value is escaped", "A=1", "B", "x|C=evil", "A=1|B=x\\|C=evil"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kjob_t *J = Live(ktest::JobID(Rw.Name).c_str());
    if (Rw.Before != nullptr)
      KJobSetText(J, J->Env.BaseEnv, R(Rw.Before).c_str());
    // V keeps the converted text alive for the call, and a null value is passed on as null and not
    // as an empty text.
    const std::string V = (Rw.Value != nullptr) ? R(Rw.Value) : "";
    EXPECT_EQ(SUCCESS, KJobAddEnvVar(J, Rw.Var, (Rw.Value != nullptr) ? V.c_str() : nullptr, RS));
    EXPECT_EQ(R(Rw.After), Env(J));
  }
}

TEST_F(KJobPathTest, AnEscapedValueCannotAddAVariableWhenSetAgain)
{
  kjob_t *J = Live("inject");
  ASSERT_EQ(SUCCESS, KJobAddEnvVar(J, "A", "1,EVIL=1", ','));
  // The EVIL=1 inside A's value is not an entry, so this appends a new one and leaves A alone.
  ASSERT_EQ(SUCCESS, KJobAddEnvVar(J, "EVIL", "0", ','));
  EXPECT_EQ("A=1\\,EVIL=1,EVIL=0", Env(J));
  // Replacing A must skip the escaped comma and take the whole old value; stopping at that comma
  // would leave EVIL=1 behind as an entry of its own.
  ASSERT_EQ(SUCCESS, KJobAddEnvVar(J, "A", "2", ','));
  EXPECT_EQ("A=2,EVIL=0", Env(J));
}

TEST_F(KJobPathTest, AddEnvVarRefusesBadInputAndKeepsTheEnvironment)
{
  struct Row {
    const char *Name, *Var, *Value;
  };
  // A trailing backslash would escape the delimiter put after the entry and so merge it with the
  // next one. An equals sign or delimiter in a name would shift where the name or the entry ends.
  const Row Rows[] = {
      {"null name", nullptr, "1"},      {"empty name", "", "1"},
      {"name with =", "A=B", "1"},      {"name with delimiter", "A|B", "1"},
      {"value ending in backslash", "B", "x\\"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kjob_t *J = Live(ktest::JobID(Rw.Name).c_str());
    KJobSetText(J, J->Env.BaseEnv, R("A=1|C=3").c_str());
    const std::string Var = (Rw.Var != nullptr) ? R(Rw.Var) : "";
    EXPECT_EQ(FAILURE, KJobAddEnvVar(J, (Rw.Var != nullptr) ? Var.c_str() : nullptr, Rw.Value, RS));
    EXPECT_EQ(R("A=1|C=3"), Env(J));
  }
  EXPECT_EQ(FAILURE, KJobAddEnvVar(nullptr, "A", "1", RS));
}

TEST_F(KJobPathTest, InsertEnvUsesTheManagersDelimiterAndVersion)
{
  struct Row {
    const char *Name;
    KRMTypeEnum Type;
    int Version;
    const char *WantEnv;
    int Calls;
    KObjectSetModeEnum Mode;
    const char *Sent;
  };
  // For PBS the list is joined with commas, otherwise with the record separator. Version 252 is
  // sent the full list with kSet, while 253 gets just the new pair with kAdd. The wiki row has a
  // higher version still and sends nothing, so the type decides first.
  const Row Rows[] = {
      {"no manager", krmtNONE, 0, "A=1|B=2", 0, kSet, ""},
      {"other manager", krmtWiki, 300, "A=1|B=2", 0, kSet, ""},
      {"old PBS sends the whole list", krmtPBS, 252, "A=1,B=2", 1, kSet, "A=1,B=2"},
      {"newer PBS sends the pair", krmtPBS, 253, "A=1,B=2", 1, kAdd, "B=2"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KJobPathCalls.clear();
    kjob_t *J = Live(ktest::JobID(Rw.Name).c_str());
    RM.Type = Rw.Type;
    RM.Version = Rw.Version;
    J->DestinationRM = (Rw.Type == krmtNONE) ? nullptr : &RM;
    KJobSetText(J, J->Env.BaseEnv, "A=1");
    EXPECT_EQ(SUCCESS, KJobInsertEnv(J, "B", "2"));
    EXPECT_EQ(R(Rw.WantEnv), Env(J));
    // ASSERT is needed, as the checks below index the first recorded call.
    ASSERT_EQ(static_cast<size_t>(Rw.Calls), KJobPathCalls.size());
    if (Rw.Calls == 1) {
      EXPECT_EQ("Variable_List", KJobPathCalls[0].Attr);
      EXPECT_EQ(Rw.Mode, KJobPathCalls[0].Mode);
      EXPECT_EQ(Rw.Sent, KJobPathCalls[0].Value);
    }
  }
  // A null name is accepted as nothing to do, while a null job is a failure.
  EXPECT_EQ(SUCCESS, KJobInsertEnv(Live("nullvar"), nullptr, "1"));
  EXPECT_EQ(FAILURE, KJobInsertEnv(nullptr, "A", "1"));
}

TEST_F(KJobPathTest, RemoveEnvVarListDropsEachNamedVariable)
{
  kjob_t *J = Live("rm");
  struct Row {
    const char *Name, *Before, *List, *After;
  };
  // Names in the list are parted by commas whatever the delimiter of the environment, and each
  // must match in full, so B leaves BB alone. An unknown name still counts as success.
  const Row Rows[] = {
      {"middle entries", "A=1|B=2|C=3|BB=4", "B,C", "A=1|BB=4"},
      {"first and last", "A=1|B=2|C=3", "A,C", "B=2"},
      {"colon pairs", "A:1|B=2", "A", "B=2"},
      {"text after an escaped delimiter is part of a value", "A=x\\|B=1|B=2", "B", "A=x\\|B=1"},
      {"unknown name", "A=1", "Z", "A=1"},
      {"everything", "A=1", "A", ""},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kjob_t *K = Live(ktest::JobID(Rw.Name).c_str());
    KJobSetText(K, K->Env.BaseEnv, R(Rw.Before).c_str());
    EXPECT_EQ(SUCCESS, KJobRemoveEnvVarList(K, Rw.List));
    EXPECT_EQ(R(Rw.After), Env(K));
  }
  KJobSetText(J, J->Env.BaseEnv, "A=1");
  EXPECT_EQ(FAILURE, KJobRemoveEnvVarList(J, nullptr));
  // A job that has no environment at all is a failure, unlike a name that is not found.
  EXPECT_EQ(FAILURE, KJobRemoveEnvVarList(Live("noenv"), "A"));
}

TEST_F(KJobPathTest, ExportInternalVarsAddsTheVariablesOnTheOwnersBehalf)
{
  kjob_t *J = Live("vars");
  KUStrDup(&J->Owner, "ann");
  EXPECT_EQ(SUCCESS, J->ExportInternalVars());
  EXPECT_TRUE(KJobPathCalls.empty()) << "no variables, nothing to add";
  char *V = nullptr;
  KUStrDup(&V, "blue");
  // The table takes over V: it is given KUFree to release the value, so the test must not free it.
  KUHTAdd(&J->Variables, "COLOR", V, nullptr, KUFree);
  EXPECT_EQ(SUCCESS, J->ExportInternalVars());
  ASSERT_EQ(1u, KJobPathCalls.size());
  EXPECT_EQ("add", KJobPathCalls[0].Op);
  EXPECT_EQ("ann", KJobPathCalls[0].User);
  EXPECT_NE(std::string::npos, KJobPathCalls[0].Value.find("COLOR"));
  EXPECT_NE(std::string::npos, KJobPathCalls[0].Value.find("blue"));
}

TEST_F(KJobPathTest, InsertHomeWritesTheHomeForm)
{
  struct Row {
    const char *Name, *In, *Out;
  };
  // The buffer is rewritten in place, and a path outside the home directory is left alone and
  // still counts as success.
  const Row Rows[] = {
      {"under home", "/home/ann/run/out", "$HOME/run/out"},
      {"home itself", "/home/ann", "$HOME"},
      {"elsewhere", "/tmp/x", "/tmp/x"},
  };
  kjob_t *J = Owned("home", "/home/ann");
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    char Buf[64];
    KUStrCpy(Buf, Rw.In, sizeof(Buf));
    EXPECT_EQ(SUCCESS, KJobInsertHome(J, Buf, sizeof(Buf)));
    EXPECT_STREQ(Rw.Out, Buf);
  }
  char Buf[64] = "/home/ann/x";
  EXPECT_EQ(FAILURE, KJobInsertHome(Live("noowner"), Buf, sizeof(Buf)));
  EXPECT_EQ(FAILURE, KJobInsertHome(Owned("nohome", nullptr), Buf, sizeof(Buf)));
  // Both refused calls above must leave the buffer as it was.
  EXPECT_STREQ("/home/ann/x", Buf);
}

TEST_F(KJobPathTest, ExpandPathsRewritesTheFivePaths)
{
  kjob_t *J = Owned("expand", "/home/ann");
  KJobSetText(J, J->Env.IWD, "/home/ann/w");
  KUStrDup(&J->Env.SubmitDir, "/home/ann");
  KUStrDup(&J->Env.Cmd, "/bin/true");
  KJobSetText(J, J->Env.Output, "/home/ann/o");
  KJobSetText(J, J->Env.Input, "/home/ann/i");
  EXPECT_EQ(SUCCESS, KJobExpandPaths(J));
  EXPECT_STREQ("$HOME/w", J->Env.IWD);
  EXPECT_STREQ("$HOME", J->Env.SubmitDir);
  EXPECT_STREQ("/bin/true", J->Env.Cmd);
  EXPECT_STREQ("$HOME/o", J->Env.Output);
  // A path that was never set stays null and does not make the call fail.
  EXPECT_EQ(nullptr, J->Env.Error);
  EXPECT_STREQ("/home/ann/i", J->Env.Input) << "input is not one of the five";
}

TEST_F(KJobPathTest, ResolveHomeExpandsALeadingHome)
{
  struct Row {
    const char *Name, *In, *Out;
  };
  // Only the five characters of $HOME at the very start are looked at, with no check of what
  // follows, so $HOMEWORK becomes /home/ann followed by WORK.
  const Row Rows[] = {
      {"home and path", "$HOME/out", "/home/ann/out"},
      {"five-character prefix only", "$HOMEWORK", "/home/annWORK"},
      {"not at the start", "/x/$HOME", "/x/$HOME"},
  };
  kjob_t *J = Owned("resolve", "/home/ann");
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    char Out[64];
    EXPECT_EQ(SUCCESS, KJobResolveHome(J, Rw.In, Out, sizeof(Out)));
    EXPECT_STREQ(Rw.Out, Out);
  }
  char Out[64] = "old";
  // Without an owner there is no home to put in, so the text is copied unchanged and the call
  // succeeds.
  EXPECT_EQ(SUCCESS, KJobResolveHome(Live("noowner"), "$HOME/x", Out, sizeof(Out)));
  EXPECT_STREQ("$HOME/x", Out);
  KUStrCpy(Out, "old", sizeof(Out));
  EXPECT_EQ(FAILURE, KJobResolveHome(nullptr, "$HOME", Out, sizeof(Out)));
  // A null job fails and also empties the output, so the old text cannot be taken for a result.
  EXPECT_STREQ("", Out);
  // The expanded path has 19 characters and needs 20 bytes with its terminator, so 8 are too few
  // and the call must fail.
  char Small[8];
  EXPECT_EQ(FAILURE, KJobResolveHome(J, "$HOME/long/path", Small, sizeof(Small)));
}

} // namespace
