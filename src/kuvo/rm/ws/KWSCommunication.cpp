// The HTTP exchange of the web-services driver (include/KWSCommunication.h): each call builds
// one request from the resource manager's settings, has the transport module (KWSHTTP.h) run
// one GET or PUT and judges the outcome. No handle, connection or lock outlives a call.
#include "KWSCommunication.h"

#include <json/json.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <memory>
#include <string>

#include "KLog.h"
#include "KMessages.h"
#include "KUModule.h"
#include "KUStr.h"
#include "KDocValue.h"
#include "KWSHTTP.h"
#include "kuvo-rm.h"

const char *KWSURLV3[kwsuLAST + 1] = {
  "/rest/diag/auth?api-version=3",
  "/rest/plugins/all/rm/cluster-query?api-version=3",
  "/rest/plugins/all/rm/workload-query?api-version=3",
  "/rest/plugins/all/rm/job-cancel?api-version=3",
  "/rest/plugins/all/rm/job-modify?api-version=3",
  "/rest/plugins/all/rm/job-requeue?api-version=3",
  "/rest/plugins/all/rm/job-resume?api-version=3",
  "/rest/plugins/all/rm/job-start?api-version=3",
  "/rest/plugins/all/rm/job-submit?api-version=3",
  "/rest/plugins/all/rm/job-suspend?api-version=3",
  "/rest/plugins/all/rm/node-modify?api-version=3",
  "/rest/plugins/all/rm/node-power?api-version=3",
  "/rest/plugins/all/rm/virtual-machine-power?api-version=3",
  nullptr};

const char *KWSResponseField[kwsrspfLAST + 1] = {"messages", "result", "success", nullptr};

// One exchange: the URL and the credentials. The credentials hold the password: they are
// handed to libcurl only and never logged.
struct kwscomm_t {
  std::string FullUrl;
  std::string AuthString;
  ~kwscomm_t()
  {
    // Wipe the password before the memory is returned.
    std::fill(AuthString.begin(), AuthString.end(), '\0');
  }
};

// One line of compact JSON, ended by a newline.
static std::string __KWSCompact(const Json::Value &V)
{
  Json::StreamWriterBuilder B;
  B["indentation"] = "";
  return Json::writeString(B, V) + "\n";
}

static const char *__KWSOr(const std::string &S) { return S.empty() ? "NULL" : S.c_str(); }

// The transport, once its module is loaded; never unloaded.
static std::atomic<const kwshttp_t *> __KWSTransport{nullptr};

int KWSGlobalInit(char *EMsg)
{
  if (__KWSTransport.load() != nullptr)
    return SUCCESS;
  // One loader at a time, so the transport's process-wide set-up runs once.
  static std::mutex Loading;
  std::lock_guard<std::mutex> L(Loading);
  if (__KWSTransport.load() != nullptr)
    return SUCCESS;
  char Why[KMAX_LINE] = "";
  const auto *T = static_cast<const kwshttp_t *>(KUModuleLoad("http", Why));
  if (T == nullptr) {
    KLOG(0, fWS, klERROR, "web-services transport not available: %s\n", Why);
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "web-services transport not available: %s", Why);
    return FAILURE;
  }
  T->GlobalInit();
  __KWSTransport.store(T);
  return SUCCESS;
}

bool KWSURLIsPlainRemote(const std::string &BaseURL)
{
  static const char Http[] = "http://";
  if (BaseURL.size() < sizeof(Http) - 1 || strncasecmp(BaseURL.c_str(), Http, sizeof(Http) - 1) != 0)
    return false;
  std::string Host = BaseURL.substr(sizeof(Http) - 1);
  Host = Host.substr(0, Host.find_first_of("/?#"));
  const size_t At = Host.rfind('@');
  if (At != std::string::npos)
    Host = Host.substr(At + 1);
  if (!Host.empty() && Host[0] == '[') {
    Host = Host.substr(1, Host.find(']') == std::string::npos ? std::string::npos
                                                              : Host.find(']') - 1);
  } else {
    Host = Host.substr(0, Host.find(':'));
  }
  if (strcasecmp(Host.c_str(), "localhost") == 0 || Host == "::1")
    return false;
  return Host.rfind("127.", 0) != 0;
}

