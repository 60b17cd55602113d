// The scheduler record's named attributes: setter, getter and text renderer.
#include "KSchedAttr.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KOS.h"
#include "KSchedCfgShared.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTok.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"


namespace {

// Scheduler attributes are set from text or numbers, read back into typed buffers and rendered as
// text. The void ** arguments are the address of the data itself, cast, so Format has to match
// what lies there. The setter works on the record it is given and on the global KCP, while the
// getter reads the global KSched. Numeric attributes are range-checked before they are stored, so
// a refused number leaves its field as it was. Nothing here locks the scheduler record; that is
// left to the callers.
const char *__Text(void **Value)
{
  return reinterpret_cast<const char *>(Value);
}

// A number of attribute A given as an int, a long or text in Base (text that is not a number
// gives 0; text after the number is ignored) into *Out. false, logged, *Out unchanged, for a
// number outside Min to Max: a counter or port cut to fit its field would name another one.
bool __Number(KSchedAttrEnum A, void **Value, KDataFormatEnum Format, int Base, long Min,
              long Max, long *Out)
{
  int64_t V = 0;
  if (Format == kdfInt) {
    V = *reinterpret_cast<const int *>(Value);
  } else if (Format == kdfLong) {
    V = *reinterpret_cast<const long *>(Value);
  } else {
    const char *Rest = nullptr;
    char EMsg[KMAX_LINE];
    switch (KUParseInt64(__Text(Value), Base, Min, Max, &V, &Rest, EMsg)) {
    case kunOK:
      break;
    case kunNotNumber:
      V = 0;
      break;
    case kunOutOfRange:
      KLOG(1, fCONFIG, klWARNING, "scheduler attribute %s not set: %s\n", KSchedAttr[A], EMsg);
      return false;
    }
  }
  // The int and long branches arrive here unchecked, and so does the 0 that replaces text without
  // a number. With a range of 0 to 65535, an int of 70000 is refused here.
  if (V < Min || V > Max) {
    KLOG(1, fCONFIG, klWARNING, "scheduler attribute %s not set: %ld is outside %ld to %ld\n",
         KSchedAttr[A], (long)V, Min, Max);
    return false;
  }
  *Out = (long)V;
  return true;
}

// TRUE for the true words "1", "true", "on", "yes" (any case), FALSE for anything else.
kbool_t __IsTrueWord(const char *Word)
{
  static const char *const True[] = {"1", "true", "on", "yes"};
  for (const char *T : True)
    if (strcasecmp(Word, T) == 0)
      return TRUE;
  return FALSE;
}

// Reports a counter that would have moved backwards. The callers then keep the current value and
// the setter still returns SUCCESS, so the log is the only sign of it.
void __LogCounterRefused(const char *Counter, long New, long Current)
{
  KLOGEVENT(KWM_SCHED_SET_COUNTER, Counter, New, Current);
}

// Changes the working directory of the whole process, so relative paths used later resolve there.
// The record is updated before the move, and a failed move is reported but not returned to the
// caller.
void __SetHomeDir(ksched_t *S, const char *Dir)
{
  KSchedSetCfgDirText(S, Dir);
  if (chdir(S->CfgDir) == -1) {
    // Saved at once, because fprintf and the log call may change errno before its last use.
    int Err = errno;
    fprintf(stderr, "cannot enter home directory '%s', %s\n", S->CfgDir, strerror(Err));
    KLOGEVENT(KWM_CHANGE_DIR_FAILURE, S->CfgDir, Err, strerror(Err));
  }
}

// Removes every name equal to Name (any case) from L, keeping the list null-terminated.
void __NodeFilterRemove(klr_t *L, const char *Name)
{
  if (L->List == nullptr)
    return;
  int I = 0;
  while (L->List[I] != nullptr) {
    if (strcasecmp(L->List[I], Name) != 0) {
      I++;
      continue;
    }
    KUFree(&L->List[I]);
    // The later names move down by one; the terminator moves with them.
    for (int J = I;; J++) {
      L->List[J] = L->List[J + 1];
      if (L->List[J] == nullptr)
        break;
    }
  }
}

// Sets a node filter from Value: a range "prefix[min-max]" or a list of names split at blank,
// tab, newline, ",", "!" and ":". A value holding "!" fills the exclusive list SpecNodes,
// any other IgnoreNodes; kDecr removes a name from IgnoreNodes.
int __SetNodeFilter(ksched_t *S, const char *Value, KObjectSetModeEnum Mode)
{
  // A removal takes Value as one whole name, without splitting it, and never creates the list.
  if (Mode == kDecr) {
    __NodeFilterRemove(&S->IgnoreNodes, Value);
    return SUCCESS;
  }

  bool Exclusive = (strchr(Value, '!') != nullptr);
  klr_t *L = Exclusive ? &S->SpecNodes : &S->IgnoreNodes;
  int *Slots = Exclusive ? &S->SpecNodesSlots : &S->IgnoreNodesSlots;

  // Capacity is fixed on first use at S->M[kxoNode] names, plus one slot for the terminating null.
  // Later calls reuse the array and its slot count, even if S->M[kxoNode] has changed since.
  if (L->List == nullptr) {
    int Names = (S->M[kxoNode] > 0) ? S->M[kxoNode] : 0;
    L->List = static_cast<char **>(kucalloc(__FILE__, __LINE__, Names + 1, sizeof(char *)));
    if (L->List == nullptr)
      return FAILURE;
    *Slots = Names;
  }

  int Pos = 0;
  // Setting drops the old names and fills from slot 0. Any other mode that gets this far appends
  // after the last name.
  if (Mode == kSet || Mode == kNONE2) {
    for (int I = 0; L->List[I] != nullptr; I++)
      KUFree(&L->List[I]);
  } else {
    while (L->List[Pos] != nullptr)
      Pos++;
    // A full list takes no further names, yet the call reports SUCCESS.
    if (Pos >= *Slots)
      return SUCCESS;
  }

  const char *Bracket = strchr(Value, '[');
  if (Bracket != nullptr) {
    // A range: the text before "[" is the prefix (without the exclusive marker).
    const char *Start = Value;
    while (*Start == '!')
      Start++;
    std::string Prefix(Start, (Start < Bracket) ? static_cast<std::size_t>(Bracket - Start) : 0);
    KUStrDup(&L->Prefix, Prefix.c_str());
    L->PrefixLen = static_cast<int>(Prefix.size());
    // KUStrTok needs a writable buffer, hence the copy, which starts at the bracket. For
    // "!node[1-20]" the prefix is "node" with length 4, and the indexes are 1 and 20.
    std::string Range(Bracket);
    char *Ptr = nullptr;
    char *Tok = KUStrTok(Range.data(), "[-]", &Ptr);
    L->MinIndex = (Tok != nullptr) ? static_cast<int>(strtol(Tok, nullptr, 10)) : 0;
    Tok = KUStrTok(nullptr, "[-]", &Ptr);
    // A single number makes a range of one: "node[5]" gives 5 for both indexes.
    L->MaxIndex = (Tok != nullptr) ? static_cast<int>(strtol(Tok, nullptr, 10)) : L->MinIndex;
  } else {
    std::string Copy(Value);
    char *Ptr = nullptr;
    for (char *Tok = KUStrTok(Copy.data(), " \t\n,!:", &Ptr); Tok != nullptr && Pos < *Slots;
         Tok = KUStrTok(nullptr, " \t\n,!:", &Ptr)) {
      // When a name cannot be copied, the loop stops and the names stored so far stay in the list.
      if (KUStrDup(&L->List[Pos], Tok) == FAILURE || L->List[Pos] == nullptr)
        break;
      Pos++;
    }
  }
  // Pos is at most *Slots and the array has one slot more, so the terminator fits even in a full
  // list.
  L->List[Pos] = nullptr;
  return SUCCESS;
}

int __SetJobMaxNodeCount(ksched_t *S, const char *Value)
{
  // "default[,maximum]"; text that is not a number gives 0. A count past an int is refused
  // with both fields kept: cut, it would be another count.
  int64_t Def = 0, Max = 0;
  const char *End = Value;
  KUNumEnum Got = KUParseInt64(Value, 10, INT_MIN, INT_MAX, &Def, &End, nullptr);
  if (Got == kunNotNumber)
    Def = 0;
  // The default also serves as the maximum unless a second number follows: "4" gives 4 and 4,
  // "4,16" gives 4 and 16.
  Max = Def;
  // The comma counts only straight after a valid first number, so ",16" leaves both counts at 0.
  if (Got == kunOK && *End == ',') {
    const char *Rest = nullptr;
    Got = KUParseInt64(End + 1, 10, INT_MIN, INT_MAX, &Max, &Rest, nullptr);
    if (Got == kunNotNumber)
      Max = 0;
  }
  if (Got == kunOutOfRange) {
    KLOG(1, fCONFIG, klWARNING, "scheduler attribute %s not set: '%s' is outside %d to %d\n",
         KSchedAttr[ksaJobMaxNodeCount], Value, INT_MIN, INT_MAX);
    return FAILURE;
  }
  // Both fields are written together, after both numbers have passed, so a refused maximum cannot
  // leave a new default beside the old maximum.
  S->JobDefNodeCount = static_cast<int>(Def);
  S->JobMaxNodeCount = static_cast<int>(Max);
  return SUCCESS;
}

} // namespace


