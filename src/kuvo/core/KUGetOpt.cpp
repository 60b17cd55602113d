// Command-line options and the saved argument list (see include/KUGetOpt.h).
#include "KUGetOpt.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "KLog.h"
#include "KUMem.h"
#include "KUStr.h"

// The option argument handed back through *OptArg; one per thread, since client option
// readers may run on pool threads.
static thread_local std::string __KUGetOptArgVal;

// EMsg may be null; otherwise it must hold KMAX_LINE bytes. A format that uses only the flag
// leaves Max unread, which snprintf allows.
static void __SetEMsg(char *EMsg, const char *Format, char Flag, int Max = 0)
{
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, Format, Flag, Max);
}

// Removes Count entries at Index from the array, moving the later ones down and clearing
// the freed tail.
static void __Squeeze(char **ArgV, int Index, int Count)
{
  int End = Index;
  while (ArgV[End] != nullptr)
    End++;
  // With words a, b, c, d, Index 1 and Count 2, End is 4: d moves to slot 1, then slots 2 and 3
  // become null.
  for (int i = Index; i + Count < End; i++)
    ArgV[i] = ArgV[i + Count];
  for (int i = (End - Count > Index) ? End - Count : Index; i < End; i++)
    ArgV[i] = nullptr;
}

// Takes the first option at or after *Tok out of ArgV, with its argument, and lowers *ArgC, so
// repeated calls consume the options and leave the plain words. Returns the flag character, -1
// when no option is left, or '?' for an unknown flag or an overlong word. *OptArg points into the
// thread's own buffer, which a later call on the same thread overwrites.
int KUGetOpt(int *ArgC, char **ArgV, const char *ParseLine, char **OptArg, int *Tok,
             char *EMsg)
{
  static const char *TooLarge = "flag '%c' arg is too large (exceeds %d character max)\n";

  KLOG(3, fCONFIG, klTRACE1, "%s(%d,ArgV,%s,OptArg,Tok,EMsg)\n", __func__,
       (ArgC != nullptr) ? *ArgC : -1, (ParseLine != nullptr) ? ParseLine : "NULL");

  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (OptArg != nullptr)
    *OptArg = nullptr;

  if (ArgC == nullptr || ArgV == nullptr || ParseLine == nullptr || OptArg == nullptr)
    return -1;
  if (*ArgC == 0)
    return -1;

  int Index = (Tok != nullptr) ? *Tok : 0;
  if (Index < 0)
    Index = 0;

  for (; ArgV[Index] != nullptr; Index++) {
    const char *Word = ArgV[Index];
    if (Word[0] != '-' || Word[1] == '\0') {
      // Not an option (a lone "-" is a word too).
      if (Tok != nullptr)
        (*Tok)++;
      continue;
    }
    if (isdigit((unsigned char)Word[1]))
      continue; // a negative number
    break;
  }

  if (ArgV[Index] == nullptr)
    return -1;

  char *Word = ArgV[Index];
  const char Flag = Word[1];
  // A colon in ParseLine marks a flag that takes an argument, so "-:" must not match it as a flag.
  const char *Spec = (Flag != ':') ? strchr(ParseLine, Flag) : nullptr;

  if (Spec == nullptr) {
    if (strlen(Word) >= KMAX_OPTARG) {
      __SetEMsg(EMsg, TooLarge, Flag, KMAX_OPTARG);
      KLOG(3, fCONFIG, klTRACE1, TooLarge, Flag, KMAX_OPTARG);
      return '?';
    }
    __KUGetOptArgVal = Word;
    *OptArg = __KUGetOptArgVal.data();
    __SetEMsg(EMsg, "flag '%c' is not valid\n", Flag);
    // The unknown word stays in the array, so the position moves past it; otherwise the next call
    // would meet it again.
    if (Tok != nullptr)
      (*Tok)++;
    return '?';
  }

  KLOG(3, fCONFIG, klTRACE1, "flag '%c' detected\n", Flag);

  int Consumed = 1;
  const char *Arg = "";

  // With "n:" in ParseLine, "-n5" yields "5" and uses one word, while "-n" followed by "5" uses
  // two.
  if (Spec[1] == ':') {
    if (Word[2] != '\0') {
      Arg = Word + 2;
    } else {
      const char *Next = (Index + 1 < *ArgC) ? ArgV[Index + 1] : nullptr;
      // A next word with a leading dash counts as another option, except a lone "-", a negative
      // number such as "-5", or a word starting "-=". A missing argument is no error: the flag is
      // returned with an empty *OptArg.
      if (Next == nullptr ||
          (Next[0] == '-' && Next[1] != '\0' && !isdigit((unsigned char)Next[1]) &&
           Next[1] != '=')) {
        KLOG(3, fCONFIG, klTRACE1, "expected arg not supplied for flag '%c'\n", Flag);
      } else {
        Arg = Next;
        Consumed = 2;
      }
    }

    if (strlen(Arg) >= KMAX_OPTARG) {
      // Checked before anything is removed, so the array stays as it was.
      __SetEMsg(EMsg, TooLarge, Flag, KMAX_OPTARG);
      KLOG(3, fCONFIG, klTRACE1, TooLarge, Flag, KMAX_OPTARG);
      return '?';
    }

    if (Arg[0] != '\0')
      KLOG(3, fCONFIG, klTRACE1, "arg '%s' found for flag '%c'\n", Arg, Flag);
  }

  __KUGetOptArgVal = Arg;
  *OptArg = __KUGetOptArgVal.data();

  *ArgC -= Consumed;
  __Squeeze(ArgV, Index, Consumed);

  return Flag;
}

