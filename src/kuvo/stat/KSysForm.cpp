// The "sys" and "limits" record forms.
#include "KSysForm.h"

#include <climits>
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "KCredGen.h"
#include "KObject.h"
#include "KObjectXML.h"
#include "KString.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Turns scheduler-wide figures and credential limits into text and XML, and reads some of them
// back. Output runs through KSysAToString and KLimitAToString, which give one attribute as text;
// the XML builders put the non-empty texts on an element, and KSysToString prints that element as
// a string. Input runs the other way, through KSysSetAttr and KLimitSetAttr, with numbers checked
// by __Num. Much of the state is global (KSched, KStat, KCP, KPar[0]), so the ksched_t passed in
// supplies only part of what is printed or set.
static void __Pos(std::string &Out, long V)
{
  // Zero or a negative value leaves Out empty, and KSysToXML then omits the attribute.
  if (V > 0)
    KStringAppendF(Out, "%ld", V);
}

// Whole number within Min..Max, blanks around it allowed.
static bool __Num(const char *V, int64_t Min, int64_t Max, int64_t *Out)
{
  // The parser gets a trimmed copy: " 42 \n" becomes "42". A newline is stripped at the end only,
  // not at the front.
  while (*V == ' ' || *V == '\t')
    V++;
  std::string T = V;
  while (!T.empty() && (T.back() == ' ' || T.back() == '\t' || T.back() == '\n'))
    T.pop_back();
  return KUParseInt64(T.c_str(), 10, Min, Max, Out, nullptr, nullptr) == kunOK;
}

// An empty Out with SUCCESS means there is nothing to show; FAILURE means a null S or an attribute
// this switch does not handle.
int KSysAToString(const ksched_t *S, int A, std::string &Out)
{
  Out.clear();
  if (S == nullptr)
    return FAILURE;
  const kpar_t &G = KPar[0];
  switch (A) {
  case ksysaAPS: __Pos(Out, static_cast<long>(G.L.ActivePolicy.Usage[kptMaxPS][0])); break;
  case ksysaAPServerHost:
    // The first empty name ends the list, so hosts must fill the slots without gaps. Two hosts a
    // and b print as "a,b".
    for (int I = 0; I < 16 && S->MAPServerHost[I][0] != '\0'; I++)
      KStringAppendF(Out, (I == 0) ? "%.64s" : ",%.64s", S->MAPServerHost[I]);
    break;
  case ksysaAPServerTime:
    if (S->MAPServerTime[0] != 0)
      for (int I = 0; I < 16 && S->MAPServerHost[I][0] != '\0'; I++)
        KStringAppendF(Out, (I == 0) ? "%ld" : ",%ld", S->MAPServerTime[I]);
    break;
  case ksysaATAPH:
    // Before the first iteration this prints 0 instead of dividing by zero.
    KStringAppendF(Out, "%lu", (KSched.Iteration > 0) ? KStat.TActivePH / KSched.Iteration : 0UL);
    break;
  case ksysaATQPH:
    KStringAppendF(Out, "%lu", (KSched.Iteration > 0) ? KStat.TQueuedPH / KSched.Iteration : 0UL);
    break;
  case ksysaCPITime: KStringAppendF(Out, "%ld", KCP.CPInitTime); break;
  case ksysafsInitTime: KStringAppendF(Out, "%ld", G.FSC.FSInitTime); break;
  // The smaller figure wins: ARes.Mem 10, UpRes.Mem 16 and DRes.Mem 8 give min(10, 8) = 8.
  case ksysaIMEM: KStringAppendF(Out, "%d", std::min(G.ARes.Mem, G.UpRes.Mem - G.DRes.Mem)); break;
  case ksysaINC: __Pos(Out, G.IdleNodes); break;
  case ksysaIPC: KStringAppendF(Out, "%d", std::min(G.ARes.Procs, G.UpRes.Procs - G.DRes.Procs)); break;
  case ksysaIC: KStringAppendF(Out, "%d", KSched.Iteration); break;
  case ksysatime: KStringAppendF(Out, "%ld", KSched.Time); break;
  case ksysaQPS:
    if (G.L.IdlePolicy != nullptr)
      __Pos(Out, static_cast<long>(G.L.IdlePolicy->Usage[kptMaxPS][0]));
    break;
  case ksysaRMPI: __Pos(Out, KSched.MaxRMPollInterval); break;
  case ksysaSCJC: __Pos(Out, KStat.SuccessfulJobsCompleted); break;
  case ksysastatInitTime: KStringAppendF(Out, "%ld", KStat.InitTime); break;
  case ksysaUPMEM: __Pos(Out, G.UpRes.Mem); break;
  case ksysaUPN: __Pos(Out, G.UpNodes); break;
  case ksysaUPP: __Pos(Out, G.UpRes.Procs); break;
  case ksysaversion: Out = S->Version; break;
  default: return FAILURE;
  }
  return SUCCESS;
}

