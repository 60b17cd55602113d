// Statistics records as XML and checkpoint text, the merge of credential records and the
// SQL store's helpers.
#include "KStatXML.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "KNode.h"
#include "KObject.h"
#include "KStat.h"
#include "KStatAttr.h"
#include "KStatProfile.h"
#include "KUKeyword.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The default output for credentials, ended by 0. The kstaProfile entry makes KStatToXML create
// the "Profile" child, so removing it would drop the series from the output.
static const int __CredList[] = {
    kstaTANC, kstaTAPC, kstaTNC, kstaTPC, kstaTQJC, kstaTQPH, kstaTJC, kstaTNJC, kstaTQT,
    kstaMQT, kstaTRT, kstaTET, kstaTMSA, kstaTMSD, kstaTPSR, kstaTPSE, kstaTPSD, kstaTPSU,
    kstaTJA, kstaTNJA, kstaTXF, kstaTNXF, kstaMXF, kstaTBP, kstaMBP, kstaTQM, kstaTSubmitJC,
    kstaTSubmitPH, kstaTStartJC, kstaTStartPC, kstaTStartQT, kstaTStartXF, kstaStartTime,
    kstaIStatDuration, kstaIC, kstaIStatCount, kstaProfile, kstaQOSCredits, kstaTNL, kstaTNM,
    kstaGMetric, kstaProcSecDaily, kstaProcSecMonthly, kstaProcSecQuarterly, kstaProcSecYearly,
    kstaPSDailyResetTimestamp, kstaPSMontlyResetTimestamp, kstaPSQuarterlyResetTimestamp,
    kstaPSYearlyResetTimestamp, 0};

// The default output for nodes, ended by 0. It has no knstProfile entry, so a node's series is
// written only when the caller passes a list that contains that code.
static const int __NodeList[] = {
    knstAGRes, knstAProc, knstCAT, knstCGRes, knstCProc, knstCPULoad, knstCPUFreq,
    knstCPUMinFreq, knstCPUMaxFreq, knstDGRes, knstDProc, knstFailureJC, knstGMetric,
    knstIStatCount, knstIStatDuration, knstIC, knstMaxCPULoad, knstMinCPULoad, knstMaxMem,
    knstMinMem, knstNodeState, knstQueuetime, knstRCAT, knstStartJC, knstSTARTTIME, knstUMem,
    knstXLoad, knstXFactor, 0};

// Name of generic metric I, or null past the names in use.
static const char *__GMName(int I)
{
  // Callers count up from 1 until they get null, so an unnamed index also hides the names behind
  // it.
  if (I < 1 || I >= KGMetric.Size || KGMetric.Name == nullptr || KGMetric.Name[I] == nullptr ||
      KGMetric.Name[I][0] == '\0')
    return nullptr;
  return KGMetric.Name[I];
}

static const char *__GRName(int I)
{
  if (I < 1 || I >= KGRes.Size || KGRes.Name == nullptr || KGRes.Name[I] == nullptr ||
      KGRes.Name[I][0] == '\0')
    return nullptr;
  return KGRes.Name[I];
}

// Adds one value to E: a child element when AsChild, else an attribute.
static void __Put(kxml_t *E, const std::string &Name, const std::string &V, bool AsChild)
{
  if (AsChild)
    KXMLAddChild(E, Name.c_str(), V.c_str(), nullptr);
  else
    KXMLSetAttr(E, Name.c_str(), V.c_str(), kdfString);
}

static bool __IsRes(int A)
{
  // These are node codes. Credential codes are small integers too and may have the same values, so
  // callers test Kind before relying on the answer.
  return A == knstAGRes || A == knstCGRes || A == knstDGRes;
}

