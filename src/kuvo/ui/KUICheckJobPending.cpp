// Stand-ins of the helpers the job-check report calls (include/KUICheckJobPending.h).
#include "KUICheckJobPending.h"

#include "TopoAwareExplicitGeo.h"

int KJobShowSystemAttrs(const kjob_t *J, int V, std::string &Buffer)
{
  // The system-job attribute lines come with the system-job records; until then none.
  (void)J, (void)V, (void)Buffer;
  return SUCCESS;
}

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
  Out.clear();
  if (G == nullptr)
    return FAILURE;
  Out = G->ToString();
  return SUCCESS;
}
