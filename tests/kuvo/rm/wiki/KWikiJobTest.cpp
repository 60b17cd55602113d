// Wiki job attributes and job records.
#include "KWikiJob.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <strings.h>
#include <vector>

#include "KCred.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KMB.h"
#include "KNL.h"
#include "KNode.h"
#include "KPar.h"
#include "KRM.h"
#include "KRMDir.h"
#include "KRMRegister.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KWikiJobAttr.h"
#include "kuvo-global.h"

namespace {

// Checks how Wiki tokens of the form KEY=value change a job and its first requirement, alone and
// as records of tokens that each end in ';'. SetUp leaves empty global tables, a fixed clock and
// one Wiki manager in slot 0. Most tests create a job with Job, pass a token to KWikiJobUpdateAttr
// and read the fields back; others go through KWikiJobLoad and KWikiJobUpdate, which split a
// record into tokens. The last two tests cover the repeat check and its print, which together tell
// whether applying a token again would leave the job as it is.
class KWikiJobTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The tables are global, so whatever an earlier test in the same process left is cleared
    // before this one fills them.
    Reset();
    // A fixed clock lets times be compared exactly: a queue time of 1800000000 lies after it and
    // is cut back to 1700000000.
    KSched.Time = 1700000000;
    KSched.Iteration = 3;
    KSched.JobMaxTaskCount = 64;
    KSched.DeferTime = 3600;
    R = &KRM[0];
    KUStrCpy(R->Name, "rm1", sizeof(R->Name));
    R->Index = 0;
    R->Type = krmtWiki;
  }
  void TearDown() override
  {
    // The jobs go before Reset clears the tables they are listed in.
    for (kjob_t *J : Jobs)
      KJobRemove(&J);
    Jobs.clear();
    KMBFree(&KRM[0].MB, TRUE); // the manager's messages are not the table reset's to free
    Reset();
  }
  // Runs before and after each test. The directory is emptied too, and the test of the job library
  // needs that, as it expects its first call to find nothing registered.
  static void Reset()
  {
    KRMDirReset();
    KJobTablesReset();
    KNodeTableReset();
    KRMTableReset();
    KParReset();
    KSchedReset();
  }
  // Keeps the job in Jobs for TearDown. A test that removes a job itself must also take it out of
  // Jobs, or it would be removed a second time.
  kjob_t *Job(const char *Name)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    Jobs.push_back(J);
    return J;
  }
  krm_t *R = nullptr;
  std::vector<kjob_t *> Jobs;
};

