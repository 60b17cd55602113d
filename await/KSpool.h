// awaiting
#pragma once
// The definition in KSysAwait.cpp ignores Path and returns 1.
int KCPSubmitJournalOpen(const char *Path);
int KCPSubmitJournalClose();
