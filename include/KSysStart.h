// The server's start-up: from the command line to the main loop in one fixed order (start-up
// log, global tables, signal handlers, the two command-line passes around the configuration
// load, the id counters, the high-availability lock, the checkpoint and strict checks,
// detaching, the administrator check, the client thread pool, the message bus, the buffered
// log writer), the zeroing and sizing of every global table, the job lists, the strict
// start-up checks and two small terminal prompts. Main thread.
#pragma once

#include <string>

#include "kuvo-base.h"

struct kjob_t;
struct kthreadpool_t;

// The job lists of the scheduling pass, KSched.M[kxoJob] + 1 entries each, null-filled;
// owned by KSysAllocJobTable. Main thread.
extern kjob_t **KUIQ;      // jobs of the user interface in the current iteration
extern kjob_t **KUILastQ;  // the copy of KUIQ kept from the previous iteration
extern kjob_t **KFQ;       // working list of the scheduling pass
extern kjob_t **KGlobalHQ; // working list of the scheduling pass
extern kjob_t **KGlobalSQ; // working list of the scheduling pass

// The client thread pool; null until start-up creates it (or when its size is 0 or less).
extern kthreadpool_t *ClientThreadPool;

#define KSYS_JOBTABLE_SIZE 51200 // jobs the lists are first sized for
#define KSYS_NODETABLE_SIZE 5120 // nodes the node table is first sized for
#define KSYS_MAXARGS 1024        // command-line words kept for the two passes

// The whole start-up, run by main with its own arguments and environment: the server's life
// until it ends. Returns the status main exits with: 0 after an information option or the
// end of single-step scheduling, 1 for a start-up failure, 255 for an unusable
// high-availability lock file, or the shutdown's status.
int KSysServerMain(int ArgC, char **ArgV, char **EnvP);

// Zeroes and sizes all global state: KSched (keeping only the settings tests point
// elsewhere, SysCfgFile and DefHomeDir) with the per-type table registry, the job lists,
// the node table, the checkpoint record, the name lists, the scheduler, simulation and
// statistics defaults. With FullInit TRUE also loads the resource-manager driver table.
// SUCCESS; FAILURE when a table cannot be allocated (the server must then exit with 1).
int KSysInitialize(kbool_t FullInit);

// (Re)allocates the five job lists for MaxJob jobs, freeing the previous ones, and sets
// KSched.M[kxoJob] and KSched.Size[kxoJob]. FAILURE, logged, when a list cannot be allocated
// (the previous lists are then gone and the capacity is 0).
int KSysAllocJobTable(int MaxJob);

// The completed-job table needs no allocation. SUCCESS.
int KSysAllocCJobTable();

// Frees the job lists (tests and shutdown).
void KSysFreeJobTable();

// KSched.SchedEnv from EnvP (null-terminated): each entry followed by ";", an entry holding
// a ";" written inside double quotes. The text is exactly as long as needed. SUCCESS;
// FAILURE for no memory (SchedEnv is then null).
int KSysBuildSchedEnv(char **EnvP);

// Copies at most KSYS_MAXARGS - 1 words of ArgV into a new array ended by a null entry
// (later words are dropped); *CopyC gets the word count. The command-line passes may remove
// words from it; KSysFreeArgCopy still frees every word copied. Null when out of memory.
char **KSysCopyArgs(int ArgC, char **ArgV, int *CopyC);
void KSysFreeArgCopy(char ***Copy);

// Strict start-up check: KServerStrictConfigCheck and, if it passed, KServerStrictFileCheck.
// FAILURE, after logging KWM_STRICT_CHECK_EXIT, when either failed (the server must exit 1).
int KServerStrictCheck();

// Every non-empty line of KSched.ConfigBuffer that is not blank or a comment must pass
// evaluation (KSysReconfigure, evaluate only). FAILURE at the first that does not, reported
// in the log and on standard error with its number (non-empty lines counted from 0).
int KServerStrictConfigCheck();

// Reads lines from standard input into Buf (BufLen bytes) until one is non-empty after
// trimming white space at both ends. 1 with that line; 0 with Buf empty at end of input.
int KUIGetInputLine(char *Buf, int BufLen);

// Asks "<Question> [Y|N]: " until the answer is y, n, yes or no (any case); *Answer 1 for
// yes, 0 for no; returns 1. Returns 0 with *Answer 0 when standard input fails or ends.
int KUIConfirmQuestion(const char *Question, int *Answer);
