// sibling stand-in
#include "KSib_jl.h"

// Both functions only test that job and manager are non-null; KRMLoadJobCP also empties Msg, even
// when it then fails.
int KRMJobValidate(kjob_t *J, krm_t *R, char *, KJobCtlCmdEnum *, KStatusCodeEnum *)
{
  return (J == nullptr || R == nullptr) ? FAILURE : SUCCESS;
}

int KRMLoadJobCP(krm_t *R, kjob_t *J, char *Msg)
{
  if (Msg != nullptr)
    Msg[0] = '\0';
  return (R == nullptr || J == nullptr) ? FAILURE : SUCCESS;
}
