// The workload reply read by the driver's one-pass reader: the same jobs applied as through
// the general JSON reader (hand-written replies and generated ones), and the replies and job
// objects it refuses.
#include "KWS.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KDoc.h"
#include "KJobFind.h"
#include "KJobTable.h"
#include "KMB.h"
#include "KTestLog.h"
#include "KWSJsonRead.h"
#include "KWSTestUtil.h"

namespace {

// Line without its wall-clock stamp: the first field of a tab-separated line, or a first word
// made of digits and time punctuation; other lines as they stand.
std::string KWSReadLogLineUnstamped(const std::string &Line)
{
  const size_t Tab = Line.find('\t');
  const size_t Sp = Line.find(' ');
  const size_t Cut = (Tab != std::string::npos && (Sp == std::string::npos || Tab < Sp)) ? Tab : Sp;
  if (Cut == std::string::npos || Cut == 0)
    return Line;
  for (size_t I = 0; I < Cut; I++)
    if (!isdigit(static_cast<unsigned char>(Line[I])) && strchr("-/:.T+Z", Line[I]) == nullptr)
      return Line;
  return Line.substr(Cut + 1);
}

class KWSWorkloadReadTest : public KWSTestFixture {
 protected:
  void SetUp() override
  {
    KWSTestFixture::SetUp();
    R->State = krmsActive;
    KSched.JobPurgeTime = 300;
  }
  // The general reader as the driver used it for this reply before (comments collected).
  static bool General(const std::string &Text, Json::Value *V)
  {
    Json::CharReaderBuilder B;
    B["collectComments"] = true;
    std::unique_ptr<Json::CharReader> Rd(B.newCharReader());
    std::string Errs;
    return Rd->parse(Text.data(), Text.data() + Text.size(), V, &Errs);
  }
  // A fresh job table and message list, then one pass of the workload query over Text.
  void Query(const std::string &Text, int *W, int *N)
  {
    Fresh();
    R->ND.WorkloadQueryData = Text;
    R->WorkloadUpdateIteration = KSched.Iteration;
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KWSWorkloadQuery(R, W, N, EMsg, nullptr)) << EMsg;
  }
  void Fresh()
  {
    KJobTablesReset();
    KMBFree(&R->MB, TRUE);
  }
  // Every live job's whole document, in name order, then the manager's messages.
  std::string Jobs()
  {
    std::vector<std::string> Docs;
    job_iter It;
    KJobIterInit(&It);
    for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;) {
      if (J == nullptr)
        continue;
      std::string Text;
      EXPECT_EQ(SUCCESS, KJobTransitionToDocs(J, nullptr, &Text, 0));
      Docs.push_back(Text);
    }
    std::sort(Docs.begin(), Docs.end());
    std::string S;
    for (const std::string &D : Docs)
      S += D + "\n";
    for (kmb_t *M = R->MB; M != nullptr; M = M->Next)
      S += std::string("message: ") + ((M->Data != nullptr) ? M->Data : "") + "\n";
    return S;
  }
  bool Live(const char *Name)
  {
    kjob_t *J = nullptr;
    return KJobFind(Name, &J, kjsmBasic) == SUCCESS;
  }
  // Text through both roads: the same value, and the same jobs, counts and messages.
  void BothRoads(const std::string &Text)
  {
    Json::Value Theirs, Mine;
    ASSERT_TRUE(General(Text, &Theirs)) << Text;
    std::string Errs;
    ASSERT_TRUE(KWSJsonParse(Text, &Mine, &Errs)) << Errs;
    EXPECT_TRUE(Theirs == Mine);
    // A first pass makes the credentials the jobs name, so that the logged passes below
    // start from the same tables and log the same lines.
    Fresh();
    int W0 = 0, N0 = 0;
    LoggedApply(Theirs, &W0, &N0);
    Fresh();
    int W1 = 0, N1 = 0;
    const std::string LogGeneral = LoggedApply(Theirs, &W1, &N1);
    const std::string ByGeneral = Jobs();
    int W2 = 0, N2 = 0;
    Query(Text, &W2, &N2);
    EXPECT_EQ(W1, W2);
    EXPECT_EQ(N1, N2);
    EXPECT_EQ(ByGeneral, Jobs());
    EXPECT_NE(std::string::npos, ByGeneral.find("\"name\"")) << "no job was made: " << ByGeneral;
    // The tree applied directly: the same jobs, counts, messages and log lines.
    KWSJDoc Doc;
    ASSERT_TRUE(Doc.Parse(Text, &Errs)) << Errs;
    Fresh();
    int W3 = 0, N3 = 0;
    const std::string LogTree = LoggedApply(Doc.Root(), &W3, &N3);
    EXPECT_EQ(W1, W3);
    EXPECT_EQ(N1, N3);
    EXPECT_EQ(ByGeneral, Jobs());
    EXPECT_EQ(LogGeneral, LogTree);
    EXPECT_NE(std::string::npos, LogTree.find("Processing job")) << LogTree;
  }
  // Root applied with every log line captured; each line without its wall-clock stamp.
  template <class V> std::string LoggedApply(const V &Root, int *W, int *N)
  {
    std::string Text;
    {
      KTestLog Log;
      Log.Start(9);
      EXPECT_EQ(SUCCESS, KWSWorkloadApply(R, Root, W, N));
      Text = Log.Text();
    }
    std::string Lines;
    size_t At = 0;
    while (At < Text.size()) {
      size_t End = Text.find('\n', At);
      if (End == std::string::npos)
        End = Text.size();
      Lines += KWSReadLogLineUnstamped(Text.substr(At, End - At)) + "\n";
      At = End + 1;
    }
    return Lines;
  }
};

