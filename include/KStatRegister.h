// Registers the statistics library's functions with the lower libraries (include/KStatDir.h).
#pragma once

// Fills the statistics directory. Start-up, before other threads run; tests.
void KStatRegister();
