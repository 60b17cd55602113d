// Credential limit displays and usage resets.
#include "KCredLimit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "KClass.h"
#include "KLog.h"
#include "KMessages.h"
#include "KParAccess.h"
#include "KCred.h"
#include "KCredAttr.h"
#include "KCredFields.h"
#include "KCredConst.h"
#include "KFSTarget.h"
#include "KObject.h"
#include "KStatDir.h"
#include "KUStr.h"
#include "KXML.h"
#include "KPolicy.h"
#include "KQOS.h"
#include "KUHash.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Prints the limits a credential keeps for other credentials, prints their statistics, clears
// usage counters and parses partition access lists. Both limit printers take a per-credential hash
// table through __Entries, which sets the DEFAULT record apart and sorts the rest, and then format
// each record with __EntryName and __Pair. The two resets walk the user, group and account tables
// and then the class and QoS arrays. They change the live records in place, as does the partition
// list parser, which also keeps the default partition in step with the access mask.
#define __KCRED_PAL_TEXT 64 // characters a partition list may grow to with "SHARED"

namespace {

// The entries of a per-credential table, "DEFAULT" apart, others in name order.
struct __Entry {
  // The table key, copied here so that sorting does not touch the table; P still points at the
  // table's own record.
  std::string Name;
  const kpu_t *P;
};

// Walks the table once. *Default is set to null before anything else, so callers can test it even
// when the table was never initialized. Sorting by key makes the output independent of the hash
// table's iteration order.
std::vector<__Entry> __Entries(const khash_t *HT, const kpu_t **Default)
{
  std::vector<__Entry> Out;
  *Default = nullptr;
  if (KUHTIsInitialized(HT) == FALSE)
    return Out;
  khashiter_t It;
  KUHTIterInit(&It);
  char *Key = nullptr;
  void *V = nullptr;
  while (KUHTIterate(HT, &Key, &V, nullptr, &It) == SUCCESS) {
    if (V == nullptr || Key == nullptr)
      continue;
    if (strcmp(Key, "DEFAULT") == 0)
      *Default = static_cast<const kpu_t *>(V);
    else
      Out.push_back({Key, static_cast<const kpu_t *>(V)});
  }
  std::sort(Out.begin(), Out.end(),
            [](const __Entry &A, const __Entry &B) { return A.Name < B.Name; });
  return Out;
}

// The buffer fits the widest case: two 20-character longs, the comma and the terminator need 42
// bytes.
std::string __Pair(long S, long H)
{
  char Buf[64];
  snprintf(Buf, sizeof(Buf), "%ld,%ld", S, H);
  return Buf;
}

// The name a per-credential record is kept for: the credential's own name when it still
// points at one (every credential record begins with its name), else the table key.
std::string __EntryName(const __Entry &E)
{
  // The cast relies on the name being stored in place at offset 0 of the record. A field put ahead
  // of it would turn this text into garbage.
  if (E.P->Ptr != nullptr)
    return static_cast<const char *>(E.P->Ptr);
  return E.Name;
}

} // namespace

// Appends one line per record, first the type's default and then the entries that differ from it.
// kxoNONE runs through all five types; another OType selects just its own table. Values come from
// partition 0.
int KCredShow2DLimit(const kcredl_t *L, KLimitTypeEnum LType, int PType, KCredAttrEnum CAttr,
                     KXMLOTypeEnum OType, std::string *Buf)
{
  if (Buf == nullptr)
    return FAILURE;
  // Cleared ahead of the other checks, so a FAILURE for a bad argument never leaves old text
  // behind.
  Buf->clear();
  if (L == nullptr || PType < 0 || PType >= kptLAST || CAttr < kcaNONE || CAttr >= kcaLAST)
    return FAILURE;
  const KXMLOTypeEnum Types[] = {kxoUser, kxoGroup, kxoAcct, kxoClass, kxoQOS};
  const char *Attr = KCredAttr[CAttr];
  for (KXMLOTypeEnum T : Types) {
    if (OType != kxoNONE && OType != T)
      continue;
    // The last argument picks the idle table for any LType but klActive. The const_cast only
    // satisfies the function's signature; the table is just read here.
    const khash_t *HT =
      KLimitGetPairTable(const_cast<kcredl_t *>(L), T, LType != klActive);
    const kpu_t *Def = nullptr;
    const std::vector<__Entry> Entries = __Entries(HT, &Def);
    if (Def != nullptr) {
      *Buf += Buf->empty() ? "" : "  ";
      *Buf += std::string(Attr) + "[" + KXOC[T] + "]=" +
              __Pair(Def->SLimit[PType][0], Def->HLimit[PType][0]) + "\n";
    }
    for (const __Entry &E : Entries) {
      const long S = E.P->SLimit[PType][0];
      const long H = E.P->HLimit[PType][0];
      // An entry equal to the default adds nothing. With a default of 5,10, an entry of 5,10 is
      // skipped while one of 5,20 gets its own line. Without a default record every entry is
      // listed.
      if (Def != nullptr && S == Def->SLimit[PType][0] && H == Def->HLimit[PType][0])
        continue;
      *Buf += Buf->empty() ? "" : "  ";
      *Buf += std::string(Attr) + "[" + KXOC[T] + ":" + __EntryName(E) + "]=" + __Pair(S, H) +
              "\n";
    }
  }
  return SUCCESS;
}