// Prepare brings the job into the state a row needs and Check reads what the token wrote; either
// may be null. The expected message is compared on success as well, where it must be empty.
TEST_F(KWikiJobTest, AttributesSetJobAndRequirementFields)
{
  struct Row {
    const char *Name, *Tok;
    bool WithRM;
    int Rc;
    const char *EMsg;
    std::function<void(kjob_t *)> Prepare, Check;
  };
  // Some rows turn on a detail of the parsing. RMEMCMP=>= is split at the first '=' only, so the
  // value is still ">=". STATE=Unknown is settled by the expected state: Running keeps it unknown,
  // Idle makes it suspended. A priority of -5 counts down from the top, 2000000000 - 5, but only
  // on a template; elsewhere the token succeeds and changes nothing.
  const Row Rows[] = {
    {"empty token", "", true, SUCCESS, "", nullptr, nullptr},
    {"no =", "WCLIMIT", true, FAILURE, "invalid string - no '='", nullptr, nullptr},
    {"unknown key", "BOGUS=1", true, FAILURE, "attribute 'BOGUS=1' not supported", nullptr,
     [](kjob_t *J) { EXPECT_NE(nullptr, J->MessageBuffer); }},
    {"GRES only from SLURM", "GRES=gpu:2", true, FAILURE, "attribute 'GRES=gpu:2' not supported",
     nullptr, nullptr},
    {"output-only key", "DRMJID=5", true, FAILURE, "attribute not handled", nullptr, nullptr},
    {"wall clock", "WCLIMIT=1:00:00", true, SUCCESS, "", nullptr,
     [](kjob_t *J) {
       // 1:00:00 is read as hours, minutes and seconds, and the 3600 goes to both the requested
       // limit and the limit in force.
       EXPECT_EQ(3600, J->SpecWCLimit[0]);
       EXPECT_EQ(3600, J->WCLimit);
     }},
    {"unreadable wall clock", "WCLIMIT=-1", true, SUCCESS, "", nullptr,
     [](kjob_t *J) {
       // A limit of -1 is no error: the job gets a very large limit, and the flag records that
       // none was given.
       EXPECT_EQ(200000000, J->SpecWCLimit[0]);
       EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifWCNotSpecified));
     }},
    {"tasks on an idle job", "TASKS=8", true, SUCCESS, "", nullptr,
     [](kjob_t *J) {
       // The count goes to the job as a whole and to its first requirement, which must agree.
       EXPECT_EQ(8, J->Request.TC);
       EXPECT_EQ(8, J->Req[0]->TaskCount);
     }},
    {"task count out of range", "TASKS=99999999999", true, FAILURE,
     "invalid value '99999999999' for attribute TASKS", nullptr,
     [](kjob_t *J) { EXPECT_EQ(0, J->Request.TC); }},
    {"state Hold", "STATE=Hold", true, SUCCESS, "",
     [](kjob_t *J) { J->State = kjsRunning; },
     [](kjob_t *J) {
       // Hold is not kept as a state of its own: the job, running before, becomes idle with a user
       // hold.
       EXPECT_EQ(kjsIdle, J->State);
       EXPECT_EQ(TRUE, bmisset(&J->Hold, khUser));
     }},
    {"state Unknown, expected Running", "STATE=Unknown", true, SUCCESS, "",
     [](kjob_t *J) { J->EState = kjsRunning; },
     [](kjob_t *J) { EXPECT_EQ(kjsUnknown, J->State); }},
    {"state Unknown, expected Idle", "STATE=Unknown", true, SUCCESS, "",
     [](kjob_t *J) { J->EState = kjsIdle; },
     [](kjob_t *J) { EXPECT_EQ(kjsSuspended, J->State); }},
    {"queue time in the future is now", "QUEUETIME=1800000000", true, SUCCESS, "", nullptr,
     [](kjob_t *J) { EXPECT_EQ(1700000000UL, J->SubmitTime); }},
    {"start time sets dispatch", "STARTTIME=1699990000", true, SUCCESS, "", nullptr,
     [](kjob_t *J) {
       // A start time also fills the dispatch time, for which the record has given no value.
       EXPECT_EQ(1699990000UL, J->StartTime);
       EXPECT_EQ(1699990000UL, J->DispatchTime);
     }},
    {"memory minimum and comparison keeps =", "RMEMCMP=>=", true, SUCCESS, "", nullptr,
     [](kjob_t *J) { EXPECT_EQ(kcmpGE, J->Req[0]->ReqNRC[krMem]); }},
    {"memory minimum", "RMEM=2048", true, SUCCESS, "", nullptr,
     [](kjob_t *J) { EXPECT_EQ(2048, J->Req[0]->ReqNR[krMem]); }},
    {"relative template priority", "PRIORITY=-5", true, SUCCESS, "",
     [](kjob_t *J) { bmset(&J->IFlags, kjifIsTemplate); },
     [](kjob_t *J) { EXPECT_EQ(2000000000L - 5, J->SystemPrio); }},
    {"priority ignored off templates", "PRIORITY=7", true, SUCCESS, "", nullptr,
     [](kjob_t *J) { EXPECT_EQ(0, J->SystemPrio); }},
    {"quoted name", "NAME=\"job one\"", true, SUCCESS, "", nullptr,
     [](kjob_t *J) { EXPECT_STREQ("job one", J->AName); }},
    {"hold types", "HOLDTYPE=User", true, SUCCESS, "",
     [](kjob_t *J) { bmset(&J->Hold, khSystem); },
     [](kjob_t *J) {
       // The value replaces the holds instead of adding to them, so the system hold set in Prepare
       // is gone.
       EXPECT_EQ(TRUE, bmisset(&J->Hold, khUser));
       EXPECT_EQ(FALSE, bmisset(&J->Hold, khSystem));
     }},
    {"max nodes 1", "MAXNODES=1", true, SUCCESS, "", nullptr,
     [](kjob_t *J) {
       // With a maximum of one node only one count is possible, so it is stored as the request
       // too, next to the flag.
       EXPECT_EQ(1, J->Request.NC);
       EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifMaxNodes));
     }},
    {"checkpoint file never stored", "CHECKPOINTFILE=/tmp/ck", true, SUCCESS, "", nullptr,
     [](kjob_t *J) { EXPECT_FALSE(KNLHasNodes(&J->ReqHList)); }},
    {"trigger template fills a free slot", "TRIGGER=$$x", true, SUCCESS, "", nullptr,
     [](kjob_t *J) {
       // The job starts without extensions, and the token creates them; the assertion stops the
       // check before the pointer is followed.
       ASSERT_NE(nullptr, J->TemplateExtensions);
       EXPECT_STREQ("$$x", J->TemplateExtensions->SpecTrig[0]);
     }},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kjob_t *J = Job("j1");
    if (Rw.Prepare)
      Rw.Prepare(J);
    // Text left in the buffer shows whether a successful call clears it.
    char EMsg[KMAX_LINE] = "stale";
    EXPECT_EQ(Rw.Rc, KWikiJobUpdateAttr(Rw.Tok, J, nullptr, Rw.WithRM ? R : nullptr, EMsg));
    EXPECT_STREQ(Rw.EMsg, EMsg);
    if (Rw.Check)
      Rw.Check(J);
    // Removing the job frees the name j1 for the next row.
    KJobRemove(&J);
    Jobs.pop_back();
  }
}

