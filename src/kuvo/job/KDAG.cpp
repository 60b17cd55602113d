// Dependency lists and their evaluation (see include/KDAG.h).
#include "KDAG.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "KRMDir.h"
#include "KLog.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "KVCDir.h"

// Stores dependency conditions and decides whether they are met by variable lists, hash tables and
// containers. KDAGSetAnd and KDAGSetOr add records that sit in an array and are also linked into
// chains starting at item 0. The two check functions wrap their sources as kdagsrc_t and share
// __KDAGEval, differing mainly in how they report unmet names. The array owns the records, and
// KDAGDestroy frees them by index without following the links. The array must be created before
// the first record is added.
#define KDAG_MAX_MSG 65536 // bytes of the hash-table evaluator's message

static void __KDAGFreeRecord(kdepend_t *D)
{
  // The strings were made by KUStrDup and go back through KUFree, while the record came from new
  // in KDAGCreate and needs delete.
  KUFree(&D->Value);
  KUFree(&D->SValue);
  KULLFree(&D->DepList, nullptr);
  delete D;
}

// Item 0 is where both chains start. A missing or empty array gives null, which the callers read
// as having no conditions.
static kdepend_t *__KDAGHead(const karray_t *A)
{
  if (A == nullptr || A->Array == nullptr || A->NumItems < 1)
    return nullptr;
  return static_cast<kdepend_t *>(KUArrayListGetPtr(A, 0));
}

// Adds a record to A linked at the end of the head's chain (AND or OR).
static int __KDAGAdd(karray_t *A, bool And, KDependEnum Type, const char *Value,
                     const char *SValue, const kbitmap_t *BM)
{
  if (A == nullptr || A->Array == nullptr)
    return FAILURE; // the caller creates the array first
  // The head must be read before KDAGCreate appends. In an empty array the new record would
  // otherwise be its own head, be linked to itself and make later walks endless.
  kdepend_t *Head = __KDAGHead(A);
  kdepend_t *D = nullptr;
  if (KDAGCreate(A, &D) == FAILURE)
    return FAILURE;
  if (Head != nullptr) {
    kdepend_t *Last = Head;
    // New records go to the end of a chain, so it keeps the order in which they were added. After
    // AND b and OR c on head a, a.NextAnd is b and a.NextOr is c.
    if (And) {
      while (Last->NextAnd != nullptr)
        Last = Last->NextAnd;
      Last->NextAnd = D;
    } else {
      while (Last->NextOr != nullptr)
        Last = Last->NextOr;
      Last->NextOr = D;
    }
  }
  D->Type = Type;
  if ((SValue != nullptr && KUStrDup(&D->SValue, SValue) == FAILURE) ||
      (Value != nullptr && KUStrDup(&D->Value, Value) == FAILURE))
    return FAILURE; // the record stays in A with what it got; KDAGDestroy frees it
  // The structure assignment copies the flags, so the caller's bitmap need not outlive the record.
  if (And && BM != nullptr)
    D->BM = *BM;
  return SUCCESS;
}

static bool __KDAGIsJobKind(KDependEnum T)
{
  // Relies on the enumerators from kdJobStart to kdJobSyncSlave being consecutive. A new kind
  // placed between them counts as a job kind.
  return T >= kdJobStart && T <= kdJobSyncSlave;
}

static bool __KDAGIsCompare(KDependEnum T)
{
  return T >= kdVarEQ && T <= kdVarLT;
}

static const char *__KDAGSkip(const char *Value, const char *Chars)
{
  if (Value == nullptr)
    return "";
  // Drops one leading character at most: with "$" as the set, "$A" becomes "A" and "$$A" becomes
  // "$A". The test for an empty string is needed because strchr also finds the terminator, and the
  // result would then point past the end.
  return (Value[0] != '\0' && strchr(Chars, Value[0]) != nullptr) ? Value + 1 : Value;
}

