// The prepared configuration text and the small text helpers of the configuration readers.
#include "KCfgText.h"

#include <glob.h>

#include <cctype>
#include <cstring>
#include <strings.h>
#include <vector>

#include "KCfg.h"
#include "KFU.h"
#include "KLog.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

#include "KUDirective.h"

// Turns raw configuration or job-script text into a form that line-based readers can split:
// comments and odd characters become blanks, escaped line ends join lines, and named files are
// pulled in. KCfgAdjustBuffer makes one forward pass over one buffer. Files found on the way are
// appended to the end of that buffer, so the same pass reaches them later, and Prep records how
// deeply each stretch is nested. The two globals here steer which job-script lines beginning with
// # survive.
char UserDirective[KMAX_LINE];
bool UserDirectiveSpecified = false;

void KCfgUserDirectiveReset()
{
  UserDirective[0] = '\0';
  UserDirectiveSpecified = false;
}

namespace {

// Scan states of a line.
enum {
  kLineStart = 0, // before the first word
  kFirstWord,     // inside the first word
  kAfterFirst,    // in the blanks after the first word
  kValue,         // from the second word to the end of the line
  kComment        // inside a comment
};

// One stretch of the buffer and the #INCLUDE nesting depth of its text.
struct Segment {
  size_t Start;
  int Depth;
};

// The buffer being prepared: text, length and the include bookkeeping.
struct Prep {
  char *Buf = nullptr;
  size_t Len = 0;
  std::vector<Segment> Segments{{0, 0}};
  int IncludedFiles = 0;
};

} // namespace

// Appends "\n" and Text (TextLen bytes) to the buffer. FAILURE when it cannot grow; the
// buffer is then unchanged.
static int __Append(Prep *P, const char *Text, size_t TextLen)
{
  // Two extra bytes hold the separating newline and the terminator. With Len 100 and TextLen 20
  // the block is 122 bytes: newline at 100, text at 101 to 120, terminator at 121.
  char *NewBuf = (char *)KUMemRealloc(P->Buf, (int)(P->Len + TextLen + 2));
  if (NewBuf == nullptr)
    return FAILURE;
  P->Buf = NewBuf;
  P->Buf[P->Len] = '\n';
  memcpy(P->Buf + P->Len + 1, Text, TextLen);
  P->Len += TextLen + 1;
  P->Buf[P->Len] = '\0';
  return SUCCESS;
}

// The whole file at Path as a private heap copy, or null.
static char *__Load(const char *Path)
{
  return KFULoad(Path, 1, kacmWrite, nullptr, nullptr, nullptr);
}

// The include depth of the text at Pos.
static int __DepthAt(const Prep *P, size_t Pos)
{
  int Depth = 0;
  // Starts rise because text is only appended, so the last stretch starting at or before Pos wins.
  // With starts 0, 101 and 301, position 150 belongs to the second.
  for (const Segment &S : P->Segments) {
    if (S.Start > Pos)
      break;
    Depth = S.Depth;
  }
  return Depth;
}

// Splits the selector into at most KMAX_CFG_SELECTOR names; a name starting with "#" ends it.
static void __SplitSelector(char *Selector, char *Names[KMAX_CFG_SELECTOR + 1])
{
  // The names point into Selector, which strtok_r cuts up, so Selector must outlive them. "A,B,#C"
  // yields A and B, and a null ends the list.
  int N = 0;
  char *Save = nullptr;
  for (char *Tok = strtok_r(Selector, ", \t\n", &Save); Tok != nullptr && N < KMAX_CFG_SELECTOR;
       Tok = strtok_r(nullptr, ", \t\n", &Save)) {
    if (Tok[0] == '#')
      break;
    Names[N++] = Tok;
  }
  Names[N] = nullptr;
}

