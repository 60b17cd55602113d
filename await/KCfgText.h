// awaiting
#pragma once
// Line is const, so the test leaves the caller's text unchanged.
bool KCfgLineIsEmpty(const char *Line);
