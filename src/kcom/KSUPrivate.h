// Small helpers shared by the units of the socket layer (KSU*.cpp, KS3*.cpp). Not installed.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "KSchedLock.h"
#include "kuvo-global.h"
#include "kuvo.h"

// The text of errno value Err, safe on any thread (glibc's strerror_r).
inline const char *__KSUErrText(int Err, char *Buf, size_t Len)
{
  return strerror_r(Err, Buf, Len);
}

// Writes the formatted text into EMsg (KMAX_LINE bytes) when EMsg is given; FAILURE.
__attribute__((format(printf, 2, 3))) inline int __KSUFail(char *EMsg, const char *Format, ...)
{
  if (EMsg != nullptr) {
    va_list Args;
    va_start(Args, Format);
    vsnprintf(EMsg, KMAX_LINE, Format, Args);
    va_end(Args);
  }
  return FAILURE;
}

// The clock of time stamps on the wire: the scheduler clock once it is running, the wall
// clock in processes that never set it.
inline long __KSUNow()
{
  return (KSched.Time > 0) ? KSched.Time : static_cast<long>(time(nullptr));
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
