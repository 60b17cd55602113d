// Stand-ins of diagnoses kdiag routes to (include/KUIDiagPending.h).
#include "KUIDiagPending.h"

// The node diagnosis of the node commands is still to come.
int KUINodeDiagnose(const char *, kxml_t *, KXMLOTypeEnum, const char *, kxml_t **,
                    std::string *Buffer, kpar_t *, const char *, const char *, kbitmap_t *)
{
  if (Buffer != nullptr)
    *Buffer += "ERROR:    node diagnosis is not available on this server\n";
  return FAILURE;
}

// The partition view of the node commands is still to come.
int KUIParDiagnose(const char *, kpar_t *, std::string *Buffer, const char *, kbitmap_t *,
                   KFormatModeEnum)
{
  if (Buffer != nullptr)
    *Buffer += "ERROR:    partition diagnosis is not available on this server\n";
  return FAILURE;
}

// The trigger dependency display is still to come.
int KTrigDisplayDependencies(const char *, std::string &Buffer)
{
  Buffer += "ERROR:    trigger dependency display is not available on this server\n";
  return FAILURE;
}
