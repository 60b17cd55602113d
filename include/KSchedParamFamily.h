// Shared helpers of the scheduler parameter families (server, logging, client service): the
// result that says "not a parameter of this family", the readers that refuse bad text instead
// of guessing, and the home-directory expansion of log paths. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "KCfgParam.h"
#include "KSchedCfgShared.h" // KSCHED_MAX_PORT

// A family's result for an index it has no case for; the frame then asks the next family.
#define KSCHED_PARAM_NOCASE (-1)

// The parameter's name for messages ("[NONE]" when the index has none).
const char *KSchedParamName(KCfgParamEnum PIndex);

// Writes the message into EMsg (1024 bytes, may be null) and returns FAILURE.
int KSchedParamFail(char *EMsg, const char *Format, ...) __attribute__((format(printf, 2, 3)));

// A path value is absolute when it begins with "/" or "~".
bool KSchedParamIsAbsolute(const char *Path);

// Reads a duration in seconds: plain seconds, [[DD:]HH:]MM:SS (optionally signed),
// "<n>days" or "INFINITY". FAILURE, *Out unchanged and the reason in EMsg, for empty or other
// text (a bad duration must not turn into 0 and silently change a timer).
int KSchedParamReadTime(const char *Value, long *Out, char *EMsg);

// Reads a whole integer in Base (0: the prefix chooses, "0x" hexadecimal, "0" octal) with an
// optional sign. FAILURE, *Out unchanged and the reason in EMsg, for empty text, other
// characters or a value outside long.
int KSchedParamReadLong(const char *Value, int Base, long *Out, char *EMsg);

// As KSchedParamReadLong, and refused (never cut) when the value lies outside Min to Max.
int KSchedParamReadRange(const char *Value, int Base, long Min, long Max, long *Out, char *EMsg);

// Reads a decimal number. FAILURE, *Out unchanged and the reason in EMsg, for bad text.
int KSchedParamReadDouble(const char *Value, double *Out, char *EMsg);

// Expands a leading "~" (the server user's home) or "~name" (that user's home) of Path into
// Out (OutSize bytes); other paths are copied. FAILURE, with the reason in EMsg, when the user
// is unknown or the result does not fit.
int KSchedParamExpandHome(const char *Path, char *Out, int OutSize, char *EMsg);

// Logs KWM_PARAMETER_SET_TO_VALUE_INFO with the parameter name and KBool's name of Value.
void KSchedParamLogBool(KCfgParamEnum PIndex, kbool_t Value);

// Copies Value whole into Dst (Size bytes); FAILURE with a reason when it does not fit: a
// cut name, path or filter would name something else.
int KSchedParamCopyWhole(char *Dst, int Size, const char *Value, char *EMsg);
// Reads Value as a duration into *Field; FAILURE keeps the field.
int KSchedParamSetTime(long *Field, const char *Value, char *EMsg);
// Reads Value as a boolean (Default when unreadable) into *Field, logging the setting when
// Logged. SUCCESS.
int KSchedParamSetBool(kbool_t *Field, KCfgParamEnum PIndex, const char *Value, bool Logged,
                       kbool_t Default = FALSE);

// The tokens of Value split at any character of Delims, in order; empty tokens are skipped.
// A null Value gives none.
std::vector<std::string> KSchedParamSplit(const char *Value, const char *Delims);

// Reads a soft[,hard] limit: a part holding ":" is a duration, any other a whole number of
// base 10; a part beginning with "unl" (any case) is -1 (no limit); a missing or empty hard
// part equals the soft part. When the two differ KSched.SoftPolicyActive becomes TRUE.
// FAILURE, outputs and KSched unchanged and the reason in EMsg, for unreadable text.
int KSchedParamReadLimit(const char *Value, long *Soft, long *Hard, char *EMsg);

// Copies Value into Field; an empty or null Value clears it.
void KSchedParamSetText(std::string *Field, const char *Value);

// Reads Value as a duration into an int field; FAILURE keeps the field, also for a duration
// beyond the int.
int KSchedParamSetIntTime(int *Field, const char *Value, char *EMsg);
