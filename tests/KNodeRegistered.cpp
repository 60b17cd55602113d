// Test binaries of the libraries below the node library reach the node table through its
// registration (include/KNodeDir.h), made here once before any test runs.
#include "KNode.h"

static const bool __KNodeTableRegistered = (KNodeRegister(), true);
