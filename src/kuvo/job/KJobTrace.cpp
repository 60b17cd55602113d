// The job trace record (include/KJobTrace.h).
//
// Trace records are built field by field with the bytes of their fixed formats
// (include/KUFmt.h), not through a format parsed per record.
#include "KJobTrace.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "KGMetric.h"
#include "KJob.h"
#include "KJobAttrText.h"
#include "KMB.h"
#include "KNode.h"
#include "KNodeDir.h"
#include "KJobNodeMeasure.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUFmt.h"
#include "KUHash.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

std::string KJobTraceField(const char *Text, size_t Max)
{
  std::string Out;
  if (Text == nullptr)
    return Out;
  for (size_t I = 0; I < Max && Text[I] != '\0'; I++) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    if (C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\v' || C == '\f') {
      Out += '_';
    } else if (C < 0x20 || C == 0x7f) {
      char B[8];
      snprintf(B, sizeof(B), "\\%02x", C);
      Out += B;
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out;
}

// Bytes kept of each of the record's two parts (their line buffer held 16384 with its end).
#define __JTR_PART_MAX static_cast<size_t>(16383)

// V as "%*.2f" writes it with width Width into B (Size bytes, at least 32); a plain zero,
// nearly every job's, without parsing the format.
static void __JTRFixed2(char *B, size_t Size, int Width, double V)
{
  if (V == 0.0 && !std::signbit(V) && Width < 28) {
    const int Pad = (Width > 4) ? Width - 4 : 0;
    memset(B, ' ', Pad);
    memcpy(B + Pad, "0.00", 5);
    return;
  }
  snprintf(B, Size, "%*.2f", Width, V);
}

// A text field of the record: "-" when empty.
static const char *__JTRDash(const std::string &S)
{
  return S.empty() ? "-" : S.c_str();
}

// The record's bytes written straight into the caller's string past its first Base bytes:
// the string is sized ahead and grown when a piece would not fit, so a field costs a copy
// and no string operation; Done sets the string's length to the bytes written.
class __jtrline_t {
 public:
  __jtrline_t(std::string &Out, size_t Room) : S(Out), N(Out.size()) { S.resize(N + Room); }
  size_t Size() const { return N; }
  void Put(const char *T, size_t L)
  {
    if (L > 0)
      memcpy(At(L), T, L);
    N += L;
  }
  void Put(const char *T) { Put(T, strlen(T)); }
  void Put(const std::string &T) { Put(T.data(), T.size()); }
  void Ch(char C)
  {
    *At(1) = C;
    N++;
  }
  // T as "%*s" (or "%-*s" when Left) writes it with width W.
  void Str(const char *T, int W, bool Left = false)
  {
    const size_t L = strlen(T);
    const size_t Pad = (W > 0 && L < static_cast<size_t>(W)) ? W - L : 0;
    char *P = At(L + Pad);
    if (!Left) {
      __Blanks(P, Pad);
      P += Pad;
    }
    memcpy(P, T, L);
    if (Left)
      __Blanks(P + L, Pad);
    N += L + Pad;
  }
  // V as "%*d" (or "%*ld", "%*lu") writes it with width W.
  template <typename Int>
  void Num(Int V, int W)
  {
    char B[24];
    const auto R = std::to_chars(B, B + sizeof(B), V);
    const size_t L = static_cast<size_t>(R.ptr - B);
    const size_t Pad = (W > 0 && L < static_cast<size_t>(W)) ? W - L : 0;
    char *P = At(L + Pad);
    __Blanks(P, Pad);
    memcpy(P + Pad, B, L);
    N += L + Pad;
  }
  // Drops what lies more than Max bytes past From.
  void Cut(size_t From, size_t Max)
  {
    if (N - From > Max)
      N = From + Max;
  }
  void Done() { S.resize(N); }

 private:
  // Pad blanks at P: the record's widths are short, a call to memset costs more.
  static void __Blanks(char *P, size_t Pad)
  {
    for (size_t K = 0; K < Pad; K++)
      P[K] = ' ';
  }
  // Room for K more bytes; the place where they go.
  char *At(size_t K)
  {
    if (N + K > S.size()) [[unlikely]]
      Grow(K);
    return S.data() + N;
  }
  [[gnu::noinline]] void Grow(size_t K) { S.resize(std::max(S.size() * 2, N + K + 256)); }
  std::string &S;
  size_t N;
};

std::string KJobTraceGRes(const kjob_t *J)
{
  std::string Out;
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    const ksnl_t &Res = J->Req[R]->DRes.GenericRes;
    for (int G = 1; G < Res.size && G < KGRes.Size; G++) {
      const int C = Res.GetIndexCount(G);
      if (C == 0)
        continue;
      Out += (Out.empty() ? "" : ",") + std::string(KGRes.Name[G]) + ":" + std::to_string(C);
    }
  }
  return Out;
}

