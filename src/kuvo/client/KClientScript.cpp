// The job-script directive parser.
#include "KClientScript.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KCfgText.h"
#include "KClientCfg.h"
#include "KClientSubmit.h"
#include "KUBitmap.h"
#include "KUDirective.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

kcexit_t KCExit;
KRMTypeEnum KDefRMLanguage = krmtPBS;

namespace {

// The argument vector of the current directive (slot 0 "ksub") and the directive counter.
char *__KCArgV[KC_MAX_DIRECTIVE_WORDS + 2] = {};
long __KCPass = 1;

} // namespace

void KCScriptReset()
{
  for (char *&A : __KCArgV)
    KUFree(&A);
  __KCPass = 1;
  KCSubmitResetMarks();
  KCExit = kcexit_t{};
  KCfgUserDirectiveReset(); // "-C" names a directive for one submission only
}

// TRUE when Line (leading white space skipped) begins with a directive prefix.
static bool __KCIsDirective(const char *Line)
{
  if (KUIsRMDirective(Line, krmtNONE) == TRUE)
    return true;
  return UserDirectiveSpecified && UserDirective[0] != '\0' &&
         strncasecmp(Line, UserDirective, strlen(UserDirective)) == 0;
}

// Stores Word in the next slot (a slot of an earlier line is released first).
static int __KCStoreWord(int *ArgC, char **ArgV, std::string &Word, char *EMsg)
{
  if (*ArgC > KC_MAX_DIRECTIVE_WORDS)
    return KUEMsgFail(EMsg, "too many words in directive");
  KUFree(&ArgV[*ArgC]);
  if (KUStrDup(&ArgV[*ArgC], Word.c_str()) == FAILURE)
    return KUEMsgFail(EMsg, "out of memory");
  (*ArgC)++;
  Word.clear();
  return SUCCESS;
}

int __KCMakeArgv(int *ArgC, char **ArgV, const char *Line, char *EMsg)
{
  if (ArgC == nullptr || ArgV == nullptr || Line == nullptr)
    return KUEMsgFail(EMsg, "no directive");
  KUFree(&ArgV[0]);
  KUStrDup(&ArgV[0], "ksub");
  *ArgC = 1;
  const char *P = Line;
  while (*P == ' ' || *P == '\t')
    P++;
  std::string Word;
  bool InWord = false;
  // A leading "#" belongs to the first word, the directive prefix.
  if (*P == '#') {
    Word += *P++;
    InWord = true;
  }
  while (*P != '\0' && *P != '\n') {
    char Ch = *P;
    if (Ch == '"' || Ch == '\'') {
      const char *Close = strchr(P + 1, Ch);
      if (Close == nullptr) {
        if (EMsg != nullptr)
          snprintf(EMsg, KMAX_LINE, "unmatched %c in directive", Ch);
        return FAILURE;
      }
      Word.append(P + 1, static_cast<size_t>(Close - P - 1));
      InWord = true;
      P = Close + 1;
      continue;
    }
    if (Ch == '\\' && P[1] != '\0') {
      Word += P[1];
      InWord = true;
      P += 2;
      continue;
    }
    if (Ch == ' ' || Ch == '\t' || Ch == '#') {
      if (InWord && __KCStoreWord(ArgC, ArgV, Word, EMsg) == FAILURE)
        return FAILURE;
      InWord = false;
      while (*P == ' ' || *P == '\t')
        P++;
      if (*P == '#')
        break; // the rest of the line is a comment
      continue;
    }
    Word += Ch;
    InWord = true;
    P++;
  }
  if (InWord && __KCStoreWord(ArgC, ArgV, Word, EMsg) == FAILURE)
    return FAILURE;
  // Slots past the line's words hold nothing: the option reader stops at the first null.
  for (int i = *ArgC; i <= KC_MAX_DIRECTIVE_WORDS; i++)
    KUFree(&ArgV[i]);
  return SUCCESS;
}

