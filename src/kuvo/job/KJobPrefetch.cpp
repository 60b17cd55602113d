// Cache hints for walks over many job records (include/KJobPrefetch.h).
//
// The internal queue's poll asks for the records it reaches next. The hint helpers are always
// inlined: a separate function whose only effect is a hint is dropped by the compiler.
#include "KJobPrefetch.h"

#include <cstddef>

#include "kuvo.h"

namespace {

constexpr size_t __JPLine = 64;

// N.B. always inlined: a separate function that only hints has no effect the compiler sees,
// so its calls are dropped (a build showed KJobPrefetchRecord as a bare return).
__attribute__((always_inline)) inline void __JPLines(const void *P, size_t Bytes)
{
  if (P == nullptr)
    return;
  const char *C = static_cast<const char *>(P);
  for (size_t O = 0; O < Bytes; O += __JPLine)
    __builtin_prefetch(C + O);
  // The last byte's line, when the object does not start on a line.
  __builtin_prefetch(C + Bytes - 1);
}

__attribute__((always_inline)) inline void __JPOne(const void *P)
{
  if (P != nullptr)
    __builtin_prefetch(P);
}

__attribute__((always_inline)) inline void __JPBits(const kbitmap_t &B)
{
  __JPOne(B.BM);
}

template <typename... T> __attribute__((always_inline)) inline void __JPEach(const T *...P)
{
  (__JPOne(P), ...);
}

} // namespace

void KJobPrefetchRecord(const kjob_t *J)
{
  __JPLines(J, sizeof(kjob_t));
}

void KJobPrefetchLinks(const kjob_t *J)
{
  if (J == nullptr)
    return;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    __JPLines(J->Req[I], sizeof(kreq_t));
  for (const kbitmap_t *B : {&J->Flags, &J->SpecFlags, &J->SysFlags, &J->IFlags, &J->AttrBM,
                             &J->PAL, &J->SpecPAL, &J->SysPAL, &J->NotifyBM, &J->RMXSetAttrs,
                             &J->Hold})
    __JPBits(*B);
  __JPEach(J->AName.c_str(), J->SRMJID.c_str(), J->DRMJID.c_str(), J->SystemID.c_str(),
           J->SystemJID.c_str(), J->MasterHostName, J->DependBlockMsg, J->SubmitHost.c_str(),
           J->Description.c_str(), J->NotifyAddress.c_str(), J->ReqRID, J->PeerReqRID.c_str(),
           J->MigrateBlockMsg.c_str(), J->RMXString, J->Env.Cmd, J->Env.Args.c_str(),
           J->Env.Input.c_str(), J->Env.Output.c_str(), J->Env.Error.c_str(),
           J->Env.RMOutput.c_str(), J->Env.RMError.c_str(), J->Env.IWD.c_str(),
           J->RMSubmitString.c_str(), J->Env.BaseEnv.c_str());
  __JPEach(J->Grid, J->JGroup, J->Array, J->System, J->MessageBuffer,
        J->Depend, J->BlockInfo, J->TaskMap, J->PStartPriority.Slots(), J->NodeList.Array,
        J->ReqHList.Array, J->ExcHList.Array, J->ParentVCs, J->TSets, J->DynAttrs);
}

void KJobPrefetchReqLinks(const kjob_t *J)
{
  if (J == nullptr)
    return;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    const kreq_t *RQ = J->Req[I];
    for (const kbitmap_t *B : {&RQ->ReqFBM, &RQ->SpecFBM, &RQ->ExclFBM})
      __JPBits(*B);
    __JPEach(RQ->CRes, RQ->URes, RQ->XURes,
                          RQ->NodeList.Array, RQ->SetList, RQ->CGRes.count, RQ->AGRes.count,
                          RQ->DRes.GenericRes.count);
  }
  if (J->Grid != nullptr)
    __JPOne(J->Grid->SID);
}
