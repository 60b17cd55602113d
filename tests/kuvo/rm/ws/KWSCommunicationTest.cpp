// The web-services HTTP exchange against the stand-in server: the verdict of every kind of
// answer, the configuration checks, the PUT body, time-outs, redirects and TLS.
#include "KWSCommunication.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <string>

#include "KTestLog.h"
#include "KWSTestUtil.h"

namespace {

using KWSCommTest = KWSTestFixture;

const char *const KWSCommPing = "/rest/diag/auth?api-version=3";

TEST_F(KWSCommTest, VerdictOfEachAnswer)
{
  KWSStandin *S = Serve();
  // The server has to run before the rows are built, because the text expected for a 404 contains
  // its address.
  const std::string Base = S->BaseURL();
  // A failing row is judged by its status code and message, a succeeding one by its body; the
  // fields of the other kind are left unused.
  struct Row {
    const char *Name;
    KWSStandin::Fault F;
    int WantRC;
    KStatusCodeEnum WantSC; // when failing
    std::string WantMsg;    // when failing; "" = EMsg stays empty
    std::string WantBody;   // when succeeding
  };
  const Row Rows[] = {
      {"plain success", KWSStandin::None, SUCCESS, kscNoError, "", "{\"success\":true}"},
      {"401 names the user", KWSStandin::Unauthorized, FAILURE, kscNoAuth,
       "Request to KWS failed: The 'kwsuser' user is not authorized for RM data retrieval, "
       "please check your configured user settings",
       ""},
      {"404 names the URL", KWSStandin::NotFound, FAILURE, kscNoFile,
       "Request to KWS failed: The resource at '" + Base + KWSCommPing +
           "' could not be found, please check the configured base URL",
       ""},
      {"500 carries the messages", KWSStandin::ServerError, FAILURE, kscRemoteFailure,
       "Request to KWS failed: first problem, second problem", ""},
      {"500 nested too deep is told by its status", KWSStandin::DeepError, FAILURE,
       kscRemoteFailure,
       "Request to KWS failed: The request failed for unknown reasons (500 response code)", ""},
      {"no JSON is still a transport success", KWSStandin::NotJson, SUCCESS, kscNoError, "",
       "<html>not json</html>"},
      {"success false is still a transport success", KWSStandin::NoSuccess, SUCCESS, kscNoError,
       "", "{\"success\":false}"},
      {"redirect is followed", KWSStandin::Redirect, SUCCESS, kscNoError, "",
       "{\"success\":true}"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // The fault covers a single answer. The redirect row depends on that: the first request is
    // redirected and the one that follows must get the normal reply.
    S->SetFault(Rw.F, 1);
    // A success has to replace this text, so a body left over from before the call cannot pass for
    // an answer.
    std::string Response = "stale";
    KStatusCodeEnum SC = kscNoError;
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(Rw.WantRC, KWSGet(R, KWSCommPing, &Response, &SC, EMsg));
    if (Rw.WantRC == SUCCESS) {
      EXPECT_EQ(Rw.WantBody, Response);
      EXPECT_STREQ("", EMsg);
      EXPECT_EQ(kscNoError, SC);
    } else {
      EXPECT_EQ(Rw.WantSC, SC);
      EXPECT_EQ(Rw.WantMsg, EMsg);
    }
  }
  // Every request carried the configured user.
  for (const KWSStandin::Entry &E : S->Journal())
    EXPECT_EQ("kwsuser", E.User);
}

TEST_F(KWSCommTest, WrongPasswordIsRefusedAndNeverShown)
{
  KWSStandin *S = Serve();
  // Serve has already configured R for the server, so the password must be spoiled after it.
  R->P[0].CSKey = "wrong-pw";
  KTestLog Log;
  Log.Start(9);
  std::string Response;
  KStatusCodeEnum SC = kscNoError;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KWSGet(R, KWSCommPing, &Response, &SC, EMsg));
  EXPECT_EQ(kscNoAuth, SC);
  EXPECT_EQ(nullptr, strstr(EMsg, "wrong-pw"));
  const std::string Text = Log.Text();
  // This check gives the next one its meaning: in an empty log the password would be absent too.
  EXPECT_NE(std::string::npos, Text.find("kwsuser")) << "the exchange was logged";
  EXPECT_EQ(std::string::npos, Text.find("wrong-pw"));
  // One entry means that the refused request did reach the server and was not sent again.
  ASSERT_EQ(1u, S->Journal().size());
}

TEST_F(KWSCommTest, IncompleteConfigurationSendsNothing)
{
  // No request is expected, yet a server runs: its empty journal at the end is the proof that
  // nothing was sent.
  KWSStandin *S = Serve();
  // The loop overwrites the settings of R, so the address is kept for the rows and for restoring
  // it afterwards.
  const std::string URL = R->P[0].BaseURL;
  struct Row {
    const char *Name;
    std::string BaseURL, User, Password;
  };
  const Row Rows[] = {{"no base URL", "", "kwsuser", "s3cret-pw"},
                      {"no user", URL, "", "s3cret-pw"},
                      {"no password", URL, "kwsuser", ""}};
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    R->P[0].BaseURL = Rw.BaseURL;
    R->P[0].Username = Rw.User;
    R->P[0].CSKey = Rw.Password;
    std::string Response = "stale";
    KStatusCodeEnum SC = kscNoFile; // untouched
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KWSGet(R, KWSCommPing, &Response, &SC, EMsg));
    EXPECT_STREQ("KWS RM has no base URL, username, or password configured, please check "
                 "configuration",
                 EMsg);
    EXPECT_EQ(kscNoFile, SC);
    // The response is emptied even though no request is made, unlike the status code, which keeps
    // its earlier value.
    EXPECT_EQ("", Response);
  }
  // Another type of manager: no request, no message.
  R->P[0].BaseURL = URL;
  // With address, user and password complete again, the manager's type is the one remaining reason
  // to refuse.
  R->P[0].Username = "kwsuser";
  R->P[0].CSKey = "s3cret-pw";
  R->Type = krmtNative;
  std::string Response;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KWSGet(R, KWSCommPing, &Response, nullptr, EMsg));
  EXPECT_STREQ("", EMsg);
  // Covers the three incomplete configurations as well as the call with the other type.
  EXPECT_TRUE(S->Journal().empty());
}

