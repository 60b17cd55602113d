// Setting up the XML library (the writers and readers of include/KXML.h).
#pragma once

// Sets up the XML library. The library takes the thread that first sets it up as the
// process's main thread and gives every other thread state of its own, released only when
// that thread ends; so a server calls this on its main thread before it starts any other
// (the main thread's state would otherwise never be released). Writers and readers call it
// on first use as well.
void KXMLInitialize();
