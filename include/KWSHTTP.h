// The HTTP transport of the web-services driver: one GET or PUT with basic authentication.
// It sits in module "http" (include/KUModule.h) on libcurl, so that the server maps libcurl
// and the TLS, Kerberos and LDAP libraries it pulls in only when a web-services manager is
// configured. The driver (KWSCommunication.cpp) builds the request and judges the outcome.
#pragma once

#include <cstddef>
#include <string>

// One exchange. Every pointer is borrowed for the call.
struct kwshttpreq_t {
  const char *URL = nullptr;      // base URL and path
  const char *UserPwd = nullptr;  // "user:password"; never logged
  long TimeoutMS = 0;             // bound of the whole transfer; 0 = none
  bool HttpsOnly = false;         // redirects may not leave https
  const char *CAFile = nullptr;   // CA certificates; null = the system's
  bool NoHostCheck = false;       // the certificate's name is not checked
  bool NoPeerCheck = false;       // the certificate is not verified
  const std::string *Upload = nullptr; // body of a PUT; null = GET
  std::string *Response = nullptr;     // receives the body (appended)
  size_t MaxReply = 0;            // a longer body ends the transfer (kwshTooBig)
};

// How an exchange that ran ended, as far as the driver tells outcomes apart.
enum KWSHTTPOutcomeEnum {
  kwshOK = 0,      // transfer complete (the HTTP status says the rest)
  kwshSSL,         // no TLS connection, or the certificate failed
  kwshHTTPError,   // the transport refused an HTTP error status
  kwshTooBig,      // the reply passed MaxReply, or memory ran out
  kwshTimeout,     // TimeoutMS passed
  kwshOther        // any other failure (no host, no connection, ...)
};

struct kwshttpres_t {
  KWSHTTPOutcomeEnum Outcome = kwshOther;
  int Code = 0;       // the transport's own result code (for the log)
  long Status = 0;    // HTTP status; 0 = none received
  char Text[256] = {}; // the transport's words for Code
};

struct kwshttp_t {
  int ABI; // KUVO_MODULE_ABI
  // Process-wide set-up of the transport; once, before exchanges on other threads.
  void (*GlobalInit)();
  // Runs Q; false when no exchange could be set up (A untouched), else true with A filled.
  // Thread-safe: nothing outlives the call.
  bool (*Exchange)(const kwshttpreq_t *Q, kwshttpres_t *A);
};