// The series of attribute A into the profile element P.
static void __Series(kxml_t *P, void *const *IStat, int Count, KStatObjectEnum Kind, int A,
                     bool AsChild)
{
  std::string V;
  // The interval count and duration describe the series as a whole and have no list of values per
  // interval.
  if (Kind == ksoCred && (A == kstaIStatCount || A == kstaIStatDuration))
    return;
  if (Kind == ksoNode && (A == knstIStatCount || A == knstIStatDuration))
    return;
  const char *Key = (Kind == ksoCred) ? KStatAttr[A] : KNodeStatType[A];
  bool IsGM = (Kind == ksoCred) ? (A == kstaGMetric) : (A == knstGMetric);
  if (IsGM) {
    for (int I = 1; __GMName(I) != nullptr; I++) {
      KStatPToString(IStat, Kind, Count, A, I, V);
      if (!V.empty())
        __Put(P, std::string(Key) + "." + __GMName(I), V, AsChild);
    }
    return;
  }
  if (Kind == ksoNode && __IsRes(A)) {
    // There is one list per named resource, written as "<keyword>.<resource>". Resources are put
    // as attributes whatever AsChild says.
    for (int I = 1; __GRName(I) != nullptr; I++) {
      KStatPToString(IStat, Kind, Count, A, I, V);
      if (!V.empty())
        __Put(P, std::string(Key) + "." + __GRName(I), V, false);
    }
    return;
  }
  KStatPToString(IStat, Kind, Count, A, 0, V);
  // Written even when empty; the tree keeps an empty attribute out.
  __Put(P, Key, V, AsChild && !V.empty());
}

int KStatToXML(const void *S, KStatObjectEnum Kind, kxml_t **EP, kbool_t IsClient, const int *AList)
{
  // The result is cleared before any check, so a caller that tests the pointer does not see an old
  // value after a failure.
  if (EP != nullptr)
    *EP = nullptr;
  if (S == nullptr || EP == nullptr)
    return FAILURE;
  // Other kinds succeed without producing a tree, so a caller must test *EP as well as the return
  // code, as KStatToString does.
  if (Kind != ksoCred && Kind != ksoNode)
    return SUCCESS;
  // A list from the caller replaces the default one entirely and must end with 0 like the two
  // above.
  const int *L = (AList != nullptr) ? AList : (Kind == ksoCred) ? __CredList : __NodeList;
  const int Last = (Kind == ksoCred) ? static_cast<int>(kstaLAST) : static_cast<int>(knstLAST);
  void *const *IStat = (Kind == ksoCred)
                           ? reinterpret_cast<void *const *>(static_cast<const kust_t *>(S)->IStat)
                           : reinterpret_cast<void *const *>(static_cast<const knust_t *>(S)->IStat);
  int Count = (Kind == ksoCred) ? static_cast<const kust_t *>(S)->IStatCount
                                : static_cast<const knust_t *>(S)->IStatCount;
  const int ProfileCode = (Kind == ksoCred) ? static_cast<int>(kstaProfile) : static_cast<int>(knstProfile);
  bool AsChild = (Kind == ksoCred && KSched.ReportProfileStatsAsChild == TRUE && IsClient == TRUE);

  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "stats") == FAILURE)
    return FAILURE;
  kxml_t *P = nullptr;
  if (IStat != nullptr) {
    // The list is searched for the profile code beforehand because P must exist when the first
    // attribute is handled, wherever that code stands in the list.
    for (int I = 0; L[I] != 0; I++)
      if (L[I] == ProfileCode) {
        KXMLAddChild(E, "Profile", nullptr, &P);
        break;
      }
  }
  std::string V;
  for (int I = 0; L[I] != 0; I++) {
    int A = L[I];
    // The code indexes the keyword table below, so values outside that table are skipped.
    if (A < 0 || A >= Last)
      continue;
    const char *Key = (Kind == ksoCred) ? KStatAttr[A] : KNodeStatType[A];
    bool IsGM = (Kind == ksoCred) ? (A == kstaGMetric) : (A == knstGMetric);
    if (IsGM) {
      for (int M = 1; __GMName(M) != nullptr; M++)
        if (KStatAToString(S, Kind, A, M, V) == SUCCESS && !V.empty())
          __Put(E, std::string(Key) + "." + __GMName(M), V, AsChild);
    } else if (KStatAToString(S, Kind, A, 0, V) == SUCCESS && !V.empty()) {
      __Put(E, Key, V, AsChild);
    } else if (Kind == ksoNode && __IsRes(A)) {
      KXMLSetAttr(E, Key, V.c_str(), kdfString); // always set (an empty value is left out)
    }
    // One pass serves both levels: the record's own value goes to E, and the same attribute's list
    // over the intervals goes to P.
    if (P != nullptr)
      __Series(P, IStat, Count, Kind, A, AsChild);
  }
  *EP = E;
  // The caller now owns the tree and has to destroy it.
  return SUCCESS;
}

