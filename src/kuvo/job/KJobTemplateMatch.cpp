// The template match table (include/KJobTemplateMatch.h).
#include "KJobTemplateMatch.h"

#include <cstring>
#include <string>

#include "KCfg.h"
#include "KJobTemplate.h"
#include "KJobTemplateLimit.h"
#include "KLog.h"
#include "KMessages.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KUTok.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Holds the job match table and picks templates for a job from it. KTJobMatchLoadConfig feeds each
// JOBMATCHCFG value to KTJobMatchProcessConfig, which claims or reuses a named slot and resolves
// template names to job pointers. KJobGetTemplate then walks a table in slot order, so the order
// of the configuration decides which entry is tried first. Slots fill from the front and an
// unnamed slot ends the used part, so entries must never be cleared singly in the middle.
kjtmatch_t KJTMatch[KMAX_TJOBMATCH];

#define KTJMATCH_VAL_SIZE 4096 // bytes of one attribute value

int KTJobMatchLoadConfig(char *Buf)
{
  char *Text = (Buf != nullptr) ? Buf : KSched.ConfigBuffer;
  if (Text == nullptr)
    return SUCCESS;
  std::string Value(65536, '\0');
  char *Cur = nullptr;
  // Cur carries the read position from one call to the next; the first FAILURE ends the scan, and
  // one rejected value does not stop the later ones.
  for (;;) {
    char IName[KMAX_CFG_INAME] = "";
    if (KCfgGetSVal(Text, &Cur, "JOBMATCHCFG", IName, nullptr, Value.data(),
                    static_cast<int>(Value.size()), 0, nullptr) == FAILURE)
      break;
    KTJobMatchProcessConfig(IName, Value.c_str(), nullptr);
  }
  return SUCCESS;
}

// The entry named Name, or a new one in the first free slot; null when the table is full.
static kjtmatch_t *__TJMSlot(const char *Name)
{
  for (kjtmatch_t &M : KJTMatch) {
    // Reaching a free slot proves the name is new, because used slots have no gaps. A repeated
    // name, compared without case, adds to its existing entry.
    if (M.Name[0] == '\0') {
      M = kjtmatch_t{};
      KUStrCpy(M.Name, Name, sizeof(M.Name));
      return &M;
    }
    if (strcasecmp(M.Name, Name) == 0)
      return &M;
  }
  return nullptr;
}

// Fills the JStat slots from 0 with the templates of the ','-separated list. FAILURE when the
// last name tried could not be added.
static int __TJMJStatList(kjtmatch_t *M, char *List)
{
  int Slot = 0;
  int RC = SUCCESS;
  char *Ptr = nullptr;
  // Slot advances only on success, so with "a,b" and a failing, b lands in slot 0. Names after the
  // fourth stored one are ignored.
  for (char *N = KUStrTokE(List, ",", &Ptr); N != nullptr && Slot < 4;
       N = KUStrTokE(nullptr, ",", &Ptr)) {
    kjob_t *TJ = nullptr;
    if (KTJobAdd(N, &TJ) == FAILURE) {
      RC = FAILURE;
      continue;
    }
    RC = SUCCESS;
    M->JStat[Slot++] = TJ;
    KTJobInitStat(TJ);
  }
  return RC;
}

