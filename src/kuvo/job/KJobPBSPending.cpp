// Stand-ins of the job-script directive helpers (include/KJobPBSPending.h) until their own
// unit lands: inserting and commenting out work on whole lines; items are not extracted.
#include "KJobPBSPending.h"

#include <cstdio>
#include <cstring>
#include <string>

// Edits the #PBS directives in the text of a job script, either from one buffer into another or in
// place when both arguments are the same pointer. Insertion builds the whole result before it
// writes, so its failures leave the destination as it was, while removal works directly in the
// destination buffer. Extraction only empties the caller's value and reports FAILURE.
int KJobPBSInsertArg(const char *AName, const char *AVal, char *SrcBuf, char *DstBuf,
                     int DstBufSize)
{
  if (AName == nullptr || SrcBuf == nullptr || DstBuf == nullptr || DstBufSize <= 0)
    return FAILURE;
  std::string Line = std::string("#PBS ") + AName + ((AVal != nullptr) ? " " : "") +
                     ((AVal != nullptr) ? AVal : "") + "\n";
  std::string Src(SrcBuf);
  std::string Out;
  if (SrcBuf != DstBuf) {
    Out = Line + Src;
  } else {
    // The directive lands after the leading "#" lines, before the first command.
    size_t Pos = 0;
    while (Pos < Src.size() && Src[Pos] == '#') {
      size_t End = Src.find('\n', Pos);
      Pos = (End == std::string::npos) ? Src.size() : End + 1;
    }
    Out = Src.substr(0, Pos);
    // A script that ends in a "#" line without a newline would otherwise get the directive glued
    // onto that line.
    if (!Out.empty() && Out.back() != '\n')
      Out += "\n";
    Out += Line + Src.substr(Pos);
  }
  // The terminating null needs a byte too: 99 characters fit a buffer of 100, 100 characters do
  // not.
  if (Out.size() >= static_cast<size_t>(DstBufSize))
    return FAILURE;
  memcpy(DstBuf, Out.c_str(), Out.size() + 1);
  return SUCCESS;
}

int KJobPBSRemoveArg(const char *AName, const char *AVal, const char *SrcBuf, char *DstBuf,
                     int DstBufSize)
{
  if (AName == nullptr || SrcBuf == nullptr || DstBuf == nullptr || DstBufSize <= 0)
    return FAILURE;
  if (SrcBuf != DstBuf)
    snprintf(DstBuf, static_cast<size_t>(DstBufSize), "%s", SrcBuf);
  const size_t NLen = strlen(AName);
  for (char *P = strstr(DstBuf, "#PBS "); P != nullptr; P = strstr(P + 1, "#PBS ")) {
    const char *Opt = P + 5;
    if (strncmp(Opt, AName, NLen) != 0)
      continue;
    // A null or empty AVal accepts every value. The '\0' test keeps the comparison, which starts
    // one character past the name, inside the text.
    if (AVal != nullptr && AVal[0] != '\0' &&
        (Opt[NLen] == '\0' || strncmp(Opt + NLen + 1, AVal, strlen(AVal)) != 0))
      continue;
    // The line keeps its length, so nothing after it moves: "#PBS -l x" becomes "##" and seven
    // spaces, which the next search no longer finds.
    P[1] = '#';
    for (char *Q = P + 2; *Q != '\0' && *Q != '\n'; Q++)
      *Q = ' ';
  }
  return SUCCESS;
}

int KJobPBSExtractArg(const char *, const char *, char *SrcBuf, char *AVal, int AValSize,
                      kbool_t)
{
  if (AVal != nullptr && AValSize > 0)
    AVal[0] = '\0';
  (void)SrcBuf;
  return FAILURE; // no directive is read yet
}
