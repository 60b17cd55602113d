// Replies that wait for the spool writer: a request that changed jobs (a submission, a hold,
// a release, a modification, a cancel) answers only once the spool writer has made every
// record handed over before the answer durable, so that what the user was told survives the
// server killed outright the moment the answer arrives. The main thread does not wait: the
// reply moves to a copy of the connection that the writer's thread sends once the batch
// holding those records has ended. Requests served together share that batch and its sync.
// The writer's thread never waits on a client: what the client's socket does not take at
// once is sent by a client thread (ClientThreadPool), which waits for the client at most the
// socket wait time; with no client thread to take it the client is dropped.
//
// Main thread.
#pragma once

struct ksocket_t;
struct kjob_action_t;

// Whether S's reply can wait for the spool writer: the writer runs, S is an open connection
// of the signed protocol on a length-line socket protocol (no exchange with the client within
// the send) whose reply nothing adds to after the handler (no client log file) and that is not
// dropped already.
bool KUISpoolCanHoldReply(const ksocket_t *S);

// Holds S's reply, as the handler left it, until every spool operation handed over so far
// has ended (KCPSpoolWriterAfter): true when the copy has the reply (S then sends nothing:
// ksftDropResponse is set and the copy has S's descriptor). false, S as it was, when the reply
// cannot wait (KUISpoolCanHoldReply), the copy cannot be made, or nothing handed over is still
// open: the reply then goes at once as usual. Result is the handler's result: a FAILURE whose
// status is not set yet gets the one the request path would give it (ksfUnknownError), since
// the request path no longer sees the reply. First records held back for the writer's next
// release are released, so that nothing the reply waits for is held back.
bool KUISpoolHoldReply(ksocket_t *S, int Result);

// For a queued action whose requester waits on a client thread (JA->Waiter): holds the news
// that the action is done until every spool operation handed over so far has ended, as
// KUISpoolHoldReply holds a reply. The waiter leaves JA (its destruction then tells nothing)
// and is told on the writer's thread once that batch has ended. false, JA as it was, when JA
// has no waiter or nothing handed over is still open. First records held back are released.
bool KUISpoolHoldAction(kjob_action_t *JA);
