/*
 * Checks the KS3 helpers that build, read and judge XML requests and responses, along with the
 * name and code tables behind them. Build tests make an element tree through the adders and
 * compare its serialized text, while read tests parse literal XML and walk it with the getters.
 * One round trip feeds what KS3SetStatus writes to KS3CheckStatus, so the two must agree on
 * element names and code format. Each test owns the root it creates or parses and destroys it at
 * the end; children attached to a root go with it.
 */
#include "KS3.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KXML.h"
#include "kuvo-const.h"

namespace {

// Uses EXPECT because gtest's fatal ASSERT macros need a function that returns void. After a
// failed conversion the caller still gets S and goes on to its own comparison.
std::string Text(const kxml_t *E)
{
  std::string S;
  EXPECT_EQ(SUCCESS, KXMLToKString(E, S, nullptr, TRUE, FALSE));
  return S;
}

// The caller owns the returned tree and must pass it to KXMLDestroyE. A parse failure is recorded
// with the parser's message but does not stop the calling test.
kxml_t *Parse(const char *T)
{
  kxml_t *E = nullptr;
  char EMsg[KMAX_LINE];
  EXPECT_EQ(SUCCESS, KXMLFromString(&E, T, nullptr, EMsg)) << EMsg;
  return E;
}

} // namespace

TEST(KS3Tables, NamesLineUpWithTheEnumerations)
{
  EXPECT_STREQ("Body", KSON[ksonBody]);
  EXPECT_STREQ("Data", KSON[ksonData]);
  EXPECT_STREQ("Envelope", KSON[ksonEnvelope]);
  EXPECT_STREQ("Status", KSON[ksonStatus]);
  EXPECT_STREQ("Option", KSON[ksonOption]);
  // The slot at the LAST value must hold a null pointer, so a walk over the names can stop there
  // without knowing the count.
  EXPECT_EQ(nullptr, KSON[ksonLAST]);
  // Pins the size of the enumeration: adding or removing a name has to be matched here, and in the
  // table, or the null entry no longer sits at ksonLAST.
  EXPECT_EQ(12, ksonLAST);
  EXPECT_STREQ("action", KSAN[ksanAction]);
  EXPECT_STREQ("op", KSAN[ksanOp]);
  EXPECT_STREQ("tid", KSAN[ksanTID]);
  EXPECT_STREQ("value", KSAN[ksanValue]);
  EXPECT_EQ(nullptr, KSAN[ksanLAST]);
  EXPECT_EQ(10, ksanLAST);
  EXPECT_STREQ("Cancel", KS3Action[ks3aCancel]);
  EXPECT_STREQ("Query", KS3Action[ks3aQuery]);
  EXPECT_STREQ("Start", KS3Action[ks3aStart]);
  EXPECT_EQ(nullptr, KS3Action[ks3aLAST]);
}

TEST(KS3CodeDecade, NamesDecadesAndLeavesGapsEmpty)
{
  struct Row { int Decade; const char *Name; };
  // The index is the decade itself, not a full code: entry 78 is "Insufficient Funds", and 782
  // appears below as the code ksfEGNoFunds.
  const Row Rows[] = {
    {0, "Success"},           {4, "Registration Reply"},       {10, "General Warning"},
    {14, "Content or Action Warning"}, {21, "Network Error"},  {24, "Framing Failure"},
    {33, "Pipelining Failure"}, {44, "Authorization Failure"}, {53, "Success"},
    {54, "Success"},          {74, "Business Logic Error at Server"}, {78, "Insufficient Funds"},
    {83, "Resource Unavailable at Client"}, {90, "Miscellaneous Failure"}, {99, "Unknown Failure"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Decade);
    EXPECT_STREQ(R.Name, KS3CodeDecade[R.Decade]);
  }
  // Decades without a name are null in the raw table, so direct readers must check for that. Index
  // 100 is read too, which means the table needs at least 101 entries.
  for (int Gap : {5, 15, 25, 34, 45, 55, 60, 69, 75, 79, 84, 91, 98, 100})
    EXPECT_EQ(nullptr, KS3CodeDecade[Gap]) << Gap;
  EXPECT_STREQ("Insufficient Funds", KS3DecadeName(78));
  // The accessor never hands out the null of a gap: 60 is empty in the table but gives the
  // fallback text.
  EXPECT_STREQ("Unknown Failure", KS3DecadeName(60));
  // The accessor differs from the table here: entry 0 reads "Success", yet decade 0 gives the
  // fallback. The values 100 and -3 give it too, so a negative number must be caught before it is
  // used as an index.
  EXPECT_STREQ("Unknown Failure", KS3DecadeName(0));
  EXPECT_STREQ("Unknown Failure", KS3DecadeName(100));
  EXPECT_STREQ("Unknown Failure", KS3DecadeName(-3));
}

