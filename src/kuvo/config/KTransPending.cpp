// Stand-ins for resource amounts of the node layer, the server's access bits
// and reservation profiles (include/KTransPending.h).
#include "KTransPending.h"

#include <strings.h>

#include <charconv>
#include <cstring>
#include <string>

#include "KNodeDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUSize.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-global.h"

// -- reservation profiles: applying a profile's settings is still to come

int KRsvFromProfile(krsv_t *R, ksrsv_t *, const krsv_t *Profile)
{
  return (R != nullptr && Profile != nullptr) ? SUCCESS : FAILURE;
}
