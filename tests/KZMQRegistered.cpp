// Sets the ZeroMQ table of the linked library before any test of a binary runs, as the
// message bus's start does with the module's (src/rmd/kzmq.h).
#include "kzmq.h"

namespace {
struct KZMQRegistration {
  KZMQRegistration() { KZMQSetLib(KZMQLinkedLib()); }
} KZMQRegistered;
} // namespace
