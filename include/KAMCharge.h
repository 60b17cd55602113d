// Accounting commands and saved charges: running an accounting program on a request, and the
// failed-charge files under the spool directory ("am/retrying", "am/failed").
#pragma once

#include <string>

#include "kuvo.h"

// Runs Command (a program path with arguments, split at blanks with quotes honoured, never
// through a shell) with Input on its standard input, through KUSpawnChild. Output and Error
// receive the program's standard output and error (appended). *Status gets the exit status as
// a signed byte, or 23 when the program ran past Timeout seconds (its process group is killed
// and reaped), 72 for an internal error, 99 when the program vanished. SUCCESS exactly when
// the status is 0 to 19. A program that cannot be located: FAILURE, Error says so, *Status
// unchanged.
int KAMRunCommand(const std::string &Command, const std::string &Input, long Timeout,
                  std::string &Output, std::string &Error, int *Status);

// The file name of a failed charge of object OName of type OType (KXO name): "<type>.<name>",
// one per object, so a later failure of the same object replaces its file. A "/", "%", a
// control character or blank, or a dot next to another dot in the name is written as "%XX".
std::string KAMFailedChargeName(KXMLOTypeEnum OType, const char *OName, KAMActionEnum Action);

// The directory of saved charges to retry (Retrying true) or given up, under
// KSched.SpoolDir; created when missing with mode 0700. FAILURE, with an alert logged and Msg
// (1024 bytes, may be null) saying why, when it (or "am") is a link, not a directory, owned
// by another user or open to group or others.
int KAMChargeDir(bool Retrying, std::string &Dir, char *Msg);

// Writes one saved charge atomically (temporary file, flush, rename) as the file FileName in
// "am/retrying" (RemainingRetries above 0) or "am/failed" (0): a JSON object with "action",
// "request" (RequestString, whole), "retries-remaining" (when above 0) and "message". File
// mode 0600. FAILURE with Msg for a bad argument or name, an unsafe directory or a failed
// write; the charge is then logged whole at alert level so it is not lost.
int KAMWriteFailedChargeFile(const char *FileName, KAMActionEnum Action,
                             const std::string &RequestString, const char *Message,
                             int RemainingRetries, char *Msg);

// Reads the saved charge FileName of "am/retrying" (Retrying true) or "am/failed". The file
// must be a regular file owned by the server's user and not writable by group or others, in
// a safe directory. Members missing or of another type leave their output unchanged; Action,
// Message (1024 bytes) and RemainingRetries may be null. FAILURE with Msg otherwise.
int KAMReadFailedChargeFile(const char *FileName, KAMActionEnum *Action,
                            std::string &RequestString, char *Message, int *RemainingRetries,
                            char *Msg, bool Retrying = true);

// One pass over "am/retrying" at Now (epoch seconds, the caller's clock): each saved charge
// at least KAM.ChargeRetryPeriod old is sent again by its action's current protocol. Success
// removes it; a connection failure (decade 21 or 22) with 2 or more retries left rewrites it
// with one retry less; any other failure, or the last retry, moves it to "am/failed" (written
// there before it is removed here). A file naming no known action moves to "am/failed"
// unsent; a file that cannot be read stays. Nothing is retried while KAM.State is not
// Active and KAM.RetryChargesOnlyIfAMIsUp is set. Returns the number of charges sent.
int KAMChargeRetryPass(long Now);
