// One place that registers every library's functions with the libraries below it, so that
// the server, the test binaries that need the whole model, the benchmarks and the fuzz
// targets all start from the same tables.
#pragma once

// Registers every library's function tables, lowest library first, as the server does at
// start-up before anything else runs. Calling it again registers the same tables again.
// Main thread, before other threads run.
void KRegisterAll();
