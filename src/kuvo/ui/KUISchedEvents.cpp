// Peer events, the transaction list, and the event and pending-action queries of the
// scheduler control command (include/KUISchedOps.h).
#include "KUISchedOps.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "KLog.h"
#include "KMI.h"
#include "KRM.h"
#include "KS3.h"
#include "KString.h"
#include "KSysClock.h"
#include "KTrans.h"
#include "KUISRequest.h"
#include "KUIStatEvents.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KMessages.h"

// Handles the events a peer reports and answers queries for transactions, events and pending
// actions, writing to the socket or to the XML element the caller supplies. A class-change event
// sets the resource manager back to the configured state; other events are logged and refused,
// with the reason in EMsg if the caller gave a buffer of at least KMAX_LINE bytes. The functions
// keep no state between calls and can be called in any order.
int KUISchedCtlProcessEvent(krm_t *R, const char *, const char *EventType, char *EMsg)
{
  if (R == nullptr)
    return FAILURE;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  const char *ET = (EventType != nullptr) ? EventType : "";
  if (KUGetIndexCI(ET, KPeerEventType, FALSE, kpetNONE) == kpetClassChange) {
    // Configured again means queried again: the peer's classes are read anew.
    KRMSetState(R, krmsConfigured);
    return SUCCESS;
  }
  KLOGEVENT(KWM_UNSUPPORTED_EVENT, ET, R->Name);
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "unsupported event '%s' from RM '%s'", ET, R->Name);
  return FAILURE;
}

// Args is one ID or a range: "5-9" lists 5 to 9, "5" lists 5 alone, and empty args list 1 to 1023.
// Since "-" separates tokens, it is not read as a sign. IDs that do not exist or belong to another
// user are passed over in silence, so an empty result is still a success.
int KUISchedCtlListTID(ksocket_t *S, kgcred_t *U, const char *Args, KFormatModeEnum Format,
                       kxml_t *DE)
{
  if (S == nullptr || U == nullptr)
    return FAILURE;
  long First = 1;
  long Last = 1023;
  if (Args != nullptr && Args[0] != '\0') {
    // Tokens at blanks, "-", ",", ":", tabs and newlines; numbers with their range checked.
    std::string Tok[2];
    int N = 0;
    for (const char *P = Args; *P != '\0' && N < 2;) {
      while (*P != '\0' && strchr(" -,:\t\n", *P) != nullptr)
        P++;
      const char *B = P;
      while (*P != '\0' && strchr(" -,:\t\n", *P) == nullptr)
        P++;
      if (P > B)
        Tok[N++] = std::string(B, P - B);
    }
    auto Read = [](const std::string &T, long *V) {
      errno = 0;
      char *End = nullptr;
      const long long X = strtoll(T.c_str(), &End, 10);
      // Text with no leading number, or one too large for long long, is refused. Larger readable
      // values are capped at 1024 before they are narrowed to long.
      if (End == T.c_str() || errno == ERANGE)
        return false;
      *V = (X > 1023) ? 1024 : static_cast<long>(X);
      return true;
    };
    if (N == 0 || !Read(Tok[0], &First)) {
      if (Format != kfmXML)
        KUISAddData(S, "invalid TID specified");
      return FAILURE;
    }
    if (First <= 0)
      First = 1;
    Last = First;
    // An unreadable second number falls back to the first, so the request lists a single ID.
    if (N > 1 && !Read(Tok[1], &Last))
      Last = First;
  }
  std::string Text;
  for (long ID = First; ID <= Last && ID < KMAX_TRANS_USED; ID++) {
    ktrans_t *T = nullptr;
    // Only the requestor's own: another user's offer is not shown, whatever the rights.
    if (KTransFind(static_cast<int>(ID), U->Name, &T) == FAILURE || T == nullptr ||
        T->Requestor == nullptr || strcmp(T->Requestor, U->Name) != 0)
      continue;
    if (Format == kfmXML) {
      kxml_t *E = nullptr;
      if (DE != nullptr && KTransToXML(T, &E) == SUCCESS && E != nullptr)
        KXMLAddE(DE, E);
      continue;
    }
    KStringAppendF(Text, "TID[%s]", (T->Val[ktransaName] != nullptr) ? T->Val[ktransaName] : "");
    for (int I = 0; I < ktransaLAST; I++)
      if (T->Val[I] != nullptr)
        KStringAppendF(Text, "  A%d='%s'", I + 1, T->Val[I]);
    Text += "\n";
  }
  // The text is cut to KMAX_BUFFER - 1 characters, and with nothing found no text is added.
  if (Format != kfmXML && !Text.empty())
    KUISAddData(S, Text.substr(0, KMAX_BUFFER - 1).c_str());
  return SUCCESS;
}

int KUISchedCtlQueryEvents(kxml_t *RE, kxml_t *DE)
{
  if (RE == nullptr || DE == nullptr)
    return FAILURE;
  return KUIEventQueryToXML(RE, DE);
}

int KUISchedCtlQueryPendingActions(kxml_t *RE, kxml_t *DE)
{
  if (RE == nullptr || DE == nullptr)
    return FAILURE;
  // Without where elements the window runs from 0 to 2140000000. A request may set one end and
  // leave the other at its default.
  long Start = 0;
  long End = 2140000000L;
  char Name[KMAX_NAME];
  char Value[KMAX_LINE];
  int Tok = -1;
  while (KS3GetWhere(RE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) == SUCCESS) {
    if (strcasecmp(Name, "starttime") == 0)
      Start = KUTimeFromString(Value);
    else if (strcasecmp(Name, "endtime") == 0)
      End = KUTimeFromString(Value);
  }
  KSysQueryPendingActionToXML(Start, End, DE);
  return SUCCESS;
}