// Builds space-separated KEY[TYPE:name]=soft,hard items from the active user or group table.
// AIndex picks the key word, the table and the limit kind; an attribute outside the four cases
// fails with Str empty.
int KCredPerLimitsToString(void *O, KXMLOTypeEnum OType, KCredAttrEnum AIndex, std::string *Str)
{
  if (Str == nullptr)
    return FAILURE;
  Str->clear();
  kcredfields_t CF;
  if (!KCredGetFields(O, OType, &CF) || CF.F == nullptr || CF.L == nullptr ||
      CF.Stat == nullptr)
    return FAILURE;
  const char *Key = nullptr;
  const char *Type = "USER";
  int Kind = kptMaxJob;
  // When true, the group table is read and entries with a negative (unset) soft limit are printed
  // too.
  bool All = false;
  switch (AIndex) {
  case kcaMaxJobPerUser: Key = "MAXJOB"; break;
  case kcaMaxNodePerUser: Key = "MAXNODE"; Kind = kptMaxNode; break;
  case kcaMaxProcPerUser: Key = "MAXPROC"; Kind = kptMaxProc; break;
  case kcaMaxJobPerGroup: Key = "MAXJOB"; Type = "GROUP"; All = true; break;
  default: return FAILURE;
  }
  const khash_t *HT = All ? &CF.L->GroupActivePolicy : &CF.L->UserActivePolicy;
  const kpu_t *Def = nullptr;
  std::vector<__Entry> Entries = __Entries(HT, &Def);
  // Inserted after the sort, so DEFAULT leads the list whatever the other names are.
  if (Def != nullptr)
    Entries.insert(Entries.begin(), {"DEFAULT", Def});
  for (const __Entry &E : Entries) {
    if (!All && E.P->SLimit[Kind][0] < 0)
      continue;
    if (!Str->empty())
      *Str += " ";
    const std::string Name = __EntryName(E);
    *Str += std::string(Key) + "[" + Type + ":" + (Name.empty() ? "-" : Name) + "]=" +
            __Pair(E.P->SLimit[Kind][0], E.P->HLimit[Kind][0]);
  }
  return SUCCESS;
}