// -- reading

// The credential keyword that Name is or begins with, followed by a delimiter.
static int __CredKey(const char *Name)
{
  return KUGetIndex(Name, KStatAttr, NOTSET, 0);
}

// The node keyword that Name is, or begins with followed by "." or ":" (Sub: the rest).
static int __NodeKeyPrefix(const char *Name, const char **Sub)
{
  *Sub = nullptr;
  for (int I = 1; KNodeStatType[I] != nullptr; I++) {
    size_t L = strlen(KNodeStatType[I]);
    if (strncmp(Name, KNodeStatType[I], L) != 0)
      continue;
    // What follows the keyword must be the end or a delimiter, so a keyword that merely starts a
    // longer one does not match. With "AB" and "ABC" in the table, "ABC.x" passes over "AB" and
    // matches "ABC" with Sub pointing at "x".
    if (Name[L] == '\0')
      return I;
    if (Name[L] == '.' || Name[L] == ':') {
      *Sub = Name + L + 1;
      return I;
    }
  }
  return 0;
}

static kbool_t __CountsAgree(const char *V, int Configured)
{
  // A configured value of 0 means there is nothing to compare with, so any text agrees.
  if (Configured == 0)
    return TRUE;
  char *End = nullptr;
  long X = strtol(V, &End, 10);
  // Text without leading digits disagrees, while anything after the number is ignored: "48" and
  // "48x" both agree with 48.
  return (End != V && X == Configured) ? TRUE : FALSE;
}

// Splits a comma-separated list.
static std::vector<std::string> __Split(const char *T)
{
  std::vector<std::string> Out;
  const char *P = T;
  while (true) {
    const char *C = strchr(P, ',');
    Out.emplace_back(P, (C != nullptr) ? static_cast<size_t>(C - P) : strlen(P));
    if (C == nullptr)
      break;
    P = C + 1;
  }
  // Only one trailing empty field is removed. Empty fields inside the list stay, because position
  // decides the interval: "5,,7" keeps three values. An empty text gives an empty list.
  if (!Out.empty() && Out.back().empty())
    Out.pop_back(); // "5," holds one value
  return Out;
}

// The expanded value list of one profile attribute.
static std::vector<std::string> __Values(const char *V, bool IsStart)
{
  // Expansion happens in place and can lengthen the text, so the buffer holds at least 65536
  // bytes, or more when the text itself needs it.
  std::vector<char> Buf(strlen(V) + 1 > 65536 ? strlen(V) + 1 : 65536);
  strcpy(Buf.data(), V);
  // A '*' decides first, for start times as well; start lists without one go through the expander
  // that uses the interval duration.
  if (strchr(V, '*') != nullptr) {
    // A list that cannot be expanded counts as having no values, so its attribute stores nothing.
    if (KStatPExpand(Buf.data(), static_cast<int>(Buf.size())) == FAILURE)
      return {};
  } else if (IsStart) {
    KStatPStarttimeExpand(Buf.data(), static_cast<int>(Buf.size()), KStat.P.IStatDuration);
  }
  return __Split(Buf.data());
}