// SUCCESS does not prove that a value was stored: attributes without a case, and values a case
// chooses to ignore, return it too. FAILURE means a null argument, a refused number or a node list
// that could not be allocated. Mode matters only for ksaIgnoreNodes.
int KSchedSetAttr(ksched_t *S, KSchedAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                  KObjectSetModeEnum Mode)
{
  if (S == nullptr || Value == nullptr)
    return FAILURE;

  switch (AIndex) {
  case ksaCheckpointDir:
    KUStrCpy(S->CheckpointDir, __Text(Value), KMAX_LINE);
    break;

  case ksaCPVersion: {
    // The data version is the text up to its last ".": 5.4.2 gives 5.4.
    KUStrCpy(KCP.DVersion, __Text(Value), KMAX_NAME);
    char *Dot = strrchr(KCP.DVersion, '.');
    if (Dot != nullptr)
      *Dot = '\0';
  } break;

  case ksaEventCounter: {
    long V = 0;
    if (!__Number(AIndex, Value, Format, 10, 0, LONG_MAX, &V))
      return FAILURE;
    if (V < S->EventCounter)
      __LogCounterRefused("EventCounter", V, S->EventCounter);
    else
      S->EventCounter = V;
  } break;

  case ksaHALockFile:
    KUStrCpy(S->HALockFile, __Text(Value), KMAX_LINE);
    break;

  case ksaHomeDir:
    __SetHomeDir(S, __Text(Value));
    break;

  case ksaHTTPServerPort: {
    long V = 0;
    if (!__Number(AIndex, Value, Format, 10, 0, 65535, &V))
      return FAILURE;
    S->HTTPServerPort = static_cast<int>(V);
  } break;

  case ksaIgnoreNodes:
    return __SetNodeFilter(S, __Text(Value), Mode);

  case ksaJobMaxNodeCount:
    if (Format == kdfString)
      return __SetJobMaxNodeCount(S, __Text(Value));
    break;

  case ksaLastTransCommitted: {
    long V = 0;
    // -1 is accepted and stored, but KSchedAToString prints this attribute only when it is above
    // 0.
    if (!__Number(AIndex, Value, Format, 0, -1, LONG_MAX, &V))
      return FAILURE;
    S->LastTransCommitted = V;
  } break;

  case ksaLocalQueueIsActive:
    S->LocalQueueIsActive = __IsTrueWord(__Text(Value));
    break;

  case ksaMessage:
    // With kdfOther, Value is the address of a kmb_t itself, not of a pointer to one.
    if (Format == kdfOther) {
      const kmb_t *M = reinterpret_cast<const kmb_t *>(Value);
      if (M->Data != nullptr)
        KMBAdd(&S->MB, M->Data, M->Owner, M->Type, M->ExpireTime, M->Priority, nullptr);
    } else {
      // The text is unpacked before its first character is tested, since "<" decides between a
      // serialized message and plain text. Empty text is no special case: Text[0] is then the null
      // character, so it takes the plain branch.
      std::string Text;
      KUStringUnpackToKString(__Text(Value), Text);
      if (Text[0] == '<')
        KMBFromString(Text.c_str(), &S->MB);
      else
        KMBAdd(&S->MB, Text.c_str(), nullptr, kmbtOther, S->Time + KMB_LIFETIME, 0, nullptr);
    }
    break;

  case ksaName:
    KUStrCpy(S->Name, __Text(Value), KMAX_NAME);
    break;

  case ksaRestartState:
    // The given state counts only while UseCPRestartState is on. An index of 0 leaves RestartState
    // alone, so the first name in KSchedState cannot be set this way.
    if (S->UseCPRestartState == TRUE) {
      int State = KUGetIndexCI(__Text(Value), KSchedState, FALSE, 0);
      if (State > 0)
        S->RestartState = static_cast<KSchedStateEnum>(State);
    }
    break;

  case ksaRsvCounter: {
    long V = 0;
    if (!__Number(AIndex, Value, Format, 0, 0, INT_MAX, &V))
      return FAILURE;
    if (V < S->RsvCounter) {
      __LogCounterRefused("RsvCounter", V, S->RsvCounter);
    } else {
      S->RsvCounter = static_cast<int>(V);
      // idStorage receives the same number under key 2. Keep the two assignments together, or the
      // counter and the stored id drift apart.
      S->idStorage.setID(2, S->RsvCounter);
    }
  } break;

  case ksaRsvGroupCounter: {
    long V = 0;
    if (!__Number(AIndex, Value, Format, 0, 0, INT_MAX, &V))
      return FAILURE;
    S->RsvGroupCounter = static_cast<int>(V);
  } break;

  case ksaSchedLockFile:
    KUStrCpy(S->LockFile, __Text(Value), KMAX_LINE);
    break;

  case ksaSpoolDir:
    KUStrCpy(S->SpoolDir, __Text(Value), KMAX_LINE);
    // The spool directory stands in for the checkpoint directory only while that is empty. An
    // explicit ksaCheckpointDir therefore wins whether it comes before or after, and a second
    // spool directory does not move the checkpoints.
    if (S->CheckpointDir[0] == '\0')
      KUStrCpy(S->CheckpointDir, __Text(Value), KMAX_LINE);
    break;

  case ksaStateMAdmin:
    S->StateMAdmin = __Text(Value);
    break;

  case ksaStateMTime: {
    long V = 0;
    if (!__Number(AIndex, Value, Format, 10, LONG_MIN, LONG_MAX, &V))
      return FAILURE;
    // Only a later time replaces the current one; an older or equal one is dropped without a log
    // entry.
    if (V > S->StateMTime)
      S->StateMTime = V;
  } break;

  case ksaTrigCounter: {
    long V = 0;
    if (!__Number(AIndex, Value, Format, 10, 0, INT_MAX, &V))
      return FAILURE;
    // Never back: ids given out since the record was written (configured triggers made
    // between two reads of the checkpoint) must not be given out again.
    if (V > S->TrigCounter)
      S->TrigCounter = static_cast<int>(V);
  } break;

  case ksaTransCounter: {
    long V = 0;
    if (!__Number(AIndex, Value, Format, 10, 0, UINT_MAX, &V))
      return FAILURE;
    S->TransCounter = static_cast<unsigned int>(V);
  } break;

  default:
    break;
  }

  return SUCCESS;
}

