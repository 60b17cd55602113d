// Text pieces shared by the units of the job-check report (KUICheckJob.cpp, KUICheckJobReq.cpp).
#pragma once

#include <string>

#include "KUSize.h"
#include "KUTime.h"
#include "kuvo.h"

// A date: the 19 characters of the ctime form and a line feed.
inline std::string KUICJDate(long T)
{
  char B[64] = {};
  KULToDString(T, B);
  return B;
}

// A date without its line feed.
inline std::string KUICJDateNoNL(long T)
{
  std::string S = KUICJDate(T);
  if (!S.empty())
    S.pop_back();
  return S;
}

// A duration ([[D]D:]HH:MM:SS).
inline std::string KUICJDur(long D)
{
  char B[64] = {};
  KULToTString(D, B);
  return B;
}

// A memory amount with megabytes as the base unit.
inline std::string KUICJMem(long V)
{
  char B[KRSPEC_BUFSIZE] = {};
  return KULToRSpec(V, kvmMega, B);
}

inline bool KUICJIsActive(const kjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning;
}

inline bool KUICJIsFinished(const kjob_t *J)
{
  return J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated;
}

// The node list's entries up to the terminator.
inline int KUICJNLCount(const knl_t *NL)
{
  int N = 0;
  while (NL->Array != nullptr && N < NL->Size && NL->Array[N].N != nullptr)
    N++;
  return N;
}

// Appends the requirement section of RQ (index I) of J at verbosity V to Buffer.
void KUICheckJobReqSection(const kjob_t *J, const kreq_t *RQ, int I, int V, std::string &Buffer);
