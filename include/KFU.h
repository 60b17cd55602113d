// File helpers: loading, caching, creation, removal and locks.
#pragma once

// Deletes the file FileName. SUCCESS when it was deleted; FAILURE for a null or empty name
// or when the system refuses (errno tells why).
int KFURemove(const char *FileName);
