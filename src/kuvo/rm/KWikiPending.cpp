// Functions of later subsystems that the Wiki records call already (include/KWikiPending.h).
#include "KWikiPending.h"

// The PBS-family nodes reader is still to come.
int KJobGetPBSTaskList(kjob_t *, const char *, int *, int, kbool_t, kbool_t, kbool_t, krm_t *,
                       char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  return FAILURE;
}

// The machine tables are still to come.
int KVMStringToPNString(const char *VMString, std::string *PNString)
{
  if (VMString == nullptr || PNString == nullptr)
    return FAILURE;
  *PNString = VMString;
  return SUCCESS;
}
