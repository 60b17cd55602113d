// Event queries and event XML (see include/KEventQuery.h).
#include "KEventQuery.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "KDBEvent.h"
#include "KFU.h"
#include "KSchedAttr.h"
#include "KStatDir.h"
#include "KLog.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KEVENT_DAY 86400L
#define KEVENT_MAXNODELIST 65536 // characters of an "allocnodes" value

// -- the iterator

// Copies the first elements of List up to (not including) the first Terminator.
template <typename T>
static int __CopyFilter(const T *List, T Terminator, T **Out, int *Size)
{
  *Out = nullptr;
  *Size = 0;
  if (List == nullptr)
    return SUCCESS;

  int N = 0;
  while (List[N] != Terminator)
    N++;
  if (N == 0)
    return SUCCESS;

  *Out = new (std::nothrow) T[N];
  if (*Out == nullptr)
    return FAILURE;
  for (int i = 0; i < N; i++)
    (*Out)[i] = List[i];
  *Size = N;
  return SUCCESS;
}

static void __FreeFilters(kevent_itr_t *Itr)
{
  delete[] Itr->EID;
  delete[] Itr->EType;
  delete[] Itr->OType;
  delete[] Itr->OID;
  Itr->EID = nullptr;
  Itr->EType = nullptr;
  Itr->OType = nullptr;
  Itr->OID = nullptr;
  Itr->EIDSize = Itr->ETypeSize = Itr->OTypeSize = Itr->OIDSize = 0;
}

int KSysEFileItrInit(kevent_itr_t *Itr, long StartTime, long EndTime, const int *EID,
                     const KRecordEventTypeEnum *EType, const KXMLOTypeEnum *OType,
                     const char (*OID)[KEVENT_OIDLEN])
{
  if (Itr == nullptr)
    return FAILURE;

  *Itr = kevent_itr_t{};
  Itr->Type = keiFile;
  Itr->StartTime = StartTime;
  Itr->EndTime = EndTime;
  Itr->CurTime = StartTime;

  bool OK = __CopyFilter(EID, -1, &Itr->EID, &Itr->EIDSize) == SUCCESS &&
            __CopyFilter(EType, krelLAST, &Itr->EType, &Itr->ETypeSize) == SUCCESS &&
            __CopyFilter(OType, kxoLAST, &Itr->OType, &Itr->OTypeSize) == SUCCESS;

  if (OK && OID != nullptr) {
    int N = 0;
    while (OID[N][0] != '\0')
      N++;
    if (N > 0) {
      Itr->OID = new (std::nothrow) char[N][KEVENT_OIDLEN];
      if (Itr->OID == nullptr)
        OK = false;
      else {
        for (int i = 0; i < N; i++)
          KUStrCpy(Itr->OID[i], OID[i], KEVENT_OIDLEN);
        Itr->OIDSize = N;
      }
    }
  }

  if (!OK) {
    __FreeFilters(Itr);
    Itr->Type = keiNONE;
    return FAILURE;
  }
  return SUCCESS;
}

int KSysQueryEventsFile(long StartTime, long EndTime, const int *EID,
                        const KRecordEventTypeEnum *EType, const KXMLOTypeEnum *OType,
                        const char (*OID)[KEVENT_OIDLEN], kevent_itr_t *Itr)
{
  if (Itr == nullptr)
    return FAILURE;
  return KSysEFileItrInit(Itr, StartTime, EndTime, EID, EType, OType, OID);
}

int KSysQueryEvents(long StartTime, long EndTime, const int *EID,
                    const KRecordEventTypeEnum *EType, const KXMLOTypeEnum *OType,
                    const char (*OID)[KEVENT_OIDLEN], kevent_itr_t *Itr)
{
  kdb_t *DB = nullptr;
  KSchedGetAttr(ksaDBHandle, kdfNONE, (void **)&DB, -1);

  if (DB != nullptr && DB->DBType != kdbNONE) {
    char EMsg[KMAX_LINE] = "";
    return KDBQueryEventsWithRetry(DB, StartTime, EndTime, EID, EType, OType, OID, Itr, EMsg);
  }
  return KSysQueryEventsFile(StartTime, EndTime, EID, EType, OType, OID, Itr);
}

// Local midnight of the day holding T.
static long __DayStart(long T)
{
  time_t TT = (time_t)T;
  struct tm TM;
  if (localtime_r(&TT, &TM) == nullptr)
    return T;
  TM.tm_hour = TM.tm_min = TM.tm_sec = 0;
  TM.tm_isdst = -1;
  time_t Start = mktime(&TM);
  return (Start == (time_t)-1) ? T : (long)Start;
}

