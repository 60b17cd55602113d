// Timed byte transfer on a descriptor: waits for readability and writability, whole-buffer
// writes, exact-count and terminated reads, and reply buffer sizing.
//
// A send tries the socket first and waits for room only once a send found none (or took only
// part of the buffer).
#include "KSU.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>

#include "KLog.h"
#include "KMessages.h"
#include "KSUPrivate.h"
#include "KSUWait.h"
#include "KUBitmap.h"
#include "KUDirective.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

#define KSU_MAX_INTERRUPTS 100          // interrupted waits retried per call
#define KSU_MIN_SEND_WAIT 50000L        // microseconds, floor of each send wait
#define KSU_DEFAULT_RECV_CAPACITY 1048576L
#define KSU_PEEK_MAX 4096L              // bytes a terminated read looks ahead at once

#define KSU_SBUF_MAX 67108864           // 64 MiB, largest reply buffer

// Microseconds of a monotonic clock.
static long long __KSUMonoUS()
{
  timespec T;
  clock_gettime(CLOCK_MONOTONIC, &T);
  return static_cast<long long>(T.tv_sec) * 1000000LL + T.tv_nsec / 1000;
}

// Seconds of a limit of US microseconds (0 for a spent one), for the time-out events.
static double __KSUSeconds(long long US)
{
  return static_cast<double>((US > 0) ? US : 0) / 1000000.0;
}

static thread_local ksuwaithook_t __KSUWaitHook = nullptr;

void KSUSetWaitHook(ksuwaithook_t Hook)
{
  __KSUWaitHook = Hook;
}

// Waits on sd for Events until Deadline (microseconds of the monotonic clock); the result of
// ppoll, with the returned events in *REvents. With a wait hook, a wait that would sleep
// tells the hook first.
static int __KSUWait(int sd, short Events, long long Deadline, short *REvents)
{
  pollfd P{};
  P.fd = sd;
  P.events = Events;
  if (__KSUWaitHook != nullptr) {
    timespec Zero{0, 0};
    int RC = ppoll(&P, 1, &Zero, nullptr);
    if (RC != 0) {
      *REvents = P.revents;
      return RC;
    }
    __KSUWaitHook();
  }
  long long Left = Deadline - __KSUMonoUS();
  if (Left < 0)
    Left = 0;
  timespec T;
  T.tv_sec = static_cast<time_t>(Left / 1000000LL);
  T.tv_nsec = static_cast<long>((Left % 1000000LL) * 1000);
  int RC = ppoll(&P, 1, &T, nullptr);
  *REvents = P.revents;
  return RC;
}

// KSUSelectRead against the absolute Deadline; TimeLimit is the limit it stands for (for
// the events, and 0 makes it a poll that is not retried after an interruption).
static int __KSUSelectReadBy(int sd, long long Deadline, unsigned long TimeLimit,
                             KStatusCodeEnum *SC)
{
  if (sd < 0)
    return FAILURE;

  KStatusCodeEnum Status = kscNoError;
  double Seconds = static_cast<double>(TimeLimit) / 1000000.0;
  int Budget = KSU_MAX_INTERRUPTS;
  char EBuf[256];

  for (;;) {
    short REvents = 0;
    int RC = __KSUWait(sd, POLLIN | POLLPRI, Deadline, &REvents);
    if (RC > 0) {
      if (REvents & POLLPRI) {
        KLOGEVENT(KWM_SOCKET_EXCEPTION, sd);
        if (SC != nullptr)
          *SC = kscPending;
        return FAILURE;
      }
      // An error or a hang-up is reported by the read that follows.
      if (REvents & (POLLIN | POLLERR | POLLHUP)) {
        if (SC != nullptr)
          *SC = kscNoError;
        return SUCCESS;
      }
      KLOG(9, fSOCK, klDEBUG, "Socket descriptor %d is not set\n", sd);
      Status = kscFuncFailure;
      break;
    }
    if (RC == 0) {
      KLOGEVENT(KWM_SELECT_TIMEOUT, sd, Seconds);
      Status = kscTimeout;
      break;
    }
    int E = errno;
    KLOGEVENT(KWM_FAILED_SELECT, sd, E, __KSUErrText(E, EBuf, sizeof(EBuf)));
    if (E == EINTR && TimeLimit != 0 && Budget > 0) {
      errno = 0;
      Budget--;
      continue;
    }
    if (E == EINTR && Budget == 0)
      KLOG(8, fSOCK, klDEBUG,
           "KSUSelectRead-select failed because of excessive interrupts (%d interrupts occured)\n",
           KSU_MAX_INTERRUPTS);
    Status = kscFuncFailure;
    break;
  }

  if (SC != nullptr)
    *SC = Status;
  if (TimeLimit != 0)
    KLOG(9, fSOCK, klDEBUG, "KSUSelectRead-select failed with timeout %ld us.\n",
         static_cast<long>(TimeLimit));
  return FAILURE;
}

