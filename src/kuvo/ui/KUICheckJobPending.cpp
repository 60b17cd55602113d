// Stand-ins of the helpers the job-check report calls (include/KUICheckJobPending.h).
#include "KUICheckJobPending.h"

int KTrigDiagnose(const char *U, kxml_t *ReqE, kxml_t *RE, std::string *Buf,
                  KFormatModeEnum Format, kbitmap_t *Flags, karray_t *TList,
                  KObjectSetModeEnum Mode)
{
  // The trigger table comes with the trigger subsystem; until then it adds nothing.
  (void)U, (void)ReqE, (void)RE, (void)Buf, (void)Format, (void)Flags, (void)TList, (void)Mode;
  return SUCCESS;
}

int KTAGeometryToString(const TopoAwareExplicitGeo *G, std::string &Out)
{
  // The explicit geometry text comes with the torus allocator; until then it is empty.
  Out.clear();
  return (G != nullptr) ? SUCCESS : FAILURE;
}
