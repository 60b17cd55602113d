// The job document's bytes over many generated jobs, against fingerprints the writer made
// before its members were emitted in table order (KDocJobGolden.inc): both forms must stay
// byte for byte what they were. With KUVO_DOC_GOLDEN_OUT set, the test writes the table of
// the present writer to that path instead (how the table was made).
#include "KDoc.h"
#include "KDocGoldenRows.h"
#include "KDocValue.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "KUBitmap.h"
#include "KUHash.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Two rows per generated job (dates as numbers, then as text), and an end row.
const KDocGoldenRow DocGoldenRows[] = {
#include "KDocJobGolden.inc"
#include "KTestUtil.h"
    {0, 0, 0, 0}};

// Texts that exercise both forms: escapes, control bytes, RS, multi-byte characters, empty.
const char *const DocGoldenPieces[] = {"",     "plain", "a\"b", "back\\slash", "<&>", "x\ny",
                                       "t\tab", "\x1e",  "\x01", "\xc3\xa9",    "\xe2\x82\xac",
                                       " ",     "/",     "job.12", "$HOME/out"};

// One generated job with everything it points to; the pointed-to records live here.
struct DocGoldenJob {
  // J points into the members declared below it. Members are destroyed in reverse order, so J goes
  // last, when the strings and records it pointed to are already gone.
  kjob_t J;
  // Four is the most that Fill draws for a job; raising its count needs a larger array here.
  kreq_t Q[4];
  std::deque<std::string> Texts;   // strings the job's char * members point into (a deque
                                   // never moves them)
  std::vector<kmb_t> Msgs;
  // This vector and the other record vectors are sized once in Fill before any address into them
  // is taken. Growing one later could move its elements and break the links.
  std::vector<kdepend_t> Deps;
  std::vector<kjblockinfo_t> Blocks;
  std::vector<kln_t> BlockLinks;
  // The values of the job's variables. The hash table is given pointers into these strings, so
  // they must live as long as the table.
  std::deque<std::string> VarVals;
  kgcred_t U, G, A;
  kqos_t QOS;
  kclass_t C;

  // Takes every borrowed pointer out of J before its own destructor runs, so that nothing here is
  // followed or released as if J owned it. Any new member that Fill points at data in this struct
  // needs a line here too. The text members are detached through the same helper that attached
  // them.
  ~DocGoldenJob()
  {
    J.Req.Clear();
    J.Depend = nullptr;
    J.MessageBuffer = nullptr;
    J.BlockInfo = nullptr;
    J.Credential = kcred_t();
    J.QOSRequested = nullptr;
    J.Env.Shell = J.Env.IncrEnv = J.Env.SubmitCmd = nullptr;
    J.EpilogueScript = J.PrologueScript = J.RMXString = nullptr;
    J.ReqRID = J.MasterHostName = J.DependBlockMsg = nullptr;
    for (kjtext_t *T : {&J.Description, &J.AName, &J.Env.Args, &J.Env.Output, &J.Env.Error,
                        &J.Env.BaseEnv, &J.NotifyAddress, &J.SystemID, &J.SubmitHost,
                        &J.MigrateBlockMsg})
      ktest::PointText(&J, *T, nullptr);
    // The table itself was created for this job and is freed here, while its values stay with
    // VarVals.
    KUHTFree(&J.Variables, FALSE, nullptr);
  }
};

// Builds pseudo-random jobs from a fixed seed. The golden rows depend on how many numbers are
// drawn and in which order, so adding, removing or moving a draw changes that job and those after
// it, and the rows then have to be written anew.
class KDocJobGoldenTest : public ::testing::Test {
 protected:
  // Half of the documents carry dates as text, so the time zone has to be fixed for the bytes to
  // repeat.
  void SetUp() override
  {
    setenv("TZ", "UTC", 1);
    tzset();
    KSchedReset();
  }
  void TearDown() override
  {
    KSchedReset();
    unsetenv("TZ");
    tzset();
  }

