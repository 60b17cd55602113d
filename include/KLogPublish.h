// Publishing a catalogued event: on the message bus, then in the log.
#pragma once

#include "KLog.h"
#include "KBusDir.h"

// Publishes the catalogued event Tag (at most three arguments) on the message bus, then logs
// it as KLOGEVENT does.
#define KLOGPUBLISH(Tag, ...)                                                               \
  do {                                                                                      \
    KBusDirSendEvent(KLogGetMessageTopic(Tag), KLogGetMessageCode(Tag),          \
                                KLogGetMessageFormat(Tag), __FILE_NAME__, __func__, __LINE__, \
                                __VA_ARGS__);                                               \
    KLOGEVENT(Tag, __VA_ARGS__);                                                            \
  } while (0)
