// The object snapshot tables over both back-ends: each object's rows replaced as a unit,
// values bound whatever they hold, and the batch written again after a lost server.
#include "KDBSnapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KDB.h"
#include "KDBTestStore.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

using kdbtest::StoreTest;

namespace {

// A job record with Reqs requirement records (index 0 .. Reqs - 1).
ktransjob_t *NewJob(const char *Name, int Reqs = 1)
{
  ktransjob_t *J = new ktransjob_t;
  J->Name = Name;
  J->State = kjsIdle;
  J->User = "alice";
  for (int I = 0; I < Reqs; I++) {
    ktransreq_t *Q = new ktransreq_t;
    // The requirement carries the job's name itself, and its row is found by that JobID.
    Q->JobID = Name;
    Q->Index = I;
    // Differs for each requirement, 10 for the first and 11 for the second, so a row can be traced
    // back to its record.
    Q->TaskCount = 10 + I;
    J->Requirements[I] = Q;
  }
  return J;
}

} // namespace

// Runs the snapshot writer against one store per parameter. Records made with Job() live until
// TearDown, so a test may write them in several batches and read the tables in between.
class KDBSnapshotTest : public StoreTest {
 protected:
  void SetUp() override
  {
    StoreTest::SetUp();
    // A skip or fatal failure in the base returns from that function alone, so it has to be
    // checked here before the store is used.
    if (IsSkipped() || HasFatalFailure())
      return;
    // Types whose bit is clear are not written, so the tests need the bits set to see rows at all.
    bmsetall(&KSched.RealTimeDBObjects, kxoLAST);
    // The tests count whole tables and so depend on starting with empty ones.
    ASSERT_TRUE(Admin("DELETE FROM Jobs; DELETE FROM Requests; DELETE FROM Nodes; "
                      "DELETE FROM Reservations; DELETE FROM Triggers; DELETE FROM VCs;"));
  }
  void TearDown() override
  {
    // Frees the records handed out by Job(); the writer does not take them over.
    for (ktransjob_t *J : Jobs)
      delete J;
    StoreTest::TearDown();
  }

  // Writes the given records as one batch through the cache thread's entry.
  template <typename R>
  int Write(std::vector<R *> Recs, KXMLOTypeEnum OType)
  {
    // The writer gets no count and stops at a null pointer. The vector is a copy, so the caller's
    // list is not changed.
    Recs.push_back(nullptr);
    // The cast drops the record type, so OType must name the type that R really is; the compiler
    // cannot check it.
    return KDBWriteObjectsWithRetry(&DB, reinterpret_cast<void **>(Recs.data()), OType);
  }
  int WriteJobs(std::vector<ktransjob_t *> L) { return Write(L, kxoJob); }
  // Returns the number as text, the way One reads it, so tests compare with "2" and not 2. Where
  // is pasted into the statement and is meant for constants in the tests.
  std::string Count(const std::string &Table, const std::string &Where = "")
  {
    return One("SELECT count(*) FROM " + Table + (Where.empty() ? "" : " WHERE " + Where));
  }
  // Makes a new record on each call, even for a name used before; the fixture keeps ownership and
  // the caller must not delete it.
  ktransjob_t *Job(const char *Name, int Reqs = 1)
  {
    Jobs.push_back(NewJob(Name, Reqs));
    return Jobs.back();
  }

  std::vector<ktransjob_t *> Jobs;
};
// Runs each TEST_P below once per back-end; GetParam() tells which one where the SQL has to
// differ.
KDB_BOTH_BACKENDS(KDBSnapshotTest);

TEST_P(KDBSnapshotTest, RewritingAJobReplacesItsRowsOnly)
{
  ASSERT_EQ(SUCCESS, WriteJobs({Job("1", 2), Job("2", 1)}));
  // The same id with one requirement instead of two. If old rows were left in place, job 1 would
  // still show a second request afterwards.
  ktransjob_t *Again = Job("1", 1);
  Again->User = "bob";
  ASSERT_EQ(SUCCESS, WriteJobs({Again}));
  EXPECT_EQ("2", Count("Jobs"));
  EXPECT_EQ("bob", One("SELECT UserName FROM Jobs WHERE ID = '1'"));
  EXPECT_EQ("1", Count("Requests", "JobID = '1'"));
  // Job 2 was not in the second batch, so its request and its state must be as first written.
  EXPECT_EQ("1", Count("Requests", "JobID = '2'"));
  EXPECT_EQ("Idle", One("SELECT State FROM Jobs WHERE ID = '2'"));
}