// TRUE when the comparison of a variable's value Have with the condition's value holds.
static bool __KDAGCompare(const kdepend_t *D, const char *Have)
{
  const char *Want = (D->SValue != nullptr) ? D->SValue : "";
  if (D->Type == kdVarEQ)
    return strcmp(Have, Want) == 0;
  if (D->Type == kdVarNE)
    return strcmp(Have, Want) != 0;
  // Equality above is textual, but order is numeric: "10" is greater than "9", and "07" differs
  // from "7" under kdVarEQ yet passes kdVarGE. Text without leading digits counts as 0.
  long H = strtol(Have, nullptr, 10);
  long W = strtol(Want, nullptr, 10);
  switch (D->Type) {
  case kdVarGE: return H >= W;
  case kdVarLE: return H <= W;
  case kdVarGT: return H > W;
  case kdVarLT: return H < W;
  default: return false;
  }
}

// One variable source: a named list or a hash table.
struct kdagsrc_t {
  kln_t *List = nullptr;
  khash_t *Table = nullptr;

  // TRUE when Name is present; *Value (may be null) its value, null when it has none.
  bool Get(const char *Name, const char **Value) const
  {
    // Cleared first, so a caller that gets false does not see an old value.
    if (Value != nullptr)
      *Value = nullptr;
    if (Table != nullptr) {
      void *Obj = nullptr;
      if (KUHTGet(Table, Name, &Obj, nullptr) == FAILURE)
        return false;
      if (Value != nullptr)
        *Value = static_cast<const char *>(Obj);
      return true;
    }
    kln_t *L = nullptr;
    if (KULLCheck(List, Name, &L) != SUCCESS || L == nullptr)
      return false;
    if (Value != nullptr)
      *Value = static_cast<const char *>(L->Ptr);
    return true;
  }
};

// Evaluates one condition against the sources (Count of them) and the containers. TRUE
// when it is met.
static bool __KDAGEval(const kdepend_t *D, const kdagsrc_t *Src, const kbool_t *Flags,
                       int Count, kln_t *VCList)
{
  bool Met = false;
  bool Found = false; // a "notset" variable seen somewhere
  const bool Ext = bmisset(&D->BM, kdbmExtSearch);
  const char *Value = (D->Value != nullptr) ? D->Value : "";

  // Sources are tried in order, and the first that meets the condition, or holds a name that must
  // be unset, ends the loop.
  for (int I = 0; I < Count; I++) {
    if (Flags[I] == TRUE && !Ext)
      break; // extended sources come last and serve only flagged conditions
    if (__KDAGIsJobKind(D->Type)) {
      Met = true; // job states are the job-dependency check's to judge
    } else if (D->Type == kdVarNotSet) {
      // Presence counts against this kind, so it is noted in Found and judged after the containers
      // were searched too.
      if (Src[I].Get(Value, nullptr))
        Found = true;
    } else if (__KDAGIsCompare(D->Type)) {
      const char *Have = nullptr;
      // The name may carry a leading "$" or "+". A variable without a value fails the comparison.
      // For "$N" with kdVarGE and "3", a source holding N = "5" meets the condition.
      Met = Src[I].Get(__KDAGSkip(Value, "$+"), &Have) && Have != nullptr &&
            __KDAGCompare(D, Have);
    } else {
      // For the remaining kinds the presence of the name is enough, whatever its value.
      Met = Src[I].Get(__KDAGSkip(Value, "$"), nullptr);
    }
    if (Met || Found)
      break;
  }

  if (!Met && !Found) {
    for (kln_t *L = VCList; L != nullptr; L = L->Next) {
      if (L->Ptr == nullptr)
        continue;
      kln_t *Hits = nullptr;
      bool Hit = KVCDirSearchForVar(static_cast<kvc_t *>(L->Ptr), Value, &Hits, TRUE, FALSE) ==
                 SUCCESS;
      // The hits are not needed beyond the result code, so the list is freed before the next
      // container is tried.
      KULLFree(&Hits, nullptr);
      if (!Hit)
        continue;
      if (D->Type == kdVarNotSet) {
        Found = true;
      } else if (D->Type == kdNONE || (D->Type >= kdJobOnCount && D->Type <= kdVarSet)) {
        Met = true;
        KLOG(7, fSCHED, klTRACE3, "dependency satisfied ('%s')\n", Value);
      }
      break;
    }
  }

  // Absence can be decided here, after the sources and containers were tried without a find.
  if (D->Type == kdVarNotSet && !Found)
    Met = true;

  if (!Met) {
    KLOG(7, fSCHED, klTRACE3, "dependency not satisfied ('%s')\n", Value);
    if (bmisset(&D->BM, kdbmImport))
      KRMDirInfoQueryRegister(nullptr, Value, nullptr, nullptr);
  }
  return Met;
}

