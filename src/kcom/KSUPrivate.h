// Small helpers shared by the units of the socket layer (KSU*.cpp, KS3*.cpp). Not installed.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/uio.h>

#include "KSUReplayTable.h"
#include "KSchedLock.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-global.h"
#include "kuvo.h"

// Largest capacity (bytes) a thread keeps in its reply buffers between replies: replies up to
// this size (a queue display of some ten thousand jobs) reuse one buffer per thread, larger
// ones give theirs back once written.
#define KS3_KEEP_REPLY_BUFFER (4L << 20)

// The text of errno value Err, safe on any thread (glibc's strerror_r).
inline const char *__KSUErrText(int Err, char *Buf, size_t Len)
{
  return strerror_r(Err, Buf, Len);
}

// The clock of time stamps on the wire: the scheduler clock once it is running, the wall
// clock in processes that never set it.
inline long __KSUNow()
{
  // Intake threads call this while the main thread advances the clock.
  long Now = KUSchedClock();
  return (Now > 0) ? Now : static_cast<long>(time(nullptr));
}

// TRUE when the texts A and B are equal; the time taken does not depend on where they
// differ (signatures and checksums are compared this way).
inline bool __KSUSameSecret(const char *A, const char *B)
{
  size_t LA = strlen(A);
  size_t LB = strlen(B);
  unsigned char Diff = (LA == LB) ? 0 : 1;
  size_t N = (LA < LB) ? LA : LB;
  for (size_t i = 0; i < N; i++)
    Diff |= static_cast<unsigned char>(A[i] ^ B[i]);
  return Diff == 0 && LA == LB;
}

// TRUE when Name is a primary administrator (administrator role 1).
inline bool __KSUIsAdministrator(const char *Name)
{
  if (Name == nullptr || Name[0] == '\0')
    return false;
  std::shared_lock<std::shared_mutex> Lock(KSchedAdminLock());
  for (const char *U : KSched.Admin[1].UName) {
    if (U[0] == '\0')
      break;
    if (strcmp(U, Name) == 0)
      return true;
  }
  return false;
}

// KSUSendPacketBy with more send flags (MSG_MORE: the bytes may wait for what follows).
int __KSUSendPacketBy(int sd, const char *Buf, long BufSize, long long Deadline,
                      KStatusCodeEnum *SC, int Flags);

// Sends what of Buf's BufSize bytes the socket takes now, waiting for nothing: *Sent gets the
// number taken (less than BufSize when the socket had no more room). FAILURE, kscNoEnt in SC,
// when the peer refused or reset the connection. Never raises SIGPIPE.
int __KSUSendPacketNow(int sd, const char *Buf, long BufSize, int Flags, long *Sent,
                       KStatusCodeEnum *SC);

// __KSUSendPacketBy and __KSUSendPacketNow for a message in Count pieces (a frame's header,
// payload and tail), sent in order as one stream with one system call per send, none copied
// into another. V is the caller's scratch array: the sends move its pieces along.
int __KSUSendVecBy(int sd, iovec *V, int Count, long long Deadline, KStatusCodeEnum *SC, int Flags);
int __KSUSendVecNow(int sd, iovec *V, int Count, int Flags, long *Sent, KStatusCodeEnum *SC);

// -- time stamps and replay windows (KSUReplay.cpp)

// Latest time stamp a message may carry: 9999-12-31 23:59:59 UTC. Anything later, and any
// time stamp before the epoch, is refused before any arithmetic is done with it.
#define KSU_TS_MAX 253402300799L

// Reads the time stamp Text into *TS: decimal digits only (at most 63 characters looked at),
// 0 to KSU_TS_MAX. False for anything else (empty, signed, not a number, out of range).
inline bool __KSUParseTimeStamp(const char *Text, long *TS)
{
  if (Text == nullptr || Text[0] == '\0')
    return false;
  long V = 0;
  for (const char *P = Text; *P != '\0'; P++) {
    if (*P < '0' || *P > '9' || P - Text >= 63)
      return false;
    V = V * 10 + (*P - '0');
    if (V > KSU_TS_MAX)
      return false;
  }
  *TS = V;
  return true;
}

// The age of time stamp TS (checked with __KSUParseTimeStamp) at Now, saturated instead of
// wrapped for an absurd Now.
inline long __KSUAge(long Now, long TS)
{
  long Age;
  if (__builtin_sub_overflow(Now, TS, &Age))
    return (Now < 0) ? LONG_MIN : LONG_MAX;
  return Age;
}

// The refusal of a signed request while the replay memory is full.
#define KSU_REPLAY_BUSY_TEXT "server busy - too many recent signed requests, try again later"

// Results of __KSUReplayCheck: KSU_REPLAY_NEW, _SEEN, _FULL (KSUReplayTable.h).

// Remembers the signed request Id (a text naming it uniquely) with time stamp TS (checked),
// received at Now, until it could no longer pass the time-stamp check (ClockSkew after the
// later of TS and Now; an hour after Now while the check is off). Any thread.
int __KSUReplayCheck(const std::string &Id, long TS, long Now);

// Forgets every remembered request and restores the limit (tests).
void __KSUReplayReset();
