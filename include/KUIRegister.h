// Registration of the job- and object-command library with the lower libraries: the request
// handlers it owns (KUISetHandler) and the functions model code calls (KUIDir).
#pragma once

// Registers the command handlers and the command-library directory. Start-up, before other
// threads run (the server's main); tests.
void KUIRegister();
