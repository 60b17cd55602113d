// The HTTP exchange of the web-services driver (include/KWSCommunication.h): each call builds
// its own libcurl handle from the resource manager's settings, runs one GET or PUT and judges
// the outcome. No handle, connection or lock outlives a call.
#include "KWSCommunication.h"

#include <curl/curl.h>
#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <memory>
#include <string>

#include "KLog.h"
#include "KMessages.h"
#include "KUStr.h"
#include "KDocValue.h"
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

// The reply body being received and its bound.
struct __kwsreply_t {
  std::string *Response;
  bool Overflow = false;
};

// The PUT body being sent.
struct __kwsbody_t {
  const std::string *Text;
  size_t Offset = 0;
};

// One line of compact JSON, ended by a newline.
static std::string __KWSCompact(const Json::Value &V)
{
  Json::StreamWriterBuilder B;
  B["indentation"] = "";
  return Json::writeString(B, V) + "\n";
}

static const char *__KWSOr(const std::string &S) { return S.empty() ? "NULL" : S.c_str(); }

static size_t __KWSWriteData(char *Data, size_t Size, size_t Count, void *UserP)
{
  auto *Reply = static_cast<__kwsreply_t *>(UserP);
  const size_t N = Size * Count;
  // A reply larger than the bound ends the transfer (libcurl reports a write error).
  if (Reply->Response->size() + N > KWS_MAX_REPLY_BYTES) {
    Reply->Overflow = true;
    return 0;
  }
  Reply->Response->append(Data, N);
  return N;
}

static size_t __KWSReadData(char *Buffer, size_t Size, size_t Count, void *UserP)
{
  auto *Body = static_cast<__kwsbody_t *>(UserP);
  const size_t Left = Body->Text->size() - Body->Offset;
  if (Left == 0)
    return 0;
  const size_t Room = Size * Count;
  const size_t N = (Left < Room) ? Left : Room;
  memcpy(Buffer, Body->Text->data() + Body->Offset, N);
  Body->Offset += N;
  return N;
}