int KTJobMatchProcessConfig(const char *Name, const char *Value, kjtmatch_t **MP)
{
  if (MP != nullptr)
    *MP = nullptr;
  if (KUStrIsEmpty(Name) == TRUE || KUStrIsEmpty(Value) == TRUE)
    return FAILURE;
  kjtmatch_t *M = __TJMSlot(Name);
  if (M == nullptr)
    return FAILURE;

  std::string Buf(Value);
  char *Ptr = nullptr;
  for (char *Tok = KUStrTokE(Buf.data(), " \t\n", &Ptr); Tok != nullptr;
       Tok = KUStrTokE(nullptr, " \t\n", &Ptr)) {
    int A = 0;
    char Val[KTJMATCH_VAL_SIZE] = "";
    if (KUGetPairCI(Tok, KJTMatchAttr, &A, nullptr, FALSE, nullptr, Val, sizeof(Val)) ==
        FAILURE) {
      // An unknown "foo=1" ends the call with *MP still null, while a bare "foo" is skipped.
      if (A == -1 && strchr(Tok, '=') != nullptr)
        return FAILURE; // a name outside the table stops the line
      continue;
    }
    bool Ok = true;
    switch (A) {
    case kjtmaFlags:
      if (strcmp(Val, KJTMatchFlagAttr[kjtmfBreak]) == 0)
        bmset(&M->FlagBM, kjtmfBreak);
      break;
    case kjtmaJMax: Ok = (KTJobFind(Val, &M->JMax) == SUCCESS); break;
    case kjtmaJMin: Ok = (KTJobFind(Val, &M->JMin) == SUCCESS); break;
    case kjtmaJDef: Ok = (KTJobFind(Val, &M->JDef) == SUCCESS); break;
    case kjtmaJSet: Ok = (KTJobFind(Val, &M->JSet) == SUCCESS); break;
    case kjtmaJUnset: Ok = (KTJobFind(Val, &M->JUnset) == SUCCESS); break;
    case kjtmaJStat: Ok = (__TJMJStatList(M, Val) == SUCCESS); break;
    default: return FAILURE;
    }
    // A template that cannot be resolved is only logged; the remaining tokens still apply and the
    // call returns SUCCESS.
    if (!Ok)
      KLOGEVENT(KWM_SET_JOBATTR_FAIL, KJTMatchAttr[A], Val, M->Name);
  }
  if (MP != nullptr)
    *MP = M;
  return SUCCESS;
}

int KJobTMatchToXML(const kjtmatch_t *M, kxml_t **EP)
{
  if (M == nullptr || EP == nullptr)
    return FAILURE;
  if (*EP == nullptr && KXMLCreateE(EP, "jobmatch") == FAILURE)
    return FAILURE;
  kxml_t *E = *EP;
  KXMLSetAttr(E, "JobID", M->Name, kdfString);
  const struct {
    const char *Attr;
    const kjob_t *T;
  } Rows[] = {{"JMAX", M->JMax}, {"JMIN", M->JMin}, {"JDEF", M->JDef}, {"JSET", M->JSet}};
  for (const auto &R : Rows)
    if (R.T != nullptr)
      KXMLSetAttr(E, R.Attr, R.T->Name, kdfString);
  // Searches downwards, so with slots 0 and 1 filled only the template in slot 1 is reported.
  for (int S = 3; S >= 0; S--)
    if (M->JStat[S] != nullptr) {
      KXMLSetAttr(E, "JSTAT", M->JStat[S]->Name, kdfString);
      break;
    }
  return SUCCESS;
}

// *IndexP is the caller's cursor: start it below 0 and pass it back unchanged. After a match at 2
// the next call resumes at 3.
kjtmatch_t *KJobGetTemplate(kjob_t *J, kjtmatch_t *Table, int Size, int *IndexP)
{
  if (J == nullptr || Table == nullptr || IndexP == nullptr)
    return nullptr;
  // The previous match carries the break flag, so the search ends there.
  if (*IndexP >= 0 && *IndexP < Size && bmisset(&Table[*IndexP].FlagBM, kjtmfBreak) == TRUE)
    return nullptr;
  int I = (*IndexP < 0) ? 0 : *IndexP + 1;
  for (; I < Size; I++) {
    kjtmatch_t *M = &Table[I];
    if (M->Name[0] == '\0')
      break;
    // An unset bound excludes nothing; an entry with neither JMax nor JMin matches every job.
    if (M->JMax != nullptr &&
        KJobCheckJMaxLimits(J, kxoJob, "job template", M->JMax, nullptr, FALSE, nullptr) ==
          FAILURE)
      continue;
    if (M->JMin != nullptr &&
        KJobCheckJMinLimits(J, kxoJob, "job template", M->JMin, nullptr, FALSE, nullptr, 0) ==
          FAILURE)
      continue;
    *IndexP = I;
    return M;
  }
  *IndexP = I;
  return nullptr;
}

void KTJobMatchFreeAll()
{
  for (kjtmatch_t &M : KJTMatch)
    M = kjtmatch_t{};
}
