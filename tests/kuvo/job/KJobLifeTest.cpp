// Creation, renaming, destruction and removal of job records.
#include "KJobLife.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJobDir.h"
#include "KJobFind.h"
#include "KJobTestUtil.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"

// Adds nothing to the base fixture. Live, used throughout, creates a job and files it in the live
// table.
class KJobLifeTest : public KJobTestBase {};

TEST_F(KJobLifeTest, CreatedJobHasOneRequirementAndIsFiled)
{
  kjob_t *J = Live("100");
  ASSERT_NE(nullptr, J);
  EXPECT_STREQ("100", J->Name);
  ASSERT_NE(nullptr, J->Req[0]);
  EXPECT_EQ(nullptr, J->Req[1]);
  EXPECT_EQ(2, J->NewTaskDefinition);
  kjob_t *Found = nullptr;
  ASSERT_EQ(SUCCESS, KJobTableFind("100", &Found));
  EXPECT_EQ(J, Found);
  // Greater than the size minus one means at least the size of a record. The cast keeps the
  // comparison between signed values.
  EXPECT_GT(KSched.AS[kxoJob], static_cast<int>(sizeof(kjob_t)) - 1);
}

TEST_F(KJobLifeTest, CreationRefusesBadArgumentsWithoutMessage)
{
  // The old text shows that a refusal empties the buffer and does not leave it alone.
  char EMsg[KMAX_LINE] = "stale";
  kjob_t *J = nullptr;
  EXPECT_EQ(FAILURE, KJobCreate("", TRUE, &J, EMsg));
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(FAILURE, KJobCreate(nullptr, TRUE, &J, EMsg));
  EXPECT_EQ(FAILURE, KJobCreate("x", TRUE, nullptr, EMsg));
  EXPECT_EQ(0, KJobTableSize());
}

// A job is renamed only to an id it can be found, shown and removed by again: printable, no
// blank, no "/", and whole in the record.
TEST_F(KJobLifeTest, RenameRefusesInvalidJobIds)
{
  const std::string Longest(64, 'a');
  // The id that starts with a control byte is written as two literals, because a hex escape takes
  // in all hex digits that follow it and "\x0142" would be a single character.
  struct Row {
    const char *Name;
    std::string ID;
    bool Valid;
  } Rows[] = {
      {"plain", "kuvo.42", true},
      {"array member", "42[3]", true},
      {"64 characters", Longest, true},
      {"65 characters", Longest + "a", false},
      {"1000 characters", std::string(1000, 'j'), false},
      {"starts with a control byte", "\x01" "42", false},
      {"byte above ASCII", "42\xc3\xa9", false},
      {"DEL", "42\x7f", false},
      {"blank", "job 42", false},
      {"tab", "job\t42", false},
      {"slash", "../42", false},
  };
  kjob_t *Base = Live("base");
  ASSERT_NE(nullptr, Base);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Valid ? SUCCESS : FAILURE, KJobRename(Base, R.ID.c_str()));
    EXPECT_STREQ(R.Valid ? R.ID.c_str() : "base", Base->Name);
    // An id is findable exactly when the rename was accepted, so a refused id must not have been
    // entered in the table.
    EXPECT_EQ(R.Valid, KJobTableFind(R.ID.c_str(), nullptr) == SUCCESS);
    // Each row starts from the same name. After a refusal the job is still called "base", and
    // renaming a job to its own name succeeds.
    ASSERT_EQ(SUCCESS, KJobRename(Base, "base"));
  }
  // Every rename moved the one entry; none left a second one behind.
  EXPECT_EQ(1, KJobTableSize());
}

