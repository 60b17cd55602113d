// How the socket layer reads a length-framed message (src/kcom/KSUFrame.cpp).
#pragma once

#include "kuvo-base.h"

struct ksocket_t;

// Whether a frame whose length line and body have both arrived is taken in one read after
// one look (true, the default) or, like any other, through the general road that waits for
// and reads the line and the body apart. Both leave the same message, status and text and
// take the same bytes off the socket; the switch is there for the tests that compare them.
void KSURecvWholeFrames(bool On);

// Frames the process has read the first way so far (any thread), so tests can tell the road.
long KSUWholeFramesRead();

// Reads the request of a socket just accepted as KSURecvDataBy does, after one look that does
// not wait. When nothing has arrived yet it sets *NothingYet and returns FAILURE having taken,
// logged and changed nothing; otherwise that look is also the first look at a frame that has
// all arrived, so such a request costs one look and one read.
int KSURecvAcceptedBy(ksocket_t *S, long long Deadline, long Limit, KStatusCodeEnum *SC,
                      char *EMsg, bool *NothingYet);

// Bytes of a socket's head that one look takes in.
#define KSU_FRAME_LOOK_MAX 8192L

// A look at the head of a socket's receive buffer, taken in without consuming it (recv with
// MSG_PEEK): Have bytes of Data, valid only while nothing has been read since.
struct ksulook_t {
  char Data[KSU_FRAME_LOOK_MAX];
  ssize_t Have = 0;
};

// Reads the request of S as KSURecvDataBy does, where the caller has just looked at the head
// of the socket (Look) and found a frame that has all arrived, so that the read takes no
// second look. A look that holds nothing reads as KSURecvDataBy does.
int KSURecvLookedBy(ksocket_t *S, long long Deadline, long Limit, const ksulook_t *Look,
                    KStatusCodeEnum *SC, char *EMsg);
