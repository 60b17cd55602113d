// Environment lists for child processes (kuenv_t, kuvo.h), $NAME expansion, the server's
// command environment, and reading one variable out of a job's environment text.
//
// The command environment is what commands run through a shell pipe (KUReadPipe) receive:
// a copy of the server's environment at first use, changed by KUSetEnv and KUUnsetEnv. The
// server's own process environment is never changed (that would race with every thread that
// reads it); children get the command environment as their execve environment instead.
#pragma once

struct kuenv_t;

// -- environment lists (the list routines touch only the list they are given; never log)

// Empties EP (an old list is freed) and, for a UID other than -1, adds HOME, LOGNAME and SHELL
// from the password entry of UID, then KUVOHOMEDIR with KSched.VarDir when that is set.
// FAILURE, with EP empty, for a null EP, a uid without a password entry or a failed lookup.
int KUEnvSetDefaults(kuenv_t *EP, int UID);
// While one stands on a thread, KUEnvSetDefaults on that thread looks each uid's password
// entry up once (a failed lookup too) and takes it again from there: for the lists of many
// children made together (a batch of submissions), which would otherwise read the password
// database once per child. Nestable; a lookup after the outermost one ends is made anew.
struct kuenvdefaultsmemo_t {
  kuenvdefaultsmemo_t();
  ~kuenvdefaultsmemo_t();
  kuenvdefaultsmemo_t(const kuenvdefaultsmemo_t &) = delete;
  kuenvdefaultsmemo_t &operator=(const kuenvdefaultsmemo_t &) = delete;
};
// The password lookups KUEnvSetDefaults made on this thread (for tests).
unsigned long KUEnvDefaultsLookups();

// Appends "EName=EValue", or EName alone when EValue is null (an entry already of the form
// NAME=value). Grows List by 16 slots when Count >= Size - 1. FAILURE, the list unchanged,
// for a null ETable or EName or when memory runs out.
int KUEnvAddValue(kuenv_t *ETable, const char *EName, const char *EValue);

// Frees the entries and the slot array; the list is empty again (Size and Count 0).
// SUCCESS (also for null).
int KUEnvDestroy(kuenv_t *E);

// The value of the first entry named EName ("EName=..."), pointing into the list (valid until
// the list changes), or null when there is none or for null arguments.
char *KUEnvGetVal(const kuenv_t *EP, const char *EName);

// Copies SrcString into DstBuf (KMAX_LINE bytes) with every $NAME (letters and digits)
// replaced by its value from EP, or from the command environment when EP is null; an unset
// name gives nothing. A "$" at the end is dropped, as is a "$" followed by a character that
// is neither letter nor digit, together with that character. Returns DstBuf (empty for a
// null or empty SrcString); null for a null DstBuf, and null with DstBuf emptied when the
// source or the expansion does not fit (a cut directory or command name would be wrong).
char *KUInsertEnvVar(const char *SrcString, const kuenv_t *EP, char *DstBuf);

// -- the command environment (guarded by its own mutex; any thread)

// Value of Name (a bare name, or NAME=value of which only NAME counts) in the command
// environment and, when Offset is given, the index of its entry. Null when it is not set.
// N.B. the text is valid until the variable is set or unset again.
char *KUFindEnv(const char *Name, int *Offset);

// Removes the first entry of Name from the command environment. FAILURE when it is not set.
int KUUnsetEnv(const char *Name);

// Sets Var to Value in the command environment (replacing the entry of that name, or
// appending one). A null or empty Value unsets Var and succeeds either way. At most 64
// distinct names can be set this way; each slot keeps its name for the life of the process.
// FAILURE for a null or empty Var, a Var holding "=", a "Var=Value" text of 1024 bytes or
// more, or when all 64 slots hold other names.
int KUSetEnv(const char *Var, const char *Value);

// A new null-terminated copy of the command environment for execve: the array and its
// strings are owned by the caller (free with KUEnvFreeVector). Null when memory runs out.
char **KUEnvCommandVector();
void KUEnvFreeVector(char **Vector);

// Forgets every KUSetEnv slot and change: the command environment is copied from the
// process environment again at its next use. For tests.
void KUEnvReset();

// -- a job's environment text

// Finds Variable in Env, a list of NAME=value separated by ";" (and by SpecDelim when it is
// not NUL): a match counts at the start of Env or right after a separator, and only when "="
// follows it. With OBuf (OBufSize bytes; emptied first) the value, up to the next separator,
// is copied (cut to OBufSize - 1 characters). SUCCESS when found; FAILURE otherwise or for a
// null Env or Variable.
int KUStringGetEnvValue(const char *Env, const char *Variable, char SpecDelim, char *OBuf,
                        int OBufSize);
