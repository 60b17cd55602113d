// Persistent id counters: kuvoIDStorage (include/kuvo.h), one instance KSched.idStorage.
//
// Three counters must never hand out a value twice, not even across a restart or a crash:
// the analytics message id, the resource managers' job id and the reservation id. They are
// kept in memory and in the counters file, three lines "%ld\r\n" in kuvoIDRange order
// (message id, job id, reservation id); any white space separates the numbers on reading.
//
// Promises:
//  - The file is replaced atomically (a temporary file in the same directory, fsync'ed and
//    renamed, mode 0600): a crash at any point leaves either the old or the new file whole.
//    Once bound (Initialize), a change is written in place with one data sync when the file
//    is a private regular file of the server's with one name and the new text is as long or
//    up to 2 bytes longer (counters only grow; a new digit adds a byte): the text lies in the
//    file's first sector, written whole, and a lost size change can only cut the last line
//    end. Otherwise the file is replaced as above.
//  - A missing counters file is created only when the caller asks for it (Create). Without
//    Create, Initialize refuses: with neither the file nor a checkpoint ".kuvo.ck" beside it
//    (nothing to start from), and also when a checkpoint lies beside it, because that server
//    has run before and counters restarted from 0 would repeat ids it already handed out.
//    The administrator then restores the file, or writes one with counters above every id in
//    use, before starting again.
//  - A file that does not hold three non-negative decimal numbers is an error, never read as
//    zeros; the file is left as it was and the storage stays uninitialised.
//  - Counters are never lowered. Message ids are handed out in windows of 100: the file holds
//    the start of the current window before any id of it is given out, and a load moves the
//    counter to the next window, past every id that can have been issued since.
//  - Job ids are saved by windows of KID_JOB_WINDOW: the file holds the end of the window of
//    the last id handed out (the next multiple of the window), written before the window's
//    first id goes out, so a burst of submissions shares one sync per window instead of one
//    each. A load goes on after the saved end: a restart skips the rest of the window.
//  - getNextID saves the raised counter before it returns it; setID saves after raising (a
//    job id inside the saved window needs no write).
//    N.B. callers that pick an id themselves must store it with setID before they use it:
//    an id used before it was stored can come back after a crash.
//
// While the storage is not initialised (no Initialize succeeded), getID, setID,
// getNextPelluneMessageID and getNextID first read the home directory's counters file, when
// there is one, raising the counters in memory to its values (the message id to its next
// window), and then work on the counters in memory, writing nothing. Initialize binds the
// storage to its file: counters raised in memory before are kept where they are above the
// file's, and everything from then on is written. The server's start-up calls Initialize
// once it holds its lock (the PID lock, or the HA lock) and stops when it fails, so a
// running server is always initialised, and a server that never gets the lock never writes
// the file.
//
// Every operation holds the storage's mutex: any thread may call them.
#pragma once

// Name of the counters file in the home directory.
#define KID_COUNTERS_FILE ".counters"
// Message ids are saved once per window of this many ids.
#define KID_MESSAGE_WINDOW 100
// Job ids are saved once per window of this many ids (the file holds the window's end).
#define KID_JOB_WINDOW 100

// Checks, as Initialize(FileName, Create false) would, that the counters file can be loaded:
// it exists and holds three counters. Writes nothing and binds nothing. false with the reason
// in EMsg (1024 bytes, may be null).
bool KIDCountersCheck(const char *FileName, char *EMsg);

// Writes that reached the counters file since the process started (tests count them).
long KIDCountersWrites();