static void __ReadProfile(void *S, KStatObjectEnum Kind, const kxml_t *P)
{
  // A and Count refer to the record's own fields, so one body fills credential and node series and
  // its changes land directly in S.
  void **&A = (Kind == ksoCred) ? reinterpret_cast<void **&>(static_cast<kust_t *>(S)->IStat)
                                : reinterpret_cast<void **&>(static_cast<knust_t *>(S)->IStat);
  int &Count = (Kind == ksoCred) ? static_cast<kust_t *>(S)->IStatCount
                                 : static_cast<knust_t *>(S)->IStatCount;
  // A record without a series gets one here; if that yields no array, the profile is dropped and
  // KStatFromXML still reports success.
  if (A == nullptr)
    KStatPInitialize(S, FALSE, Kind);
  if (A == nullptr)
    return;
  const long D = KStat.P.IStatDuration;
  // Writes are limited by the configured count and by the real capacity of the array, whichever is
  // smaller.
  const int Max = std::min(KStat.P.MaxIStatCount, KStatPCapacity(A));
  // The start of the oldest interval still kept. With D = 1800 and 48 intervals it lies 86400
  // seconds before the start of the current one.
  const long Oldest = KUGetStarttime(D, KSched.Time) - D * KStat.P.MaxIStatCount;
  const char *StartKey = (Kind == ksoCred) ? "StartTime" : "STARTTIME";

  // The start times are looked up in a pass of their own, since they may come after other
  // attributes and the same number of leading values must be dropped from each list. With starts
  // 1000, 2000, 3000 and Oldest = 2000, Skip becomes 1.
  int Skip = -1;
  for (int I = 0; I < P->ACount; I++) {
    if (strcmp(P->AName[I], StartKey) != 0)
      continue;
    std::vector<std::string> T = __Values(P->AVal[I] ? P->AVal[I] : "", true);
    Skip = 0;
    while (Skip < static_cast<int>(T.size()) && atol(T[Skip].c_str()) < Oldest)
      Skip++;
    break;
  }
  int Taken = 0, MaxTaken = 0;
  for (int I = 0; I < P->ACount; I++) {
    const char *Name = P->AName[I];
    const char *Sub = nullptr;
    int Key = (Kind == ksoCred) ? KUGetIndex(Name, KStatAttr, FALSE, 0) : __NodeKeyPrefix(Name, &Sub);
    if (Key <= 0)
      continue;
    bool IsStart = (Kind == ksoCred) ? (Key == kstaStartTime) : (Key == knstSTARTTIME);
    std::vector<std::string> V = __Values(P->AVal[I] ? P->AVal[I] : "", IsStart);
    // Without start times, the newest values are kept: 60 values with a maximum of 48 give Skip =
    // 12. The first recognised attribute settles this for the ones after it.
    if (Skip < 0)
      Skip = std::max(0, static_cast<int>(V.size()) - KStat.P.MaxIStatCount);
    int SubIndex = 0;
    if (Kind == ksoNode && Sub != nullptr) {
      // The text after the delimiter names the resource or metric; if no positive index comes
      // back, the attribute is ignored.
      if (__IsRes(Key))
        SubIndex = KUMAGetIndex(keGRes, Sub, kAdd);
      else if (Key == knstGMetric)
        SubIndex = KUMAGetIndex(keGMetrics, Sub, kAdd);
      if (SubIndex <= 0)
        continue;
    } else if (Kind == ksoNode && (__IsRes(Key) || Key == knstGMetric)) {
      continue; // a plain resource or metric name names no slot
    }
    bool IsCount = (Kind == ksoCred) ? (Key == kstaIStatCount) : (Key == knstIStatCount);
    Taken = 0;
    // Value Skip + n goes to interval n, so the kept values start at the front of the series.
    for (size_t J = Skip; J < V.size() && Taken < Max; J++, Taken++) {
      // An interval that exists already is reused, so one attribute adds to what the others stored
      // there instead of replacing it.
      if (A[Taken] == nullptr) {
        if (KStatCreate(&A[Taken], Kind) == FAILURE)
          break;
        KStatPInit(A[Taken], Kind, Taken, KStat.P.IStatEnd);
      }
      // Count values take up an interval, and so count in Taken, but are not stored.
      if (!IsCount)
        KStatSetAttr(A[Taken], Kind, Key, V[J].c_str(), SubIndex, kdfString, kSet);
    }
    MaxTaken = std::max(MaxTaken, Taken);
  }
  Count = (Kind == ksoCred) ? Taken : MaxTaken;
}

