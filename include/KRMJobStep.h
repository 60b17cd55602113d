// The steps every generic job action shares: the console confirmation of interactive mode,
// the test-mode check, the list of resource managers that hold a job, the workload manager
// of a job template, the choice of the driver operation (with a configured native
// override) and the driver call under the manager's time limit with its call timing.
// Main thread only; a driver call may run on a worker thread (KRMDriverRun) but every
// result reaches the caller's buffers on the main thread.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "kuvo.h"

struct kjob_t;
struct krmfunc_t;

// The resource managers of one job action: distinct KRM indices in the order first named.
struct krmjoblist_t {
  int Index[KMAX_RM] = {}; // KRM slots; the first Count are used
  int Count = 0;

  // Adds I unless it is listed already or out of range. TRUE when it was added.
  bool Add(int I);
  void Clear() { Count = 0; }
  krm_t *At(int K) const;  // borrowed from KRM
};

// -- console (interactive mode)

// Points the console at In and Out (null: standard input and output). Tests.
void KRMJobSetConsole(FILE *In, FILE *Out);

// The job's allocated nodes as text: each node's name once per task, joined by ",", at most
// 65,536 bytes.
std::string KRMJobNodeListText(const kjob_t *J);

// Prints CommandLine, the "Accept:" prompt when Prompt, and reads the operator's answer (at
// most two characters). Accepted only when it starts with 'y' or 'Y'; end of input or a read
// error rejects. With RetryEmpty an empty answer is read again. Prints "\nRequest %s\n".
bool KRMJobConfirm(const char *CommandLine, bool Prompt, bool RetryEmpty);

// TRUE in monitor and test mode, where actions are recorded instead of done.
bool KRMJobInTestMode();

// -- the job's resource managers

// The workload manager of J's template, when the template names one (WorkloadRMID):
// *Used is TRUE, the name is resolved once (kept in TemplateExtensions) and L becomes that
// manager when it is J's DestinationRM, else stays empty. FAILURE with "cannot locate
// target workload RM '%s'" in EMsg (may be null) and *SC kscNoEnt (SC may be null) when no
// manager has that name. Without a named workload manager: *Used FALSE, SUCCESS.
int KRMJobWorkloadList(kjob_t *J, krmjoblist_t *L, bool *Used, char *EMsg, int *SC);

// Every requirement's manager once, in requirement order, scanning all slots and passing
// over empty ones and requirements without a manager (RMIndex -1).
void KRMJobReqList(const kjob_t *J, krmjoblist_t *L);

// -- driver operations

// The driver row of R's type for function F. With AllowNative and a URL configured for F on
// R (FuncURL), the native driver's row instead, logged as a native override. Null when the
// type is out of range.
const krmfunc_t *KRMJobDriverRow(krm_t *R, KRMFuncEnum F, bool AllowNative);

// The result of one driver call.
struct krmjobcall_t {
  int Result = FAILURE;        // the driver's result; FAILURE after a time-out
  int SC = kscNoError;         // the driver's status; kscTimeout after a time-out
  bool TimedOut = false;       // the driver's exchange passed R's time limit
  char Msg[KMAX_LINE] = {};    // the driver's message
};

// Runs Fn for R through KRMDriverRun: Fn gets a message buffer and a status (starting as
// StartSC) that the call owns, handed to Out when it ends. Fn borrows its job and manager, so
// it always runs on the calling thread (only exchanges that own their inputs run detached);
// a driver operation that runs its own remote exchange under the time limit hands that
// exchange copies only (KPBSJobActionIsSplit on Row, the driver row Fn calls into; may be
// null), and its driver status kscTimeout marks the call timed out. Timed calls stamp the
// start and end of F on R's primary interface and move the call's milliseconds from the
// scheduling to the resource-manager-action load phase. Main thread. Returns Out->Result.
int KRMJobDriverCall(krm_t *R, KRMFuncEnum F, bool Timed,
                     std::function<int(char *Msg, int *SC)> Fn, krmjobcall_t *Out,
                     int StartSC = kscNoError, const krmfunc_t *Row = nullptr);

// Writes Fmt into EMsg (may be null; KMAX_LINE bytes, cut if longer). Returns FAILURE.
int KRMJobMsg(char *EMsg, const char *Fmt, ...) __attribute__((format(printf, 2, 3)));

// Sets *SC (may be null) to Code.
inline void KRMJobSetSC(int *SC, int Code)
{
  if (SC != nullptr)
    *SC = Code;
}
