// Scratch range tables of the available-resource report.
#include "KClusterAResInt.h"

krange_t (*KClusterARange)[KMAX_RANGE] = nullptr;
krange_t (*KClusterCARange)[KMAX_RANGE] = nullptr;

// The tables live for the process (2 x 32 lists of KMAX_RANGE entries, too large for static
// storage in every test binary that links the library); a request overwrites them.
int KClusterAResScratchInit()
{
  static std::unique_ptr<krange_t[][KMAX_RANGE]> ARange, CARange;

  if (ARange == nullptr) {
    ARange.reset(new krange_t[KCLUSTER_ARES_MAX_SET][KMAX_RANGE]());
    CARange.reset(new krange_t[KCLUSTER_ARES_MAX_SET][KMAX_RANGE]());
    KClusterARange = ARange.get();
    KClusterCARange = CARange.get();
  }
  return SUCCESS;
}
