// The envelope check reads canonical messages with the direct reader and everything else with
// the XML library: a table of messages (good, malformed, forged, replayed, escaped, nested,
// huge) must give the same outcome both ways, in every detail a caller sees.
#include "KS3Envelope.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCSum.h"
#include "KSU.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "KXMLRead.h"
#include "kuvo-global.h"

namespace {

// Sender and receiver share this key: EnvReadEnvelope signs with it by default, EnvReadCheck puts
// it on a signed socket, and SetUp also makes it the site's default key.
const char *EnvReadKey = "envelope-read-key";
// This must stay equal to the default stamp written in EnvReadBody, so that an ordinary message
// has age zero.
const long EnvReadNow = 1700000000;

// What a caller of KS3CheckEnvelope sees afterwards.
struct EnvReadOutcome {
  int RC = 0;
  int SC = 0;
  std::string EMsg;
  std::string RID;
  std::string Request; // RDE in the canonical form
  // Trees and buffers are recorded only as present or absent, because their addresses differ from
  // run to run.
  bool HasRE = false;
  bool HasRBuffer = false;
  int NonBlocking = 0;
  long StatusCode = 0;
  std::string SMsg;
  int LogThreshold = 0;

  // Folds the whole outcome into one string, so a single comparison covers the fields together and
  // a failure prints both sides in full.
  std::string Show() const
  {
    // The request is cut to 120 characters, which keeps the output short for the cases that carry
    // two million.
    return "rc " + std::to_string(RC) + " sc " + std::to_string(SC) + " '" + EMsg + "' rid '" +
           RID + "' req '" + Request.substr(0, 120) + "' re " + std::to_string(HasRE) +
           " rbuf " + std::to_string(HasRBuffer) + " nb " + std::to_string(NonBlocking) +
           " status " + std::to_string(StatusCode) + " '" + SMsg + "' log " +
           std::to_string(LogThreshold);
  }
};

// Runs one message through the check without a connection: the text is placed in the socket's
// receive buffer as if it had just arrived, and the results are copied out before the socket is
// freed.
EnvReadOutcome EnvReadCheck(const std::string &Text, bool Signed)
{
  ksocket_t S;
  KSUInitialize(&S, "127.0.0.1", 0, 1000000, 0);
  S.WireProtocol = kwpS32;
  // An unsigned receiver keeps the algorithm and key that KSUInitialize left, although the default
  // key from SetUp is still in KSched.
  if (Signed) {
    S.CSAlgo = kcsaHMAC64;
    S.CSKey.Set(EnvReadKey);
  }
  // The copy ends at the first NUL byte while the size below counts the whole string. The two
  // agree because the test texts hold no raw NUL; the null reference case spells it as a character
  // reference.
  KUStrDup(&S.RBuffer, Text.c_str());
  S.RBufSize = static_cast<long>(Text.size());
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  EnvReadOutcome O;
  O.RC = KS3CheckEnvelope(&S, &SC, EMsg);
  O.SC = static_cast<int>(SC);
  O.EMsg = EMsg;
  // A null pointer is recorded as an empty string, since a std::string cannot be built from null.
  // An absent requestor and an empty one therefore look alike here.
  O.RID = (S.RID != nullptr) ? S.RID : "";
  if (S.RDE != nullptr)
    KXMLToKString(S.RDE, O.Request, nullptr, TRUE, TRUE);
  O.HasRE = S.RE != nullptr;
  O.HasRBuffer = S.RBuffer != nullptr;
  O.NonBlocking = S.IsNonBlocking;
  O.StatusCode = S.StatusCode;
  O.SMsg = (S.SMsg != nullptr) ? S.SMsg : "";
  O.LogThreshold = S.LogThreshold;
  // Free the socket only after the copies above, which read strings and a tree through its
  // pointers.
  KSUFree(&S);
  return O;
}

// The envelope around Body, signed over SignedText (the Body itself when empty) with Key.
std::string EnvReadEnvelope(const std::string &Body, const std::string &SignedText = "",
                            const char *Key = EnvReadKey, const char *Head = nullptr)
{
  // Signing a text other than the one sent serves two purposes: giving the canonical form of a
  // body sent in another spelling, or forging a mismatch.
  const std::string &T = SignedText.empty() ? Body : SignedText;
  char Sig[KCS_CHECKSUM_SIZE] = "";
  // EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
  // that returns a string.
  EXPECT_EQ(SUCCESS, KSecGetChecksum(T.data(), static_cast<int>(T.size()), Sig, nullptr,
                                     kcsaHMAC64, Key));
  // Head replaces the entire opening tag, so a caller must supply its attributes and the closing
  // bracket too.
  std::string Out = (Head != nullptr) ? Head
                                      : "<Envelope component=\"ClusterScheduler\" count=\"1\" "
                                        "name=\"kuvo\" version=\"0.1.0.0\">";
  Out += "<Signature><DigestValue></DigestValue><SignatureValue>";
  Out += Sig;
  Out += "</SignatureValue></Signature>";
  Out += Body;
  Out += "</Envelope>";
  return Out;
}

std::string EnvReadBody(const std::string &RequestAttrs, const std::string &Content,
                        const std::string &Stamp = " timestamp=\"1700000000\"")
{
  // The pieces are pasted in unescaped and unsorted, which lets a case send malformed text. Stamp
  // brings its own leading space, so an empty one gives a plain Body tag without a time stamp.
  return "<Body" + Stamp + "><Request " + RequestAttrs + ">" + Content + "</Request></Body>";
}

struct EnvReadCase {
  std::string Name;
  std::vector<std::string> Texts; // sent one after another (replays)
  // For a replay this is the result of the second copy; the first is only compared between the two
  // readers.
  int WantRC;                     // outcome of the last text, signed receiver
};

class KS3EnvelopeReadTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KSUReset();
    // Without this, transactions accepted in an earlier test could be refused here as replays.
    KS3ReplayReset();
    KS3SetDirectRead(true);
    KSched.IsServer = TRUE;
    KSched.Time = EnvReadNow;
    // Stamps may be an hour off. The old stamp in the table, 1600000000, is 100000000 seconds
    // behind the clock and falls far outside.
    KSched.ClockSkew = 3600;
    KUStrCpy(KSched.DefaultCSKey, EnvReadKey, sizeof(KSched.DefaultCSKey));
    KSched.DefaultCSAlgo = kcsaHMAC64;
  }
  void TearDown() override
  {
    // The reader choice outlives a test, and the table test ends with the direct reader switched
    // off, so it is switched on again here.
    KS3SetDirectRead(true);
    KS3ReplayReset();
  }
};

} // namespace