// Dest is the caller's buffer, cast: a char array for text, a long for the time, an int64_t for
// other numbers, a pointer for the database handle. An attribute without a case returns SUCCESS
// and leaves the buffer untouched, so callers should initialize it.
int KSchedGetAttr(KSchedAttrEnum Attr, KDataFormatEnum Format, void **Dest, int DestSize)
{
  if (Dest == nullptr)
    return FAILURE;

  const ksched_t *S = &KSched;
  int64_t IntValue = 0;
  const char *Text = nullptr;

  switch (Attr) {
  case ksaDBHandle: {
    // The shared KDBFakeHandle is the answer for a thread with no handle, or a null one, in the
    // table, so the caller gets a non-null pointer. The lock covers the lookup only, not later use
    // of the handle.
    kdb_t *H = &KDBFakeHandle;
    {
      std::lock_guard<std::mutex> Hold(KDBHandleHashLock);
      auto It = KDBHandles.find(KUGetThreadID());
      if (It != KDBHandles.end() && It->second != nullptr)
        H = It->second;
    }
    *Dest = H;
    return SUCCESS;
  }

  case ksaDefNodeAccessPolicy: IntValue = S->DefaultNAccessPolicy; break;
  case ksaIterationCount: IntValue = S->Iteration; break;
  case ksaJobMaxNodeCount: IntValue = S->JobMaxNodeCount; break;
  case ksaMode: IntValue = S->Mode; break;
  case ksaUID: IntValue = S->UID; break;
  case ksaMaxJob: IntValue = S->M[kxoJob]; break;

  case ksaTime:
    if (Format != kdfLong)
      return FAILURE;
    *reinterpret_cast<long *>(Dest) = S->Time;
    return SUCCESS;

  case ksaServer: Text = S->ServerHost; break;
  case ksaVarDir: Text = S->VarDir; break;

  default:
    return SUCCESS;
  }

  if (Text != nullptr) {
    if (Format != kdfString || DestSize <= 0)
      return FAILURE;
    KUStrCpy(reinterpret_cast<char *>(Dest), Text, DestSize);
    return SUCCESS;
  }

  // A full int64_t is written even for fields that are ints, so the caller's variable must be that
  // wide. The setter differs: there kdfInt reads a plain int.
  if (Format != kdfInt)
    return FAILURE;
  *reinterpret_cast<int64_t *>(Dest) = IntValue;
  return SUCCESS;
}

