// Services of later subsystems that the job operations call already
// (include/KJobReqMatch.h).
#include "KJobReqMatch.h"

#include <cctype>
#include <cstdlib>
#include <new>
#include <strings.h>

#include "KAMResponse.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"

kjobopsstandin_t KJobOpsStandIn;

void KJobOpsStandInReset()
{
  KJobOpsStandIn = kjobopsstandin_t{};
}

static void __JOPNote(const char *Fn, const kjob_t *J, const std::string &Detail = "")
{
  std::string Line = Fn;
  Line += ' ';
  Line += (J != nullptr) ? J->Name : "(null)";
  if (!Detail.empty())
    Line += " " + Detail;
  KJobOpsStandIn.Calls.push_back(Line);
}

static void __JOPFail(char *EMsg, const std::string &Msg)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Msg.c_str(), KMAX_LINE);
}

// The recording accounting manager of the job-operation tests.
int KJobOpsRecordAMRegister(void *O, KXMLOTypeEnum OType, KAMActionEnum Action, bool,
                            const std::map<std::string, std::string> *, double *,
                            KAMJFActionEnum *FailureAction, char *EMsg, KS3CodeDecadeEnum *Code)
{
  if (FailureAction != nullptr)
    *FailureAction = kamjfaNONE;
  if (Code != nullptr)
    *Code = ks3cNONE;
  const kjob_t *J = (OType == kxoJob) ? static_cast<const kjob_t *>(O) : nullptr;
  __JOPNote("KAMRegisterAction", J, std::string("action=") + KAMAction[Action]);
  if (KJobOpsStandIn.AMRegisterRC == SUCCESS)
    return SUCCESS;
  if (FailureAction != nullptr)
    *FailureAction = KJobOpsStandIn.AMFailureAction;
  if (Code != nullptr)
    *Code = static_cast<KS3CodeDecadeEnum>(KJobOpsStandIn.AMCode);
  __JOPFail(EMsg, KJobOpsStandIn.AMMsg);
  return FAILURE;
}

static kreqmatchfn_t __JOPReqMatch = nullptr; // set at start-up; main thread

void KJobSetReqMatch(kreqmatchfn_t Fn)
{
  __JOPReqMatch = Fn;
}

int KJobReqMatch(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime)
{
  if (N == nullptr)
    return FAILURE;
  if (__JOPReqMatch == nullptr)
    return SUCCESS;
  return __JOPReqMatch(J, RQ, N, nullptr, StartTime, nullptr, nullptr, nullptr);
}
