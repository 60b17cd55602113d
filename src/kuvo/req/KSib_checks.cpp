// sibling stand-in
#include "KSib_checks.h"

// Msg is emptied first, so a caller never reads stale text after either result.
int KJobCheckLimits(const kjob_t *J, KPolicyTypeEnum, const kpar_t *, const kbitmap_t *, long *,
                    unsigned char *, char *Msg)
{
  if (Msg != nullptr)
    Msg[0] = '\0';
  return (J != nullptr) ? SUCCESS : FAILURE;
}
