// Replies that wait for the checkpoint (include/KUISaveReply.h).
#include "KUISaveReply.h"

#include <cstdio>

#include "KCP.h"
#include "KUISRequest.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo-xml.h"
#include "kuvo.h"

int KUIServeSaved(ksocket_t *S, kbitmap_t *AFlags, const char *Auth, kuisavedhandler_t Serve)
{
  if (S == nullptr)
    return FAILURE;
  // Changes noted before (a write that failed earlier) are told from this request's own.
  const bool NotedBefore = KCP.ChangeNoted;
  KCP.ChangeNoted = false;
  const int RC = Serve(S, AFlags, Auth);
  if (!KCP.ChangeNoted) {
    KCP.ChangeNoted = NotedBefore;
    return RC;
  }
  char EMsg[KMAX_LINE] = "";
  if (KCPSaveNoted(EMsg) == SUCCESS)
    return RC;
  char Text[KMAX_LINE + 256];
  snprintf(Text, sizeof(Text),
           "ERROR:    the change is made in memory only, it could not be saved: %s\n", EMsg);
  KUISAddData(S, Text);
  KUISSetStatus(S, ksfEGSInternal, "change made in memory only, not saved");
  return FAILURE;
}
