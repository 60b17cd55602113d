// Value helpers of the exported documents: one value written into a BSON document builder
// and into a JSON value under the same name, with the null rules every document shares, and
// the two conversions between JSON values and text. The helpers keep no state and lock
// nothing; any thread may use them on a builder and a value that it owns.
#pragma once

#include <string>

namespace Json {
class Value;
}
class KBsonObj; // include/KDocBson.h
class KBsonArr;

// Single key of a proxy object {"name": ...} that stands for another object.
enum KProxyFieldEnum { kpxfNONE = 0, kpxfName, kpxfLast };
extern const char *KProxyField[]; // by KProxyFieldEnum ("[NONE]", "name"), null-ended

// Nesting depth above which KJsonFromString refuses text.
#define KDOC_JSON_MAX_DEPTH 64

// Every helper with a name writes nothing when the name is empty; the BSON helpers also write
// nothing for a null builder B. Otherwise exactly one field is written: the value, or null
// when the value is empty (0 for counts and unsigned times, below 1 for signed times, an
// empty text, an empty name of the referenced object).

// Dates: BSON UTC datetime of Time * 1000 ms.
void KBSONAppendDateOrNull(const std::string &Name, unsigned long Time, KBsonObj *B);
void KBSONAppendDateOrNull(const std::string &Name, long Time, KBsonObj *B);
// 64-bit integer (a value above the signed range reads back negative).
void KBSONAppendIntOrNull(const std::string &Name, unsigned long V, KBsonObj *B);
void KBSONAppendStrOrNull(const std::string &Name, const std::string &V, KBsonObj *B);
void KBSONAppendStrOrNull(const std::string &Name, const char *V, KBsonObj *B);
// Proxy object {"name": V} under Name.
void KBSONAppendProxyOrNull(const std::string &Name, const char *V, KBsonObj *B);
// Proxy object {"name": V} as the next element of A; nothing for an empty V or a null A.
void KBSONAppendProxyOrNull(const char *V, KBsonArr *A);

void KJsonAppendStrOrNull(const std::string &Name, const char *V, Json::Value &J);
void KJsonAppendStrOrNull(const std::string &Name, const std::string &V, Json::Value &J);
// Integer member holding the whole value read as signed 64-bit.
void KJsonAppendIntOrNull(const std::string &Name, unsigned long V, Json::Value &J);
// Local date text "%FT%T.000%z" (e.g. 2015-03-02T14:05:09.000-0700).
void KJsonAppendDateOrNull(const std::string &Name, unsigned long Time, Json::Value &J);
void KJsonAppendDateOrNull(const std::string &Name, long Time, Json::Value &J);
void KJsonAppendProxyOrNull(const std::string &Name, const char *V, Json::Value &J);
// Appends the proxy object {"name": V} to the JSON array A; nothing for an empty V.
void KJsonAppendProxy(const char *V, Json::Value &A);

// Compact one-line JSON text of V followed by "\n" into Out. Always SUCCESS.
int KJsonToString(std::string &Out, const Json::Value &V);
// Parses Text (up to its first NUL; comments allowed) into V. FAILURE for text that is not
// JSON or nests deeper than KDOC_JSON_MAX_DEPTH; V may then hold a partial value. Reports
// nothing else: the caller words its own error.
int KJsonFromString(const char *Text, Json::Value &V);
// Entry I of the null-ended name table T, or null when T is null or I lies outside it.
const char *KDocTableName(const char *const *T, long I);