// Validation and the request; on SUCCESS *Q is ready for the transport.
static int __KWSSetupConnection(const krm_t *R, const char *Path, std::string *Response,
                                kwscomm_t *Comm, kwshttpreq_t *Q, char *EMsg)
{
  if (Response != nullptr)
    Response->clear();
  if (R == nullptr || Path == nullptr || Response == nullptr)
    return FAILURE;
  const kpsi_t &P = R->P[0];
  KLOG(9, fWS, klDEBUG, "RM (%s), using base URL %s with user %s\n", R->Name,
       __KWSOr(P.BaseURL), __KWSOr(P.Username));

  if (R->Type != krmtKWS) {
    KLOGEVENT(KWM_NOT_KWS_RM);
    return FAILURE;
  }
  if (P.BaseURL.empty() || P.Username.empty() || P.CSKey.empty()) {
    KLOGEVENT(KWM_KWS_RM_CONFIGURATION, R->Name);
    if (EMsg != nullptr)
      KUStrCpy(EMsg,
               "KWS RM has no base URL, username, or password configured, please check "
               "configuration",
               KMAX_LINE);
    return FAILURE;
  }
  if (KWSGlobalInit(EMsg) == FAILURE)
    return FAILURE;

  // The limit counts milliseconds: a limit below a second still bounds the transfer.
  if (P.TimeoutInUSec > 0) {
    unsigned long MS = P.TimeoutInUSec / 1000;
    Q->TimeoutMS = static_cast<long>((MS == 0) ? 1 : MS);
  }
  Comm->FullUrl = P.BaseURL + Path;
  Comm->AuthString = P.Username + ":" + P.CSKey;
  Q->URL = Comm->FullUrl.c_str();
  Q->UserPwd = Comm->AuthString.c_str();
  // A redirect never leaves https.
  Q->HttpsOnly = strncasecmp(P.BaseURL.c_str(), "https://", 8) == 0;
  if (!P.SSLCACertificate.empty()) {
    KLOG(9, fWS, klDEBUG, "Adding SSL CA certificate to cURL request\n");
    Q->CAFile = P.SSLCACertificate.c_str();
  }
  if (P.SSLNoHostCheck == TRUE) {
    KLOG(3, fWS, klINFO, "CAUTION: Disabling SSL host check for cURL request based on configuration\n");
    Q->NoHostCheck = true;
  }
  if (P.SSLNoPeerCheck == TRUE) {
    KLOG(3, fWS, klINFO, "CAUTION: Disabling SSL peer check for cURL request based on configuration\n");
    Q->NoPeerCheck = true;
  }
  Q->Response = Response;
  Q->MaxReply = KWS_MAX_REPLY_BYTES;

  KLOG(7, fWS, klTRACE3, "Connecting to KWS RM (%s) at %s as %s\n", R->Name,
       Comm->FullUrl.c_str(), P.Username.c_str());
  return SUCCESS;
}