// Up to 16 tokens of V split on comma, blank, tab and newline.
static int __Tokens(const char *V, std::string Tok[16])
{
  int N = 0;
  const char *P = V;
  while (*P != '\0' && N < 16) {
    // The end test has to come first: strchr also finds the terminating '\0', so without it this
    // loop would run past the end of V.
    while (*P != '\0' && strchr(", \t\n", *P) != nullptr)
      P++;
    // Trailing separators end the scan here without adding an empty token; "a, b,," gives two
    // tokens.
    if (*P == '\0')
      break;
    const char *B = P;
    while (*P != '\0' && strchr(", \t\n", *P) == nullptr)
      P++;
    Tok[N++].assign(B, P - B);
  }
  return N;
}

// On failure *F keeps its old value, since the number is parsed into X first.
static int __SetLong(long *F, const char *V)
{
  int64_t X = 0;
  if (!__Num(V, LONG_MIN, LONG_MAX, &X))
    return FAILURE;
  *F = X;
  return SUCCESS;
}

int KSysSetAttr(ksched_t *S, KSysAttrEnum A, void **Value, KDataFormatEnum Format)
{
  if (S == nullptr || Value == nullptr)
    return FAILURE;
  // Despite its type, Value is the address of the text itself, not of an array of pointers.
  const char *V = reinterpret_cast<const char *>(Value);
  switch (A) {
  case ksysaAPServerHost: {
    if (Format != kdfString)
      return SUCCESS;
    std::string Tok[16];
    int N = __Tokens(V, Tok);
    for (int I = 0; I < N; I++)
      KUStrCpy(S->MAPServerHost[I], Tok[I].c_str(), sizeof(S->MAPServerHost[I]));
    return SUCCESS;
  }
  case ksysaAPServerTime: {
    if (Format != kdfString)
      return SUCCESS;
    std::string Tok[16];
    int N = __Tokens(V, Tok);
    // All times are parsed before one is stored, so "100,x" fails on the second token and leaves
    // MAPServerTime untouched.
    long T[16];
    for (int I = 0; I < N; I++)
      if (__SetLong(&T[I], Tok[I].c_str()) == FAILURE)
        return FAILURE; // nothing changed
    for (int I = 0; I < N; I++)
      S->MAPServerTime[I] = T[I];
    return SUCCESS;
  }
  // Accepted but not stored: KSysAToString computes this figure from KStat and the iteration
  // count.
  case ksysaATQPH: return SUCCESS;
  // This and the two InitTime cases below write to globals, not to S.
  case ksysaCPITime: return __SetLong(&KCP.CPInitTime, V);
  case ksysafsInitTime: return __SetLong(&KPar[0].FSC.FSInitTime, V);
  case ksysatime: return __SetLong(&S->Time, V);
  case ksysastatInitTime: return __SetLong(&KStat.InitTime, V);
  case ksysaversion: return SUCCESS;
  default: return FAILURE;
  }
}