TEST_P(KDBSnapshotTest, RequirementRowsCarryTheirIndexesUpToTheFirstEmptySlot)
{
  ktransjob_t *J = Job("7", 2);
  // The first slot now says 4 while the second keeps 1. Reading back 1 and 4 shows that RIndex
  // comes from the record and not from its position in the array.
  J->Requirements[0]->Index = 4;
  ASSERT_EQ(SUCCESS, WriteJobs({J}));
  EXPECT_EQ("2", Count("Requests", "JobID = '7'"));
  EXPECT_EQ("1", One("SELECT min(RIndex) FROM Requests WHERE JobID = '7'"));
  EXPECT_EQ("4", One("SELECT max(RIndex) FROM Requests WHERE JobID = '7'"));
  // Index 1 belongs to the second requirement, whose count is 10 + 1.
  EXPECT_EQ("11", One("SELECT TaskCount FROM Requests WHERE JobID = '7' AND RIndex = 1"));
}

TEST_P(KDBSnapshotTest, CanceledAndReplacedJobsLeaveNoRows)
{
  ktransjob_t *Old = Job("old.1");
  Old->SourceRMJobID = "rm.55";
  ASSERT_EQ(SUCCESS, WriteJobs({Job("gone"), Old}));
  // A row stored under the source id (as the source named it) goes with a replacing record.
  ASSERT_TRUE(Admin("INSERT INTO Jobs (ID, SourceRMJobID) VALUES ('rm.55', 'rm.55');"));
  ASSERT_TRUE(Admin("INSERT INTO Requests (JobID, RIndex) VALUES ('rm.55', 0);"));

  ktransjob_t *Cancel = Job("gone");
  // A record with this flag asks for removal: the rows of gone disappear and no new ones are
  // written for it.
  bmset(&Cancel->TFlags, ktransfWasCanceled);
  ktransjob_t *Replace = Job("new.1");
  Replace->SourceRMJobID = "rm.55";
  // This flag makes the record also clear what is stored under its source id rm.55, while new.1
  // itself is still written. Both kinds share one batch to show that they do not disturb each
  // other.
  bmset(&Replace->TFlags, ktransfDeleteExisting);
  ASSERT_EQ(SUCCESS, WriteJobs({Cancel, Replace}));
  EXPECT_EQ("0", Count("Jobs", "ID = 'gone'"));
  EXPECT_EQ("0", Count("Requests", "JobID = 'gone'"));
  EXPECT_EQ("1", Count("Jobs", "SourceRMJobID = 'rm.55'")) << "only old.1 keeps the id";
  EXPECT_EQ("0", Count("Requests", "JobID = 'rm.55'"));
  EXPECT_EQ("1", Count("Jobs", "ID = 'new.1'"));
}

TEST_P(KDBSnapshotTest, JobColumnsHoldWholeValuesAndCutLongTexts)
{
  ktransjob_t *J = Job("9");
  // The lengths are chosen around the limits: 5000 comes back as 4095 and 2000 as 1023, while 3000
  // survives whole and so shows that Dependencies is not held to the limit of Messages.
  J->Description = std::string(5000, 'd');
  J->Dependencies = std::string(3000, 'x');
  J->Messages = std::string(2000, 'm');
  // Two separate bits have to come out as two names joined by a comma, with the hold between them
  // absent.
  bmset(&J->Hold, 1);
  bmset(&J->Hold, 3);
  J->SubmitTime = 5000000000L; // past the 32-bit range
  // Below the smallest 32-bit value, so a column or binding that is too narrow would change it.
  J->UserPriority = -4000000000L;
  J->ActivePartition = 2;
  // The record holds a partition index while the column holds a name, so the test names slot 2
  // itself for the writer to find.
  KUStrCpy(KPar[2].Name, "blue", sizeof(KPar[2].Name));
  J->RMSubmitType = krmtPBS;
  J->Cost = 2.5;
  ASSERT_EQ(SUCCESS, WriteJobs({J}));
  struct Row {
    const char *Name, *Column, *Want;
  };
  // Rows keeps bare pointers from c_str(), so these strings must be named objects that live as
  // long as the table.
  const std::string D4095 = std::to_string(4095), X3000 = std::to_string(3000);
  const Row Rows[] = {
      {"description cut to 4,095", "length(Description)", D4095.c_str()},
      {"dependencies kept whole", "length(Dependencies)", X3000.c_str()},
      {"other texts cut to 1,023", "length(Messages)", "1023"},
      {"holds in table order", "Holds", "User,Batch"},
      {"64-bit time", "SubmitTime", "5000000000"},
      {"64-bit priority", "UserPriority", "-4000000000"},
      {"partition by index", "ActivePartition", "blue"},
      {"submit language", "RMSubmitLanguage", "PBS"},
      {"no expected state", "EState", "NONE"},
      {"cost", "Cost", "2.5"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, One(std::string("SELECT ") + R.Column + " FROM Jobs WHERE ID = '9'"));
  }
  // KPar is global, so the slot named above is cleared again for the tests that follow.
  KPar[2] = kpar_t{};
}

