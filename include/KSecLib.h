// The cipher library's digest code for the server's hashing (KSecSHA1, KSecSHA256) and
// signing (KSecHMACSHA1).
#pragma once

// Registers the library's SHA-1 and SHA-256 (vector or hash instructions where the processor
// has them) with KSecSetLibraryDigests, and its HMAC-SHA-1 with KSecSetLibraryHMACSHA1. Only
// programs that call this load the library for hashing; the digests and MACs are the same
// without it. Call before other threads hash.
void KSecUseCipherLibrary();