// For a job bound to a SLURM manager NODES=0 succeeds but is not taken as a count: the 2 set
// before stays, and NODES=3 then replaces it.
TEST_F(KWikiJobTest, SlurmZeroNodesKeepsTheCount)
{
  R->SubType = krmstSLURM;
  kjob_t *J = Job("j1");
  J->DestinationRM = R;
  J->Request.TC = 4;
  J->Request.NC = J->Req[0]->NodeCount = 2;
  EXPECT_EQ(SUCCESS, KWikiJobUpdateAttr("NODES=0", J, nullptr, R, nullptr));
  EXPECT_EQ(2, J->Req[0]->NodeCount);
  EXPECT_EQ(SUCCESS, KWikiJobUpdateAttr("NODES=3", J, nullptr, R, nullptr));
  EXPECT_EQ(3, J->Req[0]->NodeCount);
}

// The separator chooses the mode: '^' asks for a superset of the hosts, '*' for a subset. A list
// with neither becomes a subset when the job was submitted through a SLURM manager.
TEST_F(KWikiJobTest, HostListModes)
{
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("node01", &N));
  struct Row {
    const char *Tok;
    bool SlurmSubmit;
    KHostListModeEnum Mode;
  } Rows[] = {{"HOSTLIST=node01^node01", false, khlmSuperset},
              {"HOSTLIST=node01*node01", false, khlmSubset},
              {"HOSTLIST=node01", true, khlmSubset}};
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Tok);
    kjob_t *J = Job("j1");
    if (Rw.SlurmSubmit) {
      R->SubType = krmstSLURM;
      J->SubmitRM = R;
    }
    EXPECT_EQ(SUCCESS, KWikiJobUpdateAttr(Rw.Tok, J, nullptr, R, nullptr));
    EXPECT_EQ(Rw.Mode, J->ReqHLMode);
    // In every mode the name has been resolved to the node in the table, not merely stored as
    // text.
    EXPECT_EQ(N, J->ReqHList.Array[0].N);
    EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifHostList));
    KJobRemove(&J);
    Jobs.pop_back();
    // The manager is shared by the rows, so a row placed after the SLURM one starts plain again.
    R->SubType = krmstNONE;
  }
}