// The reason of a failed exchange: the server's "messages" when it sent any, else a text
// chosen by the HTTP status.
static std::string __KWSFailureReason(const krm_t *R, const char *Path, long Code,
                                      KWSHTTPOutcomeEnum Result, const std::string &Body)
{
  std::string Reason;
  Json::Value V;
  // The depth-bounded reader: a body nested past it is no list of messages.
  if (!Body.empty() && KJsonFromString(Body.c_str(), V) == SUCCESS &&
      V.isObject() && V.isMember(KWSResponseField[kwsrspfMessages]) &&
      V[KWSResponseField[kwsrspfMessages]].isArray()) {
    for (const Json::Value &M : V[KWSResponseField[kwsrspfMessages]]) {
      if (!Reason.empty())
        Reason += ", ";
      if (M.isString()) {
        Reason += M.asString();
      } else {
        std::string T = __KWSCompact(M);
        T.pop_back();
        Reason += T;
      }
    }
  }
  if (!Reason.empty())
    return Reason;
  const std::string &Base = R->P[0].BaseURL;
  switch (Code) {
  case 0:
    if (Result == kwshSSL)
      return "The SSL connection to '" + Base +
             "' could not be established or the SSL certificate could not be verified "
             "successfully";
    return "Could not find host or connect to URL '" + Base + Path +
           "', please check the configured base URL";
  case 400:
    return "The request for '" + Base + Path +
           "' is improperly formatted, please check input parameters";
  case 401:
    return "The '" + R->P[0].Username + "' user is not authorized for RM data retrieval, " +
           "please check your configured user settings";
  case 404:
    return "The resource at '" + Base + Path +
           "' could not be found, please check the configured base URL";
  default:
    return "The request failed for unknown reasons (" + std::to_string(Code) +
           " response code)";
  }
}

// Judges the outcome of the transfer.
static int __KWSProcessResult(const krm_t *R, const char *Path, const kwshttpres_t &A,
                              const std::string *Response, KStatusCodeEnum *SC, char *EMsg)
{
  KLOG(9, fWS, klDEBUG, "response data from KWS (%s): %s\n", R->Name, Response->c_str());
  const long Code = A.Status;
  if (A.Outcome == kwshOK && Code >= 1 && Code <= 299)
    return SUCCESS;
  const std::string CodeText = std::to_string(Code);
  const std::string ResultText = std::to_string(A.Code);
  KLOGEVENT(KWM_KWS_RM_CURL_CONNECTION_EXPANDED, R->Name, R->P[0].BaseURL.c_str(), Path,
            R->P[0].Username.c_str(), CodeText.c_str(), A.Text, ResultText.c_str(),
            Response->c_str());
  if (EMsg != nullptr) {
    const std::string Reason = __KWSFailureReason(R, Path, Code, A.Outcome, *Response);
    snprintf(EMsg, KMAX_LINE, "Request to KWS failed: %s", Reason.c_str());
  }
  if (SC != nullptr) {
    if (A.Outcome == kwshHTTPError)
      *SC = kscBadRequest;
    else if (A.Outcome == kwshTooBig)
      *SC = kscNoMemory;
    else if (A.Outcome == kwshTimeout)
      *SC = kscTimeout;
    else if (Code == 401)
      *SC = kscNoAuth;
    else if (Code == 404)
      *SC = kscNoFile;
    else
      *SC = kscRemoteFailure;
  }
  return FAILURE;
}

// One exchange with Path: a PUT of Upload when given, else a GET.
static int __KWSExchange(const krm_t *R, const char *Path, const std::string *Upload,
                         std::string *Response, KStatusCodeEnum *SC, char *EMsg)
{
  kwscomm_t Comm;
  kwshttpreq_t Q;
  if (__KWSSetupConnection(R, Path, Response, &Comm, &Q, EMsg) == FAILURE)
    return FAILURE;
  Q.Upload = Upload;
  kwshttpres_t A;
  if (!__KWSTransport.load()->Exchange(&Q, &A)) {
    KLOGEVENT(KWM_KWS_RM_CURL_CONNECTION);
    return FAILURE;
  }
  return __KWSProcessResult(R, Path, A, Response, SC, EMsg);
}

int KWSGet(const krm_t *R, const char *Path, std::string *Response, KStatusCodeEnum *SC,
           char *EMsg)
{
  return __KWSExchange(R, Path, nullptr, Response, SC, EMsg);
}

int KWSPut(const krm_t *R, const char *Path, const Json::Value &Body, std::string *Response,
           KStatusCodeEnum *SC, char *EMsg)
{
  // A null body is sent as an empty upload.
  std::string Text;
  if (!Body.isNull())
    Text = __KWSCompact(Body);
  return __KWSExchange(R, Path, &Text, Response, SC, EMsg);
}