TEST(KS3Request, BuildsTheWireShape)
{
  kxml_t *RE = nullptr, *W = nullptr;
  KXMLCreateE(&RE, KSON[ksonRequest]);
  KXMLSetAttr(RE, KSAN[ksanAction], KS3Action[ks3aQuery], kdfString);
  ASSERT_EQ(SUCCESS, KS3SetObject(RE, "System"));
  // W receives the new element, still owned by RE, so that the operator can be added afterwards;
  // that is why op follows name in the expected text.
  ASSERT_EQ(SUCCESS, KS3AddWhere(RE, "User", "alice", &W));
  KXMLSetAttr(W, KSAN[ksanOp], "NE", kdfString);
  ASSERT_EQ(SUCCESS, KS3AddSet(RE, "Balance", "10", nullptr));
  ASSERT_EQ(SUCCESS, KS3AddGet(RE, "Version", nullptr));
  ASSERT_EQ(SUCCESS, KS3AddOption(RE, "Show", "All", nullptr));
  ASSERT_EQ(SUCCESS, KS3AddChild(RE, "Extra", "n", "v", nullptr));
  // Children appear in the order they were added and attributes in the order they were set. The
  // Get has no value and therefore closes itself.
  EXPECT_EQ("<Request action=\"Query\"><Object>System</Object>"
            "<Where name=\"User\" op=\"NE\">alice</Where><Set name=\"Balance\">10</Set>"
            "<Get name=\"Version\"/><Option name=\"Show\">All</Option>"
            "<Extra name=\"n\">v</Extra></Request>",
            Text(RE));
  KXMLDestroyE(&RE);
}