TEST_F(KWSCommTest, NoServerAndTimeOut)
{
  std::string Dead;
  {
    // The server lives just long enough to yield an address; once the block ends, nothing answers
    // there.
    KWSStandin Gone("kwsuser", "s3cret-pw");
    Dead = Gone.BaseURL();
  }
  R->P[0].BaseURL = Dead;
  std::string Response;
  KStatusCodeEnum SC = kscNoError;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KWSGet(R, KWSCommPing, &Response, &SC, EMsg));
  EXPECT_EQ(kscRemoteFailure, SC);
  EXPECT_EQ("Request to KWS failed: Could not find host or connect to URL '" + Dead + KWSCommPing +
                "', please check the configured base URL",
            std::string(EMsg));

  // A limit below one second still bounds the transfer.
  KWSStandin *S = Serve();
  // 200000 microseconds are 0.2 seconds, which whole seconds would cut to 0. The slow answer takes
  // longer than that.
  R->P[0].TimeoutInUSec = 200000;
  S->SetFault(KWSStandin::Slow, 1, 1500);
  // Cleared because the call before left a message with the same wording, which the search below
  // would find.
  EMsg[0] = '\0';
  EXPECT_EQ(FAILURE, KWSGet(R, KWSCommPing, &Response, &SC, EMsg));
  // The message resembles that of a dead server; the status code is what tells a time-out from a
  // failed connection.
  EXPECT_EQ(kscTimeout, SC);
  EXPECT_NE(nullptr, strstr(EMsg, "Could not find host or connect to URL")) << EMsg;
}

TEST_F(KWSCommTest, PutSendsTheBodyAsOneLine)
{
  KWSStandin *S = Serve();
  Json::Value Body(Json::objectValue);
  Body["job"] = "job.1";
  Body["nodes"].append("node01");
  Body["nodes"].append("node02");
  std::string Response;
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KWSPut(R, KWSURLV3[kwsuJobStart], Body, &Response, nullptr, EMsg)) << EMsg;
  EXPECT_EQ("{\"success\":true}", Response);
  const auto J = S->Journal();
  ASSERT_EQ(1u, J.size());
  EXPECT_EQ("PUT", J[0].Method);
  EXPECT_EQ(KWSURLV3[kwsuJobStart], J[0].Path);
  // The body arrives as compact JSON closed by one line feed, so no line break may occur inside
  // it.
  EXPECT_EQ(Compact(Body) + "\n", J[0].Body);
}

// A GET sends no body; a PUT sends its body as one line, a null body as an empty upload.
TEST_F(KWSCommTest, EachCallSendsItsMethodAndBody)
{
  KWSStandin *S = Serve();
  Json::Value Object(Json::objectValue);
  Object["job"] = "job.2";
  // WantBody shows the edge between the PUT rows: an object ends in a line feed, while a null body
  // sends nothing, neither the word null nor a line feed.
  struct Row {
    const char *Name;
    bool Put;
    Json::Value Body;
    std::string WantMethod, WantBody;
  };
  const Row Rows[] = {
      {"get", false, Json::Value(), "GET", ""},
      {"put of an object", true, Object, "PUT", Compact(Object) + "\n"},
      {"put of a null body", true, Json::Value(), "PUT", ""},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // Emptied per row, so that the single entry expected below belongs to this row's request.
    S->ClearJournal();
    std::string Response = "stale";
    char EMsg[KMAX_LINE] = "";
    KStatusCodeEnum SC = kscNoError;
    const char *Path = Rw.Put ? KWSURLV3[kwsuJobCancel] : KWSCommPing;
    const int RC = Rw.Put ? KWSPut(R, Path, Rw.Body, &Response, &SC, EMsg)
                          : KWSGet(R, Path, &Response, &SC, EMsg);
    ASSERT_EQ(SUCCESS, RC) << EMsg;
    EXPECT_EQ(kscNoError, SC);
    EXPECT_EQ("{\"success\":true}", Response);
    const auto J = S->Journal();
    ASSERT_EQ(1u, J.size());
    EXPECT_EQ(Rw.WantMethod, J[0].Method);
    EXPECT_EQ(Path, J[0].Path);
    EXPECT_EQ(Rw.WantBody, J[0].Body);
  }
}

