// Object-name maps (see include/KOMap.h).
#include "KOMap.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "KLog.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-sys.h"

// Copies Len bytes of Src after what Out already holds, within KMAX_OMAPNAME.
static void __KOMapAppend(char *Out, const char *Src, size_t Len)
{
  size_t Have = strlen(Out);
  // The early return also keeps the subtraction below from wrapping around, since the lengths are
  // unsigned. Text that does not fit is cut without notice.
  if (Have >= KMAX_OMAPNAME - 1)
    return;
  if (Len > KMAX_OMAPNAME - 1 - Have)
    Len = KMAX_OMAPNAME - 1 - Have;
  memcpy(Out + Have, Src, Len);
  Out[Have + Len] = '\0';
}

// Out for Name matched by the wildcard Pattern of a row whose other column is Target.
static void __KOMapWildTarget(KXMLOTypeEnum OType, const char *Pattern, const char *Target,
                              const char *Name, char *Out)
{
  // The word is compared without regard to case. For kxoCluster it is an ordinary target.
  if (OType != kxoCluster && strcasecmp(Target, "hide") == 0)
    return; // hidden: the result stays empty

  const char *Star = strchr(Target, '*');
  if (Star == nullptr) {
    // Every matching name maps to the one target.
    __KOMapAppend(Out, Target, strlen(Target));
    return;
  }

  if (OType == kxoCluster) {
    // The first non-empty piece of the target, then the name less the pattern's fixed part.
    const char *Piece = Target;
    while (*Piece == '*')
      Piece++;
    // A target made only of stars has no fixed text, so the name passes through unchanged.
    if (*Piece == '\0') {
      __KOMapAppend(Out, Name, strlen(Name));
      return;
    }
    const char *End = strchr(Piece, '*');
    __KOMapAppend(Out, Piece, (End != nullptr) ? (size_t)(End - Piece) : strlen(Piece));
    // The pattern's length less its one star: with pattern "abc*", target "x*" and name "abc12",
    // Skip is 3 and the result is "x12".
    size_t Skip = strlen(Pattern) - 1;
    if (Skip <= strlen(Name))
      __KOMapAppend(Out, Name + Skip, strlen(Name + Skip));
    return;
  }

  // The part of the name the pattern's wildcard covers.
  const char *Remainder = Name + (strchr(Pattern, '*') - Pattern);

  // Only the text between the first and second star of the target is kept after the remainder.
  // Pattern "usr*", target "a*b" and name "usr7" give "a", "7" and "b", so "a7b".
  const char *Next = strchr(Star + 1, '*');
  size_t AfterLen = (Next != nullptr) ? (size_t)(Next - Star - 1) : strlen(Star + 1);
  if (Star != Target)
    __KOMapAppend(Out, Target, Star - Target);
  __KOMapAppend(Out, Remainder, strlen(Remainder));
  __KOMapAppend(Out, Star + 1, AfterLen);
}

// Only the text before the first star is compared, so a lone "*" matches every name.
// __KOMapWildTarget relies on this check having found a star in the pattern.
bool __KOMapIsWildCharMatch(const char *Pattern, const char *Name)
{
  if (Pattern == nullptr || Name == nullptr)
    return false;
  const char *Star = strchr(Pattern, '*');
  if (Star == nullptr)
    return false;
  return strncmp(Pattern, Name, Star - Pattern) == 0;
}

// The first row that matches wins, so a wildcard row placed above an exact one hides it. Out must
// hold KMAX_OMAPNAME bytes. A name that no row matches is copied unchanged and still counts as
// SUCCESS.
int KOMap(const komap_t *M, KXMLOTypeEnum OType, const char *Name, kbool_t Reverse,
          kbool_t Local, char *Out)
{
  if (Out != nullptr)
    Out[0] = '\0';
  if (OType == kxoNONE || Name == nullptr || Name[0] == '\0' || Out == nullptr)
    return FAILURE;

  // The range test must come before IsMapped is indexed by OType.
  if (M == nullptr || OType < 0 || OType > kxoALL || M->IsMapped[OType] == FALSE) {
    KUStrCpy(Out, Name, KMAX_OMAPNAME);
    return SUCCESS;
  }

  const bool LocalWanted = (Local == TRUE);
  for (int I = 0; I < KMAX_OMAPSIZE; I++) {
    // A call sees either the local rows or the others, not both.
    if (M->OType[I] != OType || (M->Local[I] == TRUE) != LocalWanted)
      continue;
    // Reverse swaps the two columns, so the same rows serve both directions.
    const char *Pattern = (Reverse == TRUE) ? M->TransName[I] : M->SpecName[I];
    const char *Target = (Reverse == TRUE) ? M->SpecName[I] : M->TransName[I];
    if (Pattern == nullptr)
      continue;
    // A row without a target gives an empty result, as a hidden name does.
    if (Target == nullptr)
      Target = "";

    if (strcmp(Pattern, Name) == 0) {
      KUStrCpy(Out, Target, KMAX_OMAPNAME);
      return SUCCESS;
    }
    if (__KOMapIsWildCharMatch(Pattern, Name)) {
      __KOMapWildTarget(OType, Pattern, Target, Name, Out);
      return SUCCESS;
    }
  }

  KUStrCpy(Out, Name, KMAX_OMAPNAME);
  return SUCCESS;
}