TEST_F(KWikiJobTest, LoadDropsJobsWithoutUserOrWithABadAttribute)
{
  char EMsg[KMAX_LINE];
  // A group alone is not enough. The reason goes to EMsg, and the manager also gets a message that
  // names the record's id, 12.
  kjob_t *J = Job("j1");
  EXPECT_EQ(FAILURE, KWikiJobLoad("12", "GNAME=g1;TASKS=1;", J, nullptr, nullptr, R, EMsg));
  EXPECT_STREQ("cannot authenticate job - no user/no group", EMsg);
  ASSERT_NE(nullptr, R->MB);
  EXPECT_NE(nullptr, strstr(R->MB->Data, "user must be specified for job 12"));

  // While loading, one unknown attribute fails the whole job, although the user is present;
  // KWikiJobUpdate passes over the same attribute and succeeds.
  kjob_t *K = Job("j2");
  EXPECT_EQ(FAILURE, KWikiJobLoad("13", "UNAME=u1;BOGUS=1;", K, nullptr, nullptr, R, EMsg));
  EXPECT_STREQ("cannot parse 'BOGUS=1'", EMsg);

  // The record names no user and there is no manager; once the job is marked as a template,
  // neither is required. The task count differs between the two calls, so the 2 at the end must
  // come from the second.
  kjob_t *T = Job("j3");
  EXPECT_EQ(FAILURE, KWikiJobLoad("14", "TASKS=1;", T, nullptr, nullptr, nullptr, EMsg))
    << "only templates load without a manager";
  bmset(&T->IFlags, kjifIsTemplate);
  EXPECT_EQ(SUCCESS, KWikiJobLoad("14", "TASKS=2;", T, nullptr, nullptr, nullptr, EMsg));
  EXPECT_EQ(2, T->Request.TC);
}

// Either mark alone, on the class or on the manager, turns an unset policy into single job access.
// A policy that is already set wins over both, as the row with knacShared shows.
TEST_F(KWikiJobTest, LoadGivesDedicatedAccessByClassOrManager)
{
  struct Row {
    const char *Name;
    bool ClassMark, RMMark;
    KNodeAccessPolicyEnum Before, After;
  };
  const Row Rows[] = {
    {"no mark", false, false, knacNONE, knacNONE},
    {"class mark", true, false, knacNONE, knacSingleJob},
    {"manager mark", false, true, knacNONE, knacSingleJob},
    {"both marks", true, true, knacNONE, knacSingleJob},
    {"policy already set", true, true, knacShared, knacShared},
  };
  char EMsg[KMAX_LINE];
  int Count = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kclass_t C{};
    KUStrCpy(C.Name, "day", sizeof(C.Name));
    C.NAIsDefaultDedicated = Rw.ClassMark ? TRUE : FALSE;
    // All rows use the same manager, so the flag is set or cleared each time and not carried over
    // from the row before.
    if (Rw.RMMark)
      bmset(&R->IFlags, krmifDefaultNADedicated);
    else
      bmunset(&R->IFlags, krmifDefaultNADedicated);
    // These jobs stay until TearDown, so each row needs a name of its own, d0 to d4.
    kjob_t *J = Job(("d" + std::to_string(Count++)).c_str());
    // A template loads without a user, which keeps the record down to one attribute.
    bmset(&J->IFlags, kjifIsTemplate);
    J->Credential.C = &C;
    J->Req[0]->NAccessPolicy = Rw.Before;
    EXPECT_EQ(SUCCESS, KWikiJobLoad("20", "TASKS=1;", J, nullptr, nullptr, R, EMsg));
    EXPECT_EQ(Rw.After, J->Req[0]->NAccessPolicy);
    J->Credential.C = nullptr; // the class lives on this stack frame only
  }
}

// Only tokens closed by ';' are applied. RMEM=10 is stored, BOGUS=1 is passed over without failing
// the call, and RDISK=5 has no ';' after it, so the disk value stays 0.
TEST_F(KWikiJobTest, UpdateIgnoresTheUnterminatedLastAttribute)
{
  kjob_t *J = Job("j1");
  EXPECT_EQ(SUCCESS, KWikiJobUpdate("RMEM=10;BOGUS=1;RDISK=5", J, nullptr, R));
  EXPECT_EQ(10, J->Req[0]->ReqNR[krMem]);
  EXPECT_EQ(0, J->Req[0]->ReqNR[krDisk]);
  // This job is no template, and without a manager the update is refused although the token itself
  // is good.
  EXPECT_EQ(FAILURE, KWikiJobUpdate("RMEM=1;", J, nullptr, nullptr));
}

