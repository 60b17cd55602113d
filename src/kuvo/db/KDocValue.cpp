// Value helpers of the exported documents and JSON text conversions.
#include "KDocValue.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include <json/json.h>

#include "KDocText.h"
#include "kuvo-base.h"

// Builds the JSON values of exported documents and converts JSON to and from text. The append
// helpers set one member of an object and share a convention: an empty member name changes
// nothing, and an empty string or zero value is stored as JSON null, so the member is still
// present. Names are wrapped in a small object under the "name" key of this table.
const char *KProxyField[] = {"[NONE]", "name", nullptr};

static bool __KEmpty(const char *S)
{
  return S == nullptr || S[0] == '\0';
}

// Local date text of Time; thread-safe.
static std::string __KDateText(long Time)
{
  char Buf[32];
  KDocDateText(Time, Buf);
  return std::string(Buf);
}

void KJsonAppendStrOrNull(const std::string &Name, const char *V, Json::Value &J)
{
  if (Name.empty())
    return;
  J[Name] = __KEmpty(V) ? Json::Value(Json::nullValue) : Json::Value(V);
}

void KJsonAppendStrOrNull(const std::string &Name, const std::string &V, Json::Value &J)
{
  if (Name.empty())
    return;
  J[Name] = V.empty() ? Json::Value(Json::nullValue) : Json::Value(V);
}

void KJsonAppendIntOrNull(const std::string &Name, unsigned long V, Json::Value &J)
{
  if (Name.empty())
    return;
  // Goes through signed long, so an unsigned long made from -1 is written as -1 and not as a huge
  // positive number.
  J[Name] = (V == 0) ? Json::Value(Json::nullValue)
                     : Json::Value(static_cast<Json::Int64>(static_cast<long>(V)));
}

void KJsonAppendDateOrNull(const std::string &Name, unsigned long Time, Json::Value &J)
{
  if (Name.empty())
    return;
  J[Name] = (Time == 0) ? Json::Value(Json::nullValue)
                        : Json::Value(__KDateText(static_cast<long>(Time)));
}

void KJsonAppendDateOrNull(const std::string &Name, long Time, Json::Value &J)
{
  if (Name.empty())
    return;
  // Negative times count as unset here too: 0 and -1 both give null, 1 gives a date.
  J[Name] = (Time < 1) ? Json::Value(Json::nullValue) : Json::Value(__KDateText(Time));
}

void KJsonAppendProxyOrNull(const std::string &Name, const char *V, Json::Value &J)
{
  if (Name.empty())
    return;
  if (__KEmpty(V)) {
    J[Name] = Json::Value(Json::nullValue);
    return;
  }
  Json::Value P(Json::objectValue);
  P[KProxyField[kpxfName]] = V;
  J[Name] = std::move(P);
}

void KJsonAppendProxy(const char *V, Json::Value &A)
{
  // An empty name adds no element, so the array gets no null entries from here.
  if (__KEmpty(V))
    return;
  Json::Value P(Json::objectValue);
  P[KProxyField[kpxfName]] = V;
  A.append(std::move(P));
}

int KJsonToString(std::string &Out, const Json::Value &V)
{
  Json::StreamWriterBuilder Builder;
  // No indentation puts the whole document on one line; the newline added below ends it.
  Builder["indentation"] = "";
  Builder["commentStyle"] = "None";
  Out = Json::writeString(Builder, V);
  Out += '\n';
  return SUCCESS;
}

int KJsonFromString(const char *Text, Json::Value &V)
{
  if (Text == nullptr)
    return FAILURE;
  Json::CharReaderBuilder Builder;
  Builder["allowComments"] = true;
  Builder["collectComments"] = true;
  // Outside text: a bounded recursion depth instead of the reader's generous default.
  Builder["stackLimit"] = KDOC_JSON_MAX_DEPTH;
  std::unique_ptr<Json::CharReader> Reader(Builder.newCharReader());
  std::string Errs;
  size_t Len = strlen(Text);
  try {
    return Reader->parse(Text, Text + Len, &V, &Errs) ? SUCCESS : FAILURE;
  } catch (const std::exception &) {
    return FAILURE; // nesting beyond the stack limit
  }
}

const char *KDocTableName(const char *const *T, long I)
{
  if (T == nullptr || I < 0)
    return nullptr;
  // Walks up from the start because the table's length is known only by its null end. With
  // KProxyField and I = 5 the loop stops at K = 2 and never reads past the end.
  for (long K = 0; K <= I; K++)
    if (T[K] == nullptr)
      return nullptr;
  return T[I];
}
