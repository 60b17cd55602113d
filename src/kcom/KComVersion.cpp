// Version of the client/server protocol spoken by this build.
#include "kcom.h"

const char *KComProtocolVersion()
{
  return "1";
}