int KSUSelectRead(int sd, unsigned long TimeLimit, KStatusCodeEnum *SC)
{
  KLOG(9, fSOCK, klDEBUG, "%s(%d,%lu,%p)\n", __func__, sd, TimeLimit, static_cast<void *>(SC));
  return __KSUSelectReadBy(sd, KSUDeadline(static_cast<long>(TimeLimit)), TimeLimit, SC);
}

// KSUSelectWrite against the absolute Deadline (TimeLimit as for __KSUSelectReadBy).
static int __KSUSelectWriteBy(int sd, long long Deadline, unsigned long TimeLimit,
                              KStatusCodeEnum *SC)
{
  if (sd < 0)
    return FAILURE;
  if (SC != nullptr)
    *SC = kscNoError;

  double Seconds = static_cast<double>(TimeLimit) / 1000000.0;
  int Budget = KSU_MAX_INTERRUPTS;
  char EBuf[256];

  for (;;) {
    short REvents = 0;
    int RC = __KSUWait(sd, POLLOUT | POLLPRI, Deadline, &REvents);
    if (RC > 0) {
      if (REvents & POLLPRI) {
        KLOGEVENT(KWM_SOCKET_EXCEPTION, sd);
        if (SC != nullptr)
          *SC = kscPending;
        return FAILURE;
      }
      if (REvents & (POLLOUT | POLLERR | POLLHUP)) {
        // A pending socket error always shows as POLLERR: plain writability has none to ask for.
        if ((REvents & (POLLERR | POLLHUP)) == 0)
          return SUCCESS;
        int Err = 0;
        socklen_t Len = sizeof(Err);
        if (getsockopt(sd, SOL_SOCKET, SO_ERROR, &Err, &Len) != 0) {
          int E = errno;
          KLOGEVENT(KWM_FAILED_GETSOCKOPT_WARNING, "GET_ERROR", E,
                    __KSUErrText(E, EBuf, sizeof(EBuf)));
          if (SC != nullptr)
            *SC = kscSysFailure;
          return FAILURE;
        }
        if (Err == 0)
          return SUCCESS;
        KLOGEVENT(KWM_SOCKET_EXCEPTION_REASON, sd, Err);
        if (SC != nullptr)
          *SC = kscFuncFailure;
        return FAILURE;
      }
      // Readiness without the write bit: wait again within the retry budget.
      if (Budget > 0) {
        Budget--;
        continue;
      }
    } else if (RC == 0) {
      if (bmisset(&KSched.Flags, kschedfSocketDebug))
        return SUCCESS;
      KLOGEVENT(KWM_SELECT_TIMEOUT, sd, Seconds);
      if (SC != nullptr)
        *SC = kscTimeout;
      return FAILURE;
    } else {
      int E = errno;
      KLOGEVENT(KWM_FAILED_SELECT, sd, E, __KSUErrText(E, EBuf, sizeof(EBuf)));
      if (E != EINTR) {
        if (SC != nullptr)
          *SC = kscSysFailure;
        return FAILURE;
      }
      if (TimeLimit != 0 && Budget > 0) {
        errno = 0;
        Budget--;
        continue;
      }
    }
    if (Budget == 0)
      KLOG(7, fSOCK, klTRACE3,
           "KSUSelectWrite-select failed because of excessive interrupts (%d interrupts occured)\n",
           KSU_MAX_INTERRUPTS);
    if (SC != nullptr)
      *SC = kscFuncFailure;
    return FAILURE;
  }
}