  // The standard fixes the sequence mt19937 gives for a seed. Pick takes a plain remainder and not
  // a library distribution, whose results may differ between standard libraries.
  std::mt19937 Rng{87020};
  // Gives 0 to N - 1, so N must be above zero: Pick(4) == 0 holds about one time in four.
  int Pick(int N) { return static_cast<int>(Rng() % static_cast<unsigned>(N)); }
  // A text of zero to three pieces; Null gives a null pointer now and then.
  char *Text(DocGoldenJob &D, bool Null = true)
  {
    // With Null false the left side ends the test and no number is drawn, so the flag also changes
    // what later draws give.
    if (Null && Pick(4) == 0)
      return nullptr;
    std::string S;
    for (int I = Pick(4); I > 0; I--)
      S += DocGoldenPieces[Pick(sizeof(DocGoldenPieces) / sizeof(*DocGoldenPieces))];
    // The returned pointer goes into the string stored in D.Texts, so it is good for as long as D
    // lives. Zero pieces, or only empty ones, give an empty text, which is a different case from a
    // null pointer.
    D.Texts.push_back(S);
    return D.Texts.back().data();
  }
  // A third of the times are zero. Of the rest, one in five lies between -99 and 0, and the others
  // fall within a million seconds from 1700000000.
  long Time() { return (Pick(3) == 0) ? 0 : (Pick(5) == 0) ? -Pick(100) : 1700000000L + Pick(1000000); }