// A token's key is its first word, up to the first delimiter, in any case: every attribute
// name is known however it is written and whatever delimiter follows it, and a word that only
// starts with a name, or is cut short of one, is known only when it is itself a name.
TEST_F(KWikiJobTest, EveryAttributeNameIsKnownInAnyCaseBeforeAnyDelimiter)
{
  // Whether Word is one of the names (any case); the first entry is no name.
  auto IsName = [](const std::string &Word) {
    // Starts at 1 to leave out the first entry; the table ends with a null pointer.
    for (int I = 1; KWikiJobAttr[I] != nullptr; I++)
      if (strcasecmp(KWikiJobAttr[I], Word.c_str()) == 0)
        return I != kwjaGRes; // known only for a SLURM manager, which R is not
    return false;
  };
  // A key counts as known unless the message says it is not supported. A bad value or a key that
  // is not handled still counts as known, so the forms can use 1 as the value for every name.
  auto Known = [&](const std::string &Tok) {
    kjob_t *J = Job("k1");
    char EMsg[KMAX_LINE] = "";
    KWikiJobUpdateAttr(Tok.c_str(), J, nullptr, R, EMsg);
    KJobRemove(&J);
    // The job just removed is the only one in the list, so clearing it is enough to keep TearDown
    // away from it.
    Jobs.clear();
    return strstr(EMsg, "not supported") == nullptr;
  };
  // Make builds the token and Word gives the key that should be read from it. The expected answer
  // is IsName of that word and not a fixed value, because a name with a letter added or cut off
  // may happen to be another name.
  struct Form {
    const char *Name;
    std::string (*Make)(const std::string &N);
    std::string (*Word)(const std::string &N); // the key word the form gives
  };
  const Form Forms[] = {
      {"as written", [](const std::string &N) { return N + "=1"; },
       [](const std::string &N) { return N; }},
      {"lower case, space before '='",
       [](const std::string &N) {
         // tolower is defined only for values of unsigned char and EOF, hence the casts. Word
         // gives the name back in its own case, since IsName compares without regard to case.
         std::string L = N;
         for (char &C : L)
           C = static_cast<char>(tolower(static_cast<unsigned char>(C)));
         return L + " =1";
       },
       [](const std::string &N) { return N; }},
      {"comparison after it", [](const std::string &N) { return N + ">=1"; },
       [](const std::string &N) { return N; }},
      {"a colon after it", [](const std::string &N) { return N + ":x=1"; },
       [](const std::string &N) { return N; }},
      {"a letter more", [](const std::string &N) { return N + "X=1"; },
       [](const std::string &N) { return N + "X"; }},
      {"a letter short",
       [](const std::string &N) { return N.substr(0, N.size() - 1) + "=1"; },
       [](const std::string &N) { return N.substr(0, N.size() - 1); }},
  };
  for (const Form &F : Forms) {
    SCOPED_TRACE(F.Name);
    for (int I = 1; KWikiJobAttr[I] != nullptr; I++) {
      const std::string N = KWikiJobAttr[I];
      const std::string Tok = F.Make(N);
      SCOPED_TRACE(Tok);
      // Each form is tried with each name in the table, so a name added there is covered without a
      // change here.
      EXPECT_EQ(IsName(F.Word(N)), Known(Tok));
    }
  }
  // The first entry names no attribute; an empty key is none.
  EXPECT_FALSE(Known(std::string(KWikiJobAttr[0]) + "=1"));
  // With nothing before the '=' there is no word to look up, and the empty key must not match an
  // entry.
  EXPECT_FALSE(Known("=1"));
}

// The lookup ignores case and gives an index, which KWikiReqModKey turns into the request's key: 0
// is the feature and becomes RFEATURES. For index 2, the nodes, it has no key and returns null.
TEST_F(KWikiJobTest, RequirementAttributeNames)
{
  EXPECT_EQ(0, FindReqAttrIndex("Feature"));
  EXPECT_EQ(2, FindReqAttrIndex("nodes"));
  EXPECT_STREQ("RFEATURES", KWikiReqModKey(0));
  EXPECT_EQ(nullptr, KWikiReqModKey(2));
}