// An id that could not be found, shown or removed again is refused when the record is made,
// filed or not, with a message that shows the id in printable form.
TEST_F(KJobLifeTest, CreationRefusesInvalidJobIds)
{
  const std::string Longest(64, 'a');
  // In the message each blank or unprintable byte becomes one question mark, so the two bytes
  // above ASCII give two. A slash is printable and is shown as it is. Ids over 64 characters are
  // cut to 64 and followed by dots. The backslash between the two question marks below keeps them
  // and the quote from being read as a trigraph.
  struct Row {
    const char *Name;
    std::string ID;
    std::string Shown; // the id as the message shows it; "": accepted
  } Rows[] = {
      {"plain", "kuvo.42", ""},
      {"array member", "42[3]", ""},
      {"64 characters", Longest, ""},
      {"65 characters", Longest + "b", "'" + std::string(64, 'a') + "...'"},
      {"1000 characters", std::string(1000, 'j'), "'" + std::string(64, 'j') + "...'"},
      {"starts with a control byte", "\x01" "42", "'?42'"},
      {"byte above ASCII", "42\xc3\xa9", "'42?\?'"},
      {"DEL", "42\x7f", "'42?'"},
      {"blank", "job 42", "'job?42'"},
      {"leading blank", " 42", "'?42'"},
      {"tab", "job\t42", "'job?42'"},
      {"newline", "42\n", "'42?'"},
      {"slash", "../42", "'../42'"},
  };
  for (const Row &R : Rows) {
    // The id is checked whether or not the record is filed, so both ways must give the same
    // answer.
    for (kbool_t AddJob : {TRUE, FALSE}) {
      SCOPED_TRACE(std::string(R.Name) + (AddJob ? ", filed" : ", unfiled"));
      char EMsg[KMAX_LINE] = "stale";
      // Starting from a pointer that is not null shows that a refusal sets it to null. The value
      // must never be followed.
      kjob_t *J = reinterpret_cast<kjob_t *>(1);
      const int RC = KJobCreate(R.ID.c_str(), AddJob, &J, EMsg);
      if (R.Shown.empty()) {
        ASSERT_EQ(SUCCESS, RC) << EMsg;
        ASSERT_NE(nullptr, J);
        EXPECT_STREQ(R.ID.c_str(), J->Name);
        EXPECT_STREQ("", EMsg);
        // A filed job is taken out through removal, while an unfiled record is destroyed directly.
        // Either way the table is empty for the next row, and a filed id is free again.
        if (AddJob == TRUE)
          EXPECT_EQ(SUCCESS, KJobRemove(&J));
        else
          KJobDestroy(&J);
        continue;
      }
      EXPECT_EQ(FAILURE, RC);
      EXPECT_EQ(nullptr, J);
      const std::string Msg = EMsg;
      // Position 0 means that the message starts with this text, not merely that it contains it.
      EXPECT_EQ(0u, Msg.find("invalid job id " + R.Shown + " - ")) << Msg;
      EXPECT_EQ(0, KJobTableSize());
    }
  }
  EXPECT_EQ(0, KJobTableSize());
}

// A removed job leaves every table at once and is freed then: no driver call keeps a job
// after its caller (only exchanges on copies run past their limit).
TEST_F(KJobLifeTest, RemovedJobLeavesEveryTableAndIsFreedAtOnce)
{
  kjob_t *J = Live("gone.1");
  ASSERT_NE(nullptr, J);
  // Setting the text on the record does not make the job findable by that id; the table entry is
  // made separately on the next line. Removal has to undo both.
  KJobSetText(J, J->DRMJID, "rm.gone.1");
  ASSERT_EQ(SUCCESS, KJobDRMJIDTableInsert("rm.gone.1", J));
  // Keeps the address after removal sets J to null. The record is freed by then, so the address
  // may be checked but not followed.
  const kjob_t *Was = J;
  ASSERT_EQ(SUCCESS, KJobRemove(&J));
  EXPECT_EQ(nullptr, J);
  EXPECT_EQ(FALSE, KJobPtrIsValid(Was));
  kjob_t *Found = nullptr;
  EXPECT_EQ(FAILURE, KJobTableFind("gone.1", &Found));
  EXPECT_EQ(FAILURE, KJobDRMJIDTableFind("rm.gone.1", &Found));
  EXPECT_EQ(0, KJobTableSize());
}

TEST_F(KJobLifeTest, TakenNamesAreRefusedWhenFiling)
{
  kjob_t *Holder = Live("live.1");
  ASSERT_EQ(SUCCESS, KJobDRMJIDTableInsert("rm.77", Holder));
  kjob_t *Done = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("done.1", FALSE, &Done, nullptr));
  // The finished job is entered only in the completed table, which is why the live table holds one
  // job at the end of the test.
  ASSERT_EQ(SUCCESS, KCJobTableInsert("done.1", Done));

  struct Row {
    const char *Name;
    const char *JobName;
  };
  const Row Rows[] = {{"a live key", "live.1"},
                      {"a live destination-RM id", "rm.77"},
                      {"a completed job's name", "done.1"}};
  // A name is taken if it is a live job's key, a live destination-RM id or a completed job's name.
  // All three refusals give an empty message, so the caller has only the return code to go by.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char EMsg[KMAX_LINE] = "stale";
    kjob_t *J = reinterpret_cast<kjob_t *>(1);
    EXPECT_EQ(FAILURE, KJobCreate(R.JobName, TRUE, &J, EMsg));
    EXPECT_EQ(nullptr, J);
    EXPECT_STREQ("", EMsg);
  }
  EXPECT_EQ(1, KJobTableSize());
  // Unfiled records may share any name.
  kjob_t *Scratch = nullptr;
  EXPECT_EQ(SUCCESS, KJobCreate("live.1", FALSE, &Scratch, nullptr));
  KJobDestroy(&Scratch);
}

