// Class services of a later subsystem (include/KJobClassPending.h).
#include "KJobClassPending.h"

// Class job limits come with class selection and class defaults.
int KJobCheckClassJLimits(kjob_t *J, kclass_t *C, unsigned char, int, char *Msg, int MsgSize)
{
  if (Msg != nullptr && MsgSize > 0)
    Msg[0] = '\0';
  return (J != nullptr && C != nullptr) ? SUCCESS : FAILURE;
}