// The job library calls the Wiki code through the directory, which is empty until KRMRegister
// fills it. Before that the call fails with a message; after it the same token reaches the job's
// first requirement.
TEST_F(KWikiJobTest, JobLibraryReachesTheKeysOnceRegistered)
{
  kjob_t *J = Job("j1");
  char EMsg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KRMDirWikiJobUpdateAttr("RMEM=4", J, nullptr, nullptr, EMsg));
  EXPECT_STREQ("Wiki job attributes are not supported", EMsg);
  KRMRegister();
  EXPECT_EQ(SUCCESS, KRMDirWikiJobUpdateAttr("RMEM=4", J, nullptr, nullptr, EMsg));
  EXPECT_EQ(4, J->Req[0]->ReqNR[krMem]);
}

// What an attribute writes on a job, and what says whether it wrote anything: state,
// expected state, holds, user, execution user, wall-clock limits, flags, messages, the time
// of the last change.
std::string KWJTFields(const kjob_t *J)
{
  // The result is plain text, so one comparison covers all the fields and a failed check shows
  // which of them moved. A missing user or execution user is written as "-", which keeps the
  // fields in place.
  std::string Out = std::to_string(J->State) + " " + std::to_string(J->EState) + " " +
                    std::to_string(J->MTime) + " " + std::to_string(J->SpecWCLimit[0]) + " " +
                    std::to_string(J->SpecWCLimit[1]) + " " + std::to_string(J->WCLimit) + " " +
                    (J->Credential.U != nullptr ? J->Credential.U->Name : "-") + " " +
                    (J->EUser != nullptr ? J->EUser : "-") + " hold";
  // The numbers of the set bits are written, not how many there are, so exchanging one hold for
  // another also shows.
  for (unsigned int B = 0; B < 64; B++)
    if (bmisset(&J->Hold, B) == TRUE)
      Out += " " + std::to_string(B);
  Out += " iflags";
  for (unsigned int B = 0; B < 256; B++)
    if (bmisset(&J->IFlags, B) == TRUE)
      Out += " " + std::to_string(B);
  // The count is part of the text, so a message added again shows even if it only raises the count
  // of the one already there.
  for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
    Out += std::string(" msg ") + (M->Data != nullptr ? M->Data : "") + "#" +
           std::to_string(M->Count);
  return Out;
}

// An attribute said to repeat, applied again a while later, changes nothing on the job and
// leaves its print as it was; those that would change something (a message added again, a
// hold turning the state back, a user against another execution user, a limit from the
// policy) or are not known to repeat are never said to.
TEST_F(KWikiJobTest, AnAttributeSaidToRepeatChangesNothingWhenAppliedAgain)
{
  kgcred_t *Root = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("root", &Root));
  struct Row {
    const char *Name, *Tok;
    std::function<void(kjob_t *)> Prepare;
    bool WantRepeats;
  };
  // An empty function tests false, so rows that use it skip the preparation.
  const std::function<void(kjob_t *)> None;
  const Row Rows[] = {
      {"the state the job is in", "STATE=Idle", None, true},
      {"in another case", "STATE=idle", None, true},
      {"a running state", "STATE=Running", None, true},
      {"hold: idle with a hold", "STATE=Hold", None, false},
      {"unknown", "STATE=Unknown", None, false},
      {"states ignored", "STATE=Running",
       [this](kjob_t *) { bmset(&R->Flags, krmfIgnWorkloadState); }, true},
      {"the job's user", "UNAME=root", None, true},
      {"the user against another execution user", "UNAME=root",
       [](kjob_t *J) { KUStrDup(&J->EUser, "kuvoe2ewjother"); }, false},
      {"the user who is the execution user", "UNAME=root",
       [](kjob_t *J) { KUStrDup(&J->EUser, "root"); }, true},
      {"a limit in seconds", "WCLIMIT=3600", None, true},
      {"a limit in hours", "WCLIMIT=1:00:00", None, true},
      {"no limit: the policy's", "WCLIMIT=-1", None, false},
      {"a message", "MESSAGE=cannot open its file", None, false},
      {"a group", "GNAME=root", None, false},
      {"a task count", "TASKS=2", None, false},
      {"a labelled state", "STATE[x]=Idle", None, false},
      {"no value", "STATE", None, false},
      {"an unknown key", "KUVOE2EWJKEY=1", None, false},
  };
  int N = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // The row with ignored states sets this flag on the shared manager, and the row after it must
    // not inherit it.
    bmunset(&R->Flags, krmfIgnWorkloadState);
    kjob_t *J = Job(("rp" + std::to_string(N++)).c_str());
    ASSERT_NE(nullptr, J);
    ASSERT_NE(nullptr, J->Req[0]);
    J->State = J->EState = kjsIdle;
    J->Credential.U = Root;
    if (W.Prepare)
      W.Prepare(J);
    // The token is applied once before the question is asked, because the first time may well
    // change the job: STATE=Running moves this idle job. Only a further application has to be
    // without effect.
    KWikiJobUpdateAttr(W.Tok, J, nullptr, R, nullptr);
    const bool Repeats = KWikiJobAttrRepeats(W.Tok, J, R);
    EXPECT_EQ(W.WantRepeats, Repeats);
    // The look at the head never turns away an attribute that repeats.
    EXPECT_TRUE(!Repeats || KWikiJobAttrMayRepeat(W.Tok));
    // A token that does not repeat makes no promise about a second application, so there is
    // nothing more to check.
    if (!Repeats)
      continue;
    // Fields and print are both taken between the two applications, so neither includes the change
    // made by the first.
    const std::string Before = KWJTFields(J);
    const uint64_t Print = KWikiJobAttrRepeatPrint(J, R);
    // Time and iteration move on before the second application. A write that merely stamps the
    // current time, such as the time of the last change, would otherwise store the same value and
    // go unnoticed.
    KSched.Time += 100;
    KSched.Iteration++;
    KWikiJobUpdateAttr(W.Tok, J, nullptr, R, nullptr);
    EXPECT_EQ(Before, KWJTFields(J));
    EXPECT_EQ(Print, KWikiJobAttrRepeatPrint(J, R));
  }
  bmunset(&R->Flags, krmfIgnWorkloadState);
}

