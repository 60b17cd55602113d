// Interface to the operating system: process and thread identities.
#pragma once

// The kernel's id of the calling thread, as shown in the log.
int KUGetThreadID();
