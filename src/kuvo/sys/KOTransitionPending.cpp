// Services of other parts of the server used by the object transition queue and the object
// cache; each gives the least behaviour its callers need until its owner replaces it.
#include "KOTransitionPending.h"

#include <cstring>

#include "KObjectPending.h"

// -- transition records


// Virtual-machine transition records with their document builder are still to come.
int KVMTransitionFree(ktransvm_t **Record)
{
  if (Record == nullptr || *Record == nullptr)
    return FAILURE;
  delete *Record;
  *Record = nullptr;
  return SUCCESS;
}

// Display constraints of the other records are still to come; every record passes.
kbool_t KVMTransitionMatchesConstraints(const ktransvm_t *, const karray_t *) { return TRUE; }