// On success the caller owns *EP and must destroy it. AList ends with 0 and CList with kxoNONE; a
// null list selects the defaults.
int KSysToXML(const ksched_t *S, kxml_t **EP, const int *AList, const int *CList, kbool_t IsClient)
{
  // Cleared before the other checks, so a caller that passed EP finds null after a failure.
  if (EP != nullptr)
    *EP = nullptr;
  if (S == nullptr || EP == nullptr)
    return FAILURE;
  static const int DefA[] = {ksysaversion, 0};
  static const int DefC[] = {kxoxStats, kxoxLimits, kxoxFS, kxoNONE};
  const int *AL = (AList != nullptr) ? AList : DefA;
  const int *CL = (CList != nullptr) ? CList : DefC;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, KXO[kxoSys]) == FAILURE)
    return FAILURE;
  std::string V;
  // The range test protects the KSysAttr lookup. Attributes that fail or come out empty are
  // skipped without failing the record.
  for (int I = 0; AL[I] != 0; I++)
    if (AL[I] > 0 && AL[I] < ksysaLAST && KSysAToString(S, AL[I], V) == SUCCESS && !V.empty())
      KXMLSetAttr(E, KSysAttr[AL[I]], V.c_str(), kdfString);
  for (int I = 0; CL[I] != kxoNONE; I++) {
    void *C = nullptr;
    kxml_t *CE = nullptr;
    // A component that cannot be found or converted is left out, and the result is still SUCCESS.
    if (KOGetComponent(const_cast<ksched_t *>(S), kxoSched, &C, static_cast<KXMLOTypeEnum>(CL[I])) ==
            SUCCESS &&
        KOToXML(C, static_cast<KXMLOTypeEnum>(CL[I]), nullptr, IsClient, &CE) == SUCCESS &&
        CE != nullptr) {
      // A child that could not be attached has no parent to free it, so it is destroyed here.
      if (KXMLAddE(E, CE) == FAILURE)
        KXMLDestroyE(&CE);
    }
  }
  *EP = E;
  return SUCCESS;
}

