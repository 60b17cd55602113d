// Node names in short and qualified form, under the scheduler's default domain.
#pragma once

// AdjustMode 1: SpecName qualified with KSched.DefaultDomain when it has no "." (joined by
// "." unless the domain begins with one); any other mode: its short form, the part before
// the first ".", and when no default domain is set the rest (with its ".") becomes it.
// Results are cut to 63 characters. Line holds at least 65 bytes; null Line gives null.
// N.B. the short form may set KSched.DefaultDomain. Main thread only.
char *KNodeAdjustName(const char *SpecName, int AdjustMode, char *Line);
