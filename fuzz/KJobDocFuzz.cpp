// Fuzz target of the job document's writers (KJobTransitionToDocs, KJobTransitionToBSON): a
// job is read from the input, then written as a document in both forms. The first byte
// chooses:
//   bit 0  the input is the job's XML element (KJobFromXML) instead of a JSON job object
//          (KJobFromJSON)
//   bit 1  dates as dates (HumanReadableDates 1) instead of epoch seconds
//   bit 2  the JSON object is read strictly
// The two entry points must give the same BSON bytes and the same JSON (the text form is the
// value's text), the BSON must be a valid document by the checker below, written
// independently of the writers, and the BSON and JSON forms must hold the same document:
// the same members (in any order), texts, numbers, truth values, nulls, arrays, objects, and
// each BSON date the JSON date text of its second; only "environmentVariables" is an empty
// object in BSON and null in JSON. Every input starts from an empty model.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include <json/json.h>

#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "KDoc.h"
#include "KDocValue.h"
#include "KJobFind.h"
#include "KJobXML.h"
#include "KXML.h"
#include "kuvo.h"

namespace {

constexpr int MaxTasks = 64;
constexpr int MaxDepth = 64;

// A reader of BSON bytes that refuses whatever the format does not allow.
class BsonCheck {
 public:
  explicit BsonCheck(const std::string &Bytes) : B(Bytes) {}

  // Checks the whole text as one document against the JSON value V.
  void Document(const Json::Value &V)
  {
    size_t At = 0;
    Doc(At, V, false, 0, "");
    KFUZZ_CHECK(At == B.size(), "%zu bytes after the document", B.size() - At);
  }

 private:
  int32_t I32(size_t At)
  {
    KFUZZ_CHECK(At + 4 <= B.size(), "a length past the end at %zu", At);
    int32_t V;
    memcpy(&V, B.data() + At, 4);
    return V;
  }
  std::string CName(size_t &At, size_t End)
  {
    const size_t Z = B.find('\0', At);
    KFUZZ_CHECK(Z != std::string::npos && Z < End, "a name without its end at %zu", At);
    std::string N = B.substr(At, Z - At);
    At = Z + 1;
    return N;
  }

  // The document (or array, IsArray) at At, against V; At moves past it.
  void Doc(size_t &At, const Json::Value &V, bool IsArray, int Depth, const std::string &Path)
  {
    KFUZZ_CHECK(Depth < MaxDepth, "nested past %d at %s", MaxDepth, Path.c_str());
    const int32_t Len = I32(At);
    KFUZZ_CHECK(Len >= 5 && static_cast<size_t>(Len) <= B.size() - At,
                "document length %d at %zu (%s)", Len, At, Path.c_str());
    const size_t End = At + static_cast<size_t>(Len);
    KFUZZ_CHECK(B[End - 1] == '\0', "document at %zu (%s) does not end with 0", At, Path.c_str());
    KFUZZ_CHECK(IsArray ? V.isArray() : V.isObject(), "%s: the JSON form is not an %s",
                Path.c_str(), IsArray ? "array" : "object");
    size_t P = At + 4;
    unsigned Index = 0;
    std::set<std::string> Seen;
    while (P < End - 1) {
      const char Type = B[P++];
      const std::string Name = CName(P, End - 1);
      const std::string Here = Path + "/" + Name;
      if (IsArray) {
        KFUZZ_CHECK(Name == std::to_string(Index), "%s: array element named '%s' at %u",
                    Path.c_str(), Name.c_str(), Index);
        KFUZZ_CHECK(Index < V.size(), "%s: the JSON array has %u elements only", Path.c_str(),
                    V.size());
      } else {
        KFUZZ_CHECK(Seen.insert(Name).second, "%s: member twice", Here.c_str());
        KFUZZ_CHECK(V.isMember(Name), "%s: no such member in the JSON form", Here.c_str());
      }
      const Json::Value &E = IsArray ? V[Index] : V[Name];
      Element(Type, P, End - 1, E, Depth, Here);
      Index++;
    }
    KFUZZ_CHECK(P == End - 1, "document at %zu (%s): elements run past its end", At, Path.c_str());
    if (IsArray)
      KFUZZ_CHECK(Index == V.size(), "%s: %u BSON and %u JSON elements", Path.c_str(), Index,
                  V.size());
    else
      KFUZZ_CHECK(Seen.size() == V.size(), "%s: %zu BSON and %u JSON members", Path.c_str(),
                  Seen.size(), V.size());
    At = End;
  }

  void Fixed(size_t P, size_t N, size_t End, const std::string &Here)
  {
    KFUZZ_CHECK(P + N <= End, "%s: value runs past its document", Here.c_str());
  }

