// Start-up registration of the reservation library's entries in the tables of the libraries
// below it (which may not link upwards).
#pragma once

// Registers the reservation functions that lower libraries call through their tables. The
// server's main calls it once before the first iteration; tests call it where they need them.
void KRsvRegister();