TEST_F(KWSWorkloadReadTest, HandWrittenRepliesGiveTheSameJobsByBothReaders)
{
  const char *Replies[] = {
      "{\"j1\":{\"states\":{\"state\":\"Running\"},\"credentials\":{\"user\":\"root\",\"group\":"
      "\"root\"},\"duration\":3600},\"j2\":{\"states\":{\"state\":\"Idle\"},\"credentials\":"
      "{\"user\":\"root\",\"group\":\"root\"},\"duration\":3600}}",
      // Members out of name order, a duplicate job (the last one counts), white space.
      "{ \"zz9\" : {\"states\":{\"state\":\"Idle\"},\"priority\":5} ,\n"
      "  \"aa1\":{\"duration\":60,\"states\":{\"state\":\"Hold\"}},\r\n"
      "  \"zz9\":{\"states\":{\"state\":\"Idle\"},\"priority\":7,\"duration\":120.0} }",
      // Escapes and multi-byte text in values; dates past 2038; numbers of every form.
      "{\"esc\":{\"states\":{\"state\":\"Idle\"},\"customName\":\"a\\\"b\\\\c\\u00e9\\ud83d\\ude00 caf\xc3\xa9\","
      "\"dates\":{\"submitDate\":1699990000,\"deadlineDate\":4102444800},"
      "\"duration\":3600,\"priority\":-0,\"environmentVariables\":{\"A\":\"1\",\"B\":null}},"
      "\"real\":{\"states\":{\"state\":\"Idle\"},\"duration\":3.6e3,\"priority\":1E1}}",
      // A finished job, an unknown state, a job that is no object, one without a state.
      "{\"done\":{\"states\":{\"state\":\"Completed\"}},\"odd\":{\"states\":{\"state\":\"Sleepy\"}},"
      "\"num\":5,\"nostate\":{\"states\":{}},\"ok\":{\"states\":{\"state\":\"Idle\"}}}",
      // Requirements, flags, a job the job reader refuses, a corrupt id.
      "{\"rq\":{\"states\":{\"state\":\"Idle\"},\"requirements\":[{\"taskCount\":8,"
      "\"resourcesPerTask\":{\"memory\":2048,\"processors\":4}}],\"flags\":[\"backfill\"]},"
      "\"bad\":{\"states\":{\"state\":\"Idle\"},\"duration\":\"long\"},"
      "\"../x\":{\"states\":{\"state\":\"Idle\"}}}",
      // A leading byte-order mark.
      "\xEF\xBB\xBF{\"bom\":{\"states\":{\"state\":\"Idle\"}}}",
  };
  for (const char *T : Replies) {
    SCOPED_TRACE(T);
    BothRoads(T);
  }
}

TEST_F(KWSWorkloadReadTest, GeneratedRepliesGiveTheSameJobsByBothReaders)
{
  std::mt19937 Rng(8601);
  auto Pick = [&](int N) { return static_cast<int>(Rng() % static_cast<unsigned>(N)); };
  const char *States[] = {"Idle", "Running", "Hold", "Starting", "Suspended", "Completed",
                          "Removed", "Vacated", "Deferred"};
  const char *Users[] = {"root", "alice", "bob"};
  for (int Reply = 0; Reply < 4; Reply++) {
    std::string T = "{";
    const int Jobs = 20 + Pick(40);
    for (int I = 0; I < Jobs; I++) {
      char B[1024];
      const int Id = Pick(1000);
      std::string Extra;
      if (Pick(3) == 0)
        Extra += ",\"dates\":{\"startDate\":" + std::to_string(1700000000 - Pick(5000)) + "}";
      if (Pick(3) == 0)
        Extra += ",\"requirements\":[{\"taskCount\":" + std::to_string(1 + Pick(8)) + "}]";
      if (Pick(4) == 0)
        Extra += ",\"variables\":{\"k\":\"v\\t" + std::to_string(Pick(9)) + "\"}";
      if (Pick(5) == 0)
        Extra += ",\"duration\":" + std::string(Pick(2) ? "-1" : "\"x\"");
      snprintf(B, sizeof(B),
               "%s\"job.%d\":{\"states\":{\"state\":\"%s\"},\"credentials\":{\"user\":\"%s\","
               "\"group\":\"root\"},\"duration\":%d,\"priority\":%d,\"customName\":\"c%d\"%s}",
               (I > 0) ? "," : "", Id, States[Pick(9)], Users[Pick(3)], 60 * (1 + Pick(100)),
               Pick(200) - 100, Pick(50), Extra.c_str());
      T += B;
    }
    T += "}";
    SCOPED_TRACE(T);
    BothRoads(T);
  }
}