int KSysToString(const ksched_t *S, std::string &Out, kbool_t IsCP)
{
  Out.clear();
  if (S == nullptr)
    return FAILURE;
  // KSysSetAttr accepts each attribute of this list; the plain list below also has ksysaIC, which
  // it refuses.
  static const int CP[] = {ksysaAPServerHost, ksysaAPServerTime, ksysaCPITime, ksysafsInitTime,
                           ksysastatInitTime, ksysaversion, 0};
  static const int Plain[] = {ksysaIC, ksysatime, ksysastatInitTime, ksysaversion, 0};
  kxml_t *E = nullptr;
  if (KSysToXML(S, &E, (IsCP == TRUE) ? CP : Plain, nullptr, FALSE) == FAILURE)
    return FAILURE;
  // The result is held in RC so that the element is destroyed whether or not printing worked.
  int RC = KXMLToKString(E, Out, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  return RC;
}

// -- limits

// The usage record and policy type of a limit attribute; null record when absent.
static const long *__LimitField(const kcredl_t *L, int A)
{
  // ActivePolicy is part of the record, so its fields can be addressed at once. IdlePolicy is a
  // pointer that may be null, hence the second switch behind a null check.
  const kpu_t *Act = &L->ActivePolicy;
  const kpu_t *Idle = L->IdlePolicy;
  switch (A) {
  case klaUJobs: return &Act->Usage[kptMaxJob][0];
  case klaUProcs: return &Act->Usage[kptMaxProc][0];
  case klaUPS: return &Act->Usage[kptMaxPS][0];
  case klaUMem: return &Act->Usage[kptMaxMem][0];
  case klaUNodes: return &Act->Usage[kptMaxNode][0];
  case klaHLAJobs: return &Act->HLimit[kptMaxJob][0];
  case klaHLAProcs: return &Act->HLimit[kptMaxProc][0];
  case klaHLAPS: return &Act->HLimit[kptMaxPS][0];
  case klaHLANodes: return &Act->HLimit[kptMaxNode][0];
  case klaSLAJobs: return &Act->SLimit[kptMaxJob][0];
  case klaSLAProcs: return &Act->SLimit[kptMaxProc][0];
  case klaSLAPS: return &Act->SLimit[kptMaxPS][0];
  case klaSLANodes: return &Act->SLimit[kptMaxNode][0];
  default: break;
  }
  if (Idle == nullptr)
    return nullptr;
  switch (A) {
  case klaHLIJobs: return &Idle->HLimit[kptMaxJob][0];
  case klaHLIProcs: return &Idle->HLimit[kptMaxProc][0];
  case klaHLINodes: return &Idle->HLimit[kptMaxNode][0];
  case klaHLIPS: return &Idle->HLimit[kptMaxPS][0];
  case klaSLIJobs: return &Idle->SLimit[kptMaxJob][0];
  case klaSLINodes: return &Idle->SLimit[kptMaxNode][0];
  case klaSLIProcs: return &Idle->SLimit[kptMaxProc][0];
  case klaSLIPS: return &Idle->SLimit[kptMaxPS][0];
  default: return nullptr;
  }
}

int KLimitAToString(const kcredl_t *L, int A, std::string &Out)
{
  Out.clear();
  if (L == nullptr || A <= 0 || A >= klaLAST)
    return FAILURE;
  const long *F = __LimitField(L, A);
  // A missing idle policy and a value of zero or less both give empty text with SUCCESS, and
  // KLimitToXML then omits the attribute.
  if (F == nullptr || *F <= 0)
    return SUCCESS;
  // Both formats print the same digits here, as *F is above zero.
  KStringAppendF(Out, (A <= klaUNodes) ? "%lu" : "%ld", *F);
  return SUCCESS;
}

// Only four usage counters can be set; the HLimit and SLimit attributes are refused.
int KLimitSetAttr(kcredl_t *L, int A, const char *Value)
{
  if (L == nullptr || Value == nullptr)
    return FAILURE;
  int64_t X = 0;
  switch (A) {
  case klaUJobs:
  case klaUProcs:
  case klaUMem:
    // These counters stop at INT32_MAX while klaUPS below may go to INT64_MAX: 3000000000 is
    // refused here but accepted there.
    if (!__Num(Value, 0, INT32_MAX, &X))
      return FAILURE;
    break;
  case klaUPS:
    if (!__Num(Value, 0, INT64_MAX, &X))
      return FAILURE;
    break;
  // The cases that get past this switch all lie in ActivePolicy, so __LimitField cannot return
  // null for the store below.
  default: return FAILURE;
  }
  *const_cast<long *>(__LimitField(L, A)) = X;
  return SUCCESS;
}

int KLimitToXML(const kcredl_t *L, kxml_t **EP, const int *AList)
{
  if (EP != nullptr)
    *EP = nullptr;
  if (L == nullptr || EP == nullptr)
    return FAILURE;
  // The default attributes are the same four that KLimitSetAttr accepts, so KLimitFromXML can read
  // such a record.
  static const int Def[] = {klaUJobs, klaUMem, klaUProcs, klaUPS, 0};
  const int *AL = (AList != nullptr) ? AList : Def;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, KXO[kxoxLimits]) == FAILURE)
    return FAILURE;
  std::string V;
  // KLimitAToString rejects indexes outside the attribute range before KLimitAttr is read with
  // them.
  for (int I = 0; AL[I] != 0; I++)
    if (KLimitAToString(L, AL[I], V) == SUCCESS && !V.empty())
      KXMLSetAttr(E, KLimitAttr[AL[I]], V.c_str(), kdfString);
  *EP = E;
  return SUCCESS;
}

int KLimitFromXML(kcredl_t *L, const kxml_t *E)
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  if (L == nullptr || E == nullptr)
    return FAILURE;
  // Fields of L that E does not mention keep their values, and a value KLimitSetAttr refuses is
  // skipped without failing the call.
  for (int I = 0; I < E->ACount; I++) {
    // Unknown names come back as the default 0, which is not a settable attribute.
    int A = KUGetIndex(E->AName[I], KLimitAttr, FALSE, 0);
    if (A > 0)
      KLimitSetAttr(L, A, (E->AVal[I] != nullptr) ? E->AVal[I] : "");
  }
  return SUCCESS;
}
