// Communication prototypes shared by the server and the client commands.
#pragma once

#include "kcom.h"