// Zeroes the elastic processor-second counter of Period in every credential. Only QoS records also
// get the reset time stamped and their shorter periods cleared.
int KCredResetPSUsage(KCalPeriodEnum Period)
{
  // Other periods have no counter here, so they succeed without a change. The filter also lets the
  // default branches below stand for kpYear alone.
  if (Period != kpDay && Period != kpMonth && Period != kpQuarter && Period != kpYear)
    return SUCCESS;
  auto Counter = [](kust_t *S, KCalPeriodEnum P) -> double * {
    switch (P) {
    case kpDay: return &S->DailyElasticProcSeconds;
    case kpMonth: return &S->MonthlyElasticProcSeconds;
    case kpQuarter: return &S->QuarterlyElasticProcSeconds;
    default: return &S->YearlyElasticProcSeconds;
    }
  };
  auto Stamp = [](kust_t *S, KCalPeriodEnum P) -> unsigned long * {
    switch (P) {
    case kpDay: return &S->DailyPSResetTimestamp;
    case kpMonth: return &S->MonthlyPSResetTimestamp;
    case kpQuarter: return &S->QuarterlyPSResetTimestamp;
    default: return &S->YearlyPSResetTimestamp;
    }
  };
  for (khash_t *HT : {&KUserHT, &KGroupHT, &KAcctHT}) {
    if (KUHTIsInitialized(HT) == FALSE)
      continue;
    khashiter_t It;
    KUHTIterInit(&It);
    void *V = nullptr;
    while (KUHTIterate(HT, nullptr, &V, nullptr, &It) == SUCCESS)
      if (V != nullptr)
        *Counter(&static_cast<kgcred_t *>(V)->Stat, Period) = 0.0;
  }
  // Slot 0 is passed over, and the first empty name ends the table.
  for (int I = 1; I < KMAX_CLASS && KClass[I].Name[0] != '\0'; I++)
    *Counter(&KClass[I].Stat, Period) = 0.0;
  // A QoS's longer period contains the shorter ones: those restart with it.
  const KCalPeriodEnum Order[] = {kpDay, kpMonth, kpQuarter, kpYear};
  for (int I = 0; I < KMAX_QOS && KQOS[I].Name[0] != '\0'; I++) {
    // Runs from the shortest period up to Period and stops there. For kpQuarter the day, month and
    // quarter counters restart and the year keeps counting.
    for (KCalPeriodEnum P : Order) {
      *Counter(&KQOS[I].Stat, P) = 0.0;
      *Stamp(&KQOS[I].Stat, P) = static_cast<unsigned long>(KSched.Time);
      if (P == Period)
        break;
    }
  }
  return SUCCESS;
}

int KCredResetAllFairshare()
{
  for (khash_t *HT : {&KUserHT, &KAcctHT, &KGroupHT}) {
    if (KUHTIsInitialized(HT) == FALSE)
      continue;
    khashiter_t It;
    KUHTIterInit(&It);
    void *V = nullptr;
    while (KUHTIterate(HT, nullptr, &V, nullptr, &It) == SUCCESS)
      if (V != nullptr)
        KFSResetFairshare(&static_cast<kgcred_t *>(V)->F);
  }
  for (int I = 1; I < KMAX_CLASS && KClass[I].Name[0] != '\0'; I++)
    KFSResetFairshare(&KClass[I].F);
  for (int I = 0; I < KMAX_QOS && KQOS[I].Name[0] != '\0'; I++)
    KFSResetFairshare(&KQOS[I].F);
  return SUCCESS;
}

// Buf has two meanings: for kfmXML it is a kxml_t ** that receives the tree, otherwise a text
// buffer of BufSize bytes. That is why BufSize is checked for text only.
int KCredShowStats(KXMLOTypeEnum OType, const char *OName, const int *AList,
                   kbool_t ShowInterval, KFormatModeEnum DFormat, void *Buf, int BufSize,
                   kbool_t ClientOutput)
{
  const bool XML = (DFormat == kfmXML);
  if (OType == kxoNONE || Buf == nullptr || (!XML && BufSize <= 0))
    return FAILURE;
  // "[NONE]" counts as no name and lists every object of the type.
  const bool Named = (OName != nullptr && OName[0] != '\0' && strcmp(OName, "[NONE]") != 0);
  if (Named) {
    void *O = nullptr;
    // Looked up before any output is made, so an unknown name gives an error rather than an empty
    // listing, and no XML root is created for it.
    if (KOGetObject(OType, OName, &O, kVerify) == FAILURE || O == nullptr) {
      if (!XML)
        snprintf(static_cast<char *>(Buf), BufSize,
                 "cannot locate %s '%s' in Kuvo's historical data\n", KXO[OType], OName);
      return FAILURE;
    }
  }
  kxml_t *Data = nullptr;
  std::string Text;
  if (XML) {
    kxml_t **DP = static_cast<kxml_t **>(Buf);
    // A tree the caller passes in is extended; a new root is made only when *DP is null.
    if (*DP == nullptr && KXMLCreateE(DP, "Data") == FAILURE)
      return FAILURE;
    Data = *DP;
    static const int GlobalAttrs[] = {kstaTJC, kstaTSchedCount, kstaIStatCount, 0};
    kxml_t *GE = nullptr;
    if (KStatDirToXML(&KPar[0].S, ksoCred, &GE, ClientOutput, GlobalAttrs) == SUCCESS &&
        GE != nullptr)
      KXMLAddE(Data, GE);
  } else {
    static_cast<char *>(Buf)[0] = '\0';
  }

  void *Cursor = KSched.T[OType];
  khashiter_t It;
  KUHTIterInit(&It);
  char *Name = nullptr;
  for (void *O = KOGetNextObject(&Cursor, OType, KSched.E[OType], &It, &Name); O != nullptr;
       O = KOGetNextObject(&Cursor, OType, KSched.E[OType], &It, &Name)) {
    if (Named && (Name == nullptr || strcmp(Name, OName) != 0))
      continue;
    void *SP = nullptr;
    if (KOGetComponent(O, OType, &SP, kxoxStats) == FAILURE || SP == nullptr)
      continue;
    const kust_t *S = static_cast<const kust_t *>(SP);
    kxml_t *E = nullptr;
    if (KXMLCreateE(&E, KXO[OType]) == FAILURE)
      continue;
    KXMLSetAttr(E, "ID", (Name != nullptr) ? Name : "", kdfString);
    auto AddStats = [&](const kust_t *R) {
      kxml_t *C = nullptr;
      if (KStatDirToXML(R, ksoCred, &C, ClientOutput, AList) == SUCCESS && C != nullptr)
        KXMLAddE(E, C);
    };
    // Interval mode adds one child per filled interval slot instead of the totals. A record
    // without an interval array yields an element with just its ID.
    if (ShowInterval == TRUE) {
      for (int I = 0; S->IStat != nullptr && I < S->IStatCount; I++)
        if (S->IStat[I] != nullptr)
          AddStats(S->IStat[I]);
    } else {
      AddStats(S);
    }
    if (XML) {
      // Data now holds E, so it must not be destroyed here; the text path below frees its own
      // element.
      KXMLAddE(Data, E);
      continue;
    }
    std::string One;
    KXMLToKString(E, One, nullptr, TRUE, FALSE);
    KXMLDestroyE(&E);
    // Caps one record at 64 KiB, so a single object with many intervals cannot swell the text
    // without bound.
    if (One.size() > 65536)
      One.resize(65536);
    Text += One;
  }
  if (!XML)
    KUStrCpy(static_cast<char *>(Buf), Text.c_str(), BufSize);
  return SUCCESS;
}

