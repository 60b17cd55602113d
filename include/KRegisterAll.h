// One place that registers every library's functions with the libraries below it, so that
// the server, the test binaries that need the whole model, the benchmarks and the fuzz
// targets all start from the same tables.
//
// A library that registers tables adds its call to KRegisterAll. Until a table is registered
// its calls behave as in a program without the higher library (each table's header says how),
// so a lower library's code never needs the higher one linked; data that several libraries
// share (keyword tables, global records) lives in the lowest library that uses it, not behind
// a table.
#pragma once

// Registers every library's function tables, lowest library first, as the server does at
// start-up before anything else runs. Calling it again registers the same tables again.
// Main thread, before other threads run.
void KRegisterAll();