// Splits one event line; FALSE for a line with fewer than five fields or a malformed time.
static bool __ParseLine(const std::string &Line, kevent_t *Event)
{
  const char *Blanks = " \t";
  std::vector<std::string> Fields;
  size_t Pos = 0;
  size_t DescStart = std::string::npos;

  while (Fields.size() < 5) {
    Pos = Line.find_first_not_of(Blanks, Pos);
    if (Pos == std::string::npos)
      break;
    size_t End = Line.find_first_of(Blanks, Pos);
    Fields.push_back(Line.substr(Pos, (End == std::string::npos) ? std::string::npos : End - Pos));
    Pos = End;
    if (Pos == std::string::npos)
      break;
  }
  if (Fields.size() < 5)
    return false;
  if (Pos != std::string::npos)
    DescStart = Line.find_first_not_of(Blanks, Pos);

  // "TIME" or "TIME:ID": a time that does not fit 32 bits or an id past the int range makes
  // the line no event, rather than one with a wrapped time or id.
  const std::string &TimeID = Fields[1];
  int64_t Time = 0;
  int64_t ID = -1;
  const char *Rest = nullptr;
  char EMsg[KMAX_LINE];
  if (KUParseInt64(TimeID.c_str(), 10, 0, UINT32_MAX, &Time, &Rest, EMsg) != kunOK ||
      (*Rest != '\0' && *Rest != ':') ||
      (*Rest == ':' && Rest[1] != '\0' &&
       KUParseInt64(Rest + 1, 10, 0, INT_MAX, &ID, nullptr, EMsg) != kunOK)) {
    KLOG(7, fSTRUCT, klWARNING, "event line passed over - time or id: %s\n", EMsg);
    return false;
  }

  *Event = kevent_t{};
  Event->Time = static_cast<uint32_t>(Time);
  Event->ID = static_cast<int>(ID);

  Event->OType = (KXMLOTypeEnum)KUGetIndexCI(Fields[2].c_str(), KXO, FALSE, kxoLAST);
  KUStrCpy(Event->Name, Fields[3].c_str(), sizeof(Event->Name));
  Event->EType =
      (KRecordEventTypeEnum)KUGetIndexCI(Fields[4].c_str(), KRecordEventType, FALSE, krelNONE);
  if (DescStart != std::string::npos)
    KUStrCpy(Event->Description, Line.c_str() + DescStart, sizeof(Event->Description));
  return true;
}

static bool __Admitted(const kevent_itr_t *Itr, const kevent_t *Event)
{
  auto Holds = [](auto *List, int Size, auto Value) {
    for (int i = 0; i < Size; i++) {
      if (List[i] == Value)
        return true;
    }
    return false;
  };

  if (Itr->EIDSize > 0 && !Holds(Itr->EID, Itr->EIDSize, Event->ID))
    return false;
  if (Itr->ETypeSize > 0 && !Holds(Itr->EType, Itr->ETypeSize, Event->EType))
    return false;
  if (Itr->OTypeSize > 0 && !Holds(Itr->OType, Itr->OTypeSize, Event->OType))
    return false;
  if (Itr->OIDSize > 0) {
    bool Found = false;
    for (int i = 0; i < Itr->OIDSize && !Found; i++)
      Found = (strcasecmp(Itr->OID[i], Event->Name) == 0);
    if (!Found)
      return false;
  }
  return (long)Event->Time >= Itr->StartTime;
}

