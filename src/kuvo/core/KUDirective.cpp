// Job-script directives, the bounded field reader and small helpers.
#include "KUDirective.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "KLog.h"
#include "KMessages.h"
#include "KUCred.h"
#include "KUParse.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Works on text and small data that callers hand over, and keeps no state of its own between
// calls. The script routines walk a job script line by line and put each line through one
// directive test, so they agree on what a directive is. The others turn delimited fields, group
// lists, string lists and job names into plain values. Output goes into storage supplied by the
// caller, and where a buffer comes without a size it has to hold KMAX_LINE bytes. Two settings are
// read from KSched: whether blank script lines are dropped and whether group lookups are allowed.
#define KSCRIPT_SHELL_SCAN 65535 // characters of a script searched for its interpreter line
#define KTEXT_PROBE 50           // characters examined by the text-file test
#define KSCAN_DEFAULT_SIZE 64    // buffer size of "%s" fields until "%x" sets one
#define KGLIST_MAX 512           // groups of a user read from the group database

// Printable ASCII or white space (independent of the process locale).
static inline bool __IsTextChar(unsigned char C)
{
  return (C >= 0x20 && C < 0x7f) || C == '\t' || C == '\n' || C == '\v' || C == '\f' ||
         C == '\r';
}

// Calls Fn(Start, Len, End) for each line of Text; runs of newlines separate lines, so no
// empty line is passed. End points at the character after the line (its newline or NUL).
template <typename F>
static void __ForEachLine(const char *Text, F Fn)
{
  const char *P = Text;
  while (*P != '\0') {
    while (*P == '\n')
      P++;
    if (*P == '\0')
      break;
    const char *Start = P;
    while (*P != '\0' && *P != '\n')
      P++;
    Fn(Start, (size_t)(P - Start), P);
  }
}

// -- job-script directives

kbool_t KUIsRMDirective(const char *Line, KRMTypeEnum RMType)
{
  (void)RMType; // one directive set serves every resource-manager type
  if (Line == nullptr)
    return FALSE;
  // Only the start of the line is compared, so "#PBSx" counts as a directive, while a line with a
  // blank before the "#" is ordinary script text.
  if (KUStrNCmpCI(Line, "#PBS", 4) == TRUE || KUStrNCmpCI(Line, "#KUVO", 5) == TRUE ||
      KUStrNCmpCI(Line, "#KSUB", 5) == TRUE)
    return TRUE;
  return FALSE;
}

// KUIsRMDirective on a line that is not terminated where it ends.
static bool __IsDirective(const char *Start, size_t Len, KRMTypeEnum RMType)
{
  // Seven characters are enough because the longest prefix tested has five. A new prefix of more
  // than seven could not match until Head grows.
  char Head[8];
  size_t N = (Len < sizeof(Head) - 1) ? Len : sizeof(Head) - 1;
  memcpy(Head, Start, N);
  Head[N] = '\0';
  return KUIsRMDirective(Head, RMType) == TRUE;
}

int KURemoveRMDirectives(const char *SubmitString, std::string *Out, KRMTypeEnum RMType)
{
  if (Out == nullptr)
    return FAILURE;
  Out->clear();
  if (SubmitString == nullptr)
    return SUCCESS;

  // With FilterCmdFile set to TRUE every blank line disappears; otherwise blank lines between text
  // survive in reduced form.
  bool KeepEmpty = (KSched.FilterCmdFile != TRUE);
  __ForEachLine(SubmitString, [&](const char *Start, size_t Len, const char *End) {
    if (!__IsDirective(Start, Len, RMType)) {
      Out->append(Start, Len);
      Out->push_back('\n');
    }
    // The line walker never reports blank lines, so they are recognised here by two newlines in a
    // row. A run of them shrinks to one: "a\n\n\nb" becomes "a\n\nb\n". The test also runs after a
    // dropped directive, so the gap below it stays. End[1] is read only when End[0] is a newline,
    // which keeps the read inside the string.
    if (KeepEmpty && End[0] == '\n' && End[1] == '\n')
      Out->push_back('\n');
  });
  return SUCCESS;
}