std::string KJobTraceFeatures(const kreq_t *RQ)
{
  std::string Out;
  for (int I = 1; I < KMAX_ATTR && RQ->ReqFBM.BM != nullptr; I++)
    if (bmisset(&RQ->ReqFBM, I) == TRUE && KAList[keNFeature][I][0] != '\0')
      Out += "[" + KJobTraceField(KAList[keNFeature][I]) + "]";
  return Out;
}

std::string KJobTraceHosts(const kjob_t *J)
{
  std::string Out;
  const krm_t *RM = (J->DestinationRM != nullptr) ? J->DestinationRM : J->SubmitRM;
  if (RM != nullptr && bmisset(&RM->Flags, krmfCompressHostList)) {
    if (J->NodeList.Array == nullptr || J->NodeList.Array[0].N == nullptr)
      return Out;
    knl_t Sorted(J->NodeList);
    int N = 0;
    while (N < Sorted.Size && Sorted.Array[N].N != nullptr)
      N++;
    KUNLSortLex(&Sorted, N);
    KUNLToRangeString(&Sorted, nullptr, 0, true, false, Out);
    return Out;
  }
  for (int I = 0; J->TaskMap != nullptr && I < J->TaskMapSize && J->TaskMap[I] != -1; I++) {
    const knode_t *N = KNodeDirGet(J->TaskMap[I]);
    if (N == nullptr)
      continue;
    const size_t Len = strlen(N->Name);
    if (Out.empty()) {
      // Room for every task's name of this length at once: one allocation, not one per
      // doubling (names of one cluster are mostly of one length).
      Out.reserve(static_cast<size_t>(J->TaskMapSize - I) * (Len + 1));
    } else {
      Out.push_back(',');
    }
    Out.append(N->Name, Len);
  }
  return Out;
}

std::string KJobTraceReqHosts(const kjob_t *J)
{
  std::string Out;
  if (!bmisset(&J->IFlags, kjifHostList))
    return Out;
  for (int I = 0; J->ReqHList.Array != nullptr && I < J->ReqHList.Size &&
                  J->ReqHList.Array[I].N != nullptr;
       I++) {
    const knalloc_old_t &E = J->ReqHList.Array[I];
    Out += (Out.empty() ? "" : ",") + std::string(E.N->Name);
    if (E.TC >= 2)
      Out += ":" + std::to_string(E.TC);
  }
  return Out;
}

std::string KJobTraceNAPolicy(const kjob_t *J)
{
  const kreq_t *RQ = J->Req[0];
  if (RQ == nullptr || RQ->PtIndex < 0 || J->TaskMap == nullptr || J->TaskMap[0] < 0)
    return "";
  const knode_t *N = KNodeDirGet(J->TaskMap[0]);
  KNodeAccessPolicyEnum P = knacNONE;
  if (N == nullptr ||
      KJobGetNAPolicy(J, RQ, (RQ->PtIndex < KMAX_PAR) ? &KPar[RQ->PtIndex] : nullptr, N, &P) ==
          FAILURE ||
      P <= knacNONE || P >= knacLAST)
    return "";
  return KNAccessPolicy[P];
}