// Appends the files named by the #INCLUDE at Pos. FAILURE only when the buffer cannot grow.
static int __Include(Prep *P, size_t Pos, const char *FileWord, const char *SelectorWord)
{
  char Line[KMAX_LINE + 64];
  int Depth = __DepthAt(P, Pos) + 1;

  if (Depth > KMAX_CFG_INCLUDE_DEPTH || P->IncludedFiles >= KMAX_CFG_INCLUDE_FILES) {
    KLOG(1, fCONFIG, klWARNING, "INCLUDE %s: include limit reached (depth %d, files %d)\n",
         FileWord, Depth, P->IncludedFiles);
    snprintf(Line, sizeof(Line), "INCLUDE %s: include limit reached\n", FileWord);
    return __Append(P, Line, strlen(Line));
  }

  std::string Path;
  if (FileWord[0] == '/') {
    Path = FileWord;
  } else {
    std::string Dir = KCfgTextDir();
    if (!Dir.empty())
      Path = Dir + FileWord;
  }
  if (Path.size() > KMAX_LINE - 1)
    Path.resize(KMAX_LINE - 1);

  char Selector[KMAX_LINE];
  char *Names[KMAX_CFG_SELECTOR + 1] = {nullptr};
  KUStrCpy(Selector, SelectorWord, sizeof(Selector));
  if (Selector[0] != '\0')
    __SplitSelector(Selector, Names);

  glob_t G{};
  // GLOB_NOCHECK hands back the pattern itself when nothing matches, so a missing file reaches
  // __Load and leaves a message line in the text.
  int GRC = Path.empty() ? GLOB_NOMATCH : glob(Path.c_str(), GLOB_NOCHECK, nullptr, &G);
  if (Path.empty() || (GRC != 0 && GRC != GLOB_NOMATCH)) {
    // An unusable pattern includes nothing; an unusable relative name cannot load.
    if (GRC == 0 || GRC == GLOB_NOMATCH)
      globfree(&G);
    if (!Path.empty())
      return SUCCESS;
    snprintf(Line, sizeof(Line), "INCLUDE %s: could not load file\n", FileWord);
    return __Append(P, Line, strlen(Line));
  }

  int RC = SUCCESS;
  for (size_t I = 0; I < G.gl_pathc && RC == SUCCESS; I++) {
    char *Text = __Load(G.gl_pathv[I]);
    if (Text == nullptr) {
      snprintf(Line, sizeof(Line), "INCLUDE %s: could not load file\n", FileWord);
      RC = __Append(P, Line, strlen(Line));
      continue;
    }
    if (Names[0] != nullptr)
      KCfgPurgeBuffer(Text, (const char **)Names);
    // __Append writes its newline at the old Len, so the file's text begins one further on; this
    // must be worked out before Len moves.
    size_t At = P->Len + 1;
    RC = __Append(P, Text, strlen(Text));
    KUFree(&Text);
    if (RC == SUCCESS) {
      P->Segments.push_back({At, Depth});
      P->IncludedFiles++;
    }
  }
  globfree(&G);
  return RC;
}

// TRUE when the "#" at Pos stays in job-script mode.
static bool __JobScriptHashStays(const Prep *P, size_t Pos, int State, int LineNum)
{
  const char *At = P->Buf + Pos;
  // The # of a resource-manager directive is kept at a line start. The krmtOther kind counts only
  // after the first line end, and a directive chosen by the user replaces both tests.
  if (!UserDirectiveSpecified && State == kLineStart) {
    if (KUIsRMDirective(At, krmtPBS) || (LineNum > 0 && KUIsRMDirective(At, krmtOther)))
      return true;
  }
  if (Pos > 0 && P->Buf[Pos - 1] == '$')
    return true;
  if (Pos == 0 && At[1] == '!')
    return true;
  if (State != kLineStart && State != kComment)
    return true;
  if (UserDirectiveSpecified && UserDirective[0] != '\0' &&
      strncasecmp(At, UserDirective, strlen(UserDirective)) == 0)
    return true;
  return false;
}

// Puts kuvo.dat of the configuration directory before the text. FAILURE when it cannot grow.
static int __PrependData(Prep *P)
{
  std::string Dir = KCfgTextDir();
  if (Dir.empty())
    return SUCCESS;
  char *Data = __Load((Dir + "kuvo.dat").c_str());
  if (Data == nullptr)
    return SUCCESS;
  size_t DLen = strlen(Data);
  // The file's block grows to take both texts: with DLen 10 and Len 20 the newline is at 10, the
  // base text starts at 11 and the new Len is 31. The old block is freed, so the caller must take
  // over P->Buf.
  char *NewBuf = (char *)KUMemRealloc(Data, (int)(DLen + P->Len + 2));
  if (NewBuf == nullptr) {
    KUFree(&Data);
    return FAILURE;
  }
  NewBuf[DLen] = '\n';
  memcpy(NewBuf + DLen + 1, P->Buf, P->Len + 1);
  KUFree(&P->Buf);
  P->Buf = NewBuf;
  P->Len = DLen + 1 + P->Len;
  return SUCCESS;
}

