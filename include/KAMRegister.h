// Registration of the accounting library with the lower libraries.
#pragma once

// Registers the accounting functions in the accounting directory (include/KAMDir.h). Start-up,
// before other threads run; tests.
void KAMRegister();