int KCProcessRMScriptDirective(const char *Line, kxml_t *JE, KRMTypeEnum *Type, char *SBuffer,
                               int SBufSize, kbool_t QuickPass, kbool_t Override, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (Line == nullptr || JE == nullptr || Type == nullptr)
    return FAILURE;
  const char *P = Line;
  while (*P == ' ' || *P == '\t')
    P++;
  if (!__KCIsDirective(P)) {
    if (KSched.IsServer != TRUE)
      fprintf(stderr, "INFO:     unexpected line '%s' - submit language not supported", Line);
    return KUEMsgFail(EMsg, "unexpected line '%.900s' - submit language not supported", Line);
  }
  *Type = krmtPBS;
  if (__KCPass == 1) {
    for (char *&A : __KCArgV)
      KUFree(&A);
  }
  int ArgC = 0;
  if (__KCMakeArgv(&ArgC, __KCArgV, P, EMsg) == FAILURE) {
    if (KSched.IsServer != TRUE && EMsg != nullptr && strncmp(EMsg, "unmatched ", 10) == 0) {
      // A client program ends here; main learns how from KCExit.
      KCExit.Requested = true;
      KCExit.Status = 1;
      KCExit.Text = std::string("ksub: unmatched ") + EMsg[10] + "\n";
    }
    return FAILURE;
  }
  __KCPass++;
  // The option reader moves words out of the vector it is given; the words stay owned by
  // the process-wide vector, so a copy of the pointers is handed over.
  char *Work[KC_MAX_DIRECTIVE_WORDS + 2] = {};
  for (int i = 0; i < ArgC; i++)
    Work[i] = __KCArgV[i];
  return KCSubmitProcessArgs(JE, &ArgC, Work, SBuffer, SBufSize, Override, QuickPass, EMsg);
}

// The characters of the file's own start that tell whether it is text (as KUFileIsText
// examines a file).
static const size_t KC_TEXT_PROBE = 50;

// Reads the file Name into Work, each piece prepared unless NoProcessCmdFile, in one pass over
// the file: *IsText tells whether the file itself starts with text (its preparation could hide
// what it holds). The pieces are those a line reader with a buffer of 4097 bytes for the first
// and 1025 for the others gives: up to and with a newline, or as many bytes as fit; each is
// taken up to a NUL byte in it.
// Reads script file Name into Work, prepared line by line; stops once Work is past the work
// area. *Size is the file's own length where it has one (a regular file), else what was read.
static int __KCLoadFile(const char *Name, std::string &Work, bool *IsText, long *Size, char *EMsg)
{
  *IsText = true;
  *Size = -1;
  const int FD = open(Name, O_RDONLY | O_CLOEXEC);
  if (FD < 0) {
    int E = errno;
    if (KSched.IsServer != TRUE)
      fprintf(stderr, "ksub: could not open script %s\n", Name);
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "cannot open script '%.900s', errno=%d, '%s'", Name, E,
               strerror(E));
    return FAILURE;
  }
  std::string Raw;    // read and not yet taken
  size_t At = 0;      // the start of the next piece in Raw
  bool End = false, Probed = false, First = true;
  int Err = 0;
  char Chunk[4096];
  for (;;) {
    const size_t Max = First ? 4096 : 1024;
    // Reads until the next piece is whole: a newline within Max bytes, Max bytes, or the end.
    while (!End && Raw.size() - At < Max &&
           memchr(Raw.data() + At, '\n', Raw.size() - At) == nullptr) {
      const ssize_t N = read(FD, Chunk, sizeof(Chunk));
      if (N < 0 && errno == EINTR)
        continue;
      if (N < 0)
        Err = errno;
      if (N <= 0) {
        End = true;
        break;
      }
      Raw.append(Chunk, static_cast<size_t>(N));
    }
    if (!Probed && (Raw.size() >= KC_TEXT_PROBE || End)) {
      Probed = true;
      const size_t Len = std::min(Raw.size(), KC_TEXT_PROBE);
      const std::string Probe = Raw.substr(0, Len);
      kbool_t Text = FALSE;
      *IsText = memchr(Probe.data(), '\0', Len) == nullptr &&
                KUFileIsText(nullptr, Probe.c_str(), &Text) == SUCCESS && Text == TRUE;
    }
    if (Err != 0 || At >= Raw.size())
      break;
    const char *P = Raw.data() + At;
    const size_t Avail = std::min(Raw.size() - At, Max);
    const char *NL = static_cast<const char *>(memchr(P, '\n', Avail));
    const size_t Len = (NL != nullptr) ? static_cast<size_t>(NL - P) + 1 : Avail;
    At += Len;
    First = false;
    const std::string Piece(P, strnlen(P, Len));
    char *Buf = nullptr;
    if (C.NoProcessCmdFile == FALSE && KUStrDup(&Buf, Piece.c_str()) == SUCCESS) {
      // The first line may be the interpreter line, which the preparation keeps.
      if (KCfgAdjustBuffer(&Buf, false, nullptr, true, false, true) == SUCCESS && Buf != nullptr)
        Work += Buf;
      KUFree(&Buf);
    } else {
      Work += Piece;
    }
    if (Work.size() >= KC_SCRIPT_SIZE) {
      // Only part of a large file was read: its refusal names the file's whole length.
      struct stat St;
      if (fstat(FD, &St) == 0 && S_ISREG(St.st_mode))
        *Size = static_cast<long>(St.st_size);
      break;
    }
    if (At >= sizeof(Chunk)) {
      Raw.erase(0, At);
      At = 0;
    }
  }
  close(FD);
  if (Err != 0) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "cannot read file '%.900s', errno=%d, '%s'", Name, Err,
               strerror(Err));
    return FAILURE;
  }
  return SUCCESS;
}