// With AllowExtension, *Buf must be a block that KUMemRealloc and KUFree accept, since it may be
// replaced; without it nothing is appended and the pointer stays the same. A failure during or
// after the pass frees the text and nulls *Buf, while a failure to prepend leaves the caller's
// block in place.
int KCfgAdjustBuffer(char **Buf, bool AllowExtension, char **BaseTail, bool AllowRMDirectives,
                     bool ReplaceEscape, bool CutComments)
{
  if (BaseTail != nullptr)
    *BaseTail = nullptr;
  if (Buf == nullptr || *Buf == nullptr || (*Buf)[0] == '\0')
    return SUCCESS;

  Prep P;
  P.Buf = *Buf;
  P.Len = strlen(P.Buf);

  if (AllowExtension) {
    if (__PrependData(&P) == FAILURE)
      return FAILURE;
    *Buf = P.Buf;
  }

  int State = kLineStart;
  int LineNum = 0;
  char FileWord[KMAX_LINE] = "";
  char SelectorWord[KMAX_LINE] = "";
  size_t Pos = 0;
  bool Failed = false;

  while (Pos < P.Len && !Failed) {
    char &C = P.Buf[Pos];

    if (C == '#' && (AllowExtension || !AllowRMDirectives)) {
      if (AllowExtension && strncasecmp(&C, "#INCLUDE", 8) == 0 &&
          (Pos == 0 || P.Buf[Pos - 1] == '\n')) {
        char Rest[KMAX_LINE];
        size_t N = 0;
        for (const char *S = &C + 8; *S != '\0' && *S != '\n' && N < sizeof(Rest) - 1; S++)
          Rest[N++] = *S;
        Rest[N] = '\0';
        FileWord[0] = SelectorWord[0] = '\0';
        sscanf(Rest, "%1023s %1023s", FileWord, SelectorWord);
      }
    } else if (C == '#' && AllowRMDirectives && __JobScriptHashStays(&P, Pos, State, LineNum)) {
      if (State == kLineStart)
        State = kFirstWord;
      else if (State == kAfterFirst)
        State = kValue;
      Pos++;
      continue;
    }

    if (C == '#') {
      // The whole rest of the text goes, not just this line: "a b #c" becomes "a b " plus a
      // newline, with Len 5.
      if (CutComments) {
        C = '\n';
        P.Buf[Pos + 1] = '\0';
        P.Len = Pos + 1;
        break;
      }
      C = ' ';
      State = kComment;
      Pos++;
      continue;
    }

    if (C == '\\' && ReplaceEscape && State != kComment) {
      C = ' ';
      Pos++;
      // White space after the backslash, line ends included, is blanked, which joins the next line
      // to this one. LineNum does not count the swallowed line ends.
      while (Pos < P.Len && isspace((unsigned char)P.Buf[Pos]))
        P.Buf[Pos++] = ' ';
      if (State == kFirstWord)
        State = kAfterFirst;
      continue;
    }

    if (C == '\n' || C == '\r') {
      // A carriage return ends a line too, so "\r\n" leaves an empty line and adds 2 to LineNum.
      C = '\n';
      LineNum++;
      if (State == kComment && FileWord[0] != '\0') {
        // Inclusion waits for the line end, when the directive has already been blanked. The call
        // can move P.Buf and leave C dangling, so nothing after it in this branch may touch C.
        if (__Include(&P, Pos, FileWord, SelectorWord) == FAILURE)
          Failed = true;
        FileWord[0] = SelectorWord[0] = '\0';
      }
      State = kLineStart;
      Pos++;
      continue;
    }

    if (State == kComment) {
      C = ' ';
    } else if (C == '=' && !AllowRMDirectives && State != kValue) {
      // Only an equals sign before the value is a separator: "NAME=a=b" becomes "NAME a=b".
      C = ' ';
      if (State == kFirstWord)
        State = kAfterFirst;
    } else if (isspace((unsigned char)C)) {
      if (State == kFirstWord)
        State = kAfterFirst;
      if (C != '\t')
        C = ' ';
    } else if (C > ' ' && C < 0x7f) {
      if (State == kLineStart)
        State = kFirstWord;
      else if (State == kAfterFirst)
        State = kValue;
    } else {
      C = ' ';
    }
    Pos++;
  }

  if (Failed) {
    KUFree(&P.Buf);
    *Buf = nullptr;
    return FAILURE;
  }

  // Kept as an offset because the append below may move the buffer.
  size_t End = P.Len;

  if (AllowExtension) {
    std::string Dir = KCfgTextDir();
    // This file joins after the pass, so its comments and include lines stay as written.
    char *Hidden = Dir.empty() ? nullptr : __Load((Dir + ".kuvo.dat").c_str());
    if (Hidden != nullptr) {
      int RC = __Append(&P, Hidden, strlen(Hidden));
      KUFree(&Hidden);
      if (RC == FAILURE) {
        KUFree(&P.Buf);
        *Buf = nullptr;
        return FAILURE;
      }
    }
  }

  *Buf = P.Buf;
  if (BaseTail != nullptr)
    *BaseTail = P.Buf + End;

  if (KLOGON(5, fCONFIG)) {
    std::string Shown = KCfgMaskSecrets(P.Buf);
    KLOG(5, fCONFIG, klTRACE2, "adjusted config Buffer ------\n%s\n------\n", Shown);
  }
  return SUCCESS;
}

