// Partition access lists: conversions between partition names and partition bit sets.
#include "KParAccess.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KPar.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-global.h"

// Finds partition Name, creating it in kAdd mode, and sets its bit in PAL. FAILURE when the
// partition can be neither found nor created.
static int __KPALSetName(const char *Name, KObjectSetModeEnum Mode, kbitmap_t *PAL)
{
  kpar_t *P = nullptr;
  // When the add fails, the lookup can still find a partition whose name KParAdd refuses, such as
  // one on the removed list.
  if (Mode == kAdd && KParAdd(Name, &P) == FAILURE)
    KParFind(Name, &P);
  else if (Mode != kAdd)
    KParFind(Name, &P);
  if (P == nullptr)
    return FAILURE;
  bmset(PAL, P->Index);
  return SUCCESS;
}

char *KPALToString(const kbitmap_t *PAL, const char *Delim, char *Buf)
{
  if (Buf == nullptr)
    return nullptr;
  Buf[0] = '\0';
  if (PAL == nullptr || bmisclear(PAL)) {
    KUStrCpy(Buf, "[NONE]", KMAX_LINE);
    return Buf;
  }

  // Names copied straight in (this runs for every job record written), cut at the line's end.
  size_t Len = 0;
  // Each piece is clipped to the room left, so Len never exceeds KMAX_LINE - 1 and the closing
  // zero fits. Buf must therefore hold KMAX_LINE bytes.
  auto Add = [&](const char *S) {
    const size_t N = std::min(strlen(S), static_cast<size_t>(KMAX_LINE - 1) - Len);
    memcpy(Buf + Len, S, N);
    Len += N;
  };
  bool First = true;
  for (int I = 1; I < KMAX_PAR; I++) {
    if (bmisset(PAL, I) == FALSE)
      continue;
    const kpar_t *P = &KPar[I];
    if (P->Name[0] == '\0')
      break;
    // This byte is the mark KParDestroy leaves; a set that is not a job's may still carry the bit
    // of such a slot.
    if (P->Name[0] == '\1')
      continue;
    // Partitions a and b give "[a][b]" with a null Delim, and "a,b" with ",".
    if (Delim == nullptr) {
      Add("[");
      Add(P->Name);
      Add("]");
    } else {
      if (!First)
        Add(Delim);
      Add(P->Name);
    }
    First = false;
  }
  Buf[Len] = '\0';
  return Buf;
}

int KPALFromString(const char *String, KObjectSetModeEnum Mode, kbitmap_t *PAL)
{
  // Text too long for the buffer is refused, not cut, and PAL keeps its old bits on this path.
  if (PAL == nullptr || KUStrIsEmpty(String) || strlen(String) >= KMAX_LINE)
    return FAILURE;
  bmclear(PAL);

  char Work[KMAX_LINE];
  KUStrCpy(Work, String, sizeof(Work));
  // Ends the list at a comment or line end: "a:b #c" names only a and b.
  Work[strcspn(Work, ";#\n")] = '\0';

  char *Ptr = nullptr;
  for (char *Name = KUStrTok(Work, " \t&^:,[]|", &Ptr); Name != nullptr;
       Name = KUStrTok(nullptr, " \t&^:,[]|", &Ptr)) {
    if (__KPALSetName(Name, Mode, PAL) == SUCCESS)
      continue;
    // Only kVerify treats an unknown name as an error, and PAL then keeps the bits of the names
    // before it. Other modes skip the name.
    if (Mode == kVerify)
      return FAILURE;
  }
  return SUCCESS;
}

int KPALFromRangeString(const char *String, kbitmap_t *PAL, KObjectSetModeEnum Mode)
{
  if (PAL == nullptr)
    return FAILURE;
  bmclear(PAL);
  if (String == nullptr)
    return SUCCESS;

  char Work[KMAX_LINE];
  KUStrCpy(Work, String, sizeof(Work)); // text beyond the buffer is left out
  // Every mode but kAdd becomes a plain lookup, so even kVerify skips unknown names here.
  KObjectSetModeEnum FindMode = (Mode == kAdd) ? kAdd : kNONE2;

  char *Ptr = nullptr;
  for (char *Tok = KUStrTok(Work, "[],:", &Ptr); Tok != nullptr;
       Tok = KUStrTok(nullptr, "[],:", &Ptr)) {
    while (*Tok == '&' || *Tok == '^')
      Tok++;
    if (*Tok == '\0')
      continue;

    // Numbers are partition names, not slots: "3-5" looks up the names "3", "4" and "5".
    if (isdigit((unsigned char)*Tok)) {
      char *End = nullptr;
      long First = strtol(Tok, &End, 10);
      long Last = First;
      if (*End == '-' && isdigit((unsigned char)End[1]))
        Last = strtol(End + 1, nullptr, 10);
      // Bounds the loop for a huge upper end. A single number above the limit ends with Last below
      // First, so nothing is looked up.
      if (Last > KMAX_PAR - 1)
        Last = KMAX_PAR - 1;
      for (long N = First; N <= Last; N++) {
        char Name[KMAX_NAME];
        snprintf(Name, sizeof(Name), "%ld", N);
        __KPALSetName(Name, FindMode, PAL);
      }
      continue;
    }

    // The name ends at the first '&', or at the first '^' when there is no '&': "p1&x" and "p1^"
    // both name p1.
    char *Cut = strchr(Tok, '&');
    if (Cut == nullptr)
      Cut = strchr(Tok, '^');
    if (Cut != nullptr)
      *Cut = '\0';
    if (*Tok != '\0')
      __KPALSetName(Tok, FindMode, PAL);
  }
  return SUCCESS;
}
