// The job-script directive parser: the "#PBS", "#KUVO" and "#KSUB" lines at the head of a
// job script (and a user's own prefix) become submission options in the job's SSS XML
// description and normalised "#PBS" lines of the prepared script. Not reentrant: the argument
// vector, the directive counter and the user prefix are process-wide; main thread only.
#pragma once

#include <string>

#include "kuvo-rm.h"

#define KC_SCRIPT_SIZE 524288 // bytes of the working copy of a script
#define KC_MAX_DIRECTIVE_WORDS 128 // words of one directive line

// What the library asks of a client program's main instead of ending the process itself:
// when Requested, main prints Text to standard error and exits with Status. The server
// never reads it.
struct kcexit_t {
  bool Requested = false;
  int Status = 0;
  std::string Text;
};
extern kcexit_t KCExit;

// The default submit language of scripts (PBS at start).
extern KRMTypeEnum KDefRMLanguage;

// Reads the directives of the script SrcBuf (a file name when IsFile is TRUE, else the
// text) into the job element JE and writes the prepared script into SBuffer (SBufSize bytes;
// may be SrcBuf itself). QuickPass and Override go to KCSubmitProcessArgs. A script of
// KC_SCRIPT_SIZE bytes or more is refused, never cut. FAILURE with EMsg (may be null, 1024
// bytes): no script, unreadable or non-text input, or a directive that fails (the elements
// earlier directives added stay in JE). With the display flag TEST of C (client use) the
// prepared script is handed to main through KCExit (status 0).
int KCProcessRMScript(const char *SrcBuf, kbool_t IsFile, kxml_t *JE, char *SBuffer,
                      int SBufSize, kbool_t QuickPass, kbool_t Override, char *EMsg);

// Processes one directive Line: its words go to KCSubmitProcessArgs; *Type becomes PBS.
// FAILURE, with the reason in EMsg, for a line that is no directive, a quote left open,
// more than 128 words, or options that fail.
int KCProcessRMScriptDirective(const char *Line, kxml_t *JE, KRMTypeEnum *Type, char *SBuffer,
                               int SBufSize, kbool_t QuickPass, kbool_t Override, char *EMsg);

// Splits one directive line into ArgV: slot 0 "ksub", then the words (quotes and
// backslashes as a shell reads them; an unquoted "#" after a word starts a comment). *ArgC
// is the number of slots used. Slots from 1 are heap strings released when reused; ArgV
// holds KC_MAX_DIRECTIVE_WORDS + 1 slots. FAILURE with EMsg (may be null) for a quote left
// open or too many words.
int __KCMakeArgv(int *ArgC, char **ArgV, const char *Line, char *EMsg = nullptr);

// Clears the directive state: argument vector, directive counter, the submission marks
// (KCSubmitResetMarks) and KCExit. Tests; the server before each new script.
void KCScriptReset();
