// The server's state directory (the checkpoint directory: job spool records and the submit
// journal). It is kept apart from the spool directory, which users may write to, and must be
// the server's own: a start that finds it otherwise stops.
#pragma once

// The account the server runs as: the primary administrator's when started by root (the
// server switches to it after start-up), else the effective user.
int KSysServerAccountUID();

// First refuses a home directory (KSched.CfgDir) or spool directory (KSched.SpoolDir) that
// exists but is not a directory of the server's account or root, or that group or others
// can write (the spool directory may be 1777: writable by all with the sticky bit); links
// are followed. Then makes sure the state directory KSched.CheckpointDir is a directory
// (created 0700, and given to the server's account, when missing) owned by the server's
// account and writable by no one else (0700 or 0711),
// then moves into it the job spool records ("*.cp") and the submit journal that an earlier
// server left in the spool directory, each only when it is a regular file of the server's
// account that no one else can write and no file of its name is in the state directory yet
// (others stay where they are, with a log line). FAILURE with the path, mode and owner in
// EMsg (EMsgSize bytes) when a directory cannot be made or is not the server's own.
// Main thread, at start-up.
int KSysPrepareStateDir(char *EMsg, int EMsgSize);
