// The job trace record (include/KJobTrace.h).
#include "KJobTrace.h"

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
static std::string __JTRDash(const std::string &S)
{
  return S.empty() ? "-" : S;
}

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
    if (!Out.empty())
      Out.push_back(',');
    Out += N->Name;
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
  std::string Rec;
  Rec.reserve(512 + Hosts.size() + Cmd.size() + RMX.size());
  auto S = [&Rec](const char *T, int W) {
    KUFmtStr(Rec, T, W);
    Rec.push_back(' ');
  };
  auto I = [&Rec](auto V, int W, const char *Unit = "") {
    KUFmtInt(Rec, V, W);
    Rec += Unit;
    Rec.push_back(' ');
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
  KUFmtStr(Rec, KComp[MemCmp], 2, true);
  Rec.push_back(' ');
  I(RQ->ReqNR[krMem], 4, "M");
  KUFmtStr(Rec, KComp[DiskCmp], 2, true);
  Rec.push_back(' ');
  I(RQ->ReqNR[krDisk], 6, "M");
  S(Features.c_str(), 10);
  I(J->SystemQueueTime, 9);
  I(J->Alloc.TC, 3);
  I(RQ->TasksPerNode, 4);
  S(KJobTraceField(QOS.c_str()).c_str(), 0);
  S(__JTRDash(Flags).c_str(), 5);
  S(KJobTraceField(Account != nullptr ? Account : "-").c_str(), 9);
  S(__JTRDash(Cmd).c_str(), 15);
  S(__JTRDash(RMX).c_str(), 4);
  I(J->BypassCount, 3);
  S(PSU, 0);
  S(Par, 9);
  I(RQ->DRes.Procs, 6);
  I(RQ->DRes.Mem, 6, "M");
  I(RQ->DRes.Swap, 6, "M");
  I(RQ->DRes.Disk, 6, "M");
  I(J->SpecSMinTime, 9);
  I(J->CMaxDate, 9);
  S(__JTRDash(Hosts).c_str(), 0);
  S(SRM, 0);
  S(__JTRDash(ReqHosts).c_str(), 0);
  S(__JTRDash(Rsv).c_str(), 0);
  KUFmtStr(Rec, __JTRDash(Templates).c_str());
  if (Rec.size() > __JTR_PART_MAX)
    Rec.resize(__JTR_PART_MAX);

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
  const size_t Part = Rec.size();
  char Cost[64];
  __JTRFixed2(Cost, sizeof(Cost), 0, J->Cost);
  Rec += " - ";
  KUFmtStr(Rec, __JTRDash(Messages).c_str());
  Rec.push_back(' ');
  Rec += Cost;
  Rec += " - - - ";
  KUFmtStr(Rec, __JTRCompletion(J).c_str());
  Rec += " - - ";
  KUFmtStr(Rec, __JTRDash(GM).c_str());
  Rec.push_back(' ');
  Rec += EQD;
  if (Rec.size() - Part > __JTR_PART_MAX)
    Rec.resize(Part + __JTR_PART_MAX);

  std::string Submit;
  if (KSched.StoreSubmission == TRUE && J->RMSubmitString != nullptr && J->RMSubmitString[0] != '\0')
    KUKStringPack(J->RMSubmitString, Submit);
  Rec += " " + __JTRDash(Submit);
  Rec += (Msg != nullptr) ? " MSG='" + KJobTraceField(Msg, strlen(Msg)) + "'" : std::string(" -");
  Rec += " -"; // the virtual machine of a system job: not kept by system jobs yet
  if (EType == krelJobStart || EType == krelJobComplete)
    Rec += " " + ((J->DRMJID != nullptr && J->DRMJID[0] != '\0') ? KJobTraceField(J->DRMJID)
                                                                 : std::string("NULL"));
  else
    Rec += " -";
  Rec += "\n";
  Out += Rec;
  return SUCCESS;
}
