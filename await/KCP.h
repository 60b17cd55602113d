// awaiting
#pragma once
// CPFile is const, so callers may pass a literal path.
int KCPCreate(const char *CPFile);
