// The thread-safe event query (recorded events by time, type, object and id) and the
// thread-safe trigger diagnosis from the object cache.
#include "KUIStatEvents.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KCache.h"
#include "KCred.h"
#include "KEventQuery.h"
#include "KS3.h"
#include "KSysAuth.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUIAuthorize.h"
#include "KUIPeerLists.h"
#include "KUISRequest.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Answers two requests on a socket: a query of recorded events and a diagnosis of triggers. Both
// set the wire protocol first, make the response tree if there is none yet, and put their results
// into it. The event query admits or refuses the requestor as a whole and then turns the request's
// where clauses into terminated filter arrays. The trigger diagnosis instead checks authorization
// trigger by trigger, while it holds the cache lock for reading.
constexpr int KUIEVENT_MAXFILTER = 32;
// End of the time range when the request gives no endtime; it stays below 2147483647, so it fits a
// 32-bit long too.
constexpr long KUIEVENT_END = 2140000000;

// The items of a filter list, split at "," and ":".
std::vector<std::string> __KUIEventItems(const char *Text)
{
  std::vector<std::string> Out;
  std::string Cur;
  for (const char *P = Text; *P != '\0'; P++) {
    if (*P == ',' || *P == ':') {
      // Empty items are dropped, so "a,,b:" gives just "a" and "b", and an empty text gives an
      // empty list.
      if (!Cur.empty())
        Out.push_back(Cur);
      Cur.clear();
    } else {
      Cur += *P;
    }
  }
  if (!Cur.empty())
    Out.push_back(Cur);
  return Out;
}

} // namespace

int KUIEventQueryToXML(const kxml_t *RE, kxml_t *DE)
{
  if (RE == nullptr || DE == nullptr)
    return FAILURE;
  long Start = 0, End = KUIEVENT_END;
  // The arrays have one element more than the filter limit, so 32 items still leave room for the
  // end marker. They start with the marker in front, which stands for a filter that was not given.
  KRecordEventTypeEnum ETypes[KUIEVENT_MAXFILTER + 1] = {krelLAST};
  KXMLOTypeEnum OTypes[KUIEVENT_MAXFILTER + 1] = {kxoLAST};
  static thread_local kuscratch_t<char[KUIEVENT_MAXFILTER + 1][KEVENT_OIDLEN]> OIDsBox;
  char (&OIDs)[KUIEVENT_MAXFILTER + 1][KEVENT_OIDLEN] = OIDsBox.Get();
  OIDs[0][0] = '\0';
  int EIDs[KUIEVENT_MAXFILTER + 1] = {-1};

  int Tok = -1;
  char Name[KMAX_LINE];
  char Value[KMAX_LINE];
  while (KS3GetWhere(RE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) ==
         SUCCESS) {
    const std::vector<std::string> Items = __KUIEventItems(Value);
    // N restarts for each where clause, so a second clause of the same name replaces the earlier
    // list instead of extending it.
    int N = 0;
    if (strcasecmp(Name, "starttime") == 0) {
      // Times are read from the whole Value, not from Items, because the split at ":" would cut a
      // clock time apart.
      Start = KUTimeFromString(Value);
    } else if (strcasecmp(Name, "endtime") == 0) {
      End = KUTimeFromString(Value);
    } else if (strcasecmp(Name, "eventtypes") == 0) {
      for (const std::string &I : Items) {
        const int T = KUGetIndexCI(I.c_str(), KRecordEventType, FALSE, 0);
        // Index 0 is the fallback passed to the lookup, so names that resolve to it are left out;
        // items beyond the limit are dropped as well.
        if (T > 0 && N < KUIEVENT_MAXFILTER)
          ETypes[N++] = static_cast<KRecordEventTypeEnum>(T);
      }
      ETypes[N] = krelLAST;
    } else if (strcasecmp(Name, "objectlist") == 0) {
      for (const std::string &I : Items) {
        const int T = KUGetIndexCI(I.c_str(), KXO, FALSE, 0);
        if (T > 0 && N < KUIEVENT_MAXFILTER)
          OTypes[N++] = static_cast<KXMLOTypeEnum>(T);
      }
      OTypes[N] = kxoLAST;
    } else if (strcasecmp(Name, "oidlist") == 0) {
      for (const std::string &I : Items)
        if (N < KUIEVENT_MAXFILTER)
          snprintf(OIDs[N++], KEVENT_OIDLEN, "%s", I.c_str());
      OIDs[N][0] = '\0';
    } else if (strcasecmp(Name, "eidlist") == 0) {
      for (const std::string &I : Items) {
        char *EndP = nullptr;
        const long V = strtol(I.c_str(), &EndP, 10);
        // The whole item must be a number from 0 to 2147483647: "12" is taken, while "12x" and "x"
        // are not. Negative values are refused because -1 ends the list.
        if (EndP != I.c_str() && *EndP == '\0' && V >= 0 && V <= 2147483647 &&
            N < KUIEVENT_MAXFILTER)
          EIDs[N++] = static_cast<int>(V);
      }
      EIDs[N] = -1;
    }
  }
  // The query binds every filter as a parameter (or compares it in memory for the files).
  KSysQueryEventsToXML(Start, End, EIDs, ETypes, OTypes, OIDs, DE);
  return SUCCESS;
}

