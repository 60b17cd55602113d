// Reading the data of accounting replies (see include/KAMBuild.h).
#include "KAMBuild.h"

#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "KAMResponse.h"
#include "KJobSetAttr.h"
#include "KLog.h"
#include "KMessages.h"
#include "KRsvAttr.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KAM_MAX_RECORD_ID 256 // characters of a usage-record id kept as a variable

// The first child of E whose name begins with Prefix, ignoring case.
static kxml_t *__AMPChild(const kxml_t *E, const char *Prefix)
{
  // Compares just the length of Prefix, so "Quote" also finds a child named "QuoteData". The first
  // match in document order wins, and a null E gives null.
  const size_t N = strlen(Prefix);
  for (int I = 0; E != nullptr && I < E->CCount; I++) {
    kxml_t *C = E->C[I];
    if (C != nullptr && C->Name != nullptr && strncasecmp(C->Name, Prefix, N) == 0)
      return C;
  }
  return nullptr;
}

__attribute__((format(printf, 2, 3))) static void __AMPAppend(char *Msg, const char *Format, ...)
{
  char Buf[KMAX_LINE];
  va_list Ap;
  va_start(Ap, Format);
  vsnprintf(Buf, sizeof(Buf), Format, Ap);
  va_end(Ap);
  // Appends on a new line and does not overwrite, so several complaints about one reply all reach
  // the caller, as far as the buffer allows.
  KUStrAppendStatic(Msg, Buf, '\n', KMAX_LINE);
}

// Reads the price from the Quote/Update element of the reply. Any of the output pointers may be
// null. Every failure gives ks3cSyntaxResponse and a message, and the return value decides whether
// Cost counts.
int KAMParseQuoteCost(const char *Data, double *Cost, char *Msg, KS3CodeDecadeEnum *S3C)
{
  double LCost;
  char LMsg[KMAX_LINE];
  KS3CodeDecadeEnum LS3C;
  if (Cost == nullptr)
    Cost = &LCost;
  if (Msg == nullptr)
    Msg = LMsg;
  if (S3C == nullptr)
    S3C = &LS3C;
  Msg[0] = '\0';
  *S3C = ks3cSuccess;
  *Cost = 0.0;
  if (Data == nullptr)
    Data = "";

  KLOG(8, fAM, klTRACE3, "%s(%s)\n", __func__, Data);

  kxml_t *E = nullptr;
  char XMsg[KMAX_LINE] = "";
  int Result = FAILURE;
  if (KXMLFromString(&E, Data, nullptr, XMsg) == FAILURE) {
    __AMPAppend(Msg, "Unable to parse XML (%.400s): %.400s", Data, XMsg);
    KLOGEVENT(KWM_UNABLE_TO_PARSE_XML, Data, XMsg);
  } else if (kxml_t *Q = __AMPChild(E, "Quote"); Q == nullptr) {
    __AMPAppend(Msg, "Quote not found in data");
    KLOGEVENT(KWM_NO_QUOTE);
  } else if (kxml_t *U = __AMPChild(Q, "Update"); U == nullptr || U->Val == nullptr ||
                                                 U->Val[0] == '\0') {
    __AMPAppend(Msg, "Unable to determine recurring cost");
    KLOGEVENT(KWM_RECURRING_COST, (U != nullptr && U->Val != nullptr) ? U->Val : "");
  } else {
    char *End = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // spoil a good number.
    errno = 0;
    const double V = strtod(U->Val, &End);
    // "nan", "inf" and numbers beyond a double are no cost: the cost stays 0.
    const bool Finite = errno != ERANGE && std::isfinite(V);
    if (Finite)
      *Cost = V;
    // The whole text has to be a number. "12.5" succeeds, while "12.5x" leaves 12.5 in Cost but
    // returns FAILURE.
    if (End != U->Val && *End == '\0' && Finite) {
      Result = SUCCESS;
    } else {
      __AMPAppend(Msg, "Invalid quote amount (%.900s)", U->Val);
      KLOGEVENT(KWM_INVALID_QUOTE, U->Val);
    }
  }
  if (Result == FAILURE)
    *S3C = ks3cSyntaxResponse;
  // U->Val lies inside this tree, so the tree is released after the last message that quotes it.
  KXMLDestroyE(&E);
  return Result;
}