TEST_F(KWSWorkloadReadTest, RefusedRepliesAndJobObjects)
{
  const std::string Ok = "{\"states\":{\"state\":\"Idle\"}}";
  struct Row {
    const char *Name;
    std::string Text;
    bool WantRead;           // the reply reads as JSON
    const char *WantLive;    // a job that exists afterwards (may be null)
    const char *WantAbsent;  // a job that does not (may be null)
    const char *WantText;    // part of the log line (unread reply) or of a message
  };
  const Row Rows[] = {
      {"not closed", "{\"j1\":" + Ok, false, nullptr, "j1", "',' or '}' expected"},
      {"comment", "/* c */{\"j1\":" + Ok + "}", false, nullptr, "j1", "Line 1, Column 1"},
      {"text after the reply", "{\"j1\":" + Ok + "} x", false, nullptr, "j1",
       "text after the JSON value"},
      {"single quotes", "{'j1':" + Ok + "}", false, nullptr, "j1", "member name expected"},
      {"raw tab in a job id", "{\"j\t1\":" + Ok + "}", false, nullptr, nullptr,
       "control character in a string"},
      {"number beyond a double", "{\"j1\":{\"states\":{\"state\":\"Idle\"},\"duration\":1e400}}",
       false, nullptr, "j1", "number out of range"},
      {"nested too deep",
       "{\"j1\":{\"states\":{\"state\":\"Idle\"},\"x\":" + std::string(KWS_JSON_DEPTH_MAX, '[') +
           std::string(KWS_JSON_DEPTH_MAX, ']') + "}}",
       false, nullptr, "j1", "nesting too deep"},
      {"reply is an array", "[" + Ok + "]", true, nullptr, nullptr, ""},
      {"job is a number", "{\"j1\":5,\"j2\":" + Ok + "}", true, "j2", "j1", ""},
      {"state is no string", "{\"j1\":{\"states\":{\"state\":5}}}", true, nullptr, "j1",
       "Info corrupt for job j1 - missing 'state' attribute"},
      {"states is no object", "{\"j1\":{\"states\":[\"Idle\"]}}", true, nullptr, "j1",
       "Info corrupt for job j1 - missing 'state' attribute"},
      {"duration of the wrong type", "{\"j1\":{\"states\":{\"state\":\"Idle\"},\"duration\":\"x\"}}",
       true, nullptr, "j1", "Info corrupt for job j1"},
      {"date beyond 64 bits",
       "{\"j1\":{\"states\":{\"state\":\"Idle\"},\"dates\":{\"deadlineDate\":18446744073709551616}}}",
       true, nullptr, "j1", "Info corrupt for job j1"},
      {"job id too long", "{\"" + std::string(KMAX_NAME + 1, 'j') + "\":" + Ok + "}", true,
       nullptr, nullptr, "- invalid job id"},
      {"job id holding NUL", "{\"j1\\u0000x\":" + Ok + "}", true, nullptr, "j1",
       "- invalid job id"},
      {"job id with a path", "{\"a/b\":" + Ok + "}", true, nullptr, nullptr, "Info corrupt for job a/b"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KTestLog Log;
    Log.Start(3);
    int Wc = -1, Nc = -1;
    Query(W.Text, &Wc, &Nc);
    const std::string Text = Log.Text();
    std::string Messages;
    for (kmb_t *M = R->MB; M != nullptr; M = M->Next)
      Messages += std::string((M->Data != nullptr) ? M->Data : "") + "\n";
    if (W.WantLive != nullptr) {
      EXPECT_TRUE(Live(W.WantLive));
    }
    if (W.WantAbsent != nullptr) {
      EXPECT_FALSE(Live(W.WantAbsent));
    }
    if (!W.WantRead) {
      EXPECT_EQ(0, Wc);
      EXPECT_NE(std::string::npos, Text.find("Could not parse JSON workload query data")) << Text;
      EXPECT_NE(std::string::npos, Text.find(W.WantText)) << Text;
    } else {
      EXPECT_NE(std::string::npos, Messages.find(W.WantText)) << Messages;
    }
  }
}

} // namespace