int KUIEventQueryThreadSafe(ksocket_t *S, kbitmap_t *, const char *Auth)
{
  if (S == nullptr || S->RDE == nullptr)
    return FAILURE;
  S->WireProtocol = kwpS32;
  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) {
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  // Events tell about every user's work: only requestors the diagnose service admits.
  kbitmap_t Roles;
  // A null Auth is refused before the lookup, and a successful lookup is not enough: the granted
  // bit must be set among the roles too.
  if (Auth == nullptr || KSysGetAuth(Auth, kcsDiagnose, &Roles) == FAILURE ||
      !bmisset(&Roles, kcalGranted)) {
    char Line[KMAX_LINE];
    snprintf(Line, sizeof(Line), "ERROR:    user '%s' is not authorized to run command '%s'\n",
             (Auth != nullptr) ? Auth : "",
             (KUI[kcsDiagnose].SName != nullptr) ? KUI[kcsDiagnose].SName : "kdiag");
    KUISAddData(S, Line);
    return FAILURE;
  }

  // The result can be ignored, since the call fails only for a null tree and both trees are known
  // to exist here.
  KUIEventQueryToXML(S->RDE, S->SDE);
  return SUCCESS;
}

int KUITrigDiagnoseThreadSafe(ksocket_t *S, kbitmap_t *, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  S->WireProtocol = kwpS32;
  std::string FlagText, Op;
  if (S->RDE != nullptr) {
    KXMLGetAttrKString(S->RDE, "flags", nullptr, FlagText);
    KXMLGetAttrKString(S->RDE, "op", nullptr, Op);
  }
  Op = Op.substr(0, 1023);
  kbitmap_t Modes;
  if (!FlagText.empty())
    bmfromstring(FlagText.substr(0, 1023).c_str(), KClientMode, &Modes, nullptr);

  // The list holds pointers to the triggers, so the read hold must last until the loop has turned
  // them into XML.
  kcachereadhold_t Hold(KCacheTriggerLock);
  if (!Hold.Take()) {
    KUISAddData(S, "ERROR:    cannot read object cache\n");
    return FAILURE;
  }
  karray_t List;
  KUArrayListCreate(&List, sizeof(void *), 16);
  KCacheReadTriggers(&List, nullptr);
  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) {
    Hold.Release();
    KUArrayListFree(&List);
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  // Pool thread: the requestor is looked up, never added; one without a record sees nothing.
  kgcred_t *U = nullptr;
  if (Auth != nullptr)
    KUserFind(Auth, &U);
  // An empty Op selects all triggers; otherwise the id must match exactly, including case.
  const KTrigAttrEnum *Attrs = KUITrigDiagAttrs();
  for (int I = 0; I < List.NumItems; I++) {
    const auto *T = static_cast<const ktranstrig_t *>(KUArrayListGetPtr(&List, I));
    // A null entry or an empty id ends the list, so nothing after it is looked at.
    if (T == nullptr || T->TrigID.empty())
      break;
    if (T->TrigID[0] == '\1')
      continue;
    if (!Op.empty() && T->TrigID != Op)
      continue;
    if (U == nullptr ||
        KUICheckAuthorization(U, nullptr, const_cast<ktranstrig_t *>(T), kxoTrig, kcsDiagnose, 9,
                              nullptr, nullptr, 0) == FALSE)
      continue;
    kxml_t *TE = nullptr;
    if (KTrigDirTransitionToXML(T, &TE, Attrs) == SUCCESS && TE != nullptr)
      KXMLAddE(S->SDE, TE);
  }
  Hold.Release();
  KUArrayListFree(&List);
  return SUCCESS;
}