TEST(KS3Request, AddersRefuseMissingArgumentsAndClearTheOutput)
{
  kxml_t *RE = nullptr;
  KXMLCreateE(&RE, "Request");
  // Out starts as a non-null pointer, so finding null afterwards proves that the refused call
  // cleared it. It only borrows RE, and losing the value leaks nothing.
  kxml_t *Out = RE;
  EXPECT_EQ(FAILURE, KS3AddWhere(RE, "n", nullptr, &Out));
  EXPECT_EQ(nullptr, Out);
  Out = RE;
  EXPECT_EQ(FAILURE, KS3AddWhere(nullptr, "n", "v", &Out));
  EXPECT_EQ(nullptr, Out);
  EXPECT_EQ(FAILURE, KS3AddOption(RE, nullptr, "v", nullptr));
  EXPECT_EQ(FAILURE, KS3AddChild(RE, nullptr, "n", "v", nullptr));
  EXPECT_EQ(FAILURE, KS3AddChild(RE, "E", "n", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KS3AddGet(RE, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KS3AddSet(RE, nullptr, "v", nullptr));
  EXPECT_EQ(FAILURE, KS3AddSet(nullptr, "n", "v", nullptr));
  EXPECT_EQ(FAILURE, KS3SetObject(RE, nullptr));
  EXPECT_EQ(FAILURE, KS3SetObject(nullptr, "Job"));
  // A refused call must leave the request as it was, with no half-built child attached.
  EXPECT_EQ(0, RE->CCount);
  KXMLDestroyE(&RE);
}

TEST(KS3AddSet, EmptyValueLeavesNoTextAndReadsBackEmpty)
{
  kxml_t *RE = nullptr, *S = nullptr;
  KXMLCreateE(&RE, "Request");
  ASSERT_EQ(SUCCESS, KS3AddSet(RE, "Hold", "", &S));
  // An empty value is accepted, unlike a null one, but is stored as no text at all. Code that
  // reads Val directly has to expect null.
  EXPECT_EQ(nullptr, S->Val);
  char Name[KMAX_NAME];
  // The junk shows that the getter writes an empty string for a missing text instead of leaving
  // the buffer alone.
  char Val[16] = "junk";
  int Tok = -1;
  ASSERT_EQ(SUCCESS, KS3GetSet(RE, nullptr, &Tok, Name, sizeof(Name), Val, sizeof(Val)));
  EXPECT_STREQ("Hold", Name);
  EXPECT_STREQ("", Val);
  KXMLDestroyE(&RE);
}

TEST(KS3AddSet, WithoutParentReturnsADetachedElement)
{
  kxml_t *S = nullptr;
  // A null parent is allowed when an output pointer is given, since the caller can then own the
  // element. With neither, as in the refusal test above, the call fails.
  ASSERT_EQ(SUCCESS, KS3AddSet(nullptr, "Name", "v", &S));
  ASSERT_NE(nullptr, S);
  EXPECT_STREQ("<Set name=\"Name\">v</Set>", Text(S).c_str());
  KXMLDestroyE(&S);
}

TEST(KS3GetWhere, WalksWhereChildrenInOrderWithExactName)
{
  // The four children have indexes 0 to 3. Only 0 and 3 match: the lower-case "where" at 1 and the
  // Set at 2 are passed over.
  kxml_t *RE = Parse("<Request><Where name=\"a\">1</Where><where name=\"x\">no</where>"
                     "<Set name=\"s\">9</Set><Where name=\"b\" op=\"GE\">2</Where></Request>");
  char Name[KMAX_NAME], Val[KMAX_NAME];
  kxml_t *C = nullptr;
  // Tok carries the position between calls: -1 starts before the first child, and each search
  // resumes after the index it holds.
  int Tok = -1;
  std::string Seen;
  while (KS3GetWhere(RE, &C, &Tok, Name, sizeof(Name), Val, sizeof(Val)) == SUCCESS)
    Seen += std::string(Name) + "=" + Val + ";";
  EXPECT_EQ("a=1;b=2;", Seen);
  // The failing call that ends the walk clears the element and both buffers, while Tok stays at 3,
  // the index of the last match.
  EXPECT_EQ(nullptr, C);
  EXPECT_STREQ("", Name);
  EXPECT_STREQ("", Val);
  EXPECT_EQ(3, Tok);
  EXPECT_EQ(FAILURE, KS3GetWhere(nullptr, &C, nullptr, Name, sizeof(Name), Val, sizeof(Val)));

  Tok = -1;
  // The sizes include the terminator. Two bytes just hold "a", and one byte leaves no room for
  // "1", so the value is cut to an empty string and the call still succeeds.
  ASSERT_EQ(SUCCESS, KS3GetWhere(RE, nullptr, &Tok, Name, 2, Val, 1));
  EXPECT_STREQ("a", Name);
  EXPECT_STREQ("", Val);
  KXMLDestroyE(&RE);
}

TEST(KS3GetOption, ReadsOptionsAndSets)
{
  kxml_t *RE = Parse("<Request><Option name=\"o\">ov</Option><Set name=\"s\">sv</Set></Request>");
  char Name[KMAX_NAME], Val[KMAX_NAME];
  ASSERT_EQ(SUCCESS, KS3GetOption(RE, nullptr, nullptr, Name, sizeof(Name), Val, sizeof(Val)));
  EXPECT_STREQ("o", Name);
  EXPECT_STREQ("ov", Val);
  std::string S = "junk";
  kxml_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KS3GetSetKString(RE, &C, nullptr, Name, sizeof(Name), S));
  EXPECT_STREQ("s", Name);
  EXPECT_EQ("sv", S);
  EXPECT_STREQ("Set", C->Name);
  // Child 1 is the Set itself, so a search resuming after it finds nothing, and the string must be
  // emptied rather than keep "sv".
  int Tok = 1;
  EXPECT_EQ(FAILURE, KS3GetSetKString(RE, &C, &Tok, Name, sizeof(Name), S));
  EXPECT_EQ("", S);
  KXMLDestroyE(&RE);
}

TEST(KS3GetObject, FindsTheObjectInAnyCaseAndCutsTo63)
{
  struct Row { const char *Label, *Text, *Want; int rc; };
  // Named so that it outlives the table, which keeps only the pointer from c_str().
  const std::string Long = "<r><Object>" + std::string(70, 'o') + "</Object></r>";
  const Row Rows[] = {
    {"exact", "<r><Object>Job</Object></r>", "Job", SUCCESS},
    {"lower", "<r><object>Node</object></r>", "Node", SUCCESS},
    {"upper", "<r><OBJECT>Rsv</OBJECT></r>", "Rsv", SUCCESS},
    {"no text", "<r><Object/></r>", "", FAILURE},
    {"missing", "<r><Where name=\"a\">b</Where></r>", "", FAILURE},
    {"long", Long.c_str(), nullptr, SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Label);
    kxml_t *RE = Parse(R.Text);
    char Obj[KMAX_NAME] = "junk";
    EXPECT_EQ(R.rc, KS3GetObject(RE, Obj));
    // A null Want marks the long row, where 70 letters must come back as the first 63 and still
    // count as success.
    if (R.Want != nullptr)
      EXPECT_STREQ(R.Want, Obj);
    else
      EXPECT_EQ(std::string(63, 'o'), Obj);
    KXMLDestroyE(&RE);
  }
  EXPECT_EQ(FAILURE, KS3GetObject(nullptr, nullptr));
}

TEST(KS3SetStatus, WritesThreeDigitCodes)
{
  struct Row { int Code; const char *Msg; const char *Want; };
  // Codes are reduced to three digits modulo 1000 and padded with zeros: 5 becomes 005, 1222
  // becomes 222, and -5 becomes 995 (-5 + 1000). A null or empty message produces no Message
  // element, and the Value word is written as given whatever the code.
  const Row Rows[] = {
    {0, nullptr, "<Status><Value>Success</Value><Code>000</Code></Status>"},
    {5, nullptr, "<Status><Value>Success</Value><Code>005</Code></Status>"},
    {1222, "cannot connect",
     "<Status><Value>Success</Value><Code>222</Code><Message>cannot connect</Message></Status>"},
    {-5, "", "<Status><Value>Success</Value><Code>995</Code></Status>"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Code);
    kxml_t *S = nullptr;
    ASSERT_EQ(SUCCESS, KS3SetStatus(nullptr, &S, "Success", R.Code, R.Msg));
    EXPECT_EQ(R.Want, Text(S));
    KXMLDestroyE(&S);
  }
}

TEST(KS3SetStatus, AttachesToTheParentAndNeedsAValue)
{
  kxml_t *R = nullptr, *S = nullptr;
  KXMLCreateE(&R, "Response");
  ASSERT_EQ(SUCCESS, KS3SetStatus(R, &S, "Failure", 720, "bad"));
  EXPECT_EQ(R->C[0], S);
  // A second status is appended and does not replace the first. The output pointer may be null
  // here because the parent owns the element.
  ASSERT_EQ(SUCCESS, KS3SetStatus(R, nullptr, "Success", 0, nullptr));
  EXPECT_EQ(2, R->CCount);
  EXPECT_EQ(FAILURE, KS3SetStatus(R, &S, nullptr, 0, nullptr));
  // Clearing S loses nothing, as the element it pointed to still belongs to R.
  EXPECT_EQ(nullptr, S);
  EXPECT_EQ(FAILURE, KS3SetStatus(R, nullptr, "", 0, nullptr));
  EXPECT_EQ(FAILURE, KS3SetStatus(nullptr, nullptr, "Success", 0, nullptr));
  EXPECT_EQ(2, R->CCount);
  KXMLDestroyE(&R);
}

TEST(KS3CheckStatus, ReadsOutcomeCodeAndMessage)
{
  struct Row { const char *Label, *Text; int rc, Code; const char *Msg; };
  // Success needs a Value, a Code and no sign of failure in either: 740 fails even beside
  // "Success", while 148 and 100 pass. A missing or empty Code reports 300, and a message in the
  // response wins over the default text, as "denied" shows.
  const Row Rows[] = {
    {"success", "<Response><Status><Value>Success</Value><Code>000</Code></Status></Response>",
     SUCCESS, 0, ""},
    {"partial is not a failure",
     "<Response><Status><Value>Success</Value><Code>148</Code></Status></Response>",
     SUCCESS, 148, ""},
    {"failure with message",
     "<Response><Status><Value>Failure</Value><Code>222</Code>"
     "<Message>cannot connect</Message></Status></Response>",
     FAILURE, 222, "cannot connect"},
    {"failure word in any case",
     "<Response><Status><Value>failure</Value><Code>000</Code></Status></Response>",
     FAILURE, 0, ""},
    {"error code under a success word",
     "<Response><Status><Value>Success</Value><Code>740</Code></Status></Response>",
     FAILURE, 740, ""},
    {"names in any case",
     "<Response><status><value>Success</value><code>100</code><message>warn</message>"
     "</status></Response>",
     SUCCESS, 100, "warn"},
    {"no code", "<Response><Status><Value>Success</Value></Status></Response>",
     FAILURE, 300, "no status code"},
    {"no code keeps the message",
     "<Response><Status><Value>Failure</Value><Message>denied</Message></Status></Response>",
     FAILURE, 300, "denied"},
    {"empty code", "<Response><Status><Value>Success</Value><Code/></Status></Response>",
     FAILURE, 300, "no status code"},
    {"no value", "<Response><Status><Code>222</Code></Status></Response>",
     FAILURE, 222, "no status value"},
    {"value without text", "<Response><Status><Value/><Code>000</Code></Status></Response>",
     FAILURE, 0, ""},
    {"no status", "<Response><Data/></Response>", FAILURE, 300, "no status"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Label);
    kxml_t *E = Parse(R.Text);
    // Both outputs start with values no row expects, so a result the call forgot to write shows
    // up.
    int Code = -1;
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.rc, KS3CheckStatus(E, &Code, Msg));
    EXPECT_EQ(R.Code, Code);
    EXPECT_STREQ(R.Msg, Msg);
    KXMLDestroyE(&E);
  }
  int Code = -1;
  char Msg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KS3CheckStatus(nullptr, &Code, Msg));
  EXPECT_EQ(900, Code);
  EXPECT_STREQ("internal error", Msg);
}