// Out is cleared first, so an empty string with SUCCESS means there is nothing to show: the value
// is unset, out of range or has no text form. Only a null record gives FAILURE.
int KSchedAToString(const ksched_t *S, KSchedAttrEnum AIndex, std::string &Out,
                    KFormatModeEnum Format)
{
  Out.clear();
  if (S == nullptr)
    return FAILURE;

  char Buf[KMAX_LINE];
  Buf[0] = '\0';

  switch (AIndex) {
  // This is WVersion, not the shortened DVersion that the setter fills, so setting and then
  // rendering need not give the same text.
  case ksaCPVersion: Out = KCP.WVersion; break;

  case ksaEventCounter: snprintf(Buf, sizeof(Buf), "%ld", S->EventCounter); break;

  case ksaFBServer: Out = S->AltServerHost; break;

  case ksaFlags:
    if (!bmisclear(&S->Flags))
      bmtostring(&S->Flags, KSchedFlags, Out, ",", nullptr);
    break;

  case ksaHTTPServerPort: snprintf(Buf, sizeof(Buf), "%d", S->HTTPServerPort); break;
  case ksaIterationCount: snprintf(Buf, sizeof(Buf), "%d", S->Iteration); break;
  case ksaMaxJobID: snprintf(Buf, sizeof(Buf), "%d", S->MaxJobCounter); break;
  case ksaMaxRecordedCJobID: snprintf(Buf, sizeof(Buf), "%d", S->MaxRecordedCJobID); break;
  case ksaMinJobID: snprintf(Buf, sizeof(Buf), "%d", S->MinJobCounter); break;
  case ksaRsvCounter: snprintf(Buf, sizeof(Buf), "%d", S->RsvCounter); break;
  case ksaRsvGroupCounter: snprintf(Buf, sizeof(Buf), "%d", S->RsvGroupCounter); break;

  case ksaLastCPTime:
    if (KCP.LastCPTime != 0)
      snprintf(Buf, sizeof(Buf), "%ld", KCP.LastCPTime);
    break;

  case ksaLastTransCommitted:
    if (S->LastTransCommitted > 0)
      snprintf(Buf, sizeof(Buf), "%ld", S->LastTransCommitted);
    break;

  case ksaLocalQueueIsActive:
    if (S->LocalQueueIsActive == TRUE)
      Out = "TRUE";
    break;

  case ksaMessage:
    // All priorities; the verbose form prints as the plain one. The XML form is the text of
    // a "Data" element holding the messages.
    if (S->MB == nullptr)
      break;
    if (Format == kfmXML) {
      kxml_t *E = nullptr;
      if (KXMLCreateE(&E, "Data") == SUCCESS &&
          KMBPrintMessages(S->MB, kfmXML, FALSE, INT_MIN, E, 0) != nullptr)
        KXMLToKString(E, Out, nullptr, TRUE, FALSE);
      // The messages are already text in Out by now, so the tree can go. This also runs when
      // printing failed, which would otherwise leak the element.
      KXMLDestroyE(&E);
    } else {
      char *Text = KMBPrintMessages(S->MB, (Format == kfmAVP) ? kfmAVP : kfmHuman, FALSE,
                                    INT_MIN, nullptr, 0);
      if (Text != nullptr)
        Out = Text;
    }
    break;

  case ksaMode:
    // The range test keeps a stray mode number from indexing outside the name table; Out then
    // stays empty.
    if (S->Mode >= 0 && S->Mode < ksmLAST)
      Out = KSchedMode[S->Mode];
    break;

  case ksaName: Out = S->Name; break;

  case ksaRestartState:
    if (S->RestartState >= 0 && S->RestartState < kssmLAST)
      Out = KSchedState[S->RestartState];
    break;

  case ksaServer:
    // Host and port as a URL without protocol and path.
    snprintf(Buf, sizeof(Buf), "%s:%d", S->ServerHost, S->ServerPort);
    break;

  case ksaState: Out = "active"; break;

  case ksaStateMAdmin: Out = S->StateMAdmin; break;

  case ksaStateMTime:
    // Besides hiding an unset time, this keeps a negative one from turning into a huge number in
    // the unsigned cast.
    if (S->StateMTime > 0)
      snprintf(Buf, sizeof(Buf), "%lu", static_cast<unsigned long>(S->StateMTime));
    break;

  case ksaTrigCounter:
    if (S->TrigCounter > 0)
      snprintf(Buf, sizeof(Buf), "%d", S->TrigCounter);
    break;

  case ksaTransCounter:
    if (S->TransCounter != 0)
      snprintf(Buf, sizeof(Buf), "%u", S->TransCounter);
    break;

  case ksaTrigger:
    // The scheduler's trigger list is rendered here once triggers exist.
    break;

  default:
    break;
  }

  // Numeric cases fill Buf and the others write Out directly. Copying an empty Buf would wipe what
  // those cases wrote.
  if (Buf[0] != '\0')
    Out = Buf;
  return SUCCESS;
}

// Hands out the record's own VarDir text, not a copy, so writing through the pointer changes the
// record. It is not the CfgDir that ksaHomeDir enters.
char *KSchedGetHomeDir()
{
  return KSched.VarDir;
}