void KWSGlobalInit()
{
  static std::once_flag Once;
  std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

// Validation and handle set-up; on SUCCESS *HP and *HeadersP are set and must be released.
static int __KWSSetupConnection(const krm_t *R, const char *Path, std::string *Response,
                                kwscomm_t *Comm, __kwsreply_t *Reply, CURL **HP,
                                curl_slist **HeadersP, char *EMsg)
{
  *HP = nullptr;
  *HeadersP = nullptr;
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
  CURL *H = curl_easy_init();
  if (H == nullptr) {
    KLOGEVENT(KWM_KWS_RM_CURL_CONNECTION);
    return FAILURE;
  }
  curl_slist *Headers = nullptr;
  Headers = curl_slist_append(Headers, "Content-Type: application/json");
  Headers = curl_slist_append(Headers, "Accept: application/json");
  Headers = curl_slist_append(Headers, "Expect:");
  curl_easy_setopt(H, CURLOPT_HTTPHEADER, Headers);

  // The limit counts milliseconds: a limit below a second still bounds the transfer. Signals
  // stay off so the limit also holds on threads other than the main thread.
  if (P.TimeoutInUSec > 0) {
    unsigned long MS = P.TimeoutInUSec / 1000;
    curl_easy_setopt(H, CURLOPT_TIMEOUT_MS, static_cast<long>((MS == 0) ? 1 : MS));
  }
  curl_easy_setopt(H, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(H, CURLOPT_VERBOSE, 0L);

  Comm->FullUrl = P.BaseURL + Path;
  Comm->AuthString = P.Username + ":" + P.CSKey;
  curl_easy_setopt(H, CURLOPT_URL, Comm->FullUrl.c_str());
  curl_easy_setopt(H, CURLOPT_USERPWD, Comm->AuthString.c_str());
  curl_easy_setopt(H, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);

  // http and https only; a redirect never leaves https, goes at most five steps, and the
  // credentials are sent to the configured host only.
  const bool IsHttps = strncasecmp(P.BaseURL.c_str(), "https://", 8) == 0;
  curl_easy_setopt(H, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(H, CURLOPT_REDIR_PROTOCOLS_STR, IsHttps ? "https" : "http,https");
  curl_easy_setopt(H, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(H, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(H, CURLOPT_UNRESTRICTED_AUTH, 0L);

  if (!P.SSLCACertificate.empty()) {
    KLOG(9, fWS, klDEBUG, "Adding SSL CA certificate to cURL request\n");
    curl_easy_setopt(H, CURLOPT_CAINFO, P.SSLCACertificate.c_str());
  }
  if (P.SSLNoHostCheck == TRUE) {
    KLOG(3, fWS, klINFO, "CAUTION: Disabling SSL host check for cURL request based on configuration\n");
    curl_easy_setopt(H, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (P.SSLNoPeerCheck == TRUE) {
    KLOG(3, fWS, klINFO, "CAUTION: Disabling SSL peer check for cURL request based on configuration\n");
    curl_easy_setopt(H, CURLOPT_SSL_VERIFYPEER, 0L);
  }

  Reply->Response = Response;
  curl_easy_setopt(H, CURLOPT_WRITEFUNCTION, __KWSWriteData);
  curl_easy_setopt(H, CURLOPT_WRITEDATA, Reply);
  curl_easy_setopt(H, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(H, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(KWS_MAX_REPLY_BYTES));

  KLOG(7, fWS, klTRACE3, "Connecting to KWS RM (%s) at %s as %s\n", R->Name,
       Comm->FullUrl.c_str(), P.Username.c_str());
  *HP = H;
  *HeadersP = Headers;
  return SUCCESS;
}

// The reason of a failed exchange: the server's "messages" when it sent any, else a text
// chosen by the HTTP status.
static std::string __KWSFailureReason(const krm_t *R, const char *Path, long Code,
                                      CURLcode Result, const std::string &Body)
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
    if (Result == CURLE_SSL_CONNECT_ERROR || Result == CURLE_PEER_FAILED_VERIFICATION)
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

// Judges the outcome of the transfer and releases the handle.
static int __KWSProcessResult(const krm_t *R, const char *Path, CURL *H, CURLcode Result,
                              const std::string *Response, KStatusCodeEnum *SC, char *EMsg)
{
  KLOG(9, fWS, klDEBUG, "response data from KWS (%s): %s\n", R->Name, Response->c_str());
  long Code = 0;
  curl_easy_getinfo(H, CURLINFO_RESPONSE_CODE, &Code);
  if (Result == CURLE_OK && Code >= 1 && Code <= 299) {
    curl_easy_cleanup(H);
    return SUCCESS;
  }
  const std::string CodeText = std::to_string(Code);
  const std::string ResultText = std::to_string(static_cast<int>(Result));
  KLOGEVENT(KWM_KWS_RM_CURL_CONNECTION_EXPANDED, R->Name, R->P[0].BaseURL.c_str(), Path,
            R->P[0].Username.c_str(), CodeText.c_str(), curl_easy_strerror(Result),
            ResultText.c_str(), Response->c_str());
  if (EMsg != nullptr) {
    const std::string Reason = __KWSFailureReason(R, Path, Code, Result, *Response);
    snprintf(EMsg, KMAX_LINE, "Request to KWS failed: %s", Reason.c_str());
  }
  if (SC != nullptr) {
    if (Result == CURLE_HTTP_RETURNED_ERROR)
      *SC = kscBadRequest;
    else if (Result == CURLE_WRITE_ERROR || Result == CURLE_OUT_OF_MEMORY ||
             Result == CURLE_FILESIZE_EXCEEDED)
      *SC = kscNoMemory;
    else if (Result == CURLE_OPERATION_TIMEDOUT)
      *SC = kscTimeout;
    else if (Code == 401)
      *SC = kscNoAuth;
    else if (Code == 404)
      *SC = kscNoFile;
    else
      *SC = kscRemoteFailure;
  }
  curl_easy_cleanup(H);
  return FAILURE;
}

// One exchange with Path: a PUT of Upload when given, else a GET.
static int __KWSExchange(const krm_t *R, const char *Path, const std::string *Upload,
                         std::string *Response, KStatusCodeEnum *SC, char *EMsg)
{
  kwscomm_t Comm;
  __kwsreply_t Reply;
  CURL *H = nullptr;
  curl_slist *Headers = nullptr;
  if (__KWSSetupConnection(R, Path, Response, &Comm, &Reply, &H, &Headers, EMsg) == FAILURE)
    return FAILURE;
  __kwsbody_t Body{Upload};
  if (Upload != nullptr) {
    curl_easy_setopt(H, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(H, CURLOPT_READFUNCTION, __KWSReadData);
    curl_easy_setopt(H, CURLOPT_READDATA, &Body);
    curl_easy_setopt(H, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(Upload->size()));
  }
  const CURLcode Result = curl_easy_perform(H);
  curl_slist_free_all(Headers);
  return __KWSProcessResult(R, Path, H, Result, Response, SC, EMsg);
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
