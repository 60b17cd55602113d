// Setting up the XML library (libxml2) as the reader of include/KXML.h, in the programs that
// want its road (the server); the others read with the library's own reader
// (KXMLParseText, include/KXMLRead.h) and need no XML library at all.
#pragma once

struct kxml_t;

// Sets up the XML library and puts its reader in place for KXMLFromString and
// KXMLFromLocalString. The library takes the thread that first sets it up as the process's
// main thread and gives every other thread state of its own, released only when that thread
// ends; so a server calls this on its main thread before it starts any other (the main
// thread's state would otherwise never be released).
void KXMLInitialize();

// The XML library's reader, with KXMLParseText's contract (its messages are the library's).
int KXMLLibraryParse(const char *Start, const char *End, bool Local, kxml_t **EP, char *EMsg);
