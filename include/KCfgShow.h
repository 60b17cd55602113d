// Parameter display helpers: the name array KParam (include/KCfgParam.h) and the line
// formatters of configuration listings. Every line is the parameter name padded to a
// 30-column field, two spaces, the value and a newline, so values start in column 33.
// The formatters that return their own line keep it in a static 1024-byte buffer, valid
// until their next call: main thread only.
#pragma once

#include "KCfgParam.h"

#define KCFG_SHOW_COLUMN 30 // width of the name column

// Stores the Name of every row of Cfg (up to the row whose Name is null) at position PIndex
// of PList; a later row wins an index it shares with an earlier one. FAILURE, and nothing
// changed, when either argument is null. The server calls it once at initialisation with
// KCfg and KParam.
int KUBuildPList(const kcfg_t *Cfg, const char **PList);

// Resets KParam to all null (tests).
void KParamReset();

// Lines "NAME  value\n"; a null Name gives "" (so an index without a name prints nothing).
const char *KUShowString(const char *Name, const char *Val); // null Val prints as ""
const char *KUShowInt(const char *Name, int Val);
const char *KUShowOctal(const char *Name, int Val);          // octal digits, no leading 0
const char *KUShowLong(const char *Name, long Val);
const char *KUShowDouble(const char *Name, double Val);      // "%g"

// Lines "NAME[index]  value\n" with a numeric index; the pad assumes one digit, so a longer
// index moves the value right.
const char *KUShowIArray(const char *Name, int PIndex, int Val);
const char *KUShowSArray(const char *Name, int PIndex, const char *Val);
const char *KUShowFArray(const char *Name, int PIndex, double Val); // "%-6.2f"

// Lines "NAME[IndexName]  value\n". KUShowSLArray writes into Buffer (BufSize bytes) when
// given, else into its own line; KUShowSSArray always into Buffer. Both cut at the size.
const char *KUShowSLArray(const char *Name, const char *IndexName, long LVal, char *Buffer,
                          int BufSize);
const char *KUShowSSArray(const char *Name, const char *IndexName, const char *ValLine,
                          char *Buffer, int BufSize);

// The value a listing shows for parameter Name: "*****" for secret parameters
// (KCfgParamIsSecret) with a value, the value itself otherwise.
const char *KUShowValue(const char *Name, const char *Val);
