// Command-line option parsing that removes what it reads from the argument array, and the
// editing of the saved argument list that the server re-executes itself with.
#pragma once

#include "kuvo-core.h"

#define KMAX_ARGVLEN 128     // slots of a saved argument list, the terminating null included
#define KMAX_OPTARG 262144   // an option argument must be shorter than this

// Reads one option from ArgV (null-terminated, *ArgC counted words) starting at index *Tok
// (0 when Tok is null). ParseLine lists the option characters; one followed by ":" takes an
// argument, attached ("-cfile") or as the next word ("-c file"; a next word "-x" is another
// option, so the argument is then empty, while "-5" is taken). "-:" in ParseLine makes
// "--name[=value]" the option '-' with the argument "name[=value]".
// Words that are not options ("x", "-", "-5") are skipped; *Tok advances past the leading
// non-option words. A recognised option and its separate argument are removed from the
// array (later words move down, *ArgC drops, freed slots become null).
// Returns the option character with *OptArg at its argument (empty when the option takes
// none given), or -1 when no option is left. An unknown option returns '?', leaves the word
// in place, sets *OptArg to the word, *Tok past it and EMsg to "flag 'x' is not valid\n".
// An argument of KMAX_OPTARG characters or more returns '?' with EMsg saying so and changes
// nothing. *OptArg points into a per-thread buffer valid until the next call on the thread.
// EMsg may be null.
int KUGetOpt(int *ArgC, char **ArgV, const char *ParseLine, char **OptArg, int *Tok,
             char *EMsg);

// Adds Arg1 (and its value Arg2, may be null) at the end of the saved list AList
// (KMAX_ARGVLEN slots of heap strings, null-terminated); an Arg1 already present is first
// removed (with its value when Arg2 is given), so it moves to the end. Words that would not
// fit with the terminating null are not added. FAILURE for a null AList or Arg1.
int KArgListAdd(char **AList, const char *Arg1, const char *Arg2);

// Frees the first entry equal to Arg and, with RemoveOption TRUE, the entry after it unless
// that begins with "-"; later entries move down. SUCCESS also when Arg is absent; FAILURE
// for a null AList or Arg.
int KArgListRemove(char **AList, const char *Arg, kbool_t RemoveOption);