char *KURMScriptFilter(const char *SrcBuffer, KRMTypeEnum RMType, char *DstBuffer,
                       int DstBufSize)
{
  char *BPtr;
  int BSpace;
  if (SrcBuffer == nullptr || DstBuffer == nullptr ||
      KUSNInit(&BPtr, &BSpace, DstBuffer, DstBufSize) == FAILURE)
    return nullptr;

  // Blank lines are lost here whatever FilterCmdFile says, unlike in KURemoveRMDirectives.
  __ForEachLine(SrcBuffer, [&](const char *Start, size_t Len, const char *) {
    if (__IsDirective(Start, Len, RMType) || __IsDirective(Start, Len, krmtOther))
      return;
    if (BSpace > 0)
      KUSNPrintF(&BPtr, &BSpace, "%.*s\n", (int)Len, Start);
  });
  return DstBuffer;
}

char *KURMScriptExtractShell(const char *SrcBuffer, char *DstLine)
{
  if (DstLine == nullptr)
    return nullptr;
  // The default is written first, so each early return below leaves a usable "#!/bin/sh". DstLine
  // needs room for KMAX_LINE bytes.
  snprintf(DstLine, KMAX_LINE, "#!%s", "/bin/sh");
  if (SrcBuffer == nullptr)
    return DstLine;

  size_t Limit = strnlen(SrcBuffer, KSCRIPT_SHELL_SCAN);
  size_t i = 0;
  while (i < Limit && SrcBuffer[i] == '\n')
    i++;
  if (i >= Limit)
    return DstLine;
  // Only the first non-empty line can name the interpreter. The second test rejects a "#!" that
  // straddles the scan limit: with i at 65534 and Limit at 65535, the "!" lies outside the
  // searched part.
  if (strncmp(SrcBuffer + i, "#!", 2) != 0 || i + 2 > Limit)
    return DstLine;
  size_t End = i;
  while (End < Limit && SrcBuffer[End] != '\n')
    End++;
  size_t Len = End - i;
  if (Len > KMAX_LINE - 1)
    Len = KMAX_LINE - 1;
  memcpy(DstLine, SrcBuffer + i, Len);
  DstLine[Len] = '\0';
  return DstLine;
}

// -- bounded field reader

int KUSScanF(const char *StringBuffer, const char *Format, ...)
{
  if (StringBuffer == nullptr || Format == nullptr)
    return 0;

  char IFS[4] = " \t\n";
  const char *P = StringBuffer;
  // An input such as "IFS-:a b:c" replaces the separators with the one character after the dash.
  // Blanks then belong to the fields, which here are "a b" and "c".
  if (strncmp(P, "IFS-", 4) == 0 && P[4] != '\0') {
    IFS[0] = P[4];
    IFS[1] = '\0';
    P += 5;
  }
  auto IsSep = [&](char C) { return C != '\0' && strchr(IFS, C) != nullptr; };

  int Size = KSCAN_DEFAULT_SIZE;
  int Count = 0;
  va_list AP;
  va_start(AP, Format);
  for (const char *F = Format; *F != '\0'; F++) {
    // Literal characters in Format are skipped and not matched against the input. Widths are not
    // understood either: in "%5d" the "5" is taken as an unknown conversion, and no argument is
    // used.
    if (*F != '%')
      continue;
    char Conv = *++F;
    if (Conv == '\0')
      break;

    // Takes an int argument but reads no input and adds nothing to the count. The size holds for
    // every later "%s" until another "%x".
    if (Conv == 'x') {
      Size = va_arg(AP, int);
      continue;
    }
    if (Conv != 'd' && Conv != 'u' && Conv != 'l' && Conv != 's')
      continue;

    while (IsSep(*P))
      P++;

    if (Conv == 's') {
      char *Dst = va_arg(AP, char *);
      // A size without room for the terminator voids the whole scan, so even fields already stored
      // are reported as 0. Leaving by break, not return, lets va_end run.
      if (Size <= 0) {
        Count = 0;
        break;
      }
      if (Dst != nullptr)
        Dst[0] = '\0';
      int N = 0;
      // One byte is kept for the terminator. A longer field is not skipped to its end: with size
      // 4, "abcdef" gives "abc" and the next conversion starts at "def".
      while (*P != '\0' && !IsSep(*P) && N < Size - 1) {
        if (Dst != nullptr)
          Dst[N] = *P;
        N++;
        P++;
      }
      if (Dst != nullptr)
        Dst[N] = '\0';
      // An empty field stores "" without being counted, and the scan goes on.
      if (N > 0)
        Count++;
      continue;
    }

    // A number: %d and %u take an int *, %l a long *.
    void *Dst = (Conv == 'l') ? (void *)va_arg(AP, long *) : (void *)va_arg(AP, int *);
    if (*P == '\0')
      break; // nothing left to convert
    // With a null target the field is passed over unparsed, yet still counted.
    if (Dst != nullptr) {
      // The field must start with a number within the target's range; otherwise the scan
      // ends here with nothing stored, as a wrapped or made-up value would mislead.
      const char *Num = P;
      // Needed when a custom separator leaves blanks inside a field, as in "IFS-:1: 2". P itself
      // stays at the start of the field for the skip below.
      while (isspace(static_cast<unsigned char>(*Num)))
        Num++;
      int64_t V = 0;
      const char *Rest = nullptr;
      int64_t Min = (Conv == 'l') ? LONG_MIN : INT_MIN;
      int64_t Max = (Conv == 'l') ? LONG_MAX : INT_MAX;
      if (KUParseInt64(Num, 10, Min, Max, &V, &Rest, nullptr) != kunOK)
        break;
      if (Conv == 'l')
        *static_cast<long *>(Dst) = static_cast<long>(V);
      else
        *static_cast<int *>(Dst) = static_cast<int>(V);
    }
    while (*P != '\0' && !IsSep(*P))
      P++;
    Count++;
  }
  va_end(AP);
  return Count;
}