// Blanks each line from its first run of letters on, unless that run is in the list; lengths stay
// the same. The match is case-sensitive and stops at the first non-letter, so "ABC[1] x" is tested
// as ABC. In "#INCLUDE f" the tested word is INCLUDE, so a nested include survives only if the
// selector names it.
int KCfgPurgeBuffer(char *Buffer, const char **AllowedStrings)
{
  if (Buffer == nullptr || AllowedStrings == nullptr || AllowedStrings[0] == nullptr)
    return FAILURE;

  char *P = Buffer;
  while (*P != '\0') {
    while (isspace((unsigned char)*P))
      P++;
    if (*P == '\0')
      break;
    if (!isalpha((unsigned char)*P)) {
      P++;
      continue;
    }

    char Word[KMAX_LINE];
    int N = 0;
    char *WordStart = P;
    while (isalpha((unsigned char)*P)) {
      if (N < KMAX_LINE - 1)
        Word[N++] = *P;
      P++;
    }
    Word[N] = '\0';

    bool Keep = false;
    for (int I = 0; AllowedStrings[I] != nullptr; I++) {
      if (strcmp(Word, AllowedStrings[I]) == 0) {
        Keep = true;
        break;
      }
    }
    if (Keep) {
      while (*P != '\0' && *P != '\n')
        P++;
    } else {
      for (P = WordStart; *P != '\0' && *P != '\n'; P++)
        *P = ' ';
    }
  }
  return SUCCESS;
}

int KCfgCompressBuf(char *Buf)
{
  if (Buf == nullptr)
    return FAILURE;
  // Out never passes In, so the text can shrink in place. "  A 1\n\n\tB\n" becomes "A 1\nB\n";
  // blanks inside a line stay.
  char *Out = Buf;
  bool AtStart = true;
  for (char *In = Buf; *In != '\0'; In++) {
    if (AtStart && (*In == ' ' || *In == '\t' || *In == '\n'))
      continue;
    AtStart = (*In == '\n');
    *Out++ = *In;
  }
  *Out = '\0';
  return SUCCESS;
}

bool KCfgLineIsEmpty(const char *Buf)
{
  if (Buf == nullptr)
    return true;
  const char *P = Buf;
  while (*P != '\0' && *P != '\n' && isspace((unsigned char)*P))
    P++;
  return *P == '\0' || *P == '\n' || *P == '#';
}

std::string KCfgMaskSecrets(const char *Text)
{
  std::string Out;
  if (Text == nullptr)
    return Out;
  const char *P = Text;
  while (*P != '\0') {
    const char *LineEnd = strchr(P, '\n');
    size_t LineLen = LineEnd != nullptr ? (size_t)(LineEnd - P) : strlen(P);
    std::string Line(P, LineLen);

    // The first word, without its bracketed index, names the parameter.
    size_t W = Line.find_first_not_of(" \t");
    size_t WEnd = (W == std::string::npos) ? W : Line.find_first_of(" \t=[", W);
    std::string Name = (W == std::string::npos) ? "" : Line.substr(W, WEnd == std::string::npos ? std::string::npos : WEnd - W);
    if (!Name.empty() && KCfgParamIsSecret(Name.c_str())) {
      // The index is kept and the value hidden: for a secret NAME, "NAME[x]=abc" becomes "NAME[x]
      // *****". A line without a value is left alone.
      size_t ValAt = Line.find_first_of(" \t=", W);
      if (ValAt != std::string::npos)
        Line = Line.substr(0, ValAt) + " *****";
    }
    Out += Line;
    if (LineEnd == nullptr)
      break;
    Out += '\n';
    P = LineEnd + 1;
  }
  return Out;
}

std::string KCfgTextDir()
{
  std::string Dir = KSched.CfgDir;
  // A relative or empty directory gives "", which callers take as no directory. Otherwise the
  // result ends in a slash, so a file name can be added directly.
  if (Dir.empty() || Dir[0] != '/')
    return "";
  if (Dir.back() != '/')
    Dir += '/';
  return Dir;
}
