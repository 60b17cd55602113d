// Replies that wait for the checkpoint (include/KUISaveReply.h).
#include "KUISaveReply.h"

#include <cstdio>

#include "KCP.h"
#include "KUISRequest.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo-xml.h"
#include "kuvo.h"

bool KUISaveBegin()
{
  const bool Before = KCP.ChangeNoted;
  KCP.ChangeNoted = false;
  return Before;
}

int KUISaveNoted(ksocket_t *S, int RC, bool NotedBefore)
{
  if (!KCP.ChangeNoted) {
    KCP.ChangeNoted = NotedBefore;
    return RC;
  }
  char EMsg[KMAX_LINE] = "";
  if (KCPSaveNoted(EMsg) == SUCCESS)
    return RC;
  if (S == nullptr)
    return FAILURE;
  char Text[KMAX_LINE + 256];
  snprintf(Text, sizeof(Text),
           "ERROR:    the change is made in memory only, it could not be saved: %s\n", EMsg);
  KUISAddData(S, Text);
  KUISSetStatus(S, ksfEGSInternal, "change made in memory only, not saved");
  return FAILURE;
}