// AList must have KMAX_ARGVLEN slots holding strings that KUFree can release. Only the first match
// goes, and a word that isn't found still gives SUCCESS.
int KArgListRemove(char **AList, const char *Arg, kbool_t RemoveOption)
{
  if (AList == nullptr || Arg == nullptr)
    return FAILURE;

  int Index = 0;
  while (Index < KMAX_ARGVLEN && AList[Index] != nullptr && strcmp(AList[Index], Arg) != 0)
    Index++;

  if (Index >= KMAX_ARGVLEN || AList[Index] == nullptr)
    return SUCCESS;

  int Count = 1;
  KUFree(&AList[Index]);

  // The following word goes too only if it doesn't begin with a dash, since such a word is taken
  // for an option of its own.
  if (RemoveOption == TRUE && Index + 1 < KMAX_ARGVLEN && AList[Index + 1] != nullptr &&
      AList[Index + 1][0] != '-') {
    KUFree(&AList[Index + 1]);
    Count = 2;
  }

  int i = Index;
  for (; i + Count < KMAX_ARGVLEN; i++)
    AList[i] = AList[i + Count];
  for (; i < KMAX_ARGVLEN; i++)
    AList[i] = nullptr;

  return SUCCESS;
}

// Replaces rather than repeats: {"-a","1","-b"} with "-a" and "2" added becomes {"-b","-a","2"},
// as the old pair is removed and the new one goes to the end.
int KArgListAdd(char **AList, const char *Arg1, const char *Arg2)
{
  if (AList == nullptr || Arg1 == nullptr)
    return FAILURE;

  for (int i = 0; i < KMAX_ARGVLEN; i++) {
    if (AList[i] != nullptr && strcmp(AList[i], Arg1) == 0) {
      KArgListRemove(AList, Arg1, (Arg2 != nullptr) ? TRUE : FALSE);
      break;
    }
    if (AList[i] == nullptr)
      break;
  }

  int End = 0;
  while (End < KMAX_ARGVLEN && AList[End] != nullptr)
    End++;

  const int Need = (Arg2 != nullptr) ? 2 : 1;
  if (End + Need > KMAX_ARGVLEN - 1)
    return SUCCESS; // no room left beside the terminating null

  if (KUStrDup(&AList[End], Arg1) == FAILURE)
    return FAILURE;
  // Both words are added or neither: if the second copy fails, the first is released and its slot
  // must not keep a flag without its value.
  if (Arg2 != nullptr && KUStrDup(&AList[End + 1], Arg2) == FAILURE) {
    KUFree(&AList[End]);
    return FAILURE;
  }
  AList[End + Need] = nullptr;

  return SUCCESS;
}