  void Element(char Type, size_t &P, size_t End, const Json::Value &E, int Depth,
               const std::string &Here)
  {
    switch (Type) {
    case 0x01: { // double
      Fixed(P, 8, End, Here);
      double D;
      memcpy(&D, B.data() + P, 8);
      P += 8;
      if (std::isfinite(D))
        KFUZZ_CHECK(E.isNumeric() && E.asDouble() == D, "%s: real %.17g", Here.c_str(), D);
      else
        KFUZZ_CHECK(E.isNull() || E.isNumeric(), "%s: odd real", Here.c_str());
      break;
    }
    case 0x02: { // text: length with its end, the bytes, the end
      Fixed(P, 4, End, Here);
      const int32_t L = I32(P);
      KFUZZ_CHECK(L >= 1 && static_cast<size_t>(L) <= End - P - 4, "%s: text length %d",
                  Here.c_str(), L);
      KFUZZ_CHECK(B[P + 4 + L - 1] == '\0', "%s: text without its end", Here.c_str());
      const std::string S = B.substr(P + 4, static_cast<size_t>(L) - 1);
      P += 4 + static_cast<size_t>(L);
      KFUZZ_CHECK(E.isString() && E.asString() == S, "%s: text '%s'", Here.c_str(), S.c_str());
      break;
    }
    case 0x03:
    case 0x04: {
      if (E.isNull() && Type == 0x03 && Here == "/environmentVariables" && I32(P) == 5) {
        // The one member the two forms write differently, as their readers expect: an
        // empty object in BSON, null in JSON.
        P += 5;
        break;
      }
      size_t At = P;
      Doc(At, E, Type == 0x04, Depth + 1, Here);
      KFUZZ_CHECK(At <= End, "%s: embedded document runs past its parent", Here.c_str());
      P = At;
      break;
    }
    case 0x08: {
      Fixed(P, 1, End, Here);
      const unsigned char C = static_cast<unsigned char>(B[P++]);
      KFUZZ_CHECK(C <= 1, "%s: truth value %u", Here.c_str(), C);
      KFUZZ_CHECK(E.isBool() && E.asBool() == (C == 1), "%s: truth value", Here.c_str());
      break;
    }
    case 0x09: { // date: milliseconds since the epoch
      Fixed(P, 8, End, Here);
      int64_t Ms;
      memcpy(&Ms, B.data() + P, 8);
      P += 8;
      KFUZZ_CHECK(Ms % 1000 == 0, "%s: date of %lld ms", Here.c_str(), static_cast<long long>(Ms));
      const long Secs = static_cast<long>(Ms / 1000);
      KFUZZ_CHECK(E.isString() && E.asString() == DateText(Secs), "%s: date %ld as '%s'",
                  Here.c_str(), Secs, E.isString() ? E.asString().c_str() : "(not text)");
      break;
    }
    case 0x0a:
      KFUZZ_CHECK(E.isNull(), "%s: null", Here.c_str());
      break;
    case 0x10: {
      Fixed(P, 4, End, Here);
      const int32_t V = I32(P);
      P += 4;
      KFUZZ_CHECK(E.isIntegral() && E.isInt64() && E.asInt64() == V, "%s: number %d",
                  Here.c_str(), V);
      break;
    }
    case 0x12: {
      Fixed(P, 8, End, Here);
      int64_t V;
      memcpy(&V, B.data() + P, 8);
      P += 8;
      KFUZZ_CHECK(E.isIntegral() && E.isInt64() && E.asInt64() == V, "%s: number %lld",
                  Here.c_str(), static_cast<long long>(V));
      break;
    }
    default:
      KFUZZ_CHECK(false, "%s: element type 0x%02x", Here.c_str(), static_cast<unsigned char>(Type));
    }
  }

  // The local date text of Secs, as a reader of the JSON form reads it.
  static std::string DateText(long Secs)
  {
    const time_t T = static_cast<time_t>(Secs);
    struct tm Tm;
    char Buf[64];
    if (localtime_r(&T, &Tm) == nullptr || strftime(Buf, sizeof(Buf), "%Y-%m-%dT%H:%M:%S.000%z", &Tm) == 0)
      return "";
    return Buf;
  }

  const std::string &B;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  setenv("TZ", "UTC", 1);
  tzset();
  kfuzz::ModelRegister();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 16)
    return 0;
  const uint8_t Mode = Data[0];
  const unsigned char Human = (Mode & 0x02) ? 1 : 0;
  std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
  Text = Text.c_str();
  kfuzz::ModelReset();
  KSched.JobMaxTaskCount = MaxTasks;

  kjob_t *J = nullptr;
  char EMsg[KMAX_LINE] = "";
  KFUZZ_CHECK(KJobCreate("fuzz.1", TRUE, &J, EMsg) == SUCCESS && J != nullptr,
              "a job to read into (%s)", EMsg);
  if (Mode & 0x01) {
    kxml_t *E = nullptr;
    if (KXMLFromString(&E, Text.c_str(), nullptr, EMsg) == SUCCESS && E != nullptr)
      KJobFromXML(J, E, kSet);
    KXMLDestroyE(&E);
  } else {
    Json::Value V;
    if (KJsonFromString(Text.c_str(), V) == SUCCESS) {
      int TaskList[MaxTasks + 1];
      KJobFromJSON(J, V, TaskList, (Mode & 0x04) ? TRUE : FALSE, EMsg);
    }
  }

  if (J->Name[0] != '\0') {
    std::string BText, JText, BValue;
    KFUZZ_CHECK(KJobTransitionToDocs(J, &BText, &JText, Human) == SUCCESS, "the text forms");
    Json::Value V;
    KFUZZ_CHECK(KJobTransitionToBSON(J, &BValue, V, Human) == SUCCESS, "the value form");
    KFUZZ_CHECK(BText == BValue, "the two entry points' BSON differs");
    std::string Again;
    KFUZZ_CHECK(KJsonToString(Again, V) == SUCCESS, "the value writes out");
    KFUZZ_CHECK(Again == JText + "\n", "the JSON text is not the value's:\n%s\n%s",
                JText.c_str(), Again.c_str());
    BsonCheck(BText).Document(V);
  }
  kfuzz::ModelReset();
  return 0;
}