TEST_P(KDBSnapshotTest, ANameHoldingAQuoteDeletesOnlyItsOwnRows)
{
  // Pasted into a statement, the first name would read ID = 'a' OR '1'='1' and match each row, so
  // rewriting that job would wipe out a and b.
  ASSERT_EQ(SUCCESS, WriteJobs({Job("a' OR '1'='1"), Job("a"), Job("b")}));
  ASSERT_EQ(SUCCESS, WriteJobs({Job("a' OR '1'='1")}));
  EXPECT_EQ("3", Count("Jobs"));
  EXPECT_EQ("3", Count("Requests"));

  kjobconstraint_t C{};
  C.AType = kjaJobID;
  C.ACmp = kcmpEQ;
  KUStrCpy(C.AVal[0], "b' OR 'x'='x", sizeof(C.AVal[0]));
  karray_t L{};
  KUArrayListCreate(&L, sizeof(void *), 2);
  KUArrayListAppendPtr(&L, &C);
  // The delete runs and succeeds but matches nothing, because the text is compared as one whole
  // name.
  EXPECT_EQ(SUCCESS, KDBDeleteJobs(&DB, &L, nullptr));
  EXPECT_EQ("3", Count("Jobs"));
  // The list holds the address of C, so changing C is enough to change the constraint; C must
  // therefore outlive the list. Now one job matches and three rows become two.
  KUStrCpy(C.AVal[0], "b", sizeof(C.AVal[0]));
  EXPECT_EQ(SUCCESS, KDBDeleteJobs(&DB, &L, nullptr));
  EXPECT_EQ("2", Count("Jobs"));
  KUArrayListFree(&L);
}

TEST_P(KDBSnapshotTest, DeletesRefuseConstraintsTheTableCannotCompare)
{
  ASSERT_EQ(SUCCESS, WriteJobs({Job("1")}));
  struct Row {
    const char *Name;
    KJobAttrEnum AType;
    KCompEnum Cmp;
  };
  // One row has the right attribute with a wrong comparison, the other the right comparison with
  // an attribute that cannot be used, so each refusal has a single cause.
  const Row Rows[] = {
      {"not equality", kjaJobID, kcmpNE},
      {"attribute without a column", kjaUser, kcmpEQ},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjobconstraint_t C{};
    C.AType = R.AType;
    C.ACmp = R.Cmp;
    // The value is the id of the stored job, so a delete that ignored the comparison or the
    // attribute would empty the table and be noticed.
    KUStrCpy(C.AVal[0], "1", sizeof(C.AVal[0]));
    karray_t L{};
    KUArrayListCreate(&L, sizeof(void *), 2);
    KUArrayListAppendPtr(&L, &C);
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KDBDeleteJobs(&DB, &L, EMsg));
    EXPECT_STRNE("", EMsg);
    KUArrayListFree(&L);
    EXPECT_EQ("1", Count("Jobs")) << "nothing ran";
  }
}

