// Replies of requests that change the server's saved state outside the job records
// (reservations, nodes, credentials): the handler notes each change (KCPNoteChange), and the
// checkpoint that holds them is written and synced before the reply goes out, so that what
// the requestor was told survives the server killed outright the moment the answer arrives.
// All the changes of one request share one write.
//
// Main thread.
#pragma once

struct ksocket_t;

// Begins a request that may change saved state, so that KUISaveNoted tells the changes it
// notes from those noted before (a write that failed earlier): returns whether a change was
// noted before, which KUISaveNoted takes back.
bool KUISaveBegin();

// Writes the checkpoint when the request on S noted a change since KUISaveBegin (which gave
// NotedBefore) and returns RC, the handler's result; a request that noted nothing writes
// nothing and keeps what was noted before. When the write fails the reply says that the
// change is made in memory only and was not saved, S's status is a server failure and the
// result is FAILURE; the change stays in force and the next iteration tries the write again.
int KUISaveNoted(ksocket_t *S, int RC, bool NotedBefore);