// List is cut up in place, so the caller must pass writable text it no longer needs. Out is added
// to, not cleared, and keeps the entries already mapped when a later one fails. If "a" maps to
// "x", "a:2,b" adds "x:2,b".
int KOMapList(const komap_t *M, KXMLOTypeEnum OType, char *List, kbool_t Reverse,
              kbool_t Local, std::string &Out)
{
  if (List == nullptr)
    return FAILURE;

  char *Save = nullptr;
  for (char *Entry = strtok_r(List, ",", &Save); Entry != nullptr;
       Entry = strtok_r(nullptr, ",", &Save)) {
    char *Suffix = strchr(Entry, ':');
    if (Suffix != nullptr)
      *Suffix++ = '\0';

    char Mapped[KMAX_OMAPNAME];
    // An entry with nothing before its colon, such as ":4", reaches KOMap as an empty name and
    // fails the whole list.
    if (KOMap(M, OType, Entry, Reverse, Local, Mapped) == FAILURE)
      return FAILURE;

    if (!Out.empty())
      Out += ',';
    Out += Mapped;
    if (Suffix != nullptr && Suffix[0] != '\0') {
      Out += ':';
      Out += Suffix;
    }
  }
  return SUCCESS;
}

// List reads as pairs of class and count, and strtok_r overwrites it. With "batch" mapped to "b",
// "[batch 4][debug 2]" becomes "[b 4][debug 2]". Unlike KOMap, a null map is a failure here.
int KOMapClassList(const komap_t *M, char *List, kbool_t Reverse, kbool_t Local, char *Out,
                   int OutSize)
{
  if (M == nullptr || List == nullptr || Out == nullptr || OutSize < 0)
    return FAILURE;
  if (OutSize > 0)
    Out[0] = '\0';

  size_t Used = 0;
  char *Save = nullptr;
  for (char *Class = strtok_r(List, "[] ", &Save); Class != nullptr;
       Class = strtok_r(nullptr, "[] ", &Save)) {
    // The count is taken before the hidden test, or skipping a class would make its count the next
    // class name.
    char *Count = strtok_r(nullptr, "[] ", &Save);

    char Mapped[KMAX_OMAPNAME];
    if (KOMap(M, kxoClass, Class, Reverse, Local, Mapped) == FAILURE) {
      KLOG(3, fSTRUCT, klALERT, "cannot map node's available class list\n");
      return FAILURE;
    }
    if (Mapped[0] == '\0')
      continue; // hidden class

    if (OutSize > 0 && Used < (size_t)OutSize - 1) {
      int N = snprintf(Out + Used, OutSize - Used, "[%s %s]", Mapped,
                       (Count != nullptr) ? Count : "");
      // snprintf returns the length it wanted, so Used is held to OutSize - 1. With OutSize 8, "[b
      // 4]" brings Used to 5; "[debug 2]" wants 9 with 3 bytes left, so Used becomes 7 and later
      // pairs are not written. The result is still SUCCESS.
      if (N > 0)
        Used += ((size_t)N < OutSize - Used) ? (size_t)N : OutSize - Used - 1;
    }
  }
  return SUCCESS;
}

// Splits at the first slash: "sub/job/x" gives "sub" and "job/x". Without a slash both outputs get
// the whole name. Either output may be null; otherwise it must hold KMAX_OMAPSPLIT bytes.
int KOMapSplitNames(const char *Name, char *SubmitName, char *JobName)
{
  if (SubmitName != nullptr)
    SubmitName[0] = '\0';
  if (JobName != nullptr)
    JobName[0] = '\0';
  if (Name == nullptr)
    return FAILURE;

  const char *Slash = strchr(Name, '/');
  if (Slash == nullptr) {
    if (SubmitName != nullptr)
      KUStrCpy(SubmitName, Name, KMAX_OMAPSPLIT);
    if (JobName != nullptr)
      KUStrCpy(JobName, Name, KMAX_OMAPSPLIT);
    return SUCCESS;
  }

  if (SubmitName != nullptr) {
    size_t Len = Slash - Name;
    if (Len > KMAX_OMAPSPLIT - 1)
      Len = KMAX_OMAPSPLIT - 1;
    memcpy(SubmitName, Name, Len);
    SubmitName[Len] = '\0';
  }
  if (JobName != nullptr)
    KUStrCpy(JobName, Slash + 1, KMAX_OMAPSPLIT);
  return SUCCESS;
}

void KOMapClear(komap_t *M)
{
  if (M == nullptr)
    return;
  // The strings must be freed before the reset below, which overwrites the only pointers this
  // function has to them.
  for (int I = 0; I < KMAX_OMAPSIZE; I++) {
    KUFree(&M->SpecName[I]);
    KUFree(&M->TransName[I]);
  }
  *M = komap_t{};
}