// Needs a store that rejects one particular row, hence the trigger on the user name bad. The
// server's form changes the delimiter because the trigger body contains a semicolon of its own.
TEST_P(KDBSnapshotTest, AFailedInsertKeepsTheOldRowsAndEndsTheBatch)
{
  ktransjob_t *First = Job("1");
  First->User = "alice";
  ASSERT_EQ(SUCCESS, WriteJobs({First}));
  // The store refuses one job's new row from outside the code under test.
  if (GetParam() == kdbSQLite3)
    ASSERT_TRUE(Admin("CREATE TRIGGER refuse BEFORE INSERT ON Jobs WHEN NEW.UserName = 'bad' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  else
    ASSERT_TRUE(Admin("DELIMITER //\nCREATE TRIGGER refuse BEFORE INSERT ON Jobs FOR EACH ROW "
                      "IF NEW.UserName = 'bad' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                      "'refused'; END IF//\nDELIMITER ;"));
  ktransjob_t *Bad = Job("1");
  Bad->User = "bad";
  ktransjob_t *After = Job("2");
  // The batch still returns SUCCESS, so the refused row can be seen in the tables and not in the
  // result.
  ASSERT_EQ(SUCCESS, WriteJobs({Bad, After}));
  // A trigger belongs to the table and outlasts the connection, so it has to be removed again.
  Admin("DROP TRIGGER refuse;");
  // Replacing a job deletes before it inserts. Alice's row and request being there means that the
  // delete was undone together with the refused insert.
  EXPECT_EQ("alice", One("SELECT UserName FROM Jobs WHERE ID = '1'"));
  EXPECT_EQ("1", Count("Requests", "JobID = '1'"));
  // Job 2 stood after the refused one and was not reached.
  EXPECT_EQ("0", Count("Jobs", "ID = '2'"));
}

TEST_P(KDBSnapshotTest, TypesLeftOutOfTheRealTimeSetWriteNothing)
{
  bmunset(&KSched.RealTimeDBObjects, kxoJob);
  // A type that is switched off is not an error: the call succeeds and leaves the table alone.
  EXPECT_EQ(SUCCESS, WriteJobs({Job("1")}));
  EXPECT_EQ("0", Count("Jobs"));
  // A missing record array is refused even though the type is switched off.
  EXPECT_EQ(FAILURE, KDBWriteObjectsWithRetry(&DB, nullptr, kxoJob));
}

TEST_P(KDBSnapshotTest, NodesReservationsTriggersAndContainersKeepOneRowEach)
{
  ktransnode_t N1{}, N2{};
  KUStrCpy(N1.Name, "node01", sizeof(N1.Name));
  N1.State = knsIdle;
  // Copied to keep the name, so the second write meets the row of the first and must replace it.
  N2 = N1;
  N2.State = knsBusy;
  // For a node this is a column like the others and the row stays, unlike the delete request of a
  // container below.
  N2.IsDeleted = 1;
  N2.EnableProfiling = 2;
  N2.PowerState = 2;
  // Too large even for an unsigned 32-bit number, which ends at 4294967295.
  N2.LastUpdateTime = 4300000000L;
  // The record type is spelled out because the compiler cannot deduce R from a braced list.
  ASSERT_EQ(SUCCESS, Write<ktransnode_t>({&N1}, kxoNode));
  ASSERT_EQ(SUCCESS, Write<ktransnode_t>({&N2}, kxoNode));

  ktransrsv_t R{};
  R.Name = "rsv.1";
  R.ACL = {"<ACL a/>", "<ACL b/>"};
  R.CL = {"<CL c/>"};
  R.StatCBPS = 7200;
  // The same record twice in one batch must still give one row, so the replacing works within a
  // batch as well as between two.
  ASSERT_EQ(SUCCESS, Write<ktransrsv_t>({&R, &R}, kxoRsv));

  ktranstrig_t T{};
  T.TrigID = "7";
  T.Name = "watch";
  T.Disabled = TRUE;
  ASSERT_EQ(SUCCESS, Write<ktranstrig_t>({&T}, kxoTrig));
  // Written again under the same TrigID with a new state; the table must then show Active in its
  // single row.
  T.State = "Active";
  ASSERT_EQ(SUCCESS, Write<ktranstrig_t>({&T}, kxoTrig));

  ktransvc_t V{}, Gone{}, GoneAgain{};
  V.Name = "vc1";
  V.VCs = "vc2,vc3";
  Gone.Name = "vc9";
  GoneAgain.Name = "vc9";
  // This record carries nothing but the name and the request; writing it removes the row that Gone
  // left.
  GoneAgain.IsDeleteRequest = TRUE;
  ASSERT_EQ(SUCCESS, Write<ktransvc_t>({&V, &Gone}, kxoxVC));
  ASSERT_EQ(SUCCESS, Write<ktransvc_t>({&GoneAgain}, kxoxVC));

  struct Row {
    const char *Name, *Query, *Want;
  };
  const Row Rows[] = {
      {"one node row", "SELECT count(*) FROM Nodes", "1"},
      {"second node state", "SELECT State FROM Nodes", "Busy"},
      {"deleted node still written", "SELECT IsDeleted FROM Nodes", "1"},
      {"unset profiling", "SELECT EnableProfiling FROM Nodes", "0"},
      {"power state name", "SELECT PowerState FROM Nodes", "On"},
      {"64-bit node time", "SELECT LastUpdateTime FROM Nodes", "4300000000"},
      {"one reservation row", "SELECT count(*) FROM Reservations", "1"},
      {"ACL entries apart", "SELECT ACL FROM Reservations", "<ACL a/>,<ACL b/>"},
      {"CL entry", "SELECT CL FROM Reservations", "<CL c/>"},
      {"count as double", "SELECT count(*) FROM Reservations WHERE StatCBPS = 7200.0", "1"},
      {"one trigger row", "SELECT count(*) FROM Triggers", "1"},
      {"trigger by id", "SELECT State FROM Triggers WHERE TrigID = '7'", "Active"},
      {"trigger flag", "SELECT Disabled FROM Triggers", "1"},
      {"child containers", "SELECT VCs FROM VCs WHERE Name = 'vc1'", "vc2,vc3"},
      {"deleted container", "SELECT count(*) FROM VCs WHERE Name = 'vc9'", "0"},
  };
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    EXPECT_EQ(X.Want, One(X.Query));
  }
}

TEST_P(KDBSnapshotTest, ClearingEmptiesEverySnapshotTable)
{
  ASSERT_EQ(SUCCESS, WriteJobs({Job("1"), Job("2")}));
  ktransnode_t N{};
  KUStrCpy(N.Name, "node01", sizeof(N.Name));
  ASSERT_EQ(SUCCESS, Write<ktransnode_t>({&N}, kxoNode));
  // The remaining tables are filled with plain SQL, as clearing does not care how a row got there.
  ASSERT_TRUE(Admin("INSERT INTO Reservations (Name) VALUES ('r'); INSERT INTO Triggers (TrigID) "
                    "VALUES ('t'); INSERT INTO VCs (Name) VALUES ('v');"));
  EXPECT_EQ(SUCCESS, KDBClearTables(&DB, nullptr));
  for (const char *T : {"Jobs", "Requests", "Nodes", "Reservations", "Triggers", "VCs"}) {
    SCOPED_TRACE(T);
    EXPECT_EQ("0", Count(T));
  }
  // A delete with a condition after the plain one deletes only what it names.
  ASSERT_EQ(SUCCESS, WriteJobs({Job("3"), Job("4")}));
  // Rewriting job 3 must leave job 4 alone. If the unconditional delete used for clearing ran
  // again here, one row would be left instead of two.
  ASSERT_EQ(SUCCESS, WriteJobs({Job("3")}));
  EXPECT_EQ("2", Count("Jobs"));
}

TEST_P(KDBSnapshotTest, ALostServerGetsTheWholeBatchAgain)
{
  if (GetParam() != kdbODBC)
    GTEST_SKIP() << "only a database server can be lost";
  // Makes sure that there is a working connection for the restart to break.
  ASSERT_EQ(SUCCESS, WriteJobs({Job("1")}));
  std::string Why;
  ASSERT_TRUE(Maria->Restart(&Why)) << Why;
  // Zeroed so that the 1 expected at the end counts this batch alone.
  KSched.DBIterationRetries = 0;
  ASSERT_EQ(SUCCESS, WriteJobs({Job("1"), Job("2"), Job("3")}));
  // Job 1 was stored before the restart and is sent again, yet there are three rows and not four.
  EXPECT_EQ("3", Count("Jobs"));
  EXPECT_EQ("3", Count("Requests"));
  EXPECT_EQ(1, KSched.DBIterationRetries);
}
