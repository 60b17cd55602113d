// Services of other parts of the server used by the object transition queue and the object
// cache; each gives the least behaviour its callers need until its owner replaces it.
#include "KOTransitionPending.h"

#include <cstring>
#include <stdexcept>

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
kbool_t KVCTransitionMatchesConstraints(const ktransvc_t *, const karray_t *) { return TRUE; }
kbool_t KVMTransitionMatchesConstraints(const ktransvm_t *, const karray_t *) { return TRUE; }

// -- the document store

KMongoInterface kuvoMongoConnection;

// The document-store client is still to come: no server can be reached.
void KMongoInterface::Init(const std::string &HostAndPort, const std::string &,
                           const std::string &, const std::string &)
{
  ConnectionIsDown = true;
  if (HostAndPort.empty())
    throw std::runtime_error("Mongo server not specified");
  throw std::runtime_error("Mongo server not reachable");
}

void KMongoInterface::KTransOToMongo(const void *, KXMLOTypeEnum) {}

void KMongoInterface::KMongoDeleteO(const std::string &, KXMLOTypeEnum) {}

void KMongoInterface::Teardown()
{
  ConnectionIsDown = true;
}
