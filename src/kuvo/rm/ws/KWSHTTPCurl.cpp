// The web-services driver's HTTP transport on libcurl (include/KWSHTTP.h), built as module
// "http": a fresh handle per exchange, nothing kept between calls. It uses nothing of the
// server.
#include "KWSHTTP.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "KUModule.h"

namespace {

// The reply body being received and its bound.
struct httpreply_t {
  std::string *Response;
  size_t Max;
};

// The PUT body being sent.
struct httpbody_t {
  const std::string *Text;
  size_t Offset = 0;
};

size_t WriteData(char *Data, size_t Size, size_t Count, void *UserP)
{
  auto *Reply = static_cast<httpreply_t *>(UserP);
  const size_t N = Size * Count;
  // A reply larger than the bound ends the transfer (libcurl reports a write error).
  if (Reply->Response->size() + N > Reply->Max)
    return 0;
  Reply->Response->append(Data, N);
  return N;
}

size_t ReadData(char *Buffer, size_t Size, size_t Count, void *UserP)
{
  auto *Body = static_cast<httpbody_t *>(UserP);
  const size_t Left = Body->Text->size() - Body->Offset;
  if (Left == 0)
    return 0;
  const size_t Room = Size * Count;
  const size_t N = (Left < Room) ? Left : Room;
  memcpy(Buffer, Body->Text->data() + Body->Offset, N);
  Body->Offset += N;
  return N;
}

void GlobalInit()
{
  static std::once_flag Once;
  std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

KWSHTTPOutcomeEnum Outcome(CURLcode C)
{
  switch (C) {
  case CURLE_OK:
    return kwshOK;
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
    return kwshSSL;
  case CURLE_HTTP_RETURNED_ERROR:
    return kwshHTTPError;
  case CURLE_WRITE_ERROR:
  case CURLE_OUT_OF_MEMORY:
  case CURLE_FILESIZE_EXCEEDED:
    return kwshTooBig;
  case CURLE_OPERATION_TIMEDOUT:
    return kwshTimeout;
  default:
    return kwshOther;
  }
}

bool Exchange(const kwshttpreq_t *Q, kwshttpres_t *A)
{
  if (Q == nullptr || A == nullptr || Q->URL == nullptr || Q->Response == nullptr)
    return false;
  CURL *H = curl_easy_init();
  if (H == nullptr)
    return false;
  curl_slist *Headers = nullptr;
  Headers = curl_slist_append(Headers, "Content-Type: application/json");
  Headers = curl_slist_append(Headers, "Accept: application/json");
  Headers = curl_slist_append(Headers, "Expect:");
  curl_easy_setopt(H, CURLOPT_HTTPHEADER, Headers);
  // Signals stay off so the limit also holds on threads other than the main thread.
  if (Q->TimeoutMS > 0)
    curl_easy_setopt(H, CURLOPT_TIMEOUT_MS, Q->TimeoutMS);
  curl_easy_setopt(H, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(H, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(H, CURLOPT_URL, Q->URL);
  if (Q->UserPwd != nullptr) {
    curl_easy_setopt(H, CURLOPT_USERPWD, Q->UserPwd);
    curl_easy_setopt(H, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  }
  // http and https only; a redirect goes at most five steps, and the credentials are sent to
  // the configured host only.
  curl_easy_setopt(H, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(H, CURLOPT_REDIR_PROTOCOLS_STR, Q->HttpsOnly ? "https" : "http,https");
  curl_easy_setopt(H, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(H, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(H, CURLOPT_UNRESTRICTED_AUTH, 0L);
  if (Q->CAFile != nullptr && Q->CAFile[0] != '\0')
    curl_easy_setopt(H, CURLOPT_CAINFO, Q->CAFile);
  if (Q->NoHostCheck)
    curl_easy_setopt(H, CURLOPT_SSL_VERIFYHOST, 0L);
  if (Q->NoPeerCheck)
    curl_easy_setopt(H, CURLOPT_SSL_VERIFYPEER, 0L);

  httpreply_t Reply{Q->Response, Q->MaxReply};
  curl_easy_setopt(H, CURLOPT_WRITEFUNCTION, WriteData);
  curl_easy_setopt(H, CURLOPT_WRITEDATA, &Reply);
  curl_easy_setopt(H, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(H, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(Q->MaxReply));
  httpbody_t Body{Q->Upload};
  if (Q->Upload != nullptr) {
    curl_easy_setopt(H, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(H, CURLOPT_READFUNCTION, ReadData);
    curl_easy_setopt(H, CURLOPT_READDATA, &Body);
    curl_easy_setopt(H, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(Q->Upload->size()));
  }
  const CURLcode Result = curl_easy_perform(H);
  curl_slist_free_all(Headers);
  long Status = 0;
  curl_easy_getinfo(H, CURLINFO_RESPONSE_CODE, &Status);
  curl_easy_cleanup(H);
  A->Outcome = Outcome(Result);
  A->Code = static_cast<int>(Result);
  A->Status = Status;
  snprintf(A->Text, sizeof(A->Text), "%s", curl_easy_strerror(Result));
  return true;
}

const kwshttp_t Transport = {KUVO_MODULE_ABI, GlobalInit, Exchange};

} // namespace

extern "C" __attribute__((visibility("default"))) const void *KuvoModule_http()
{
  return &Transport;
}
