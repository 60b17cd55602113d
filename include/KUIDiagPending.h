// The trigger dependency display that kdiag routes to, under its final name; its stand-in
// body (KUIDiagPending.cpp) writes that the display is not available.
#pragma once

#include <string>

#include "kuvo.h"

int KTrigDisplayDependencies(const char *Auth, std::string &Buffer);