TEST_F(KJobLifeTest, LiveJobLimitRefusesAndRecordsTheFirstRefusal)
{
  // The limit is set to 2 so that the third filed job is the first one refused.
  KSched.M[kxoJob] = 2;
  Live("l1");
  Live("l2");
  char EMsg[KMAX_LINE];
  kjob_t *J = nullptr;
  EXPECT_EQ(FAILURE, KJobCreate("l3", TRUE, &J, EMsg));
  EXPECT_STREQ("system job limit reached (2)\n", EMsg);
  ASSERT_NE(nullptr, KSched.OFOID[kxoJob]);
  EXPECT_STREQ("l3", KSched.OFOID[kxoJob]);
  // The second refusal does not replace the recorded name: "l3" stays although "l4" was refused
  // later.
  EXPECT_EQ(FAILURE, KJobCreate("l4", TRUE, &J, EMsg));
  EXPECT_STREQ("l3", KSched.OFOID[kxoJob]);
  EXPECT_EQ(2, KJobTableSize());
  // Unfiled records are not counted against the limit.
  EXPECT_EQ(SUCCESS, KJobCreate("l5", FALSE, &J, EMsg));
  EXPECT_EQ(2, KJobTableSize());
  KJobDestroy(&J);
}

TEST_F(KJobLifeTest, RenameRefilesAndRefusesALiveName)
{
  kjob_t *J = Live("old");
  kjob_t *Other = Live("taken");
  // Renaming a job to the name it already has is a success, not a clash with itself.
  EXPECT_EQ(SUCCESS, KJobRename(J, "old"));
  EXPECT_EQ(FAILURE, KJobRename(J, "taken"));
  EXPECT_STREQ("old", J->Name);
  kjob_t *Found = nullptr;
  // The refused rename must not have redirected the key, so "taken" still leads to its own job.
  ASSERT_EQ(SUCCESS, KJobTableFind("taken", &Found));
  EXPECT_EQ(Other, Found);

  ASSERT_EQ(SUCCESS, KJobRename(J, "new"));
  EXPECT_STREQ("new", J->Name);
  // The old key has to go when the new one is filed, otherwise one job could be found under two
  // names.
  EXPECT_EQ(FAILURE, KJobTableFind("old", nullptr));
  ASSERT_EQ(SUCCESS, KJobTableFind("new", &Found));
  EXPECT_EQ(J, Found);
  EXPECT_EQ(FAILURE, KJobRename(nullptr, "x"));
  EXPECT_EQ(FAILURE, KJobRename(J, nullptr));
  EXPECT_EQ(FAILURE, KJobRename(J, ""));
}

// A rename the live table cannot file must not leave the job unfiled under a name it does not
// hold in the table.
TEST_F(KJobLifeTest, RenameTheTableRefusesKeepsTheJobFiledUnderItsOldName)
{
  kjob_t Stray{}; // not made by KJobCreate: never found, but its key is taken
  ASSERT_EQ(SUCCESS, KJobTableInsert("stray", &Stray));
  struct Row { const char *Name; std::string To; };
  const Row Rows[] = {
    {"key held by a record that lookups pass over", "stray"},
    {"name longer than a job name holds", std::string(KMAX_NAME + 8, 'n')},
  };
  kjob_t *J = Live("keep");
  // The two rows fail for different reasons, a key in use and a name that is too long, but must
  // end alike: the record and the table both still say "keep".
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, KJobRename(J, R.To.c_str()));
    EXPECT_STREQ("keep", J->Name);
    kjob_t *Found = nullptr;
    ASSERT_EQ(SUCCESS, KJobTableFind("keep", &Found));
    EXPECT_EQ(J, Found);
  }
  // The failed rename must not have overwritten or dropped the entry that was in its way.
  kjob_t *Held = nullptr;
  ASSERT_EQ(SUCCESS, KJobTableFind("stray", &Held));
  EXPECT_EQ(&Stray, Held);
  // The record lives on this function's stack, so its entry is taken out by hand before the
  // function returns. Otherwise the table would keep a pointer to memory that is gone.
  KJobTableRemove("stray");
}

