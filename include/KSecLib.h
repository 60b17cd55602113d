// The cipher library's digest code for the server's hashing (KSecSHA1, KSecSHA256).
#pragma once

// Registers the library's SHA-1 and SHA-256 (vector instructions where the processor has
// them) with KSecSetLibraryDigests. Only programs that call this load the library for
// hashing; the digests are the same without it. Call before other threads hash.
void KSecUseCipherLibrary();
