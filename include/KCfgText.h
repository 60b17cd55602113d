// The prepared configuration text: every configuration reader works on one buffer made from
// the raw file by KCfgAdjustBuffer (companion data files merged, #INCLUDE followed, comments
// blanked, continuation lines joined, "=" between name and value turned into a blank), and
// the small text helpers of the configuration readers.
#pragma once

#include <string>

#include "kuvo-base.h"

#define KMAX_CFG_INCLUDE_DEPTH 16  // nesting of #INCLUDE files (a file that includes itself stops here)
#define KMAX_CFG_INCLUDE_FILES 256 // included files per prepared buffer
#define KMAX_CFG_SELECTOR 10       // parameter names in an #INCLUDE selector

// The user's job-script directive prefix (client commands); read by the job-script mode.
extern char UserDirective[KMAX_LINE];  // at most 1023 characters; "" = none
extern bool UserDirectiveSpecified;    // TRUE when UserDirective was configured
void KCfgUserDirectiveReset();         // empties both (tests)

// Prepares the heap text *Buf (tracked allocator; the holder owns it) in place, possibly
// moving it. SUCCESS also for a null Buf, a null *Buf or an empty text (nothing done).
// - AllowExtension (configuration-file mode): "kuvo.dat" of the configuration directory
//   KSched.CfgDir is put before the text and the hidden data file "<CfgDir>.kuvo.dat" after
//   it (unscanned); lines "#INCLUDE file [name,name...]" at the start of a line append the
//   files (relative names under CfgDir, shell patterns expanded in sorted order; a selector
//   keeps only the lines whose first word it names) to the end of the text, which is scanned
//   on into them. Companion files are never read from the current directory.
// - AllowRMDirectives (job-script mode): directive lines stay, "=" is never rewritten.
// - ReplaceEscape: a backslash outside a comment and the white space after it become blanks,
//   so a backslash at the end of a line joins the next one.
// - CutComments: the text ends at its first comment, whose "#" becomes a newline.
// BaseTail (when given) gets the end of the scanned text (before the hidden data file).
// FAILURE when the text cannot grow: for the leading data file *Buf stays as it was,
// otherwise *Buf is released and left null.
int KCfgAdjustBuffer(char **Buf, bool AllowExtension, char **BaseTail, bool AllowRMDirectives,
                     bool ReplaceEscape, bool CutComments);

// Blanks every line of Buffer whose first word (first run of letters) is not one of
// AllowedStrings (compared with regard to case). FAILURE for a null Buffer or list or an
// empty list.
int KCfgPurgeBuffer(char *Buffer, const char **AllowedStrings);

// Drops the blanks, tabs and newlines before the first other character of every line, in
// place, so empty lines disappear. FAILURE for a null Buf.
int KCfgCompressBuf(char *Buf);

// TRUE for null, "", a line of white space only and a line whose first non-blank is "#".
bool KCfgLineIsEmpty(const char *Buf);

// A copy of prepared text fit for logs and displays: the value of every line of a secret
// parameter (KCfgParamIsSecret) is replaced by "*****".
std::string KCfgMaskSecrets(const char *Text);

// KSched.CfgDir with exactly one trailing "/", or "" when it is not an absolute path:
// companion and included files are never looked up in the current directory.
std::string KCfgTextDir();