TEST_F(KJobLifeTest, RenameOntoACompletedNameOnlyWarns)
{
  KTestLog Log;
  Log.Start(1);
  kjob_t *Done = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("c.9", FALSE, &Done, nullptr));
  ASSERT_EQ(SUCCESS, KCJobTableInsert("c.9", Done));
  kjob_t *J = Live("r.9");
  // Creation treats a completed job's name as taken and refuses it; a rename to one goes through
  // and only logs the duplicate.
  EXPECT_EQ(SUCCESS, KJobRename(J, "c.9"));
  EXPECT_NE(std::string::npos,
            Log.Text().find("Duplicate job ID \"c.9\" found in completed job table"));
}

TEST_F(KJobLifeTest, DestroyFreesOwnedMembersAndEmptiesTheTables)
{
  // Fills members of several kinds with heap memory: plain strings, an array of strings, a
  // dependency, a linked list, a hash table and an access list. One that destruction missed would
  // show up as a leak.
  kjob_t *J = Live("full");
  KJobSetText(J, J->AName, "alt");
  KJobSetText(J, J->DRMJID, "full.rm");
  ASSERT_EQ(SUCCESS, KJobDRMJIDTableInsert("full.rm", J));
  KJobSetText(J, J->Env.BaseEnv, "A=1");
  KUStrDup(&J->Env.Cmd, "/bin/true");
  // Three zeroed places with only the first one filled leave null entries after "r1".
  J->RsvAList = static_cast<char **>(calloc(3, sizeof(char *)));
  KUStrDup(&J->RsvAList[0], "r1");
  J->Depend = new kdepend_t{};
  J->Depend->Type = kdJobStart;
  KUStrDup(&J->Depend->Value, "other");
  KULLAdd(&J->ImmediateDepend, "dep", strdup("jobcomplete"), nullptr, nullptr);
  KUHTAdd(&J->Variables, "V", strdup("1"), nullptr, nullptr);
  J->Credential.CL = new kacl_t{};
  KUStrDup(&J->Credential.CL->Name, "u1");
  bmset(&J->Flags, kjfBackfill);
  // The job is destroyed directly although it is filed. Destruction must therefore drop the live
  // entry and the destination id by itself, or the tables would point to freed memory.
  ASSERT_EQ(SUCCESS, KJobDestroy(&J));
  EXPECT_EQ(nullptr, J);
  EXPECT_EQ(0, KJobTableSize());
  EXPECT_EQ(FAILURE, KJobDRMJIDTableFind("full.rm", nullptr));
  // Leak checkers see every member released.
}

TEST_F(KJobLifeTest, DestroyOfATemporaryRecordKeepsTheRecord)
{
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("tmp", FALSE, &J, nullptr));
  // This flag makes destruction release what the record owns but leave the record itself to its
  // maker. That is why J is unchanged afterwards and its members can still be read.
  bmset(&J->IFlags, kjifTemporaryJob);
  KJobSetText(J, J->AName, "scratch");
  kjob_t *Keep = J;
  ASSERT_EQ(SUCCESS, KJobDestroy(&J));
  EXPECT_EQ(Keep, J);
  EXPECT_EQ(nullptr, J->AName);
  EXPECT_EQ(nullptr, J->Req[0]);
  // The emptied record no longer passes as a valid job, even though its memory still exists.
  EXPECT_EQ(FALSE, KJobPtrIsValid(J));
  delete J; // the maker's memory
}

TEST_F(KJobLifeTest, RemoveRefusesNullAndStalePointers)
{
  KTestLog Log;
  Log.Start(3);
  EXPECT_EQ(FAILURE, KJobRemove(nullptr));
  kjob_t *Null = nullptr;
  EXPECT_EQ(FAILURE, KJobRemove(&Null));
  // A pointer with the value 1 is refused just as null is.
  kjob_t *One = reinterpret_cast<kjob_t *>(1);
  EXPECT_EQ(FAILURE, KJobRemove(&One));

  kjob_t *J = Live("twice");
  // Removal sets only the pointer it is given to null. The copy keeps the old address and stands
  // for a caller with a stale pointer.
  kjob_t *Copy = J;
  ASSERT_EQ(SUCCESS, KJobRemove(&J));
  EXPECT_EQ(nullptr, J);
  // The second removal never reads the freed record and leaves the caller's pointer.
  EXPECT_EQ(FAILURE, KJobRemove(&Copy));
  // A refused removal leaves the caller's pointer as it was, so null after the call means that the
  // job was removed.
  EXPECT_NE(nullptr, Copy);
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("Invalid arguments passed to this function."));
  EXPECT_NE(std::string::npos, Text.find("was previously removed."));
}