TEST(KS3CheckStatus, ReadsWhatKS3SetStatusWrote)
{
  kxml_t *R = nullptr;
  KXMLCreateE(&R, "Response");
  KS3SetStatus(R, nullptr, "Failure", 1724, "mapping failed");
  int Code = 0;
  char Msg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KS3CheckStatus(R, &Code, Msg));
  // Only the last three digits survive the trip: 1724 is written as 724 and read back as such.
  EXPECT_EQ(724, Code);
  EXPECT_STREQ("mapping failed", Msg);
  EXPECT_EQ(FAILURE, KS3CheckStatus(R, nullptr, nullptr));
  KXMLDestroyE(&R);
}

TEST(KSCToKSC, MapsGeneralCodesToSSSCodes)
{
  struct Row { KStatusCodeEnum In; long Want; };
  // Four codes have a mapping of their own; the other rows, kscNoError among them, fall to 999.
  // The call still returns SUCCESS for those, so the caller cannot tell a fallback from the return
  // value.
  const Row Rows[] = {
    {kscBadParam, 720},   {kscNoAuth, 724},    {kscSysFailure, 700}, {kscBadRequest, 740},
    {kscTimeout, 999},    {kscNoError, 999},   {kscNoEnt, 999},      {kscRemoteFailure, 999},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    long Out = -1;
    EXPECT_EQ(SUCCESS, KSCToKSC(R.In, &Out));
    EXPECT_EQ(R.Want, Out);
  }
  EXPECT_EQ(FAILURE, KSCToKSC(kscBadParam, nullptr));
}

TEST(KSFC, CodesAreTheThreeDigitValues)
{
  struct Row { KSFC Code; int Want; };
  // These numbers travel in the Code element, so renumbering the enumeration would change what
  // peers read. The values 300 and 900 are also what KS3CheckStatus reports for an incomplete
  // status and for a null response.
  const Row Rows[] = {
    {ksfENone, 0},          {ksfPartial, 148},     {ksfCannotConnect, 222},
    {ksfConnRejected, 230}, {ksfEGMessage, 300},   {ksfESecClientAuth, 428},
    {ksfEBadRequestor, 721}, {ksfEGNoFunds, 782},  {ksfECPolicy, 840},
    {ksfEGMisc, 900},       {ksfUnknownError, 999},
  };
  for (const Row &R : Rows)
    EXPECT_EQ(R.Want, static_cast<int>(R.Code)) << R.Want;
}