bool KJobTraceGMetric(const kjob_t *J, int M, double *Value)
{
  const kreq_t *RQ = J->Req[0];
  if (RQ == nullptr || RQ->XURes == nullptr || RQ->XURes->GMetric == nullptr)
    return false;
  const kgmetric_t *G = KGMetricSlot(RQ->XURes->GMetric, M);
  if (G == nullptr || G->Min <= 0 || G->Max <= 0 || G->Avg <= 0)
    return false;
  const double PS = (J->PSDedicated > 1.0) ? J->PSDedicated : 1.0;
  *Value = G->Avg * J->TotalProcCount / PS / 100.0;
  return true;
}

static const char *__JTRCred(const char *Name)
{
  return (Name != nullptr && Name[0] != '\0') ? Name : nullptr;
}

// Field 47: the completion code and its extensions, at most 1023 characters.
static std::string __JTRCompletion(const kjob_t *J)
{
  std::string Out = std::to_string(J->CompletionCode);
  if (J->SessionID > 0)
    Out += ",SID=" + std::to_string(J->SessionID);
  void *AP = nullptr;
  if (J->Variables.NumItems > 0 &&
      KUHTGet(&J->Variables, "ALLOCPARTITION", &AP, nullptr) == SUCCESS && AP != nullptr)
    Out += ",ALLOCPAR=" + KJobTraceField(static_cast<const char *>(AP));
  const std::string GRes = KJobTraceGRes(J);
  if (!GRes.empty())
    Out += ",GRes=" + GRes;
  if (KSched.StoreSubmission == TRUE) {
    std::string T;
    if (KJobAToString(J, kjaIWD, T) == SUCCESS && !T.empty())
      Out += ",IWD=" + KJobTraceField(T.c_str());
    if (J->Env.Output != nullptr && KJobAToString(J, kjaStdOut, T) == SUCCESS && !T.empty())
      Out += ",OutputFile=" + KJobTraceField(T.c_str());
  }
  const std::string NAP = KJobTraceNAPolicy(J);
  if (!NAP.empty())
    Out += ",NAccessPolicy=" + NAP;
  if (Out.size() > 1023)
    Out.resize(1023);
  return Out;
}

