// The job Wiki record (include/KJobWiki.h).
#include "KJobWiki.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "KJob.h"
#include "KJobAttrText.h"
#include "KJobTrace.h"
#include "KMB.h"
#include "KString.h"
#include "KSysJobRecord.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The record is built in place at the end of the caller's buffer: every item is appended
// there, with no text of its own made first (a job's record is written for each of its
// events, and the temporaries were most of its cost).

// Appends V (Len bytes, NUL-ended) as written: packed when it holds a double quote or a
// control character, or, where it is not quoted, white space.
static void __JWValue(std::string &Rec, const char *V, size_t Len, bool Quoted)
{
  for (size_t I = 0; I < Len; I++) {
    const unsigned char C = static_cast<unsigned char>(V[I]);
    if (C == '"' || C < 0x20 || C == 0x7f || (!Quoted && C == ' ')) {
      KUKStringPack(V, Rec);
      return;
    }
  }
  Rec.append(V, Len);
}

static void __JWValue(std::string &Rec, const std::string &V, bool Quoted)
{
  __JWValue(Rec, V.c_str(), V.size(), Quoted);
}

// " Key=" then the value, for a non-empty value.
static void __JWItem(std::string &Rec, const char *Key, const char *V)
{
  if (V == nullptr || V[0] == '\0')
    return;
  Rec += ' ';
  Rec += Key;
  Rec += '=';
  __JWValue(Rec, V, strlen(V), false);
}

static void __JWItem(std::string &Rec, const char *Key, const std::string &V)
{
  if (V.empty())
    return;
  Rec += ' ';
  Rec += Key;
  Rec += '=';
  __JWValue(Rec, V, false);
}

static void __JWNum(std::string &Rec, const char *Key, long V)
{
  char B[24];
  const char *End = std::to_chars(B, B + sizeof(B), V).ptr;
  Rec += ' ';
  Rec += Key;
  Rec += '=';
  Rec.append(B, static_cast<size_t>(End - B));
}

// " Key=\"value\"" for a non-empty value, quoted.
static void __JWQuoted(std::string &Rec, const char *Key, const char *V, size_t Len)
{
  Rec += ' ';
  Rec += Key;
  Rec += "=\"";
  __JWValue(Rec, V, Len, true);
  Rec += '"';
}

static const char *__JWName(const char *N)
{
  return (N != nullptr && N[0] != '\0') ? N : nullptr;
}

