// Services of other parts of the server used by the object transition queue and the object
// cache; each gives the least behaviour its callers need until its owner replaces it.
#include "KOTransitionPending.h"

#include <cstring>

#include "KObjectPending.h"

// -- transition records


// Container transition records with their attributes are still to come.
int KVCTransitionFree(ktransvc_t **Record)
{
  if (Record == nullptr || *Record == nullptr)
    return FAILURE;
  delete *Record;
  *Record = nullptr;
  return SUCCESS;
}


// Display constraints of container records are still to come; every record passes.
kbool_t KVCTransitionMatchesConstraints(const ktransvc_t *, const karray_t *) { return TRUE; }