TEST_F(KWSCommTest, TlsWithTheRightAndTheWrongAuthority)
{
  KWSStandin *S = Serve(true);
  // Makes a second certificate that did not sign the server's, for the rows in which verification
  // has to fail or be skipped.
  KWSStandinMakeCert(Work, "other");
  struct Row {
    const char *Name;
    std::string CA;
    kbool_t NoPeerCheck;
    int WantRC;
  };
  // The last two rows use the same wrong certificate and differ in the flag alone, so the success
  // of the third comes from switching the peer check off.
  const Row Rows[] = {{"trusted through SSLCACERT", Work + "/server.crt", FALSE, SUCCESS},
                      {"another authority", Work + "/other.crt", FALSE, FAILURE},
                      {"peer check off", Work + "/other.crt", TRUE, SUCCESS}};
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    R->P[0].SSLCACertificate = Rw.CA;
    R->P[0].SSLNoPeerCheck = Rw.NoPeerCheck;
    std::string Response;
    KStatusCodeEnum SC = kscNoError;
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(Rw.WantRC, KWSGet(R, KWSCommPing, &Response, &SC, EMsg)) << EMsg;
    if (Rw.WantRC == FAILURE) {
      // The message names the base URL without the request's path, unlike the one for a 404.
      EXPECT_EQ("Request to KWS failed: The SSL connection to '" + S->BaseURL() +
                    "' could not be established or the SSL certificate could not be verified "
                    "successfully",
                std::string(EMsg));
      EXPECT_EQ(kscRemoteFailure, SC);
    }
  }
}

TEST_F(KWSCommTest, RedirectNeverLeavesHttps)
{
  KWSStandin *Plain = Serve();
  const std::string PlainURL = Plain->BaseURL();
  // The second Serve points R at the https server; the plain one keeps running as the forbidden
  // target of the redirect.
  KWSStandin *S = Serve(true);
  R->P[0].SSLCACertificate = Work + "/server.crt";
  S->SetFault(KWSStandin::RedirectTo, 1, 0, PlainURL + KWSCommPing);
  std::string Response;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KWSGet(R, KWSCommPing, &Response, nullptr, EMsg));
  // The failure alone could have come after the plain server was contacted; its empty journal
  // rules that out.
  EXPECT_TRUE(Plain->Journal().empty()) << "the plain server was reached";

  // Within https a redirect is followed.
  S->SetFault(KWSStandin::Redirect, 1);
  EXPECT_EQ(SUCCESS, KWSGet(R, KWSCommPing, &Response, nullptr, EMsg)) << EMsg;
  // One entry for the request whose redirect was refused, one for the request that was redirected
  // within https, and one for the followed request, which is entry 2.
  ASSERT_EQ(3u, S->Journal().size());
  EXPECT_EQ(KWSCommPing, S->Journal()[2].Path);
}

TEST_F(KWSCommTest, OversizedReplyIsRefused)
{
  KWSStandin *S = Serve();
  // 64 MB cross loopback here: a limit of minutes keeps a slow (sanitized, loaded) run
  // from ending in a time-out before the size check is reached.
  R->P[0].TimeoutInUSec = 300UL * 1000000;
  // One byte above the limit, the smallest reply that has to be refused.
  S->SetCluster(std::string(KWS_MAX_REPLY_BYTES + 1, 'x'));
  std::string Response;
  KStatusCodeEnum SC = kscNoError;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KWSGet(R, KWSURLV3[kwsuClusterQuery], &Response, &SC, EMsg));
  EXPECT_EQ(kscNoMemory, SC);
  // The text handed back stays within the limit even on failure, so the excess is not stored.
  EXPECT_LE(Response.size(), KWS_MAX_REPLY_BYTES);
  S->SetCluster("{}");
}

TEST_F(KWSCommTest, PlainRemoteUrlsAreNoticed)
{
  struct Row {
    const char *URL;
    bool Want;
  };
  // True needs both plain http and a host other than this machine. The host has to be found behind
  // a user part, inside IPv6 brackets and before a port, as in user@[::1]:80, and the scheme
  // counts in capitals too.
  const Row Rows[] = {{"http://kws.example:8080", true},
                      {"http://127.0.0.1:8080", false},
                      {"http://localhost/kws", false},
                      {"http://user@[::1]:80", false},
                      {"https://kws.example", false},
                      {"HTTP://10.1.2.3", true}};
  for (const Row &Rw : Rows)
    EXPECT_EQ(Rw.Want, KWSURLIsPlainRemote(Rw.URL)) << Rw.URL;
}

} // namespace