// The usage-record id as a variable of O. Ids that could not be read back as one variable
// (empty, too long, or holding separators or control characters) are ignored with a message.
static void __AMPSetRecordId(void *O, KXMLOTypeEnum OType, const char *Id, char *Msg)
{
  if (OType != kxoJob && OType != kxoRsv)
    return;
  if (Id == nullptr || Id[0] == '\0') {
    __AMPAppend(Msg, "UsageRecord without an id ignored");
    return;
  }
  const size_t N = strlen(Id);
  // An id that is too long is refused before the loop looks at its characters. "rec.7-a" passes,
  // whereas "rec 7" fails on the space and "rec=7" on the separator.
  bool Clean = (N <= KAM_MAX_RECORD_ID);
  for (size_t I = 0; Clean && I < N; I++) {
    // Without the cast, bytes above 127 could be negative where char is signed and would fail the
    // comparison with the space.
    const unsigned char C = static_cast<unsigned char>(Id[I]);
    Clean = (C > ' ' && C != 127 && strchr("+,;=:^$", C) == nullptr);
  }
  if (!Clean) {
    __AMPAppend(Msg, "UsageRecord id of %zu characters ignored (too long or not a plain word)", N);
    return;
  }
  // The setters take the value through a pointer into Text, so Text has to live until they return.
  const std::string Text = std::string("UsageRecord=") + Id;
  void **V = reinterpret_cast<void **>(const_cast<char *>(Text.c_str()));
  if (OType == kxoJob)
    KJobSetAttr(static_cast<kjob_t *>(O), kjaVariables, V, kdfString, kAdd);
  else
    KRsvSetAttr(static_cast<krsv_t *>(O), kraVariables, V, kdfString, kAdd);
}

// The leading decimal number of Text into *Out; false when there is none or it is out of
// the range of a double.
static bool __AMPBalance(const char *Text, double *Out)
{
  if (Text == nullptr)
    return false;
  errno = 0;
  char *End = nullptr;
  const double V = strtod(Text, &End);
  // Trailing text is allowed here, unlike in a quote: "12.5 units" gives 12.5, while "units" gives
  // false because strtod read nothing. *Out is written on success only.
  if (End == Text || errno == ERANGE || !std::isfinite(V))
    return false;
  *Out = V;
  return true;
}

// Takes usage-record ids and balances from the reply and stores them with the object or in the
// balance cache. Bad arguments and unreadable XML are failures; a missing Charge element or a bad
// single value is not, and a bad value just adds a line to Msg.
int KAMParseStateVars(void *O, KXMLOTypeEnum OType, const char *Data, char *Msg,
                      KS3CodeDecadeEnum *S3C)
{
  char LMsg[KMAX_LINE];
  KS3CodeDecadeEnum LS3C;
  if (Msg == nullptr)
    Msg = LMsg;
  if (S3C == nullptr)
    S3C = &LS3C;
  Msg[0] = '\0';
  *S3C = ks3cSuccess;
  if (Data == nullptr)
    Data = "";

  // Computed before the logging, which needs it to index KXO without leaving the table.
  const bool TypeOK = (OType >= 1 && OType <= 51);
  if (KLOGON(8, fAM)) {
    const char *OName = "unknown";
    if (O != nullptr && OType == kxoJob)
      OName = static_cast<kjob_t *>(O)->Name;
    else if (O != nullptr && OType == kxoRsv)
      OName = static_cast<krsv_t *>(O)->Name;
    KLOG(8, fAM, klTRACE3, "%s(%s,%s,%s)\n", __func__, OName, TypeOK ? KXO[OType] : "unknown",
         Data);
  }
  if (O == nullptr || !TypeOK) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE, KLogExtra(__func__));
    snprintf(Msg, KMAX_LINE, "Invalid parameter value in %s", __func__);
    *S3C = ks3cClientInternalError;
    return FAILURE;
  }

  kxml_t *E = nullptr;
  char XMsg[KMAX_LINE] = "";
  if (KXMLFromString(&E, Data, nullptr, XMsg) == FAILURE) {
    __AMPAppend(Msg, "Unable to parse XML (%.400s): %.400s", Data, XMsg);
    KLOGEVENT(KWM_UNABLE_TO_PARSE_XML, Data, XMsg);
    *S3C = ks3cSyntaxResponse;
    return FAILURE;
  }

  const kxml_t *Charge = __AMPChild(E, "Charge");
  for (int I = 0; Charge != nullptr && I < Charge->CCount; I++) {
    const kxml_t *C = Charge->C[I];
    if (C == nullptr || C->Name == nullptr)
      continue;
    // Children are matched by exact name and case here, unlike the Charge element around them. All
    // children are visited, so with several Balance entries the last readable one stays in the
    // cache.
    if (strcmp(C->Name, "UsageRecord") == 0) {
      __AMPSetRecordId(O, OType, C->Val, Msg);
    } else if (strcmp(C->Name, "Balance") == 0 && KAM.Mode == kammFastAllocation &&
               OType == kxoJob && static_cast<kjob_t *>(O)->Credential.A != nullptr) {
      double B = 0.0;
      if (__AMPBalance(C->Val, &B))
        KAM.AccountBalanceCache[static_cast<kjob_t *>(O)->Credential.A->Name] = B;
      else
        __AMPAppend(Msg, "Balance '%.64s' is not a number; ignored",
                    (C->Val != nullptr) ? C->Val : "");
    }
  }
  KXMLDestroyE(&E);
  return SUCCESS;
}