int KJobToWikiString(const kjob_t *J, const char *Msg, std::string &Out)
{
  if (J == nullptr || J->Req[0] == nullptr)
    return FAILURE;
  const kreq_t *RQ = J->Req[0];
  const kcred_t &C = J->Credential;
  // Nothing below fails: the record goes straight onto the end of Out.
  std::string &Rec = Out;
  Rec.reserve(Rec.size() + 512);
  Rec += "NAME=";
  __JWValue(Rec, J->Name, strlen(J->Name), false);
  if (J->GetComputeNodeCount() > 0)
    __JWNum(Rec, "REQUESTEDNC", J->GetComputeNodeCount());
  if (J->GetComputeTaskCount() > 0)
    __JWNum(Rec, "REQUESTEDTC", J->GetComputeTaskCount());
  if (C.U != nullptr && __JWName(C.U->Name))
    __JWItem(Rec, "UNAME", C.U->Name);
  if (C.G != nullptr && __JWName(C.G->Name))
    __JWItem(Rec, "GNAME", C.G->Name);
  if (J->SpecWCLimit[0] != 0)
    __JWNum(Rec, "WCLIMIT", J->SpecWCLimit[0]);
  Rec += " STATE=";
  Rec += (J->State > kjsNONE && J->State < kjsLAST) ? KJobState[J->State] : KJobState[kjsNONE];
  if (C.C != nullptr && __JWName(C.C->Name)) {
    Rec += " RCLASS=[";
    __JWValue(Rec, C.C->Name, strlen(C.C->Name), false);
    Rec += ']';
  }
  if (J->SubmitTime != 0)
    __JWNum(Rec, "SUBMITTIME", static_cast<long>(J->SubmitTime));
  if (J->DispatchTime != 0)
    __JWNum(Rec, "DISPATCHTIME", static_cast<long>(J->DispatchTime));
  if (J->Ckpt != nullptr)
    __JWNum(Rec, "CHECKPOINTSTARTTIME", J->Ckpt->StoredCPDuration);
  if (J->StartTime != 0)
    __JWNum(Rec, "STARTTIME", static_cast<long>(J->StartTime));
  if (J->CompletionTime != 0)
    __JWNum(Rec, "COMPLETETIME", static_cast<long>(J->CompletionTime));
  if (RQ->Arch > 0)
    __JWItem(Rec, "RARCH", KAList[keArch][RQ->Arch]);
  if (RQ->Opsys > 0)
    __JWItem(Rec, "ROPSYS", KAList[keOpsys][RQ->Opsys]);
  const int MemCmp = RQ->ReqNRC[krMem];
  if (MemCmp > kcmpNONE && MemCmp < kcmpLAST) {
    Rec += " RMEMCMP=";
    Rec += KComp[MemCmp];
  }
  if (RQ->ReqNR[krMem] > 0)
    __JWNum(Rec, "RMEM", RQ->ReqNR[krMem]);
  long UMem = 0;
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
    if (J->Req[R]->URes != nullptr)
      UMem += static_cast<long>(J->Req[R]->URes->Mem) * J->Req[R]->TaskCount;
  if (UMem > 0)
    __JWNum(Rec, "UMEM", UMem);
  const int DiskCmp = RQ->ReqNRC[krDisk];
  if (DiskCmp > kcmpNONE && DiskCmp < kcmpLAST) {
    Rec += " RDISKCMP=";
    Rec += KComp[DiskCmp];
  }
  if (RQ->ReqNR[krDisk] > 0)
    __JWNum(Rec, "RDISK", RQ->ReqNR[krDisk]);
  __JWItem(Rec, "RFEATURES", KJobTraceFeatures(RQ));
  if (J->SystemQueueTime != 0)
    __JWNum(Rec, "SYSTEMQUEUETIME", static_cast<long>(J->SystemQueueTime));
  if (RQ->TasksPerNode > 0)
    __JWNum(Rec, "TASKPERNODE", RQ->TasksPerNode);
  if (J->QOSRequested != nullptr)
    __JWItem(Rec, "REQUESTEDQOS", J->QOSRequested->Name);
  if (J->QOSDelivered != nullptr)
    __JWItem(Rec, "QOS", J->QOSDelivered->Name);
  // One scratch text for the attribute writers below (each empties it first).
  std::string T;
  KJobFlagsToString(J, nullptr, T);
  __JWItem(Rec, "FLAGS", T);
  if (C.A != nullptr && __JWName(C.A->Name))
    __JWItem(Rec, "ACCOUNT", C.A->Name);
  if (J->Env.Cmd != nullptr && J->Env.Cmd[0] != '\0')
    __JWQuoted(Rec, "COMMAND", J->Env.Cmd, strlen(J->Env.Cmd));
  KJobAToString(J, kjaRMXString, T);
  if (!T.empty())
    __JWQuoted(Rec, "RMXSTRING", T.c_str(), T.size());
  if (J->BypassCount > 0)
    __JWNum(Rec, "BYPASSCOUNT", J->BypassCount);
  char B[512];
  if (J->PSUtilized > 0) {
    snprintf(B, sizeof(B), " PSUTILIZED=%.2f", J->PSUtilized);
    Rec += B;
  }
  if (RQ->PtIndex > 0 && RQ->PtIndex < KMAX_PAR)
    __JWItem(Rec, "PARTITION", KPar[RQ->PtIndex].Name);
  if (J->GetDedicatedProcCount() > 0)
    __JWNum(Rec, "DPROCS", J->GetDedicatedProcCount());
  if (J->GetDedicatedMemCount() > 0)
    __JWNum(Rec, "DMEM", J->GetDedicatedMemCount());
  if (RQ->DRes.Disk > 0)
    __JWNum(Rec, "DDISK", static_cast<long>(RQ->DRes.Disk) * RQ->TaskCount);
  if (RQ->DRes.Swap > 0)
    __JWNum(Rec, "DSWAP", static_cast<long>(RQ->DRes.Swap) * RQ->TaskCount);
  if (J->SpecSMinTime != 0)
    __JWNum(Rec, "STARTDATE", static_cast<long>(J->SpecSMinTime));
  if (J->CMaxDate != 0)
    __JWNum(Rec, "ENDDATE", static_cast<long>(J->CMaxDate));
  __JWItem(Rec, "GRES", KJobTraceGRes(J));
  __JWItem(Rec, "TASKMAP", KJobTraceHosts(J));
  if (J->SubmitRM != nullptr)
    __JWItem(Rec, "SRM", J->SubmitRM->Name);
  __JWItem(Rec, "HOSTLIST", KJobTraceReqHosts(J));
  if (J->ReqRID != nullptr && J->ReqRID[0] != '\0') {
    T.assign(bmisset(&J->IFlags, kjifNotAdvres) ? "!" : "");
    T += J->ReqRID;
    __JWItem(Rec, "REQRSV", T);
  }
  KJobAToString(J, kjaTemplateList, T);
  __JWItem(Rec, "TEMPLATE", T);
  // MESSAGE: the job's messages and Msg, each packed, joined by ",".
  T.clear();
  if (J->MessageBuffer != nullptr) {
    char Plain[4096];
    Plain[0] = '\0';
    if (KMBPrintMessages(J->MessageBuffer, kfmHuman, FALSE, -1, Plain, sizeof(Plain)) != nullptr &&
        Plain[0] != '\0')
      KUKStringPack(Plain, T);
  }
  if (Msg != nullptr && Msg[0] != '\0') {
    if (!T.empty())
      T += ",";
    KUKStringPack(Msg, T);
  }
  if (!T.empty()) {
    Rec += " MESSAGE=\"";
    Rec += T;
    Rec += '"';
  }
  if (J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated)
    __JWNum(Rec, "EXITCODE", J->CompletionCode);
  if (J->SessionID > 0)
    __JWNum(Rec, "SID", J->SessionID);
  if (J->Variables.NumItems > 0) {
    KJobAToString(J, kjaVariables, T);
    __JWItem(Rec, "VARIABLE", T);
  }
  __JWItem(Rec, "NODEALLOCATIONPOLICY", KJobTraceNAPolicy(J));
  for (int M = 1; M < KGMetric.Size && (KSched.M[kxoxGMetric] <= 0 || M < KSched.M[kxoxGMetric]);
       M++) {
    double V = 0;
    if (KGMetric.Name == nullptr || KGMetric.Name[M] == nullptr || !KJobTraceGMetric(J, M, &V))
      continue;
    snprintf(B, sizeof(B), " GMETRIC[%s]=%.2f", KGMetric.Name[M], V);
    Rec += B;
  }
  if (J->EffQueueDuration > 0)
    __JWNum(Rec, "EFFECTIVEQUEUEDURATION", J->EffQueueDuration);
  if (KSched.StoreSubmission == TRUE && J->RMSubmitString != nullptr &&
      J->RMSubmitString[0] != '\0') {
    Rec += " RMSUBMITSTRING=";
    KUKStringPack(J->RMSubmitString, Rec);
  }
  if (J->System != nullptr) {
    T.clear();
    KSysJobToWikiString(J, J->System, T);
    while (!T.empty() && T.back() == ' ')
      T.pop_back();
    if (!T.empty()) {
      Rec += ' ';
      Rec += T;
    }
  }
  if (J->DRMJID != nullptr && J->DRMJID[0] != '\0')
    __JWItem(Rec, "DRMJID", J->DRMJID.c_str());
  Rec += '\n';
  return SUCCESS;
}
