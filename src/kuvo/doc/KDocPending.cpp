// Message-bus functions the object export calls before the bus exists.
#include "KDocPending.h"

// The analytics export over the message bus is still to come: nothing is sent.
void KSendJobToPellune(const Json::Value &) {}
