// The client key file (.kuvo.key) and the default key used without one, and the server's
// search path list for external programs.
//
// N.B. key text is secret: nothing here logs, shows or stores it anywhere but the caller's
// key buffer.
#pragma once

#include "kuvo-base.h"

struct ksched_t;

#define KUKEY_FILE_NAME ".kuvo.key"
#define KUKEY_BUILTIN_DEFAULT "2573" // the shipped default key; sites replace it

// -- the default key (a setting; the shipped value is KUKEY_BUILTIN_DEFAULT)

// Replaces the default key used when no usable key file exists. FAILURE for a null or empty
// key or one longer than KMAX_CSKEY characters (the setting is then unchanged). Main thread.
int KUKeySetDefault(const char *Key);

// The default key now in force. Valid until the next KUKeySetDefault or KUKeyReset.
const char *KUKeyGetDefault();

// TRUE while the default key is still the shipped value.
kbool_t KUKeyDefaultIsBuiltIn();

// Restores the shipped default key (for tests).
void KUKeyReset();

// -- the key file

// Finds and checks the key file: $KAUTH_FILE when set; without S ".kuvo.key" in the current
// directory; else S->KeyFile when not empty; else "<S->CfgDir>/.kuvo.key". The file is usable
// when it has no permission bit for group or others, lies in a secure path (KUPathIsSecure
// for its owner) and, for a server (IsServer), is owned by root or the server's user (S->UID,
// KSched.UID without S); a server also needs it to hold a key that is not empty.
// *FileExists and *UseKeyFile (may be null) tell whether it exists and was usable.
// An unusable file: the default key goes into KeyBuf (may be null; 64 KiB, zero-filled after
// the key), EMsg (may be null) says why, and a server logs a warning while the shipped default
// is in use; SUCCESS. A usable file: a server with KeyBuf loads the key into it (trailing
// white space removed) through KFUOpenStateFile (the owner and mode checks again on the open
// descriptor, no link); FAILURE when that load fails or refuses the file (KeyBuf unchanged,
// KWM_CANNOT_LOAD_FILE).
int KUCheckAuthFile(ksched_t *S, char *KeyBuf, kbool_t *FileExists, kbool_t *UseKeyFile,
                    char *EMsg, bool IsServer);

// TRUE when every level of Path (the file, then each directory up to the top one, and the
// same for the path with symbolic links resolved) exists, is owned by root or UID and is
// writable by neither group nor others. FALSE for a null path, a negative UID or a path of
// 1024 characters or more.
kbool_t KUPathIsSecure(const char *Path, int UID);

// -- the search path list (KSched.PathList: 64 owned strings from entry 0, null ends it)

// Splits Path (at most 4095 characters used) at ":", blanks, tabs and newlines; piece i
// replaces entry i of PathList (the old string is freed); pieces after the 64th are ignored
// and entries after the last piece are kept. SUCCESS; FAILURE for null arguments.
int KUSetPathList(char **PathList, const char *Path);

// KUSetPathList on KSched.PathList (the server passes PATH).
int KUInitPathList(const char *EnvList);

// Appends a copy of the directory Path unless an entry equals it. SUCCESS when present or
// added; FAILURE for null or empty arguments or a full list.
int KUAddPathList(char **PathList, const char *Path);

// KUAddPathList on KSched.PathList.
int KUAddToPathList(const char *Path);

// KSched.PathList.
char **KUGetPathList();

// Frees every entry of PathList and clears it. Nothing for null.
void KUFreePathList(char **PathList);