int KSUSelectWrite(int sd, unsigned long TimeLimit, KStatusCodeEnum *SC)
{
  KLOG(7, fSOCK, klTRACE3, "%s(%d,%lu,%p)\n", __func__, sd, TimeLimit, static_cast<void *>(SC));
  return __KSUSelectWriteBy(sd, KSUDeadline(static_cast<long>(TimeLimit)), TimeLimit, SC);
}

long long KSUNowUS()
{
  return __KSUMonoUS();
}

long long KSUDeadline(long TimeLimit)
{
  long long Now = __KSUMonoUS();
  long long Limit = (TimeLimit > 0) ? TimeLimit : 0;
  long long D;
  if (__builtin_add_overflow(Now, Limit, &D))
    return LLONG_MAX;
  return D;
}

int KSUSendPacket(int sd, const char *Buf, long BufSize, long TimeOut, KStatusCodeEnum *SC)
{
  KLOG(5, fSOCK, klTRACE2, "%s(%d,Buf,%ld,%ld,SC)\n", __func__, sd, BufSize, TimeOut);
  return KSUSendPacketBy(sd, Buf, BufSize, KSUDeadline((TimeOut > KSU_MIN_SEND_WAIT) ? TimeOut : KSU_MIN_SEND_WAIT),
                         SC);
}

int KSUSendPacketBy(int sd, const char *Buf, long BufSize, long long Deadline, KStatusCodeEnum *SC)
{
  return __KSUSendPacketBy(sd, Buf, BufSize, Deadline, SC, 0);
}

// Drops the first N bytes of the Count pieces at *V: pieces wholly taken leave the front, the
// first one left starts past what of it went.
static void __KSUIovSkip(iovec **V, int *Count, size_t N)
{
  while (*Count > 0 && N >= (*V)->iov_len) {
    N -= (*V)->iov_len;
    (*V)++;
    (*Count)--;
  }
  if (*Count > 0 && N > 0) {
    (*V)->iov_base = static_cast<char *>((*V)->iov_base) + N;
    (*V)->iov_len -= N;
  }
}

static long __KSUIovTotal(const iovec *V, int Count)
{
  long Total = 0;
  for (int I = 0; I < Count; I++)
    Total += static_cast<long>(V[I].iov_len);
  return Total;
}

// One send of the pieces, never blocking and never raising SIGPIPE: MSG_NOSIGNAL makes a peer
// that went away fail the send instead of killing the process; MSG_DONTWAIT keeps a blocking
// descriptor from holding the caller past its deadline.
static ssize_t __KSUSendOnce(int sd, iovec *V, int Count, int Flags)
{
  msghdr M{};
  M.msg_iov = V;
  M.msg_iovlen = static_cast<size_t>(Count);
  return sendmsg(sd, &M, MSG_NOSIGNAL | MSG_DONTWAIT | Flags);
}

