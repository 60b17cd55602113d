// Hands the client library's functions to the lower libraries (include/KClientDir.h).
#pragma once

// Registers KCDoCommand, KClientLoadConfig and KCProcessRMScript with the lower libraries.
// Start-up, before other threads run.
void KClientRegister();
