// The server's program search path (KSched.ServerPath) as threads read it while a driver's
// start-up extends it.
#pragma once

#include <string>

// A copy of the path; "" when unset. Any thread.
std::string KSchedServerPath();
// Appends ":" Dir (Dir alone on an empty path) under the same lock. Any thread.
void KSchedExtendServerPath(const char *Dir);