int __KSUSendPacketBy(int sd, const char *Buf, long BufSize, long long Deadline,
                      KStatusCodeEnum *SC, int Flags)
{
  if (sd < 0)
    return FAILURE;
  if (SC != nullptr)
    *SC = kscNoError;
  if (BufSize <= 0)
    return SUCCESS;
  if (Buf == nullptr) {
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  iovec V{const_cast<char *>(Buf), static_cast<size_t>(BufSize)};
  return __KSUSendVecBy(sd, &V, 1, Deadline, SC, Flags);
}

int __KSUSendVecBy(int sd, iovec *V, int Count, long long Deadline, KStatusCodeEnum *SC, int Flags)
{
  if (sd < 0)
    return FAILURE;
  if (SC != nullptr)
    *SC = kscNoError;
  const long BufSize = __KSUIovTotal(V, Count);
  if (BufSize <= 0)
    return SUCCESS;

  if (KLOGON(9, fSOCK)) {
    char Printable[KMAX_LINE];
    for (int I = 0; I < Count; I++) {
      const size_t L = V[I].iov_len;
      KUPrintBuffer(static_cast<const char *>(V[I].iov_base),
                    static_cast<int>((L < INT_MAX) ? L : INT_MAX), Printable);
      KLOG(9, fSOCK, klDEBUG, "sending packet '%s'\n", Printable);
    }
  }

  // One deadline for the whole message: a peer that takes a few bytes now and then cannot
  // stretch the send past it.
  long long Start = __KSUMonoUS();
  unsigned long Wait = static_cast<unsigned long>((Deadline > Start) ? Deadline - Start : 0);
  double Seconds = __KSUSeconds(Deadline - Start);
  long Sent = 0;
  bool Tried = false;
  // The first send goes without a wait: a reply mostly fits the socket's buffer, so the wait
  // for room comes only once a send found none (or took only part of the message).
  bool NeedRoom = false;
  char EBuf[256];

  while (Sent < BufSize) {
    KStatusCodeEnum WaitSC = kscNoError;
    // Past the deadline the rest is not sent, however willing the peer is to take a little
    // more (and even where a time-out of the wait counts as success, for socket debugging).
    if (Tried && __KSUMonoUS() > Deadline) {
      KLOGEVENT(KWM_SOCKET_OPERATION, "send", sd, Seconds);
      if (SC != nullptr)
        *SC = kscTimeout;
      return FAILURE;
    }
    if (NeedRoom && __KSUSelectWriteBy(sd, Deadline, Wait, &WaitSC) == FAILURE) {
      KLOGEVENT(KWM_SOCKET_OPERATION, "send", sd, Seconds);
      // A pending socket error means the peer refused or reset the connection.
      if (SC != nullptr)
        *SC = (WaitSC == kscFuncFailure) ? kscNoEnt : WaitSC;
      return FAILURE;
    }

    const bool Waited = NeedRoom;
    Tried = true;
    NeedRoom = true;
    ssize_t N = __KSUSendOnce(sd, V, Count, Flags);
    if (N < 0) {
      int E = errno;
      if (E == EINTR) {
        NeedRoom = Waited;
        continue;
      }
      if (E == EAGAIN || E == EWOULDBLOCK) {
        // Only a send after a wait that promised room is worth an event.
        if (Waited)
          KLOGEVENT(KWM_CANNOT_SEND_TO_SOCKET_DETAILED, BufSize - Sent, BufSize, sd, E,
                    __KSUErrText(E, EBuf, sizeof(EBuf)));
        continue;
      }
      KLOGEVENT(KWM_CANNOT_SEND_TO_SOCKET, BufSize - Sent, E, __KSUErrText(E, EBuf, sizeof(EBuf)));
      if (SC != nullptr)
        *SC = kscNoEnt;
      return FAILURE;
    }
    if (N == 0) {
      KLOGEVENT(KWM_SEND_SENT_NO_DATA);
      continue;
    }
    KLOG(4, fSOCK, klTRACE2, "packet sent (%d bytes of %ld)\n", static_cast<int>(N), BufSize);
    Sent += N;
    __KSUIovSkip(&V, &Count, static_cast<size_t>(N));
  }
  return SUCCESS;
}

int __KSUSendPacketNow(int sd, const char *Buf, long BufSize, int Flags, long *Sent,
                       KStatusCodeEnum *SC)
{
  *Sent = 0;
  if (Buf == nullptr && BufSize > 0) {
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  iovec V{const_cast<char *>(Buf), static_cast<size_t>((BufSize > 0) ? BufSize : 0)};
  return __KSUSendVecNow(sd, &V, 1, Flags, Sent, SC);
}

int __KSUSendVecNow(int sd, iovec *V, int Count, int Flags, long *Sent, KStatusCodeEnum *SC)
{
  *Sent = 0;
  if (SC != nullptr)
    *SC = kscNoError;
  if (sd < 0) {
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  const long BufSize = __KSUIovTotal(V, Count);
  char EBuf[256];
  while (*Sent < BufSize) {
    ssize_t N = __KSUSendOnce(sd, V, Count, Flags);
    if (N > 0) {
      *Sent += N;
      __KSUIovSkip(&V, &Count, static_cast<size_t>(N));
      continue;
    }
    if (N < 0 && errno == EINTR)
      continue;
    if (N == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
      break; // no room now: the rest is the caller's
    int E = errno;
    KLOGEVENT(KWM_CANNOT_SEND_TO_SOCKET, BufSize - *Sent, E, __KSUErrText(E, EBuf, sizeof(EBuf)));
    if (SC != nullptr)
      *SC = kscNoEnt;
    return FAILURE;
  }
  KLOG(4, fSOCK, klTRACE2, "packet sent without waiting (%ld bytes of %ld)\n", *Sent, BufSize);
  return SUCCESS;
}

// The best-effort ending of an exact-count read: the data read so far is the message.
static int __KSURecvBestEffort(char *Buf, long Got, long Want, int sd)
{
  KLOG(7, fSOCK, klTRACE3, "%ld of %ld bytes read from sd %d (best effort)\n", Got, Want, sd);
  Buf[Got] = '\0';
  return SUCCESS;
}

// Reads exactly BufSize bytes into Buf (see KSURecvPacket).
static int __KSURecvExact(int sd, char *Buf, long BufSize, bool BestEffort, long long Deadline,
                          KStatusCodeEnum *SC)
{
  long Got = 0;
  long long Start = __KSUMonoUS();
  unsigned long Limit = static_cast<unsigned long>((Deadline > Start) ? Deadline - Start : 0);
  double Seconds = __KSUSeconds(Deadline - Start);
  char EBuf[256];

  while (Got < BufSize) {
    KStatusCodeEnum WaitSC = kscNoError;
    if (__KSUSelectReadBy(sd, Deadline, Limit, &WaitSC) == FAILURE) {
      if (BestEffort && Got > 0)
        return __KSURecvBestEffort(Buf, Got, BufSize, sd);
      KLOGEVENT(KWM_SOCKET_OPERATION, "SelectRead", sd, Seconds);
      *SC = WaitSC;
      return FAILURE;
    }

    ssize_t N = recv(sd, Buf + Got, static_cast<size_t>(BufSize - Got), 0);
    if (N > 0) {
      Got += N;
      continue;
    }
    int E = (N < 0) ? errno : 0;
    if (N < 0 && E == EINTR)
      continue;
    if (N < 0 && E != EAGAIN && E != EWOULDBLOCK) {
      // A reset or failed connection loses the message, whatever arrived before.
      if (E == ECONNRESET)
        KLOGEVENT(KWM_SOCKET_REMOTE_DISCONNECT, E, __KSUErrText(E, EBuf, sizeof(EBuf)));
      else
        KLOG(6, fSOCK, klTRACE3, "cannot read client socket, errno: %d (%s)\n", E,
             __KSUErrText(E, EBuf, sizeof(EBuf)));
      *SC = kscRemoteFailureTransient;
      return FAILURE;
    }
    if (N == 0) {
      // The peer closed: nothing more will come.
      if (Got == 0) {
        *SC = kscRemoteFailureTransient;
        return FAILURE;
      }
      if (BestEffort)
        return __KSURecvBestEffort(Buf, Got, BufSize, sd);
      KLOGEVENT(KWM_SOCKET_OPERATION, "receive", sd, Seconds);
      *SC = kscTimeout;
      return FAILURE;
    }
    // Readable but nothing to read: retry until the deadline.
    if (__KSUMonoUS() >= Deadline) {
      if (BestEffort && Got > 0)
        return __KSURecvBestEffort(Buf, Got, BufSize, sd);
      KLOGEVENT(KWM_SOCKET_OPERATION, "receive", sd, Seconds);
      *SC = kscTimeout;
      return FAILURE;
    }
    KLOGEVENT(KWM_SOCKET_BLOCKED_UNEXPECTEDLY);
  }

  KLOG(6, fSOCK, klTRACE3, "%ld of %ld bytes read from sd %d\n", Got, BufSize, sd);
  return SUCCESS;
}

// Bytes of a terminated read to take next: what has arrived (at most Room bytes, looked at
// without consuming them) up to and including the first place where the data read so far
// (Got bytes in Buf) would end with Pattern (PLen bytes, any case) or hold a NUL; all of it
// when no such place has arrived. 1 when nothing can be looked at (the read that follows
// reports why). Nothing past the end of the message is consumed.
static size_t __KSUTerminatedTake(int sd, char *Buf, long Got, long Room, const char *Pattern,
                                  size_t PLen)
{
  ssize_t P = recv(sd, Buf + Got, static_cast<size_t>(Room), MSG_PEEK | MSG_DONTWAIT);
  if (P <= 0)
    return 1;
  for (ssize_t K = 0; K < P; K++) {
    long End = Got + static_cast<long>(K) + 1;
    if (Buf[End - 1] == '\0' ||
        (End >= static_cast<long>(PLen) &&
         KUStrNCmpCI(Buf + End - PLen, Pattern, static_cast<int>(PLen)) == TRUE))
      return static_cast<size_t>(K) + 1;
  }
  return static_cast<size_t>(P);
}

// Reads into Buf (Capacity + 1 bytes) until the data ends with Pattern, a NUL byte arrives,
// the capacity is reached or (without a pattern) the peer closes (see KSURecvPacket).
static int __KSURecvTerminated(int sd, char *Buf, long Capacity, const char *Pattern,
                               long long Deadline, KStatusCodeEnum *SC)
{
  long Got = 0;
  size_t PLen = (Pattern != nullptr) ? strlen(Pattern) : 0;
  long long Start = __KSUMonoUS();
  unsigned long Limit = static_cast<unsigned long>((Deadline > Start) ? Deadline - Start : 0);
  double Seconds = __KSUSeconds(Deadline - Start);
  char EBuf[256];

  while (Got < Capacity) {
    KStatusCodeEnum WaitSC = kscNoError;
    // Every wait is what is left of the one deadline: a sender that trickles a byte now and
    // then gets no fresh wait per byte.
    if (__KSUSelectReadBy(sd, Deadline, Limit, &WaitSC) == FAILURE) {
      KLOGEVENT(KWM_SOCKET_OPERATION, "SelectRead", sd, Seconds);
      Buf[Got] = '\0';
      *SC = WaitSC;
      return FAILURE;
    }

    size_t Want = static_cast<size_t>(Capacity - Got);
    if (PLen > 0)
      Want = __KSUTerminatedTake(sd, Buf, Got, std::min<long>(Capacity - Got, KSU_PEEK_MAX), Pattern,
                                 PLen);
    ssize_t N = recv(sd, Buf + Got, Want, 0);
    if (N < 0) {
      int E = errno;
      if (E == EINTR || E == EAGAIN || E == EWOULDBLOCK)
        continue;
      if (E == ECONNRESET)
        KLOGEVENT(KWM_SOCKET_REMOTE_DISCONNECT, E, __KSUErrText(E, EBuf, sizeof(EBuf)));
      else
        KLOG(6, fSOCK, klTRACE3, "cannot read client socket, errno: %d (%s)\n", E,
             __KSUErrText(E, EBuf, sizeof(EBuf)));
      Buf[Got] = '\0';
      *SC = kscRemoteFailureTransient;
      return FAILURE;
    }
    if (N == 0) {
      // The sender's close ends a message that has no terminator of its own; a message that
      // still waits for its pattern, or never began, is lost.
      Buf[Got] = '\0';
      if (Got > 0 && PLen == 0)
        break;
      KLOGEVENT(KWM_SOCKET_OPERATION, "Receive", sd, Seconds);
      *SC = kscRemoteFailureTransient;
      return FAILURE;
    }

    long Before = Got;
    Got += N;
    if (memchr(Buf + Before, '\0', static_cast<size_t>(N)) != nullptr)
      break;
    if (PLen > 0 && Got >= static_cast<long>(PLen) &&
        KUStrNCmpCI(Buf + Got - PLen, Pattern, static_cast<int>(PLen)) == TRUE)
      break;
  }

  Buf[Got] = '\0';
  return SUCCESS;
}

int KSURecvPacket(int sd, char **BufP, long BufSize, const char *Pattern, long TimeOut,
                  KStatusCodeEnum *SC)
{
  return KSURecvPacketBy(sd, BufP, BufSize, Pattern, KSUDeadline(TimeOut), SC);
}

int KSURecvPacketBy(int sd, char **BufP, long BufSize, const char *Pattern, long long Deadline,
                    KStatusCodeEnum *SC)
{
  bool BestEffort = false;
  if (Pattern == KSU_BEST_EFFORT || (Pattern != nullptr && Pattern[0] == '\1')) {
    BestEffort = true;
    Pattern = nullptr;
  }
  if (Pattern != nullptr && Pattern[0] == '\0')
    Pattern = nullptr;

  KLOG(3, fSOCK, klTRACE1, "%s(%d,BufP,%ld,%s,%lld,SC)\n", "KSURecvPacket", sd, BufSize,
       (Pattern != nullptr) ? Pattern : "NULL", Deadline - __KSUMonoUS());
  KStatusCodeEnum Local = kscNoError;
  if (SC == nullptr)
    SC = &Local;
  *SC = kscNoError;
  if (BufP == nullptr) {
    *SC = kscBadParam;
    return FAILURE;
  }
  if (sd < 0) {
    *SC = kscNoEnt;
    return FAILURE;
  }

  long Capacity = (BufSize > 0) ? BufSize : KSU_DEFAULT_RECV_CAPACITY;

  int RC;
  if (BufSize != 0 && *BufP != nullptr && Pattern == nullptr) {
    RC = __KSURecvExact(sd, *BufP, BufSize, BestEffort, Deadline, SC);
  } else {
    if (*BufP == nullptr) {
      *BufP = static_cast<char *>(kucalloc(__FILE__, __LINE__, 1, static_cast<int>(Capacity + 1)));
      if (*BufP == nullptr) {
        *SC = kscNoMemory;
        return FAILURE;
      }
    }
    RC = __KSURecvTerminated(sd, *BufP, Capacity, Pattern, Deadline, SC);
  }
  if (RC == FAILURE)
    return FAILURE;

  if (KLOGON(8, fSOCK)) {
    char Printable[KMAX_LINE];
    KUPrintBuffer(*BufP, static_cast<int>((Capacity < INT_MAX) ? Capacity : INT_MAX), Printable);
    KLOG(8, fSOCK, klDEBUG, "message '%s' read\n", Printable);
  }
  return SUCCESS;
}

int KSUAllocSBuf(char **SBufP, int MaxJobs, int MaxNodes, int *SBufPSize,
                 unsigned char ForceIncr)
{
  if (SBufP == nullptr)
    return FAILURE;

  long Current = (SBufPSize != nullptr) ? *SBufPSize : 0;
  long Size;
  if (MaxNodes >= 2400)
    Size = 8388608;
  else if (MaxNodes >= 1200)
    Size = 4194304;
  else if (MaxNodes >= 600)
    Size = 2097152;
  else if (MaxNodes >= 250)
    Size = 1048576;
  else
    Size = 131072;

  if (MaxJobs >= 25000) {
    if (Size < 8388608)
      Size = 8388608;
  } else if (MaxJobs >= 2500) {
    if (Size < 2097152)
      Size = 2097152;
  }

  if (ForceIncr == TRUE) {
    if (Current > KSU_SBUF_MAX - 1)
      return FAILURE;
    if (Size < 2 * Current)
      Size = 2 * Current;
  }
  if (*SBufP == nullptr && Current > 0 && Size < Current)
    Size = Current;
  if (Size > KSU_SBUF_MAX)
    Size = KSU_SBUF_MAX;

  char *Buf = static_cast<char *>(KUMalloc(static_cast<int>(Size)));
  if (Buf == nullptr)
    return FAILURE;
  Buf[0] = '\0';
  *SBufP = Buf;
  if (SBufPSize != nullptr)
    *SBufPSize = static_cast<int>(Size);
  return SUCCESS;
}