int KStatFromXML(void *S, KStatObjectEnum Kind, const kxml_t *E)
{
  if (S == nullptr || E == nullptr || (Kind != ksoCred && Kind != ksoNode))
    return FAILURE;
  for (int I = 0; I < E->ACount; I++) {
    const char *Name = E->AName[I];
    const char *V = (E->AVal[I] != nullptr) ? E->AVal[I] : "";
    int Key = (Kind == ksoCred) ? __CredKey(Name) : KUGetIndex(Name, KNodeStatType, FALSE, 0);
    if (Key <= 0)
      continue;
    bool IsCount = (Kind == ksoCred) ? (Key == kstaIStatCount) : (Key == knstIStatCount);
    bool IsDur = (Kind == ksoCred) ? (Key == kstaIStatDuration) : (Key == knstIStatDuration);
    // The recorded count is compared with the configuration and not stored. A mismatch refuses the
    // record, though attributes read before this one remain set in S.
    if (IsCount) {
      if (__CountsAgree(V, KStat.P.MaxIStatCount) == FALSE)
        return FAILURE;
      continue;
    }
    if (IsDur) {
      if (__CountsAgree(V, KStat.P.IStatDuration) == FALSE)
        return FAILURE;
      continue;
    }
    if (Kind == ksoCred && Key == kstaGMetric) {
      size_t L = strlen("GMetric");
      // A generic metric needs ':' or '.' and a name after the keyword; the keyword alone says
      // nothing about which metric to set.
      if (Name[L] != ':' && Name[L] != '.')
        continue;
      int M = KUMAGetIndex(keGMetrics, Name + L + 1, kAdd);
      if (M > 0)
        KStatSetAttr(S, Kind, kstaGMetric, V, M, kdfString, kSet);
      continue;
    }
    // Node resources directly on the element are passed over here; their values per interval are
    // read from the profile.
    if (Kind == ksoNode && __IsRes(Key))
      continue;
    KStatSetAttr(S, Kind, Key, V, 0, kdfString, kSet);
  }
  kxml_t *P = nullptr;
  // Without a configured interval duration the profile is ignored. A missing profile is no error
  // either.
  if (KStat.P.IStatDuration != 0 && KXMLGetChild(E, "Profile", nullptr, &P) == SUCCESS && P != nullptr)
    __ReadProfile(S, Kind, P);
  return SUCCESS;
}

int KStatToString(const kust_t *S, std::string &Out, const int *AList)
{
  // Cleared before the checks, so a null record leaves an empty string and not the caller's old
  // text.
  Out.clear();
  if (S == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KStatToXML(S, ksoCred, &E, FALSE, AList) == FAILURE || E == nullptr)
    return FAILURE;
  int RC = KXMLToKString(E, Out, nullptr, TRUE, FALSE);
  // The tree is temporary and is destroyed whether or not the conversion to text worked.
  KXMLDestroyE(&E);
  return RC;
}

int KStatFromString(const char *XML, void *Target, KStatObjectEnum Kind)
{
  if (XML == nullptr || Target == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLFromLocalString(&E, XML) == FAILURE || E == nullptr)
    return FAILURE;
  // The tree is destroyed before the result is returned, so a refused record does not leak it.
  // Target may be partly filled in that case.
  int RC = KStatFromXML(Target, Kind, E);
  KXMLDestroyE(&E);
  return RC;
}

// -- merge

