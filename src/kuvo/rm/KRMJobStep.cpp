// The steps the generic job actions share (include/KRMJobStep.h).
//
// The generic layer's own call records (KRMJobDriverCall, and the query, action, cycle-close
// and failure-hook calls) borrow the job, the manager and the caller's buffers, so they run on
// the calling thread. A driver that talks to a remote server bounds its own exchange and
// reports a late answer as kscTimeout, which the generic layer records as a time-out
// ("timeout") and hands nothing else on (KRMDriverOpIsSplit lists the PBS operations built
// this way).
#include "KRMJobStep.h"

#include <cstdarg>
#include <cstring>
#include <memory>

#include "KLog.h"
#include "KMessages.h"
#include "KPBS.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KRMJOB_NODELIST_MAX 65536 // bytes of the node list shown to the operator

static FILE *__KRMJobIn = nullptr;  // null = stdin; tests only
static FILE *__KRMJobOut = nullptr; // null = stdout; tests only

bool krmjoblist_t::Add(int I)
{
  if (I < 0 || I >= KMAX_RM)
    return false;
  for (int K = 0; K < Count; K++)
    if (Index[K] == I)
      return false;
  if (Count >= KMAX_RM)
    return false;
  Index[Count++] = I;
  return true;
}

krm_t *krmjoblist_t::At(int K) const
{
  return &KRM[Index[K]];
}

void KRMJobSetConsole(FILE *In, FILE *Out)
{
  __KRMJobIn = In;
  __KRMJobOut = Out;
}

std::string KRMJobNodeListText(const kjob_t *J)
{
  std::string Text;
  if (J == nullptr || J->NodeList.Array == nullptr)
    return Text;
  for (int i = 0; i < J->NodeList.Size && J->NodeList.Array[i].N != nullptr; i++) {
    const knalloc_old_t &E = J->NodeList.Array[i];
    for (int T = 0; T < E.TC; T++) {
      const size_t Need = strlen(E.N->Name) + (Text.empty() ? 0 : 1);
      if (Text.size() + Need >= KRMJOB_NODELIST_MAX)
        return Text;
      if (!Text.empty())
        Text += ',';
      Text += E.N->Name;
    }
  }
  return Text;
}

bool KRMJobConfirm(const char *CommandLine, bool Prompt, bool RetryEmpty)
{
  FILE *In = (__KRMJobIn != nullptr) ? __KRMJobIn : stdin;
  FILE *Out = (__KRMJobOut != nullptr) ? __KRMJobOut : stdout;
  fputs(CommandLine, Out);
  if (Prompt)
    fputs("Accept:  (y/n) [default: n]?", Out);
  fflush(Out);

  char Answer[3] = "";
  bool Read = false;
  for (;;) {
    if (fgets(Answer, sizeof(Answer), In) == nullptr) {
      Answer[0] = '\0';
      break;
    }
    Read = true;
    if (!RetryEmpty || Answer[0] != '\0')
      break;
  }
  const bool Accepted = Read && (Answer[0] == 'y' || Answer[0] == 'Y');
  fprintf(Out, "\nRequest %s\n", Accepted ? "Accepted" : "Rejected");
  fflush(Out);
  return Accepted;
}

bool KRMJobInTestMode()
{
  return KSched.Mode == ksmMonitor || KSched.Mode == ksmTest;
}

int KRMJobWorkloadList(kjob_t *J, krmjoblist_t *L, bool *Used, char *EMsg, int *SC)
{
  *Used = false;
  kjtx_t *X = J->TemplateExtensions;
  if (X == nullptr || X->WorkloadRMID == nullptr || X->WorkloadRMID[0] == '\0')
    return SUCCESS;
  *Used = true;
  L->Clear();
  if (X->WorkloadRM == nullptr) {
    krm_t *R = nullptr;
    if (KRMFind(X->WorkloadRMID, &R) == SUCCESS)
      X->WorkloadRM = R;
  }
  if (X->WorkloadRM == nullptr) {
    KRMJobSetSC(SC, kscNoEnt);
    return KRMJobMsg(EMsg, "cannot locate target workload RM '%s'", X->WorkloadRMID);
  }
  if (X->WorkloadRM == J->DestinationRM)
    L->Add(X->WorkloadRM->Index);
  return SUCCESS;
}

void KRMJobReqList(const kjob_t *J, krmjoblist_t *L)
{
  for (int i = 0; i < KMAX_REQ_PER_JOB; i++) {
    const kreq_t *RQ = J->Req[i];
    if (RQ == nullptr)
      continue;
    L->Add(RQ->RMIndex);
  }
}

const krmfunc_t *KRMJobDriverRow(krm_t *R, KRMFuncEnum F, bool AllowNative)
{
  if (AllowNative && F > krmNONE && F < krmLAST && !R->FuncURL[F].empty()) {
    KLOGEVENT(KWM_NATIVE_RM_OVERRIDE, R->Name, KRMType[R->Type], KRMFuncType[F], KLogExtra(R));
    return &KRMFunc[krmtNative];
  }
  if (R->Type <= krmtNONE || R->Type >= krmtLAST)
    return nullptr;
  return &KRMFunc[R->Type];
}

// A driver call that owns its message and status; Deliver hands them to the caller once the
// call finished in time. The call borrows its job and manager, so it never owns its inputs
// (krmdrivercall_t::Owns stays false) and always runs on the calling thread.
struct __krmjobcallrec_t : krmdrivercall_t {
  std::function<int(char *, int *)> Fn;
  char Msg[KMAX_LINE] = {};
  int SC = kscNoError;
  krmjobcall_t *Out = nullptr; // borrowed: the caller's result; written by Deliver only
  int Run() override { return Fn(Msg, &SC); }
  void Deliver() override
  {
    memcpy(Out->Msg, Msg, sizeof(Msg));
    Out->Msg[KMAX_LINE - 1] = '\0';
    Out->SC = SC;
  }
};

int KRMJobDriverCall(krm_t *R, KRMFuncEnum F, bool Timed,
                     std::function<int(char *Msg, int *SC)> Fn, krmjobcall_t *Out,
                     int StartSC, const krmfunc_t *Row)
{
  *Out = krmjobcall_t{};
  if (Timed)
    KRMStartFunc(R, nullptr, F);

  auto C = std::make_shared<__krmjobcallrec_t>();
  C->Fn = std::move(Fn);
  C->Out = Out;
  C->SC = StartSC;
  C->Inline = KPBSJobActionIsSplit(Row, F);
  KStatusCodeEnum RunSC = kscNoError;
  Out->Result = KRMDriverRun(R, C, &RunSC);
  if (Out->Result != SUCCESS && Out->SC == kscTimeout)
    Out->TimedOut = true; // the driver's own exchange passed the time limit
  if (Out->Result != SUCCESS && (RunSC == kscTimeout || RunSC == kscNoMemory)) {
    // Deliver did not run: nothing of the call reached Out.
    Out->TimedOut = (RunSC == kscTimeout);
    Out->SC = RunSC;
    Out->Msg[0] = '\0';
  }

  if (Timed) {
    long MS = 0;
    KRMEndFunc(R, nullptr, F, &MS);
    KRMActionAccountLoad(MS);
  }
  return Out->Result;
}

int KRMJobMsg(char *EMsg, const char *Fmt, ...)
{
  if (EMsg == nullptr)
    return FAILURE;
  va_list Args;
  va_start(Args, Fmt);
  vsnprintf(EMsg, KMAX_LINE, Fmt, Args);
  va_end(Args);
  return FAILURE;
}