int KDAGCreate(karray_t *A, kdepend_t **DP)
{
  if (A == nullptr || DP == nullptr)
    return FAILURE;
  *DP = nullptr;
  kdepend_t *D = new (std::nothrow) kdepend_t{};
  if (D == nullptr || KUArrayListAppendPtr(A, D) == FAILURE) {
    // Covers both failures: delete does nothing on the null of a failed allocation and frees a
    // record that the array did not take.
    delete D;
    KLOG(1, fSTRUCT, klALERT, "could not allocate new dependency\n");
    return FAILURE;
  }
  D->Satisfied = 2;
  // Read after the append, so the first record gets index 0.
  D->Index = A->NumItems - 1;
  *DP = D;
  return SUCCESS;
}

int KDAGSetAnd(karray_t *A, KDependEnum Type, const char *Value, const char *SValue,
               const kbitmap_t *BM)
{
  return __KDAGAdd(A, true, Type, Value, SValue, BM);
}

int KDAGSetOr(karray_t *A, KDependEnum Type, const char *Value, const char *SValue)
{
  return __KDAGAdd(A, false, Type, Value, SValue, nullptr);
}

int KDAGCopy(karray_t *Dst, const karray_t *Src)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  // Must come before KDAGDestroy, which would otherwise free the records that are about to be
  // copied.
  if (Dst == Src)
    return SUCCESS;
  KDAGDestroy(Dst);

  kdepend_t *Head = __KDAGHead(Src);
  if (Head == nullptr)
    return SUCCESS;

  if (KUArrayListCreate(Dst, Src->ElementSize, Src->NumItems) == FAILURE)
    return FAILURE;
  // Records are rebuilt through the setters, so the copy gets its own strings and links instead of
  // pointers into Src.
  for (kdepend_t *D = Head; D != nullptr; D = D->NextAnd) {
    if (KDAGSetAnd(Dst, D->Type, D->Value, D->SValue, &D->BM) == FAILURE)
      return FAILURE;
  }
  // Starts behind the head, which the AND pass has already copied.
  for (kdepend_t *D = Head->NextOr; D != nullptr; D = D->NextOr) {
    if (KDAGSetOr(Dst, D->Type, D->Value, nullptr) == FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}

int KDAGDestroy(karray_t *A)
{
  if (A == nullptr)
    return FAILURE;
  if (A->Array != nullptr) {
    for (int I = 0; I < A->NumItems; I++) {
      auto *D = static_cast<kdepend_t *>(KUArrayListGetPtr(A, I));
      // A slot can hold the value 1 instead of a record; it is not an address and must not be
      // freed.
      if (D != nullptr && D != reinterpret_cast<kdepend_t *>(1))
        __KDAGFreeRecord(D);
    }
  }
  KUArrayListFree(A);
  return SUCCESS;
}

int KDAGCheckMulti(kdepend_t *Head, kln_t **Lists, const kbool_t *ListFlags, std::string *Msg,
                   kln_t *VCList)
{
  if (Msg != nullptr)
    Msg->clear();
  if (Head == nullptr)
    return SUCCESS;
  if (Lists == nullptr || ListFlags == nullptr)
    return FAILURE;

  // A null pointer ends the lists, so an empty list in the middle would hide those after it.
  // ListFlags needs an entry for each list counted here.
  int Count = 0;
  while (Lists[Count] != nullptr)
    Count++;
  std::vector<kdagsrc_t> Src(Count);
  for (int I = 0; I < Count; I++)
    Src[I].List = Lists[I];

  int rc = SUCCESS;
  for (kdepend_t *D = Head; D != nullptr; D = (D->NextAnd != nullptr) ? D->NextAnd : D->NextOr) {
    if (__KDAGEval(D, Src.data(), ListFlags, Count, VCList))
      continue;
    rc = FAILURE;
    // The loop goes on after an unmet condition, so later ones flagged for import still reach
    // KRMDirInfoQueryRegister. The text is replaced each time and ends up naming the last unmet
    // one.
    if (Msg != nullptr)
      *Msg = std::string("cannot satisfy dependency '") +
             ((D->Value != nullptr) ? D->Value : "") + "'";
  }
  return rc;
}

int KDAGCheckMultiWithHT(karray_t *A, kdepend_t *Head, khash_t **Tables,
                         const kbool_t *TableFlags, const kbitmap_t *MsgFlags,
                         std::string *Msg, kln_t *VCList)
{
  if (Msg != nullptr)
    Msg->clear();
  // When an array is given, its first record replaces the Head argument, even if the array is
  // empty.
  if (A != nullptr)
    Head = __KDAGHead(A);
  if (Head == nullptr)
    return SUCCESS;
  if (Tables == nullptr || TableFlags == nullptr)
    return FAILURE;

  int Count = 0;
  while (Tables[Count] != nullptr)
    Count++;
  std::vector<kdagsrc_t> Src(Count);
  for (int I = 0; I < Count; I++)
    Src[I].Table = Tables[I];

  const bool Verbose = bmisset(MsgFlags, kcmVerbose2);
  // The set sorts the names and drops duplicates, so B, A, B is reported as 'A','B'.
  std::set<std::string> Unmet;
  int rc = SUCCESS;
  for (kdepend_t *D = Head; D != nullptr; D = (D->NextAnd != nullptr) ? D->NextAnd : D->NextOr) {
    if (__KDAGEval(D, Src.data(), TableFlags, Count, VCList))
      continue;
    // Without kcmVerbose2 just the first unmet name is kept, though the remaining conditions are
    // still evaluated.
    if (rc == SUCCESS || Verbose)
      Unmet.insert((D->Value != nullptr) ? D->Value : "");
    rc = FAILURE;
  }

  if (Msg != nullptr && !Unmet.empty()) {
    *Msg = (Unmet.size() == 1) ? "cannot satisfy dependency " : "cannot satisfy dependencies ";
    bool First = true;
    for (const std::string &Name : Unmet) {
      std::string Part = (First ? "'" : ",'") + Name + "'";
      // Stops before a name that does not fit instead of cutting it, so the message has at most
      // 65535 bytes and its quotes stay paired.
      if (Msg->size() + Part.size() > KDAG_MAX_MSG - 1)
        break;
      *Msg += Part;
      First = false;
    }
  }
  return rc;
}

int KDAGToString(const karray_t *A, char *Buf, int Size)
{
  // A missing array is a success, and Buf is left untouched.
  if (A == nullptr)
    return SUCCESS;
  if (Buf == nullptr || Size < 1)
    return FAILURE;

  std::string Out;
  for (int I = 0; I < A->NumItems; I++) {
    auto *D = static_cast<const kdepend_t *>(KUArrayListGetPtr(A, I));
    if (D == nullptr)
      break;
    const char *Value = (D->Value != nullptr) ? D->Value : "";
    const char *Import = bmisset(&D->BM, kdbmImport) ? "*" : "";
    const char *Ext = bmisset(&D->BM, kdbmExtSearch) ? "^" : "";
    if (I > 0)
      Out += '.';
    // A value that already starts with "!" is not given a second one. An unset condition on X with
    // the import flag reads "!*X".
    if (D->Type == kdVarNotSet && Value[0] != '!')
      Out += std::string("!") + Import + Ext + Value;
    else
      Out += Value;
    if (D->SValue != nullptr) {
      // The type name goes between the two values, except for kdNONE, where the text is just
      // value, colon and second value.
      if (D->Type != kdNONE)
        Out += std::string(":") + KDependType[D->Type];
      Out += std::string(":") + Import + Ext + D->SValue;
    }
  }
  KUStrCpy(Buf, Out.c_str(), Size);
  return SUCCESS;
}