TEST_F(KJobLifeTest, CleanupDropsTheDestinationIdAndHolds)
{
  kjob_t *J = Live("cl");
  KJobSetText(J, J->DRMJID, "cl.rm");
  ASSERT_EQ(SUCCESS, KJobDRMJIDTableInsert("cl.rm", J));
  bmset(&J->Hold, khUser);
  KUStrDup(&J->DependBlockMsg, "waiting");
  J->DependBlockReason = kdJobStart;
  // Cleanup does not free the job, which is why its fields can be checked below. It drops the
  // destination id from its table, the user hold, and the text and reason of a blocked dependency.
  EXPECT_EQ(SUCCESS, KJobCleanup(J));
  EXPECT_EQ(FAILURE, KJobDRMJIDTableFind("cl.rm", nullptr));
  EXPECT_EQ(FALSE, bmisset(&J->Hold, khUser));
  EXPECT_EQ(nullptr, J->DependBlockMsg);
  EXPECT_EQ(kdNONE, J->DependBlockReason);
  EXPECT_EQ(FAILURE, KJobCleanup(nullptr));
}

TEST_F(KJobLifeTest, LowerLibrariesReachTheTablesThroughTheDirectory)
{
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobDirCreate("dir.1", TRUE, &J, nullptr));
  kjob_t *Found = nullptr;
  EXPECT_EQ(SUCCESS, KJobDirFind("dir.1", &Found, kjsmBasic));
  EXPECT_EQ(J, Found);
  // The iterator has to be initialised before its first step. With a single job filed, that step
  // must return it.
  job_iter It;
  KJobDirIterInit(&It);
  EXPECT_EQ(SUCCESS, KJobDirTableIterate(&It, &Found));
  EXPECT_EQ(J, Found);
  EXPECT_EQ(SUCCESS, KJobDirRemove(&J));
  EXPECT_EQ(FAILURE, KJobDirTableFind("dir.1", nullptr));

  // Unregistered, every lookup fails as for empty tables.
  KJobDirSet(nullptr);
  // Starts from a value that is not null to show that the failed lookup clears it.
  Found = reinterpret_cast<kjob_t *>(1);
  EXPECT_EQ(FAILURE, KJobDirFind("dir.1", &Found, kjsmBasic));
  EXPECT_EQ(nullptr, Found);
  // The registration outlasts this test, so it is put back for the tests that follow.
  KJobRegister();
}

