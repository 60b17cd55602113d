// Replies of requests that change the server's saved state outside the job records
// (reservations, nodes, credentials): the handler notes each change (KCPNoteChange), and the
// checkpoint that holds them is written and synced before the reply goes out, so that what
// the requestor was told survives the server killed outright the moment the answer arrives.
// All the changes of one request share one write.
//
// Main thread.
#pragma once

struct ksocket_t;
struct kbitmap_t;

// The handler of such a request: the reply's lines go to S, its result is returned.
using kuisavedhandler_t = int (*)(ksocket_t *S, kbitmap_t *AFlags, const char *Auth);

// Serves the request on S with Serve and writes the checkpoint when Serve noted a change
// (KCPNoteChange), before the reply goes out; returns Serve's result. A request that noted
// nothing writes nothing and keeps what an earlier request noted (a write that failed then).
// When the write fails the reply says that the change is made in memory only and was not
// saved, S's status is a server failure and the result is FAILURE; the change stays in force
// and the next iteration tries the write again. FAILURE for a null S.
int KUIServeSaved(ksocket_t *S, kbitmap_t *AFlags, const char *Auth, kuisavedhandler_t Serve);