int KStatMerge(kust_t *A, const kust_t *B, const kust_t *C, KStatObjectEnum Kind)
{
  if (A == nullptr || B == nullptr || C == nullptr)
    return FAILURE;
  // Node records are not merged; the call succeeds and leaves A unchanged.
  if (Kind != ksoCred)
    return SUCCESS;
  // The result is built apart from A because the averages below need A's old counts after the sums
  // are known. A is overwritten in the last step.
  kust_t R;
#define __SUM(F) R.F = A->F + B->F
  __SUM(JC); __SUM(SubmitJC); __SUM(SuccessJC); __SUM(RejectJC); __SUM(QOSSatJC);
  __SUM(JAllocNC); __SUM(ActiveNC); __SUM(ActivePC); __SUM(TotalQTS); __SUM(TQueuedJC);
  __SUM(TQueuedPH); __SUM(TPC); __SUM(TNC); __SUM(PSRequest); __SUM(SubmitPHRequest);
  __SUM(PSRun); __SUM(PSRunSuccessful); __SUM(TotalRequestTime); __SUM(TotalRunTime);
  __SUM(PSDedicated); __SUM(PSUtilized); __SUM(DSAvail); __SUM(DSUtilized); __SUM(IDSUtilized);
  __SUM(MSAvail); __SUM(MSUtilized); __SUM(MSDedicated); __SUM(StartJC); __SUM(StartPC);
  __SUM(StartXF); __SUM(StartQT); __SUM(XFactor); __SUM(JobAcc); __SUM(Bypass); __SUM(BFCount);
  __SUM(BFPSRun); __SUM(QOSCredits);
  // Additive as well: weighted sums, idle samples and node sums.
  __SUM(NJobAcc); __SUM(NXFactor); __SUM(PSXFactor); __SUM(IICount); __SUM(TNL); __SUM(TNM);
#undef __SUM
  for (int I = 0; I < 5; I++)
    R.Accuracy[I] = A->Accuracy[I] + B->Accuracy[I];
  // Peaks are not additive, so the larger of the two is kept.
  R.MaxQTS = std::max(A->MaxQTS, B->MaxQTS);
  R.MaxXFactor = std::max(A->MaxXFactor, B->MaxXFactor);
  R.MaxBypass = std::max(A->MaxBypass, B->MaxBypass);
  R.Duration = B->Duration;
  R.IterationCount = A->IterationCount;
  // The averages are weighted by job count: 2 jobs at 3.0 and 6 jobs at 1.0 give (6 + 6) / 8 =
  // 1.5. The test also keeps the division away from a zero count.
  if (R.JC != 0) {
    R.AvgXFactor = (A->JC * A->AvgXFactor + B->JC * B->AvgXFactor) / R.JC;
    R.AvgQTime = static_cast<double>(R.TotalQTS / static_cast<unsigned long>(R.JC));
  }
  // A keeps who and when it is.
  R.Index = A->Index;
  R.OType = A->OType;
  R.StartTime = A->StartTime;
  R.IsProfile = A->IsProfile;
  R.IStatCount = A->IStatCount;
  // Generic metrics are not added up: A's array is taken whole if it has one, otherwise B's.
  if (A->StatXLoad != nullptr || B->StatXLoad != nullptr) {
    R.InitXLoad();
    const double *From = (A->StatXLoad != nullptr) ? A->StatXLoad : B->StatXLoad;
    // The length falls back to 32 when no maximum is set, the same rule as in
    // KStatInsertGenericMetric; the two should change together.
    int N = (KSched.M[kxoxGMetric] > 0) ? KSched.M[kxoxGMetric] : 32;
    if (R.StatXLoad != nullptr)
      memcpy(R.StatXLoad, From, sizeof(double) * N);
  }
  return KStatPCopy2(A, &R, ksoCred);
}

// -- SQL store helpers