int KJobToTString(const kjob_t *J, KRecordEventTypeEnum EType, const char *Msg, std::string &Out)
{
  if (J == nullptr || J->Req[0] == nullptr)
    return FAILURE;
  const kreq_t *RQ = J->Req[0];
  const kcred_t &C = J->Credential;
  const char *User = __JTRCred((C.U != nullptr) ? C.U->Name : nullptr);
  const char *Group = __JTRCred((C.G != nullptr) ? C.G->Name : nullptr);
  const char *Class = __JTRCred((C.C != nullptr) ? C.C->Name : nullptr);
  const char *Account = __JTRCred((C.A != nullptr) ? C.A->Name : nullptr);
  const unsigned long Start =
      (J->Ckpt != nullptr) ? J->StartTime - J->Ckpt->StoredCPDuration : J->StartTime;
  const unsigned long Completion =
      (J->CompletionTime != 0) ? J->CompletionTime : static_cast<unsigned long>(KSched.Time);
  const char *Arch = (RQ->Arch > 0) ? KAList[keArch][RQ->Arch] : "-";
  const char *OS = (RQ->Opsys > 0) ? KAList[keOpsys][RQ->Opsys] : "-";
  const int MemCmp = (RQ->ReqNRC[krMem] >= 0 && RQ->ReqNRC[krMem] < kcmpLAST) ? RQ->ReqNRC[krMem] : 0;
  const int DiskCmp = (RQ->ReqNRC[krDisk] >= 0 && RQ->ReqNRC[krDisk] < kcmpLAST) ? RQ->ReqNRC[krDisk] : 0;
  std::string Features = KJobTraceFeatures(RQ);
  if (Features.empty())
    Features = "-";
  const std::string QOS = std::string((J->QOSRequested != nullptr) ? J->QOSRequested->Name : "-") +
                          ":" + ((J->QOSDelivered != nullptr) ? J->QOSDelivered->Name : "-");
  std::string Flags;
  KJobFlagsToString(J, nullptr, Flags);
  const std::string Cmd = KJobTraceField(J->Env.Cmd);
  std::string RMX;
  KJobAToString(J, kjaRMXString, RMX);
  RMX = KJobTraceField(RMX.c_str(), RMX.size());
  char PSU[64];
  __JTRFixed2(PSU, sizeof(PSU), 7, J->PSUtilized);
  const char *Par = (RQ->PtIndex > 0 && RQ->PtIndex < KMAX_PAR && KPar[RQ->PtIndex].Name[0] != '\0')
                        ? KPar[RQ->PtIndex].Name
                        : "-";
  const std::string Hosts = KJobTraceHosts(J);
  const char *SRM = (J->SubmitRM != nullptr && J->SubmitRM->Name[0] != '\0') ? J->SubmitRM->Name
                                                                              : "internal";
  const std::string ReqHosts = KJobTraceReqHosts(J);
  std::string Rsv;
  if (J->ReqRID != nullptr && J->ReqRID[0] != '\0')
    Rsv = std::string(bmisset(&J->IFlags, kjifNotAdvres) ? "!" : "") + KJobTraceField(J->ReqRID);
  std::string Templates;
  KJobAToString(J, kjaTemplateList, Templates);
  if (!Templates.empty())
    Templates = KJobTraceField(("templates=" + Templates).c_str());

  // The fields as "%3d %3d %8s %9s %7ld %9s %11s %9lu %9lu %9lu %9lu %6s %6s %-2s %4dM %-2s
  // %6dM %10s %9lu %3d %4d %s %5s %9s %15s %4s %3d %s %9s %6d %6dM %6dM %6dM %9lu %9lu %s %s
  // %s %s %s" would write them, built field by field (a format parsed per record cost most of
  // the event); each of the record's two parts is cut to 16383 bytes as its line buffer was.
  const size_t Base = Out.size();
  __jtrline_t Rec(Out, 1024 + Hosts.size() + Cmd.size() + RMX.size());
  auto S = [&Rec](const char *T, int W) __attribute__((always_inline)) {
    Rec.Str(T, W);
    Rec.Ch(' ');
  };
  auto I = [&Rec](auto V, int W, const char *Unit = "") __attribute__((always_inline)) {
    Rec.Num(V, W);
    Rec.Put(Unit);
    Rec.Ch(' ');
  };
  I(J->GetComputeNodeCount(), 3);
  I(J->GetComputeTaskCount(), 3);
  S(KJobTraceField(User != nullptr ? User : "-").c_str(), 8);
  S(KJobTraceField(Group != nullptr ? Group : "-").c_str(), 9);
  I(J->SpecWCLimit[0], 7);
  S((J->State > kjsNONE && J->State < kjsLAST) ? KJobState[J->State] : KJobState[kjsNONE], 9);
  S(KJobTraceField(Class != nullptr ? Class : "-").c_str(), 11);
  I(J->SubmitTime, 9);
  I(J->DispatchTime, 9);
  I(Start, 9);
  I(Completion, 9);
  S(Arch, 6);
  S(OS, 6);
  Rec.Str(KComp[MemCmp], 2, true);
  Rec.Ch(' ');
  I(RQ->ReqNR[krMem], 4, "M");
  Rec.Str(KComp[DiskCmp], 2, true);
  Rec.Ch(' ');
  I(RQ->ReqNR[krDisk], 6, "M");
  S(Features.c_str(), 10);
  I(J->SystemQueueTime, 9);
  I(J->Alloc.TC, 3);
  I(RQ->TasksPerNode, 4);
  S(KJobTraceField(QOS.c_str()).c_str(), 0);
  S(__JTRDash(Flags), 5);
  S(KJobTraceField(Account != nullptr ? Account : "-").c_str(), 9);
  S(__JTRDash(Cmd), 15);
  S(__JTRDash(RMX), 4);
  I(J->BypassCount, 3);
  S(PSU, 0);
  S(Par, 9);
  I(RQ->DRes.Procs, 6);
  I(RQ->DRes.Mem, 6, "M");
  I(RQ->DRes.Swap, 6, "M");
  I(RQ->DRes.Disk, 6, "M");
  I(J->SpecSMinTime, 9);
  I(J->CMaxDate, 9);
  S(__JTRDash(Hosts), 0);
  S(SRM, 0);
  S(__JTRDash(ReqHosts), 0);
  S(__JTRDash(Rsv), 0);
  Rec.Put(__JTRDash(Templates));
  Rec.Cut(Base, __JTR_PART_MAX);

  std::string Messages;
  if (J->MessageBuffer != nullptr) {
    char Plain[4096] = "";
    if (KMBPrintMessages(J->MessageBuffer, kfmHuman, FALSE, -1, Plain, sizeof(Plain)) != nullptr &&
        Plain[0] != '\0')
      KUKStringPack(Plain, Messages);
  }
  std::string GM;
  for (int M = 1; M < KGMetric.Size && (KSched.M[kxoxGMetric] <= 0 || M < KSched.M[kxoxGMetric]);
       M++) {
    double V = 0;
    if (KGMetric.Name == nullptr || KGMetric.Name[M] == nullptr || !KJobTraceGMetric(J, M, &V))
      continue;
    char B[256];
    snprintf(B, sizeof(B), "%sgmetric[%s]=%.2f", GM.empty() ? "" : ",", KGMetric.Name[M], V);
    GM += B;
  }
  const std::string EQD = (J->EffQueueDuration > 0) ? std::to_string(J->EffQueueDuration) : "0";
  // " %s %s %.2f %s %s %s %s %s %s %s %s", cut as the first part.
  const size_t Part = Rec.Size();
  char Cost[64];
  __JTRFixed2(Cost, sizeof(Cost), 0, J->Cost);
  Rec.Put(" - ", 3);
  Rec.Put(__JTRDash(Messages));
  Rec.Ch(' ');
  Rec.Put(Cost);
  Rec.Put(" - - - ", 7);
  Rec.Put(__JTRCompletion(J).c_str());
  Rec.Put(" - - ", 5);
  Rec.Put(__JTRDash(GM));
  Rec.Ch(' ');
  Rec.Put(EQD);
  Rec.Cut(Part, __JTR_PART_MAX);

  std::string Submit;
  if (KSched.StoreSubmission == TRUE && J->RMSubmitString != nullptr && J->RMSubmitString[0] != '\0')
    KUKStringPack(J->RMSubmitString, Submit);
  Rec.Ch(' ');
  Rec.Put(Submit.empty() ? std::string("-") : Submit);
  if (Msg != nullptr) {
    Rec.Put(" MSG='", 6);
    Rec.Put(KJobTraceField(Msg, strlen(Msg)));
    Rec.Ch('\'');
  } else {
    Rec.Put(" -", 2);
  }
  Rec.Put(" -", 2); // the virtual machine of a system job: not written
  if (EType == krelJobStart || EType == krelJobComplete) {
    Rec.Ch(' ');
    if (J->DRMJID != nullptr && J->DRMJID[0] != '\0')
      Rec.Put(KJobTraceField(J->DRMJID));
    else
      Rec.Put("NULL", 4);
  } else {
    Rec.Put(" -", 2);
  }
  Rec.Ch('\n');
  Rec.Done();
  return SUCCESS;
}