int KSysEFileItrNext(kevent_itr_t *Itr, kevent_t *Event)
{
  if (Itr == nullptr || Event == nullptr)
    return KEVENT_ITR_FAIL;

  for (;;) {
    if (Itr->TypeUnion.FileItr.FileBuf == nullptr) {
      char Name[KMAX_LINE];
      if (KStatDirGetFullNameSearch(&Itr->CurTime, Itr->EndTime, Name) == FAILURE)
        return KEVENT_ITR_END;

      // A day is read while it begins no later than the end of the range and no later than
      // now; comparing the time within the day itself would skip the last day's early
      // events, or read a day after today.
      long Last = (Itr->EndTime < KSched.Time) ? Itr->EndTime : KSched.Time;
      if (__DayStart(Itr->CurTime) > Last)
        return KEVENT_ITR_END;

      // Only an event file the server wrote is read (owner, mode, no link).
      char *Buf = KFULoadStateFile(Name, 0, nullptr, nullptr, nullptr);
      if (Buf == nullptr)
        return KEVENT_ITR_FAIL;
      Itr->TypeUnion.FileItr.FileBuf = Buf;
      Itr->TypeUnion.FileItr.CurFilePos = Buf;
    }

    char *Pos = Itr->TypeUnion.FileItr.CurFilePos;
    while (Pos != nullptr && *Pos != '\0') {
      char *NL = strchr(Pos, '\n');
      char *Next = (NL != nullptr) ? NL + 1 : Pos + strlen(Pos);
      std::string Line(Pos, (NL != nullptr) ? NL - Pos : strlen(Pos));
      Itr->TypeUnion.FileItr.CurFileTokContext = Next;

      kevent_t Candidate;
      if (Line.empty() || !__ParseLine(Line, &Candidate) || !__Admitted(Itr, &Candidate)) {
        Pos = Next;
        continue;
      }

      Itr->TypeUnion.FileItr.CurFilePos = Pos;
      if ((long)Candidate.Time > Itr->EndTime)
        return KEVENT_ITR_END; // lines are in time order: nothing later can match

      Itr->TypeUnion.FileItr.CurFilePos = Next;
      *Event = Candidate;
      return KEVENT_ITR_EVENT;
    }

    // This day is done: go on with the next one.
    Itr->CurTime += KEVENT_DAY;
    KUFree((void **)&Itr->TypeUnion.FileItr.FileBuf);
    Itr->TypeUnion.FileItr.CurFilePos = nullptr;
    Itr->TypeUnion.FileItr.CurFileTokContext = nullptr;
  }
}

int KSysEItrNext(kevent_itr_t *Itr, kevent_t *Event)
{
  if (Itr == nullptr)
    return KEVENT_ITR_FAIL;

  switch (Itr->Type) {
  case keiFile: return KSysEFileItrNext(Itr, Event);
  case keiDB: return KDBEItrNext(Itr, Event);
  default: return KEVENT_ITR_FAIL;
  }
}

int KSysEFileItrClear(kevent_itr_t *Itr)
{
  if (Itr == nullptr)
    return FAILURE;
  __FreeFilters(Itr);
  KUFree((void **)&Itr->TypeUnion.FileItr.FileBuf);
  Itr->TypeUnion.FileItr.CurFilePos = nullptr;
  Itr->TypeUnion.FileItr.CurFileTokContext = nullptr;
  return SUCCESS;
}

int KSysEItrClear(kevent_itr_t *Itr)
{
  if (Itr == nullptr)
    return FAILURE;

  switch (Itr->Type) {
  case keiFile: return KSysEFileItrClear(Itr);
  case keiDB: return KDBEItrClear(Itr);
  default: return FAILURE;
  }
}

// -- event XML

// The value after the first Key directly followed by "=": the '=' characters are skipped and
// the text up to the next white space is taken (at most KEVENT_MAXNODELIST characters).
// Empty when Key= does not occur.
static std::string __KeyValue(const char *Description, const char *Key)
{
  size_t KeyLen = strlen(Key);
  for (const char *P = strstr(Description, Key); P != nullptr; P = strstr(P + 1, Key)) {
    if (P[KeyLen] != '=')
      continue;
    const char *V = P + KeyLen;
    while (*V == '=')
      V++;
    size_t Len = strcspn(V, " \t\n");
    if (Len > KEVENT_MAXNODELIST)
      Len = KEVENT_MAXNODELIST;
    return std::string(V, Len);
  }
  return std::string();
}

static bool __HasKey(const char *Description, const char *Key)
{
  size_t KeyLen = strlen(Key);
  for (const char *P = strstr(Description, Key); P != nullptr; P = strstr(P + 1, Key)) {
    if (P[KeyLen] == '=')
      return true;
  }
  return false;
}

// The Nth (1-based) white-space separated field, at most KEVENT_MAXNODELIST characters.
static std::string __Field(const char *Description, int N)
{
  const char *P = Description;
  for (int i = 1;; i++) {
    P += strspn(P, " \t\n");
    if (*P == '\0')
      return std::string();
    size_t Len = strcspn(P, " \t\n");
    if (i == N)
      return std::string(P, (Len > KEVENT_MAXNODELIST) ? KEVENT_MAXNODELIST : Len);
    P += Len;
  }
}