// -- small helpers

char *KUPrintBuffer(const char *Buf, int BufSize, char *OBuf)
{
  if (OBuf == nullptr)
    return nullptr;
  OBuf[0] = '\0';
  if (Buf == nullptr || BufSize <= 0)
    return OBuf;
  // Buf need not be terminated, as BufSize bounds the reading. Copying ends at the first non-text
  // byte, so "ab", a byte of value 1 and "cd" give "ab". OBuf must hold KMAX_LINE bytes.
  int Max = (BufSize < KMAX_LINE - 1) ? BufSize : KMAX_LINE - 1;
  int i = 0;
  while (i < Max && Buf[i] != '\0' && __IsTextChar((unsigned char)Buf[i])) {
    OBuf[i] = Buf[i];
    i++;
  }
  OBuf[i] = '\0';
  return OBuf;
}

int KOSGetGListFromUName(const char *UName, char *Buf, int *GList, int BufSize, int *GCount)
{
  if (GCount != nullptr)
    *GCount = 0;
  if (Buf != nullptr && BufSize > 0)
    Buf[0] = '\0';
  // BufSize has two meanings. With Buf it is the size of Buf in bytes, and GList gets just the
  // primary group and the closing -1, so two ints are enough. Without Buf it is the number of ints
  // in GList.
  int Room = (GList == nullptr) ? 0 : ((Buf != nullptr) ? 2 : BufSize);
  if (Room > 0)
    GList[0] = -1;
  if (UName == nullptr || UName[0] == '\0' || KSched.OSCredLookup == kapNever)
    return FAILURE;

  char GName[KMAX_NAME];
  int Primary = KUGIDFromUser(-1, UName, GName);
  if (Primary < 0)
    return FAILURE;

  int Count = 0;
  if (Room > 1)
    GList[Count++] = Primary;
  if (Buf != nullptr && BufSize > 0)
    KUStrCpy(Buf, GName, BufSize);

  // The groups that list the user as a member; the primary group comes first already.
  int Ids[KGLIST_MAX];
  int N = 0;
  // A failed member lookup is not fatal; the result then holds the primary group alone.
  if (KUNameGetGroups(UName, -1, Ids, nullptr, &N, KGLIST_MAX) == FAILURE)
    N = 0;
  for (int i = 0; i < N; i++) {
    if (Ids[i] == Primary)
      continue;
    if (Buf != nullptr) {
      char Name[KMAX_NAME];
      if (BufSize <= 0 || KUGIDToName(Ids[i], Name) == nullptr)
        continue;
      // Whole names only: a cut name could read as some other group.
      size_t Len = strlen(Buf);
      // The 1 is for the comma, and "<" leaves the terminator its byte. With "users" in a Buf of
      // 12, "video" fits because 5 + 1 + 5 is 11. A name that is too long is passed over, and a
      // shorter one after it may still be added.
      if (Len + 1 + strlen(Name) < (size_t)BufSize) {
        if (Len > 0)
          KUStrCat(Buf, ",", BufSize);
        KUStrCat(Buf, Name, BufSize);
      }
    } else if (Count < Room - 1) {
      // The last slot is reserved for -1, so a GList of 4 takes at most three groups.
      GList[Count++] = Ids[i];
    }
  }
  if (Room > 0)
    GList[Count] = -1;
  if (GCount != nullptr)
    *GCount = (Buf != nullptr) ? 1 : Count;
  return SUCCESS;
}