// The print follows every field the repeating attributes write, and the settings that decide
// which they write.
TEST_F(KWikiJobTest, TheRepeatPrintFollowsWhatTheRepeatingAttributesWrite)
{
  kgcred_t *Root = nullptr, *Other = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("root", &Root));
  ASSERT_EQ(SUCCESS, KUserAdd("kuvoe2ewjprint", &Other));
  struct Row {
    const char *Name;
    std::function<void(kjob_t *)> Change;
  };
  // Each row changes one thing. The first six change the job itself; the last two change a flag of
  // the partition or of the manager, and the print must react to those as well.
  const Row Rows[] = {
      {"state", [](kjob_t *J) { J->State = kjsRunning; }},
      {"user", [Other](kjob_t *J) { J->Credential.U = Other; }},
      {"execution user", [](kjob_t *J) { KUStrDup(&J->EUser, "kuvoe2ewjprint"); }},
      {"requested limit", [](kjob_t *J) { J->SpecWCLimit[0] = 7200; }},
      {"limit asked", [](kjob_t *J) { J->SpecWCLimit[1] = 7200; }},
      {"limit in force", [](kjob_t *J) { J->WCLimit = 7200; }},
      {"machine speed", [](kjob_t *) { bmset(&KPar[0].Flags, kpfUseMachineSpeed); }},
      {"states ignored", [this](kjob_t *) { bmset(&R->Flags, krmfIgnWorkloadState); }},
  };
  int N = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Both flags outlive the row that sets them. If one were still set, it would already be part
    // of the first print, and setting it again would change nothing.
    bmunset(&R->Flags, krmfIgnWorkloadState);
    bmunset(&KPar[0].Flags, kpfUseMachineSpeed);
    kjob_t *J = Job(("pp" + std::to_string(N++)).c_str());
    ASSERT_NE(nullptr, J);
    J->State = J->EState = kjsIdle;
    J->Credential.U = Root;
    // The three limits start out equal and a row moves one of them to 7200, so a print that took
    // in only one or two of them would fail a row.
    J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit = 3600;
    const uint64_t Before = KWikiJobAttrRepeatPrint(J, R);
    EXPECT_NE(0u, Before);
    W.Change(J);
    EXPECT_NE(Before, KWikiJobAttrRepeatPrint(J, R));
  }
  // The last row leaves its flag set, so both are cleared once more after the loop.
  bmunset(&R->Flags, krmfIgnWorkloadState);
  bmunset(&KPar[0].Flags, kpfUseMachineSpeed);
}

} // namespace