// The job's flags after an update are its own flags with every flag its credentials grant,
// whatever the sizes of the bit maps involved: a credential map longer than the job's, one
// with storage but no bit, one with no storage, and the default user's flags for a user who
// grants none. A later update with the grant withdrawn drops the flag again.
TEST_F(KJobLifeTest, UpdateFlagsAddsEveryCredentialGrantAtAnyMapSize)
{
  // Spec holds the job's own flags, and the lists after it hold what each credential grants. A map
  // grows with the highest flag set in it. Since kjfJoinStdOutToStdErr lies above kjfNoQueue,
  // choosing which side gets it makes a credential's map longer or shorter than the job's.
  struct Case {
    const char *What;
    std::vector<int> Spec, User, Group, Account, Class, Qos, DefaultUser;
    bool ZeroUserStorage; // the user's map has bytes (beyond the job's) but no bit
  };
  const std::vector<Case> Cases = {
      {"no grant", {kjfNoQueue}, {}, {}, {}, {}, {}, {}, false},
      {"user grant beyond the job's map", {kjfNoQueue}, {kjfJoinStdOutToStdErr}, {}, {}, {}, {}, {},
       false},
      {"grant within the job's map", {kjfJoinStdOutToStdErr}, {kjfNoQueue}, {kjfRestartable}, {},
       {}, {}, {}, false},
      {"every credential", {}, {kjfRestartable}, {kjfSuspendable}, {kjfArrayJob}, {kjfNoQueue},
       {kjfJoinStdOutToStdErr}, {}, false},
      {"account and class beyond, group within", {kjfRestartable}, {kjfNoQueue}, {kjfSuspendable},
       {kjfJoinStdOutToStdErr}, {kjfJoinStdOutToStdErr - 1}, {}, {}, false},
      {"default user for a user granting none", {kjfNoQueue}, {}, {}, {}, {}, {},
       {kjfJoinStdOutToStdErr}, false},
      {"user map without a bit", {kjfNoQueue}, {}, {kjfRestartable}, {}, {}, {}, {}, true},
  };
  for (const Case &T : Cases) {
    SCOPED_TRACE(T.What);
    // The credentials are locals of the loop body, new and empty for each case, and the job only
    // borrows their addresses.
    kgcred_t U{}, G{}, A{}, DefU{};
    kclass_t C{};
    kqos_t Q{};
    auto Fill = [](kbitmap_t &B, const std::vector<int> &Bits) {
      for (int F : Bits)
        bmset(&B, F);
    };
    Fill(U.F.JobFlags, T.User);
    Fill(G.F.JobFlags, T.Group);
    Fill(A.F.JobFlags, T.Account);
    Fill(C.F.JobFlags, T.Class);
    Fill(Q.F.JobFlags, T.Qos);
    Fill(DefU.F.JobFlags, T.DefaultUser);
    if (T.ZeroUserStorage) {
      // Setting a high flag and then taking it back leaves a map that has grown but holds no bit.
      // Such a user grants nothing, although the map is not empty storage-wise.
      bmset(&U.F.JobFlags, kjfJoinStdOutToStdErr);
      bmunset(&U.F.JobFlags, kjfJoinStdOutToStdErr);
    }
    kjob_t *J = Live("flags.1");
    ASSERT_NE(nullptr, J);
    // The job's own flags go into SpecFlags, not Flags. The update works out Flags from them and
    // the grants, which is what allows a withdrawn grant to disappear again.
    Fill(J->SpecFlags, T.Spec);
    J->Credential.U = &U;
    J->Credential.G = &G;
    J->Credential.A = &A;
    J->Credential.C = &C;
    J->Credential.Q = &Q;
    KSched.DefaultU = &DefU;

    std::vector<int> Want = T.Spec;
    for (const std::vector<int> *L : {&T.User, &T.Group, &T.Account, &T.Class, &T.Qos})
      Want.insert(Want.end(), L->begin(), L->end());
    // The default user's flags count only when the user grants none; they are not added to a
    // user's own grants.
    if (T.User.empty())
      Want.insert(Want.end(), T.DefaultUser.begin(), T.DefaultUser.end());
    // Holds every flag used in the cases. Checking the whole set each time catches a flag that
    // should not be there as well as one that is missing.
    const std::vector<int> Probe = {kjfNoQueue, kjfArrayJob, kjfRestartable, kjfSuspendable,
                                    kjfJoinStdOutToStdErr - 1, kjfJoinStdOutToStdErr};
    // The second round repeats the update with nothing changed, and the result must be the same.
    for (int Round = 0; Round < 2; Round++) {
      ASSERT_EQ(SUCCESS, KJobUpdateFlags(J));
      for (int F : Probe) {
        const bool In = std::find(Want.begin(), Want.end(), F) != Want.end();
        EXPECT_EQ(In ? TRUE : FALSE, bmisset(&J->Flags, F)) << "flag " << F << " round " << Round;
      }
    }
    // Withdrawn grants leave the job on the next update; its own flags stay.
    for (kbitmap_t *B : {&U.F.JobFlags, &G.F.JobFlags, &A.F.JobFlags, &C.F.JobFlags,
                         &Q.F.JobFlags, &DefU.F.JobFlags})
      bmclear(B);
    // All grants are gone, including the default user's, so only the flags in Spec may remain.
    ASSERT_EQ(SUCCESS, KJobUpdateFlags(J));
    for (int F : Probe) {
      const bool Own = std::find(T.Spec.begin(), T.Spec.end(), F) != T.Spec.end();
      EXPECT_EQ(Own ? TRUE : FALSE, bmisset(&J->Flags, F)) << "flag " << F << " withdrawn";
    }
    // The job and the scheduler let go of the local credentials before the job is removed and the
    // locals go out of scope.
    J->Credential = kcred_t{};
    KSched.DefaultU = nullptr;
    // Frees the name "flags.1", which the next case files again and which would be refused if it
    // were still live.
    ASSERT_EQ(SUCCESS, KJobRemove(&J));
  }
}