// Hands the pointer over and clears the source, so that one holder remains. Whatever *DstP pointed
// to before is overwritten, not freed.
int KMovePtr(void **SrcP, void **DstP)
{
  if (SrcP == nullptr || DstP == nullptr)
    return FAILURE;
  *DstP = *SrcP;
  *SrcP = nullptr;
  return SUCCESS;
}

int KUFileIsText(const char *FileName, const char *SrcBuf, kbool_t *IsText)
{
  if (IsText != nullptr)
    *IsText = FALSE;
  if ((FileName == nullptr && SrcBuf == nullptr) || IsText == nullptr)
    return FAILURE;

  unsigned char Probe[KTEXT_PROBE];
  size_t Len = 0;
  // SrcBuf takes precedence, and FileName is then not opened.
  if (SrcBuf != nullptr) {
    Len = strnlen(SrcBuf, KTEXT_PROBE);
    memcpy(Probe, SrcBuf, Len);
  } else {
    int FD = open(FileName, O_RDONLY | O_CLOEXEC);
    if (FD < 0) {
      // Saved at once, since the logging and printing calls may change errno.
      int E = errno;
      KLOGEVENT(KWM_CANNOT_OPEN_FILE_WARNING, "text", FileName, E, strerror(E));
      fprintf(stderr, "ERROR:    cannot open file '%s' for reading (errno: %d '%s')\n", FileName,
              E, strerror(E));
      return FAILURE;
    }
    // A read may return fewer bytes than asked for, so it repeats until the probe is full or the
    // input ends.
    while (Len < sizeof(Probe)) {
      ssize_t N = read(FD, Probe + Len, sizeof(Probe) - Len);
      if (N < 0 && errno == EINTR)
        continue;
      if (N <= 0)
        break;
      Len += (size_t)N;
    }
    close(FD);
  }

  // SUCCESS only says that the probe was examined; the verdict is in IsText. Empty input passes as
  // text, and one byte outside ASCII among those probed is enough for FALSE.
  for (size_t i = 0; i < Len; i++)
    if (!__IsTextChar(Probe[i]))
      return SUCCESS;
  *IsText = TRUE;
  return SUCCESS;
}

char *KUSListToString(char **SList, char *OBuf, int OBufSize)
{
  if (OBuf == nullptr)
    return nullptr;
  char *BPtr;
  int BSpace;
  if (KUSNInit(&BPtr, &BSpace, OBuf, OBufSize) == FAILURE)
    return OBuf;
  if (SList == nullptr)
    return OBuf;
  // SList must end with a null pointer. Empty strings keep their place, so "a", "" and "b" give
  // "a,,b".
  for (int i = 0; SList[i] != nullptr; i++) {
    if (i > 0)
      KUSNCat(&BPtr, &BSpace, ",");
    KUSNCat(&BPtr, &BSpace, SList[i]);
  }
  return OBuf;
}

int KUGetJobIDFromJobName(const char *JobName, int *JobNumber)
{
  if (JobName == nullptr || JobNumber == nullptr)
    return FAILURE;
  // The number is what follows the last dot, or the whole name if there is none: "host.12" and
  // "12" both give 12, but "12.host" fails. Values above INT_MAX fail too, and JobNumber is left
  // untouched on failure.
  const char *Dot = strrchr(JobName, '.');
  const char *Num = (Dot != nullptr) ? Dot + 1 : JobName;
  if (KUStrIsDigit(Num) != TRUE)
    return FAILURE;
  int64_t V = 0;
  if (KUParseInt64(Num, 10, 0, INT_MAX, &V, nullptr, nullptr) != kunOK)
    return FAILURE;
  *JobNumber = static_cast<int>(V);
  return SUCCESS;
}
