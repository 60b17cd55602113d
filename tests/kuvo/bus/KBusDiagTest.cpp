/*
 * Checks how node names are shortened to ranges and how diagnostic messages group nodes by a
 * shared value. Compress drives the range detector alone, one name at a time. The message tests
 * build a list with Nodes, add it to a DiagnosticMessage and read the result back through Data.
 * The last test sends a message with no queue open.
 */
#include "KBusDiag.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include <json/json.h>

#include "KNL.h"

namespace {

// Feeds the names as the node list does and returns the joined ranges.
std::string Compress(const std::vector<std::string> &Names)
{
  // A name that does not extend the current run makes isIncrementalString false, and
  // GetRangeString(false) then gives the run that ended. With node01, node02, node03, node05 the
  // last name releases "node01-node03", and the final call with true gives "node05". Empty ranges
  // are skipped so that no stray comma appears.
  StringRangeDetector D("-");
  std::string Acc;
  for (const std::string &N : Names)
    if (!D.isIncrementalString(N)) {
      const std::string R = D.GetRangeString(false);
      if (!R.empty())
        Acc += (Acc.empty() ? "" : ",") + R;
    }
  const std::string R = D.GetRangeString(true);
  if (!R.empty())
    Acc += (Acc.empty() ? "" : ",") + R;
  return Acc;
}

Json::Value Data(DiagnosticMessage &M)
{
  const std::string T = M.ToString();
  Json::Value V;
  Json::CharReaderBuilder B;
  std::unique_ptr<Json::CharReader> R(B.newCharReader());
  std::string E;
  R->parse(T.data(), T.data() + T.size(), &V, &E);
  return V["data"];
}

struct Nodes {
  // A deque leaves its elements in place when it grows at the end, so the node addresses handed to
  // the list stay valid; a vector could move them.
  std::deque<knode_t> Store;
  knl_t NL;
  void Add(const char *Name, int TaskCount, int Index = 0)
  {
    Store.emplace_back();
    knode_t &N = Store.back();
    snprintf(N.Name, sizeof(N.Name), "%s", Name);
    N.TaskCount = TaskCount;
    N.Index = Index;
    const int I = static_cast<int>(Store.size()) - 1;
    KNLSetNodeAtIndex(&NL, I, &N);
    // The list's own count is 1 for every node, so the TC values of 2 and 4 expected later must
    // come from the node's TaskCount.
    KNLSetTCAtIndex(&NL, I, 1);
    KNLTerminateAtIndex(&NL, I + 1);
  }
};

} // namespace

TEST(StringRangeDetector, CompressesRunsOfOneNumberField)
{
  struct Row {
    const char *Name;
    std::vector<std::string> In;
    const char *Want;
  };
  // A run needs a step of exactly one: equal names and falling numbers start a new range. Text
  // after the number is ignored, so node1a and node2b join. The huge fields exceed a 64-bit
  // integer and must stay apart.
  const Row Rows[] = {
      {"run and a single", {"node01", "node02", "node03", "node05"}, "node01-node03,node05"},
      {"field grows a digit", {"node9", "node10"}, "node9-node10"},
      {"leading zeroes need equal width", {"node09", "node010"}, "node09,node010"},
      {"leading zero to two digits", {"node09", "node10"}, "node09-node10"},
      {"only the field is compared", {"node1a", "node2b"}, "node1a-node2b"},
      {"equal names", {"n1", "n1"}, "n1,n1"},
      {"a letter differs", {"a1", "b1"}, "a1,b1"},
      {"shorter candidate", {"node10", "node9"}, "node10,node9"},
      {"one name", {"x"}, "x"},
      {"huge field stays bounded", {"n99999999999999999999999", "n99999999999999999999990"},
       "n99999999999999999999999,n99999999999999999999990"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, Compress(R.In));
  }
}

TEST(DiagnosticMessage, GroupsSortedNodesByTaskCount)
{
  Nodes L;
  // Names and counts are added in falling order, so the range node1-node2 can only appear if the
  // nodes are sorted first.
  L.Add("node3", 4);
  L.Add("node2", 2);
  L.Add("node1", 2);
  DiagnosticMessage M("KJobSelect", 10);
  M.AddNodeList(&L.NL);
  const Json::Value D = Data(M);
  ASSERT_EQ(2u, D["NodeList"].size());
  EXPECT_EQ("node1-node2", D["NodeList"][0]["NameList"].asString());
  EXPECT_EQ(2, D["NodeList"][0]["TC"].asInt());
  EXPECT_EQ("node3", D["NodeList"][1]["NameList"].asString());
  EXPECT_EQ(4, D["NodeList"][1]["TC"].asInt());
  EXPECT_EQ("node3", std::string(KNLGetNodeName(&L.NL, 0))); // the caller's order is kept
}

TEST(DiagnosticMessage, GroupsANodeMapByAffinityAndNamesEmptyValues)
{
  Nodes L;
  L.Add("rack1", 0, 0);
  L.Add("rack2", 0, 1);
  L.Add("rack3", 0, 2);
  // The map is read by each node's Index. Entries 0 and 1 are equal, so rack1 and rack2 join;
  // rack3 has the next number but another affinity, so it gets its own group.
  const char Map[] = {knmPositiveAffinity, knmPositiveAffinity, knmNegativeAffinity};
  DiagnosticMessage M("KNodeMap", 3);
  M.AddNodeMap(Map, 3, &L.NL);
  Nodes Empty;
  // A list ended at index 0 is reported as "EMPTY", a null list or string as the text "NULL".
  KNLTerminateAtIndex(&Empty.NL, 0);
  M.AddNodeMap(Map, 3, &Empty.NL, "Other");
  M.AddString(nullptr);
  M.AddValue(7, "Count");
  M.AddNodeList(nullptr, "None");
  const Json::Value D = Data(M);
  ASSERT_EQ(2u, D["NodeList"].size());
  EXPECT_EQ("rack1-rack2", D["NodeList"][0]["NameList"].asString());
  EXPECT_EQ("Positive", D["NodeList"][0]["Affinity"].asString());
  EXPECT_EQ("rack3", D["NodeList"][1]["NameList"].asString());
  EXPECT_EQ("Negative", D["NodeList"][1]["Affinity"].asString());
  EXPECT_EQ("EMPTY", D["Other"].asString());
  EXPECT_EQ("NULL", D["Value"].asString());
  EXPECT_EQ(7, D["Count"].asInt());
  EXPECT_EQ("NULL", D["None"].asString());
  EXPECT_STREQ("", DiagnosticMessage::AffinityToString(9));
}

TEST(DiagnosticMessage, SendFailsWithoutADiagnosticQueue)
{
  DiagnosticMessage M("F", 1);
  M.AddValue(1);
  EXPECT_EQ(FAILURE, M.SendMessage());
}
