// Functions of later subsystems that the partition units call already, with the least
// behaviour their callers need. Each subsystem replaces its part when it lands.
#include "KParPending.h"

#include <new>

#include "KJobDir.h"
#include "KUMem.h"
#include "kuvo-global.h"

// -- jobs

// A base record: an unfiled job made by the job library (so it passes KJobPtrIsValid and
// KJobDestroy frees all it owns), with one requirement. Only without the job library (tests
// of the lower libraries) is a plain record made here. An existing record is prepared, not
// replaced: its first requirement's processor clock is reset and its node-set blocking is not
// set.
int KJobAllocBase(kjob_t **JP, kreq_t **RQP)
{
  if (RQP != nullptr)
    *RQP = nullptr;
  if (JP == nullptr)
    return FAILURE;
  if (*JP == nullptr && KJobDirCreate(KJOB_BASE_NAME, FALSE, JP, nullptr) == FAILURE)
    *JP = nullptr;
  if (*JP == nullptr) {
    kjob_t *J = new (std::nothrow) kjob_t{};
    if (J == nullptr)
      return FAILURE;
    J->Req[0] = new (std::nothrow) kreq_t{};
    if (J->Req[0] == nullptr) {
      delete J;
      return FAILURE;
    }
    *JP = J;
  }
  kreq_t *RQ = (*JP)->Req[0];
  if (RQ != nullptr) {
    RQ->CPUClock = kcpuclock_t{};
    RQ->SetBlock = 2;
  }
  if (RQP != nullptr)
    *RQP = RQ;
  return SUCCESS;
}