static bool __KCHasChild(const kxml_t *JE, const char *Name)
{
  kxml_t *CE = nullptr;
  return KXMLGetChild(JE, Name, nullptr, &CE) == SUCCESS;
}

int KCProcessRMScript(const char *SrcBuf, kbool_t IsFile, kxml_t *JE, char *SBuffer,
                      int SBufSize, kbool_t QuickPass, kbool_t Override, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SrcBuf == nullptr || JE == nullptr || SBuffer == nullptr || SBufSize <= 0)
    return FAILURE;
  // In the server every script is a submission of its own; a client's marks hold for its run.
  if (KSched.IsServer == TRUE) {
    // ... but a name the submission's own array option implied may still be replaced.
    kcsubmarks_t Kept;
    Kept.ArrayNamedJob = (KCSubmitMarks.ArrayNamedJob == JE) ? JE : nullptr;
    Kept.ArrayName = KCSubmitMarks.ArrayName;
    KCSubmitResetMarks();
    KCSubmitMarks.ArrayNamedJob = Kept.ArrayNamedJob;
    KCSubmitMarks.ArrayName = Kept.ArrayName;
  }

  std::string Work;
  long FileSize = -1; // a script file's own length, when only part of it was read
  if (IsFile == TRUE) {
    if (strcasecmp(SrcBuf, "/dev/null") == 0)
      return SUCCESS;
    bool FileIsText = true;
    if (__KCLoadFile(SrcBuf, Work, &FileIsText, &FileSize, EMsg) == FAILURE)
      return FAILURE;
    // The file itself must be text: its preparation could hide what it holds.
    if (!FileIsText) {
      if (EMsg != nullptr)
        snprintf(EMsg, KMAX_LINE,
                 "ksub: '%.900s' must be text/command file (binary executable specified?)\n",
                 SrcBuf);
      return FAILURE;
    }
  } else {
    Work = SrcBuf;
    if (C.NoProcessCmdFile == FALSE && Work.size() < KC_SCRIPT_SIZE) {
      char *Buf = nullptr;
      if (KUStrDup(&Buf, Work.c_str()) == SUCCESS &&
          KCfgAdjustBuffer(&Buf, false, nullptr, true, false, false) == SUCCESS && Buf != nullptr)
        Work = Buf;
      KUFree(&Buf);
    }
  }
  // A cut script would run something else than what was submitted.
  if (Work.size() >= KC_SCRIPT_SIZE) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "job script too large (%ld > %ld)",
               std::max(FileSize, static_cast<long>(Work.size())),
               static_cast<long>(KC_SCRIPT_SIZE - 1));
    return FAILURE;
  }

  kbool_t IsText = FALSE;
  if (!Work.empty() && (KUFileIsText(nullptr, Work.c_str(), &IsText) == FAILURE || IsText == FALSE)) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE,
               "ksub: '%.900s' must be text/command file (binary executable specified?)\n",
               (IsFile == TRUE) ? SrcBuf : "script");
    return FAILURE;
  }

  if (C.NoProcessCmdFile == FALSE && Work.find("$PBS") != std::string::npos &&
      !__KCHasChild(JE, "ResourceManagerType"))
    KXMLAddChild(JE, "ResourceManagerType", KRMType[krmtPBS], nullptr);

  // The prepared script is rebuilt in SBuffer; directives insert their "#PBS" lines there.
  SBuffer[0] = '\0';
  char *BPtr = nullptr;
  int BSpace = 0;
  KUSNInit(&BPtr, &BSpace, SBuffer, SBufSize);
  bool InHeader = true;
  bool SawDirective = false;
  size_t Pos = 0;
  int RC = SUCCESS;
  while (Pos < Work.size()) {
    size_t End = Work.find('\n', Pos);
    if (End == std::string::npos)
      End = Work.size();
    std::string Line = Work.substr(Pos, End - Pos);
    Pos = End + 1;
    if (!InHeader) {
      KUSNCat(&BPtr, &BSpace, Line.c_str());
      KUSNCat(&BPtr, &BSpace, "\n");
      continue;
    }
    size_t Skip = Line.find_first_not_of(" \t");
    const char *Text = (Skip == std::string::npos) ? "" : Line.c_str() + Skip;
    if (__KCIsDirective(Text)) {
      KRMTypeEnum Type = krmtNONE;
      if (KCProcessRMScriptDirective(Text, JE, &Type, SBuffer, SBufSize, QuickPass, Override,
                                     EMsg) == FAILURE) {
        RC = FAILURE;
        break;
      }
      SawDirective = true;
      size_t Used = strlen(SBuffer);
      BPtr = SBuffer + Used;
      BSpace = SBufSize - static_cast<int>(Used);
      continue;
    }
    if (Text[0] == '\0') {
      if (C.NoProcessCmdFile == TRUE) {
        KUSNCat(&BPtr, &BSpace, Line.c_str());
        KUSNCat(&BPtr, &BSpace, "\n");
      }
      continue;
    }
    if (Text[0] != '#' && Text[0] != ':') {
      if (!__KCHasChild(JE, "Executable"))
        KXMLAddChild(JE, "Executable", Text, nullptr);
      InHeader = false;
    }
    KUSNCat(&BPtr, &BSpace, Text);
    KUSNCat(&BPtr, &BSpace, "\n");
  }
  if (RC == FAILURE)
    return FAILURE;

  if (!__KCHasChild(JE, "SubmitLanguage")) {
    KRMTypeEnum L = SawDirective ? krmtPBS
                                 : ((C.EmulationMode != krmtNONE) ? C.EmulationMode : KDefRMLanguage);
    KXMLAddChild(JE, "SubmitLanguage", KRMType[L], nullptr);
  }
  if (bmisset(&C.DisplayFlags, kcdTest) && KSched.IsServer != TRUE) {
    KCExit.Requested = true;
    KCExit.Status = 0;
    KCExit.Text = SBuffer;
  }
  return SUCCESS;
}
