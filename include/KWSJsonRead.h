// A strict JSON reader for the web-services cluster reply: one pass over the text straight
// into a Json::Value, without the general reader's token objects and value copies. It gives
// the same values as the general reader for every valid document (member order, number
// types, duplicate names: the last one counts) and refuses what is not JSON: comments,
// trailing text, leading zeros, raw control characters and bad escapes in strings, lone
// surrogates, numbers too large for a double, nesting deeper than KWS_JSON_DEPTH_MAX. A
// leading byte-order mark is passed over, numbers too small for a double read as the general
// reader reads them.
#pragma once

#include <string>
#include <string_view>

namespace Json {
class Value;
}

#define KWS_JSON_DEPTH_MAX 256 // arrays and objects inside one another

// Reads Text into *Out. FALSE with the line, column and reason in *Errs (and *Out null) when
// Text is not one JSON value with nothing but white space around it.
bool KWSJsonParse(std::string_view Text, Json::Value *Out, std::string *Errs);
