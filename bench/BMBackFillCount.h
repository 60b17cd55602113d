// Counting wrappers for the backfill benches: each calls the real window search, job
// selection or first fit (or refuses a start, as the benches' resource manager does) and
// counts what the pass handed to it in BMBFSeen.
#pragma once

#include "KBFFirstFit.h"
#include "KBFWindow.h"
#include "KQueueJobs.h"
#include "KUStr.h"
#include "kuvo.h"

// What the pass did in one call, seen through the counting wrappers.
struct BMBFCount {
  long Windows = 0;
  long Examined = 0;
  long Offered = 0;
  long Starts = 0;
};

inline BMBFCount BMBFSeen;

inline int BMBFGetWindow(const kjob_t *TJ, long SMinTime, int *ANC, int *ATC, knl_t &ANL,
                         long *ADuration, kbool_t SeekLong, char *Msg)
{
  const int RC = KBFGetWindow(TJ, SMinTime, ANC, ATC, ANL, ADuration, SeekLong, Msg);
  if (RC == SUCCESS)
    BMBFSeen.Windows++;
  return RC;
}

inline int BMBFSelect(kjob_t **Src, kjob_t **Dst, KPolicyTypeEnum PLevel, int MaxNC, int MaxPC,
                      unsigned long MaxWC, int PIndex, int *FR, unsigned char MUIQ,
                      unsigned char Stats, unsigned char Block, unsigned char Modify,
                      unsigned char Single)
{
  for (int I = 0; Src[I] != nullptr; I++)
    BMBFSeen.Offered++;
  return KQueueSelectJobs(Src, Dst, PLevel, MaxNC, MaxPC, MaxWC, PIndex, FR, MUIQ, Stats, Block,
                          Modify, Single);
}

inline int BMBFFirstFit(kjob_t **Q, KPolicyTypeEnum PLevel, knl_t &NL, unsigned long Duration,
                        int NC, int PC, kpar_t *P)
{
  for (int I = 0; Q[I] != nullptr; I++)
    BMBFSeen.Examined++;
  return KBFFirstFit(Q, PLevel, NL, Duration, NC, PC, P);
}

// The resource manager: refuses every start.
inline int BMBFRMStart(kjob_t *, char *EMsg, int *SC)
{
  BMBFSeen.Starts++;
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "start refused", KMAX_LINE);
  if (SC != nullptr)
    *SC = 0;
  return FAILURE;
}