  void Fill(DocGoldenJob &D, int I)
  {
    kjob_t &J = D.J;
    snprintf(J.Name, sizeof(J.Name), "job.%d", I);
    J.State = static_cast<KJobStateEnum>(Pick(kjsLAST));
    J.EState = static_cast<KJobStateEnum>(Pick(kjsLAST));
    J.CancelCount = Pick(3);
    // A quarter of the jobs get 271, the others a code from -10 to 289, so negative codes occur
    // too.
    J.CompletionCode = (Pick(4) == 0) ? 271 : Pick(300) - 10;
    // The factor is 0 or 1, so the time is either unset or close to 1700000000.
    J.CompletionTime = static_cast<unsigned long>(Pick(2) * (1700000000L + Pick(1000)));
    J.StartTime = static_cast<unsigned long>(Pick(2) * 1700000100L);
    J.SubmitTime = static_cast<unsigned long>(Time() > 0 ? 1700000200L : 0);
    J.CTime = Time();
    J.EligibleTime = Time();
    J.LastChargeTime = Time();
    J.ATime = Time();
    J.StateMTime = Time();
    J.HoldTime = Time();
    J.BypassCount = Pick(5);
    J.DeferCount = Pick(5);
    J.MigrateCount = Pick(2);
    J.PreemptCount = Pick(2);
    J.StartCount = Pick(4);
    J.JobRank = Pick(100) - 50;
    J.CPUTime = Pick(100000);
    J.SpecWCLimit[0] = Pick(100000);
    J.AWallTime = Pick(1000);
    // 4294967296 is 2^32 and the -4294967297 below is one beyond -2^32. Either would come out
    // wrong if the writer passed it through 32 bits.
    J.MinPreemptTime = (Pick(3) == 0) ? 4294967296UL : static_cast<unsigned long>(Pick(60));
    J.RunPriority = (Pick(3) == 0) ? -4294967297L : Pick(1000);
    J.UPriority = Pick(2000) - 1000;
    // Division by 3 gives fractions with no exact binary form, such as 1/3, and 1e20 is beyond any
    // 64-bit integer. Both test how doubles are written as text.
    J.MSDedicated = Pick(100) / 3.0;
    J.PSUtilized = Pick(3) * 1e20;
    J.CPULimit = Pick(5000);
    J.HoldReason = static_cast<decltype(J.HoldReason)>(Pick(5));
    J.ReqHLMode = static_cast<decltype(J.ReqHLMode)>(Pick(4));
    J.ResFailPolicy = static_cast<decltype(J.ResFailPolicy)>(Pick(3));
    // Members of the text type are pointed at a string through the helper, while plain char
    // pointers are assigned directly. The destructor clears the two kinds separately in the same
    // way.
    ktest::PointText(&J, J.Description, Text(D));
    ktest::PointText(&J, J.AName, Text(D));
    ktest::PointText(&J, J.Env.Args, Text(D));
    J.Env.Shell = Text(D);
    ktest::PointText(&J, J.Env.Output, Text(D));
    ktest::PointText(&J, J.Env.Error, Text(D));
    J.Env.SubmitCmd = Text(D);
    ktest::PointText(&J, J.Env.BaseEnv, Text(D));
    J.Env.IncrEnv = Text(D);
    J.EpilogueScript = Text(D);
    J.PrologueScript = Text(D);
    ktest::PointText(&J, J.SystemID, Text(D));
    ktest::PointText(&J, J.SubmitHost, Text(D));
    J.RMXString = Text(D);
    J.ReqRID = Text(D);
    J.MasterHostName = Text(D);
    ktest::PointText(&J, J.NotifyAddress, (Pick(2) == 0) ? nullptr : Text(D, false));
    // Up to five rounds. A bit drawn twice is simply set again, so a job may have fewer flags than
    // rounds, and bit 0 is never drawn.
    for (int B = Pick(6); B > 0; B--) {
      bmset(&J.Flags, static_cast<unsigned int>(1 + Pick(20)));
      bmset(&J.Hold, static_cast<unsigned int>(1 + Pick(4)));
      bmset(&J.NotifyBM, static_cast<unsigned int>(1 + Pick(4)));
    }
    if (Pick(2) == 1)
      bmset(&J.IFlags, kjifEnvRequested);
    // Credentials: linked records, some with an empty name.
    KUStrCpy(D.U.Name, (Pick(3) == 0) ? "" : "alice", sizeof(D.U.Name));
    KUStrCpy(D.G.Name, "staff", sizeof(D.G.Name));
    KUStrCpy(D.A.Name, "proj\"x", sizeof(D.A.Name));
    KUStrCpy(D.QOS.Name, "high", sizeof(D.QOS.Name));
    KUStrCpy(D.C.Name, "batch", sizeof(D.C.Name));
    // Each link may be missing, which is a separate case from a linked user whose name is empty.
    // The QOS record may serve both as the job's QOS and as the requested one.
    J.Credential.U = (Pick(4) == 0) ? nullptr : &D.U;
    J.Credential.G = (Pick(4) == 0) ? nullptr : &D.G;
    J.Credential.A = (Pick(4) == 0) ? nullptr : &D.A;
    J.Credential.Q = (Pick(2) == 0) ? nullptr : &D.QOS;
    J.Credential.C = (Pick(2) == 0) ? nullptr : &D.C;
    J.QOSRequested = (Pick(2) == 0) ? nullptr : &D.QOS;
    // Variables: up to 50, names and values of every kind of text.
    const int NVars = (Pick(3) == 0) ? 50 : Pick(8);
    // Without variables no table is created, so the writer also meets a job whose table was never
    // set up.
    if (NVars > 0)
      KUHTCreate(&J.Variables, 6);
    for (int V = 0; V < NVars; V++) {
      // Names are drawn from a thousand numbers and may repeat within a job, so NVars counts
      // additions, not distinct names.
      std::string Name = "v" + std::to_string(Pick(1000));
      if (Pick(5) == 0)
        Name += DocGoldenPieces[Pick(sizeof(DocGoldenPieces) / sizeof(*DocGoldenPieces))];
      const char *Val = Text(D);
      // Text may return null here, and a std::string cannot be built from that, so null becomes an
      // empty value.
      D.VarVals.push_back(Val != nullptr ? Val : "");
      KUHTAdd(&J.Variables, Name.c_str(), D.VarVals.back().data(), nullptr, nullptr);
    }
    // Messages, dependencies, blocks.
    const int NMsgs = (Pick(3) == 0) ? 20 : Pick(3);
    D.Msgs.resize(NMsgs);
    for (int M = 0; M < NMsgs; M++) {
      D.Msgs[M].Data = Text(D, false);
      D.Msgs[M].Count = Pick(4);
      D.Msgs[M].CTime = static_cast<decltype(D.Msgs[M].CTime)>(1700000000 + M);
      D.Msgs[M].ExpireTime = static_cast<decltype(D.Msgs[M].ExpireTime)>(Pick(2) * 1700100000);
      // Links the messages in order and ends the list with null. The vector already has its full
      // size, so the addresses stay good.
      D.Msgs[M].Next = (M + 1 < NMsgs) ? &D.Msgs[M + 1] : nullptr;
    }
    J.MessageBuffer = NMsgs > 0 ? &D.Msgs[0] : nullptr;
    const int NDeps = Pick(4);
    D.Deps.resize(NDeps);
    for (int K = 0; K < NDeps; K++) {
      D.Deps[K].Value = Text(D);
      D.Deps[K].SValue = Text(D);
      D.Deps[K].Type = static_cast<decltype(D.Deps[K].Type)>(Pick(6));
      D.Deps[K].ICount = Pick(3);
      D.Deps[K].NextAnd = (K + 1 < NDeps) ? &D.Deps[K + 1] : nullptr;
    }
    J.Depend = NDeps > 0 ? &D.Deps[0] : nullptr;
    const int NBlocks = Pick(3);
    D.Blocks.resize(NBlocks);
    D.BlockLinks.resize(NBlocks);
    for (int K = 0; K < NBlocks; K++) {
      D.Blocks[K].BlockMsg = Text(D);
      D.Blocks[K].BlockReason = static_cast<decltype(D.Blocks[K].BlockReason)>(Pick(5));
      D.Blocks[K].CTime = static_cast<decltype(D.Blocks[K].CTime)>(Time() < 0 ? 0 : 1700000300);
      // Blocks hang on a general list whose nodes carry a pointer to the data, so nodes and blocks
      // are kept in two vectors of equal length.
      D.BlockLinks[K].Ptr = &D.Blocks[K];
      D.BlockLinks[K].Next = (K + 1 < NBlocks) ? &D.BlockLinks[K + 1] : nullptr;
    }
    J.BlockInfo = NBlocks > 0 ? &D.BlockLinks[0] : nullptr;
    if (Pick(3) == 0) {
      // Gives 1 to 4, so a job that gets a block reason here never has the value zero.
      J.DependBlockReason = static_cast<decltype(J.DependBlockReason)>(1 + Pick(4));
      J.DependBlockMsg = Text(D);
    }
    if (Pick(3) == 0) {
      J.MigrateBlockReason = static_cast<decltype(J.MigrateBlockReason)>(1 + Pick(4));
      ktest::PointText(&J, J.MigrateBlockMsg, Text(D));
    }
    // Requirements: none to four.
    const int NReqs = Pick(5);
    for (int R = 0; R < NReqs; R++) {
      kreq_t &Q = D.Q[R];
      Q.Index = R;
      Q.TaskCount = Pick(64);
      Q.TasksPerNode = Pick(4);
      Q.NodeCount = Pick(8);
      // A quarter of the requirements have -1 processors, the rest 0 to 15.
      Q.DRes.Procs = (Pick(4) == 0) ? -1 : Pick(16);
      Q.DRes.Mem = Pick(100000);
      Q.DRes.Disk = Pick(3);
      Q.DRes.Swap = Pick(3);
      Q.ReqFMode = static_cast<decltype(Q.ReqFMode)>(Pick(2));
      Q.ExclFMode = static_cast<decltype(Q.ExclFMode)>(Pick(2));
      Q.NAccessPolicy = static_cast<decltype(Q.NAccessPolicy)>(Pick(3));
      Q.NAllocPolicy = static_cast<decltype(Q.NAllocPolicy)>(Pick(3));
      for (int A = Pick(4); A > 0; A--) {
        RequestedAttribute_t RA;
        RA.Name = (Pick(2) == 0) ? "gpu" : "os\"x";
        RA.Value = DocGoldenPieces[Pick(sizeof(DocGoldenPieces) / sizeof(*DocGoldenPieces))];
        RA.Comparison = static_cast<unsigned char>(Pick(4));
        Q.ReqAttr.push_back(RA);
      }
      J.Req[R] = &Q;
    }
  }
};

TEST_F(KDocJobGoldenTest, GeneratedJobsKeepTheirBytes)
{
  // The count leaves out the end row. 60 jobs with two date forms each make 120 rows, and the
  // check also fails if the table holds more than were used.
  KDocGoldenCheck(DocGoldenRows, sizeof(DocGoldenRows) / sizeof(*DocGoldenRows) - 1, 60, [&](int I, auto Use) {
    // Each job gets a fresh record that lives until Use returns, as the job points into it. The
    // generator runs on from job to job, so a job depends on all those before it.
    DocGoldenJob D;
    Fill(D, I);
    Use(&D.J);
  });
}

} // namespace