int KEventToXML(int EventID, KRecordEventTypeEnum EType, KXMLOTypeEnum EventOType,
                long EventETime, const char *EventOID, const char *Name,
                const char *Description, kxml_t **EOut)
{
  if (EOut == nullptr)
    return FAILURE;
  *EOut = nullptr;

  const char *Desc = (Description != nullptr) ? Description : "";

  // The details: the text between the first "MSG='" and the last "'" after it.
  std::string Details;
  const char *Msg = strstr(Desc, "MSG='");
  if (Msg != nullptr) {
    const char *From = Msg + 5;
    const char *To = strrchr(From, '\'');
    Details = (To != nullptr) ? std::string(From, To - From) : std::string(From);
  } else {
    Details = Desc;
  }
  if (Details.size() > KEVENT_DESCLEN - 1)
    Details.resize(KEVENT_DESCLEN - 1);

  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "event") == FAILURE)
    return FAILURE;

  if (EventETime != 0)
    KXMLSetAttr(E, "etime", &EventETime, kdfLong);
  if (EventID >= 0)
    KXMLSetAttr(E, "eid", &EventID, kdfInt);
  const char *OTypeName =
      (EventOType > kxoNONE && EventOType < kxoLAST && KXO[EventOType] != nullptr)
          ? KXO[EventOType] : "";
  KXMLSetAttr(E, "otype", OTypeName, kdfString);
  KXMLSetAttr(E, "oid", (EventOID != nullptr) ? EventOID : "", kdfString);
  KXMLSetAttr(E, "name", (Name != nullptr) ? Name : "", kdfString);
  if (!Details.empty())
    KXMLSetAttr(E, "details", Details.c_str(), kdfString);

  const char *ETypeName =
      (EType >= krelNONE && EType < krelLAST) ? KRecordEventType[EType] : "";
  if (EType == krelGEvent) {
    std::string GEvent = std::string("GEVENT.") + Details;
    if (GEvent.size() > KEVENT_DESCLEN - 1)
      GEvent.resize(KEVENT_DESCLEN - 1);
    KXMLSetAttr(E, "etype", GEvent.c_str(), kdfString);
  } else {
    KXMLSetAttr(E, "etype", ETypeName, kdfString);
  }

  switch (EType) {
  case krelJobComplete:
  case krelJobFailure:
  case krelJobStart:
    if (KStat.EventFileFormat == keffWiki) {
      if (__HasKey(Desc, "TASKMAP"))
        KXMLSetAttr(E, "allocnodes", __KeyValue(Desc, "TASKMAP").c_str(), kdfString);
    } else {
      KXMLSetAttr(E, "allocnodes", __Field(Desc, 42).c_str(), kdfString);
    }
    break;

  case krelRsvEnd:
  case krelRsvStart:
    if (__HasKey(Desc, "ALLOCNODELIST"))
      KXMLSetAttr(E, "allocnodes", __KeyValue(Desc, "ALLOCNODELIST").c_str(), kdfString);
    break;

  case krelJobModify: {
    const char *M = strstr(Desc, "MSG=");
    if (M != nullptr && strlen(M) >= 5) {
      const char *P = M + 5;
      const char *Eq = strchr(P, '=');
      if (Eq != nullptr) {
        std::string Attr(P, Eq - P);
        if (!Attr.empty())
          KXMLSetAttr(E, "modattr", Attr.c_str(), kdfString);
        const char *V = Eq + strspn(Eq, "= \t\n");
        size_t Len = strcspn(V, "= \t\n");
        if (Len > 0)
          KXMLSetAttr(E, "modvalue", std::string(V, Len).c_str(), kdfString);
      }
    }
    break;
  }

  default: break;
  }

  *EOut = E;
  return SUCCESS;
}

int KSysQueryEventsToXML(long StartTime, long EndTime, const int *EID,
                         const KRecordEventTypeEnum *EType, const KXMLOTypeEnum *OType,
                         const char (*OID)[KEVENT_OIDLEN], kxml_t *ParentElement)
{
  kevent_itr_t Itr{};

  if (KSysQueryEvents(StartTime, EndTime, EID, EType, OType, OID, &Itr) == FAILURE) {
    KSysEItrClear(&Itr);
    return FAILURE;
  }

  int RC = SUCCESS;
  for (;;) {
    kevent_t Event;
    int Step = KSysEItrNext(&Itr, &Event);
    if (Step == KEVENT_ITR_END)
      break;
    if (Step != KEVENT_ITR_EVENT) {
      RC = FAILURE;
      break;
    }
    if (Event.EType == krelNONE)
      continue;

    kxml_t *E = nullptr;
    if (KEventToXML(Event.ID, Event.EType, Event.OType, (long)Event.Time, Event.Name, nullptr,
                    Event.Description, &E) == SUCCESS &&
        ParentElement != nullptr)
      KXMLAddE(ParentElement, E);
    else
      KXMLDestroyE(&E);
  }

  KSysEItrClear(&Itr);
  return RC;
}
