// The log and database start-up of the server process: the start-up log opened before the
// configuration is known, and the log lock's state across fork and thread cancellation.
// (Each thread's database handle is opened by KSysInitDB, include/KSys.h.)
#pragma once

// Opens the start-up log "<BaseName>.log" on standard error first, then in its file: the
// threshold is 0 and every facility is on, unless ArgV[1] is "-L<n>" or "-L" "<n>"; the word
// after the level option (or ArgV[1] without one) may be "-l<file>" or "-l" "<file>". A file
// name beginning with "/" is used as it is, one beginning with "~" is expanded
// (KSysExpandHomePath; when it cannot be, the log stays on standard error with a warning);
// otherwise it lies in KUVOHOMEDIR's "log"
// directory, or, without KUVOHOMEDIR, in the default home's "log" directory when that exists
// and else in the default home itself (KSched.DefHomeDir, "" = "/opt/kuvo"). The size limit
// is 10,000,000 bytes until the configuration sets its own. SUCCESS. Main thread, before any
// other thread exists.
int KSysLogInitialize(int ArgC, char **ArgV, const char *BaseName);

// The path KSysLogInitialize opens for these arguments, into Path (PathSize bytes); *Level
// (may be null) gets the threshold it sets. SUCCESS; FAILURE for a null Path or BaseName,
// or a "~" name that cannot be expanded (Path is then empty).
int KSysLogStartPath(int ArgC, char **ArgV, const char *BaseName, char *Path, int PathSize,
                     int *Level);

// Expands a leading "~/" (the home directory of the process's real user) or "~user/" (that
// user's), both from the user database, into Out (OutSize bytes); other names are copied unchanged. FAILURE,
// with Out empty, for an unknown user, a home that is not absolute, a name without a file
// after the home directory ("~", "~user", "~/"), or a result that does not fit.
int KSysExpandHomePath(const char *In, char *Out, int OutSize);

// Child side of a fork: makes the log lock usable again in the child, whatever another
// thread of the parent held at the moment of the fork. Runs before the child does anything
// else.
void KSysPostFork();

// Clean-up of a time-limited thread cancelled in the middle of its work: it must not leave
// the log locked. The log's locks are scoped, so the cancellation's stack unwinding has
// already released any the thread held; nothing else is released here, and never a lock
// held by another thread. Arg is not used.
void KSysThreadDestructor(void *Arg);