double *KStatExtractXLoad(void *S, KXMLOTypeEnum OType)
{
  if (S == nullptr)
    return nullptr;
  if (OType == kxoNode)
    return static_cast<knust_t *>(S)->StatXLoad;
  // Any type other than a node is read as a credential record, so OType must match what S really
  // points to. The array returned still belongs to the record.
  return static_cast<kust_t *>(S)->StatXLoad;
}

kbool_t KStatInsertGenericMetric(double *XLoad, const char *Name, double Value)
{
  if (Name == nullptr)
    return FALSE;
  // The name is looked up with kAdd before XLoad is examined, so a call with a null array still
  // gets the name an index.
  int M = KUMAGetIndex(keGMetrics, Name, kAdd);
  if (M <= 0)
    return FALSE;
  int N = (KSched.M[kxoxGMetric] > 0) ? KSched.M[kxoxGMetric] : 32;
  // TRUE means the name has an index, not that a value was stored: a null array, an index past its
  // length or the unset marker is passed over silently.
  if (XLoad != nullptr && M < N && Value != KSTAT_GMETRIC_UNSET)
    XLoad[M] = Value;
  return TRUE;
}

template <typename T>
static void __ReplaceNewest(T *Live, T *Read, KStatObjectEnum Kind)
{
  // Both sides need at least one interval, otherwise there is nothing to replace and Read stays as
  // it is.
  if (Live->IStat == nullptr || Read->IStat == nullptr || Live->IStatCount < 1 || Read->IStatCount < 1)
    return;
  int LN = std::min(Live->IStatCount, KStatPCapacity(reinterpret_cast<void *const *>(Live->IStat)));
  int RN = std::min(Read->IStatCount, KStatPCapacity(reinterpret_cast<void *const *>(Read->IStat)));
  if (LN < 1 || RN < 1)
    return;
  T *L = Live->IStat[LN - 1];
  // Rd refers to the cell in the array, so the assignment at the end changes the series and not a
  // local copy.
  T *&Rd = Read->IStat[RN - 1];
  // Equal start times show that both are the same interval. Without this test, an older interval
  // from the store could be overwritten by a later one from memory.
  if (L == nullptr || Rd == nullptr || L->StartTime != Rd->StartTime)
    return;
  // The copy is made before the old interval is freed, so a failure leaves the one that was read
  // in place. Live keeps its own interval.
  void *Copy = nullptr;
  if (KStatPCopy(&Copy, L, Kind) == FAILURE)
    return;
  void *Old = Rd;
  KStatFree(&Old, Kind);
  Rd = static_cast<T *>(Copy);
}

int KStatAddLastFromMemory(KXMLOTypeEnum OType, const char *OName, void *S, long EndTime)
{
  // A range that ends before the current interval began needs nothing from memory, and this is
  // settled before the arguments are checked. With IStatEnd = 7200 and a duration of 1800, an
  // EndTime of 5399 returns here and 5400 goes on.
  if (EndTime < KStat.P.IStatEnd - KStat.P.IStatDuration)
    return SUCCESS;
  if (OName == nullptr || S == nullptr)
    return FAILURE;
  void *O = nullptr;
  if (KOGetObject(OType, OName, &O, kVerify) == FAILURE || O == nullptr)
    return FAILURE;
  switch (OType) {
  // These types hand out their credential statistics through KOGetComponent; an object without
  // them is a failure here, unlike in the profile report, which skips it.
  case kxoAcct: case kxoClass: case kxoGroup: case kxoQOS: case kxoUser: {
    void *C = nullptr;
    if (KOGetComponent(O, OType, &C, kxoxStats) == FAILURE || C == nullptr)
      return FAILURE;
    __ReplaceNewest(static_cast<kust_t *>(C), static_cast<kust_t *>(S), ksoCred);
    return SUCCESS;
  }
  case kxoNode:
    // A node holds its statistics as a member, so there is no component to fetch and no null case
    // to handle.
    __ReplaceNewest(&static_cast<knode_t *>(O)->Stat, static_cast<knust_t *>(S), ksoNode);
    return SUCCESS;
  default: return FAILURE;
  }
}
