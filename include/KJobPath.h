// A job's environment string and the home-directory form of its paths. Main thread only.
#pragma once

#include <cstddef>

struct kjob_t;

#define KJOB_ENV_DELIM '\x1e' // separates environment entries, except for PBS-family jobs

// Sets variable Var of J's environment to Value (null: empty) with Delim between entries:
// an existing entry (Var followed by "=" at the start or after an unescaped Delim) gets the
// new value in place, others stay as they are; a new one is appended. A Delim inside Value
// is stored with a backslash before it, so a value never adds or ends entries. FAILURE,
// environment unchanged, for a null J or Var, an empty Var or one holding "=" or Delim, a
// Value ending in a backslash (it would swallow the next entry), or when memory runs out.
int KJobAddEnvVar(kjob_t *J, const char *Var, const char *Value, char Delim);

// Sets Var with the delimiter of J's destination resource manager ("," for PBS, else 0x1E)
// and, for a PBS destination, also at the manager: the one "Var=Val" pair (added) when its
// version is above 252, else the whole environment (set). SUCCESS; FAILURE for a null J; a
// null Var does nothing.
int KJobInsertEnv(kjob_t *J, const char *Var, const char *Val);

// Removes each variable named in the comma-separated VariableList from J's environment (its
// entries "name=value" or "name:value" with one adjoining separator; text after an escaped
// separator inside a value is not an entry). FAILURE for a null J, a job without
// environment, or a null list.
int KJobRemoveEnvVarList(kjob_t *J, const char *VariableList);

// Rewrites Path (a PathSize-byte buffer) as "$HOME" and the rest when it begins with the
// home directory of J's owner; other paths are left alone. FAILURE, Path unchanged, when J,
// Path, the owner or the home directory is missing, or the result does not fit.
int KJobInsertHome(const kjob_t *J, char *Path, size_t PathSize);

// Applies KJobInsertHome to J's IWD, SubmitDir, Cmd, Output and Error where set. SUCCESS;
// FAILURE for a null J.
int KJobExpandPaths(kjob_t *J);

// Writes IPath into OPath (OPathSize bytes) with a leading "$HOME" replaced by the home
// directory of J's owner; without owner or home directory, IPath unchanged. FAILURE for a
// null OPath, J or IPath (OPath emptied when given) or when the result does not fit.
int KJobResolveHome(const kjob_t *J, const char *IPath, char *OPath, size_t OPathSize);
