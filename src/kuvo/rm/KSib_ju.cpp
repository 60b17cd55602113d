// sibling stand-in
#include "KSib_ju.h"
// Updates nothing: a non-null job gives success, a null one failure.
int KRMUpdateSharedMemJob(kjob_t *J) { return (J != nullptr) ? SUCCESS : FAILURE; }
