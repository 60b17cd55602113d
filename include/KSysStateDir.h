// The server's state directory (the checkpoint directory: job spool records and the submit
// journal). It is kept apart from the spool directory, which users may write to, and must be
// the server's own: a start that finds it otherwise stops.
#pragma once

// Makes sure the state directory KSched.CheckpointDir is a directory (created 0700 when
// missing) owned by the server's effective user and writable by no one else (0700 or 0711),
// then moves into it the job spool records ("*.cp") and the submit journal that an earlier
// server left in the spool directory, each only when it is a regular file of the server's
// user that no one else can write and no file of its name is in the state directory yet
// (others stay where they are, with a log line). FAILURE with the path, mode and owner in
// EMsg (EMsgSize bytes) when the directory cannot be made or is not the server's own.
// Main thread, at start-up.
int KSysPrepareStateDir(char *EMsg, int EMsgSize);