TEST_F(KS3EnvelopeReadTest, EveryMessageGivesTheSameOutcomeBothWays)
{
  const std::string Good =
    EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"11\"", "<Object>job</Object>");
  // The edit comes after signing and keeps the length, so the message stays well formed and only
  // its signature no longer fits.
  std::string Changed = EnvReadEnvelope(Good);
  Changed.replace(Changed.find(">job<"), 5, ">jox<");
  // The same request with its attributes in another order: signed over the canonical text.
  const std::string Unsorted =
    EnvReadBody("tid=\"12\" actor=\"alice\" action=\"Query\"", "<Object>job</Object>");
  const std::string UnsortedCanon =
    EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"12\"", "<Object>job</Object>");
  // With Envelope, Body, Request and x around them, the innermost of these 200 elements is the
  // 204th level, which must be refused.
  std::string Deep = "<x>";
  for (int I = 0; I < 200; I++)
    Deep += "<n>";
  for (int I = 0; I < 200; I++)
    Deep += "</n>";
  Deep += "</x>";
  // The accepted counterpart: 58 elements inside Envelope, Body and Request put the innermost one
  // 60 levels below the Envelope.
  std::string Nest60;
  for (int I = 0; I < 58; I++)
    Nest60 += "<n>";
  Nest60 += "v";
  for (int I = 0; I < 58; I++)
    Nest60 += "</n>";
  const std::string Huge = std::string(2000000, 'h');

  // Where a case passes a second text to EnvReadEnvelope, that text is what gets signed. An empty
  // Object tag, for example, is signed as a start and end tag, and a reference in lower-case hex
  // as its upper-case form. Transaction ids may repeat between cases, since the replay memory is
  // cleared before each run.
  const std::vector<EnvReadCase> Cases = {
    {"good", {EnvReadEnvelope(Good)}, SUCCESS},
    {"replayed", {EnvReadEnvelope(Good), EnvReadEnvelope(Good)}, FAILURE},
    {"bad signature", {EnvReadEnvelope(Good, "", "other-key")}, FAILURE},
    {"changed body", {Changed}, FAILURE},
    {"signed over other text", {EnvReadEnvelope(Good, UnsortedCanon)}, FAILURE},
    {"other attribute order", {EnvReadEnvelope(Unsorted, UnsortedCanon)}, SUCCESS},
    {"other order signed as sent", {EnvReadEnvelope(Unsorted)}, FAILURE},
    {"empty-element child",
     {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"13\"", "<Object/>"),
                      EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"13\"",
                                  "<Object></Object>"))},
     SUCCESS},
    {"escapes",
     {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"al&amp;&#xE9;\" note=\"a&quot;b&#10;~rs;\" tid=\"14\"",
                                  "<Object>j&lt;o&gt;b &#x20AC; \"q\"\t~rs;</Object>"))},
     SUCCESS},
    {"unknown entity", {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"15\"", "<Object>&nope;</Object>"))}, FAILURE},
    {"null reference", {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"16\"", "<Object>&#x0;</Object>"))}, FAILURE},
    {"lower-case reference",
     {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"17\"", "<Object>&#xe9;</Object>"),
                      EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"17\"", "<Object>&#xE9;</Object>"))},
     SUCCESS},
    {"raw less-than", {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"18\"", "<Object>a<b</Object>"))}, FAILURE},
    {"wrong end tag", {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"19\"", "<Object>job</Objekt>"))}, FAILURE},
    {"truncated", {EnvReadEnvelope(Good).substr(0, 150)}, FAILURE},
    {"duplicate attribute", {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" actor=\"root\" tid=\"20\"", ""))}, FAILURE},
    {"nested 200 deep", {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"21\"", Deep))}, FAILURE},
    {"nested 60 deep", {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"22\"", Nest60))}, SUCCESS},
    {"huge attribute", {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" big=\"" + Huge + "\" tid=\"23\"", ""))}, SUCCESS},
    {"huge value", {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"24\"", "<Object>" + Huge + "</Object>"))}, SUCCESS},
    {"comment", {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"25\"", "<!-- c --><Object>job</Object>"))}, FAILURE},
    {"document type", {"<!DOCTYPE Envelope>" + EnvReadEnvelope(Good)}, FAILURE},
    {"declaration", {"<?xml version=\"1.0\"?>" + EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"26\"", ""))}, SUCCESS},
    {"trailing line break", {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"27\"", "")) + "\n"}, SUCCESS},
    {"second body",
     {EnvReadEnvelope(Good).insert(EnvReadEnvelope(Good).find("</Envelope>"),
                                   EnvReadBody("action=\"Modify\" actor=\"root\" tid=\"28\"", "<Object>sched</Object>"))},
     SUCCESS},
    {"body without content", {EnvReadEnvelope("<Body timestamp=\"1700000000\"></Body>", "<Body timestamp=\"1700000000\"/>")}, FAILURE},
    {"no time stamp", {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"29\"", "", ""))}, FAILURE},
    {"old time stamp", {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"30\"", "", " timestamp=\"1600000000\""))}, FAILURE},
    {"bad time stamp", {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"31\"", "", " timestamp=\"17e8\""))}, FAILURE},
    {"nonblocking",
     {EnvReadEnvelope(EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"32\"", ""), "", EnvReadKey,
                      "<Envelope component=\"ClusterScheduler\" count=\"1\" name=\"kuvo\" type=\"nonblocking\" version=\"0.1.0.0\">")},
     SUCCESS},
    {"no signature",
     {"<Envelope count=\"1\">" + EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"33\"", "") + "</Envelope>"},
     FAILURE},
    {"response",
     {EnvReadEnvelope("<Body timestamp=\"1700000000\"><Response><Status><Code>0</Code><Value>Success</Value></Status><Data>answer</Data></Response></Body>")},
     SUCCESS},
    {"failed response",
     {EnvReadEnvelope("<Body timestamp=\"1700000000\"><Response><Status><Code>707</Code><Message>no such job</Message><Value>Failure</Value></Status></Response></Body>")},
     FAILURE},
    {"neither request nor response", {EnvReadEnvelope("<Body timestamp=\"1700000000\"><Other></Other></Body>")}, FAILURE},
    {"empty", {""}, FAILURE},
    {"not XML", {"hello"}, FAILURE},
  };

  for (const EnvReadCase &C : Cases) {
    for (bool Signed : {true, false}) {
      SCOPED_TRACE(C.Name + (Signed ? " (signed)" : " (unsigned)"));
      // Index 0 holds the outcomes with the direct reader on, index 1 those with the XML library
      // alone.
      std::vector<EnvReadOutcome> Both[2];
      for (int Way = 0; Way < 2; Way++) {
        // Cleared once per way and not per message: the second way must not meet the first one's
        // transactions, yet a repeated text within a case must still count as a replay.
        KS3ReplayReset();
        KS3SetDirectRead(Way == 0);
        for (const std::string &T : C.Texts)
          Both[Way].push_back(EnvReadCheck(T, Signed));
      }
      // Each message is compared, not just the last, so in the replay case the accepted first copy
      // has to match as well.
      for (size_t I = 0; I < C.Texts.size(); I++)
        EXPECT_EQ(Both[1][I].Show(), Both[0][I].Show()) << "message " << I;
      // The expected result holds for a signed receiver only; an unsigned one is merely required
      // to act alike both ways. Looking at the direct reader's result is enough, as the loop above
      // has already compared it with the other.
      if (Signed) {
        EXPECT_EQ(C.WantRC, Both[0].back().RC) << Both[0].back().Show();
      }
    }
  }
}

// A good request is read by the direct reader: its Body is checked as sent, and the request
// handed on is the one that was signed.
TEST_F(KS3EnvelopeReadTest, SignedCanonicalRequestUnpacksWithItsRequestor)
{
  const std::string Body =
    EnvReadBody("action=\"Query\" actor=\"alice\" tid=\"40\"", "<Object>job</Object>");
  // The message is one the direct reader takes.
  const std::string Text = EnvReadEnvelope(Body);
  kxml_t *E = nullptr;
  // Called directly because KS3CheckEnvelope gives the same outcome through either reader, so its
  // success alone would not show that this message is canonical.
  EXPECT_EQ(SUCCESS, KXMLReadCanonical(Text.data(), Text.size(), &E, nullptr));
  KXMLDestroyE(&E);
  EnvReadOutcome O = EnvReadCheck(Text, true);
  EXPECT_EQ(SUCCESS, O.RC) << O.Show();
  EXPECT_EQ("alice", O.RID);
  // What is handed on is the Request element alone, without the Body and its time stamp.
  EXPECT_EQ("<Request action=\"Query\" actor=\"alice\" tid=\"40\"><Object>job</Object></Request>",
            O.Request);
}