int KCredPALFromString(kfs_t *F, KXMLOTypeEnum OType, const char *Text, KObjectSetModeEnum Mode)
{
  if (F == nullptr || Text == nullptr)
    return FAILURE;
  // A copy, because SHARED may be appended. The size test allows that up to 56 characters, as 56 +
  // 7 stays below 64; a list of 57 is used as it stands.
  std::string List(Text);
  // '&' is tested first, so a list holding both marks becomes kalAND.
  F->PALType = (List.find('&') != std::string::npos)   ? kalAND
               : (List.find('^') != std::string::npos) ? kalOnly
                                                       : kalOR;
  // The shared partition (of managers that are not compute managers) goes with every list,
  // when the server has one.
  if (KSched.SharedPtIndex > 0 && List.find("SHARED") == std::string::npos &&
      List.size() + 7 < __KCRED_PAL_TEXT)
    List += List.empty() ? "SHARED" : ",SHARED";
  kbitmap_t BM;
  KPALFromRangeString(List.c_str(), &BM, kAdd);
  switch (Mode) {
  case kSet: bmcopy(&F->PAL, &BM); break;
  case kAdd: bmor(&F->PAL, &BM); break;
  case kDecr:
    for (int I = 0; I < KMAX_PAR; I++)
      if (bmisset(&BM, I) == TRUE)
        bmunset(&F->PAL, I);
    break;
  default: break;
  }
  char Buf[KMAX_LINE];
  KLOGEVENT(KWM_JOB_PAL_SET, KPALToString(&F->PAL, ",", Buf));
  // For the system record the mask determines the default partition: the lowest set index from 1
  // up, unless PDefSet says it was chosen explicitly. Empty text leaves the present default alone.
  if (OType == kxoSys) {
    if (Text[0] != '\0' && !F->PDefSet) {
      F->PDef = nullptr;
      for (int I = 1; I < KMAX_PAR && KPar[I].Name[0] != '\0'; I++) {
        if (bmisset(&F->PAL, I) == TRUE) {
          F->PDef = &KPar[I];
          break;
        }
      }
    }
    return SUCCESS;
  }
  // For other types the default partition determines the mask. Its bit is put back after the mode
  // was applied, so a kDecr that names the default partition does not remove it.
  if (F->PDef != nullptr && Text[0] != '\0')
    bmset(&F->PAL, F->PDef->Index);
  return SUCCESS;
}

