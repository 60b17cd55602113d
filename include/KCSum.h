// Checksums and signatures of messages. The socket layer computes one over a message when it
// sends it and again when it receives it, and compares the two; the key, the time stamp and
// the comparison are its business. Algorithms (KChecksumAlgoEnum, names in KCSAlgoType):
//   HMAC      hex(HMAC-SHA-1(key, text))                                       40 characters
//   HMAC64    Checksum base64(HMAC-SHA-1(key, SHA-1(text))), Digest base64(SHA-1(text))  28
//   HMACSHA2  Checksum base64(HMAC-SHA-512(key, SHA-512(text))), Digest base64(SHA-512)  88
//   MD5       empty
//   MUNGE     the credential the MUNGE encoder prints; UNMUNGE the decoder's report
//   REMOTE    what the site's checksum command prints
//   DES, PASSWD, X509, [NONE]  keyed CRC: CRC-16 of the text and the numeric key mixed by the
//             pseudo-DES hash, printed "%08x%08x"
// Keys are text; their length is their string length. Keys are never logged.
//
// External commands (MUNGE, the checksum command) run without a shell: the command line is
// split into words at blanks and run with an argument vector, under a time limit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kuvo-base.h"
#include "kuvo-xml.h"

// Size of the Checksum and Digest buffers callers pass (terminator included).
#define KCS_CHECKSUM_SIZE KMAX_LINE

// Word-size record; only Is64 is read elsewhere (diagnostics).
struct k64_t {
  unsigned char Is64; // TRUE on a 64-bit build of the old word layout; FALSE here
  int INTBC;          // bits per int
  int INTLBC;         // log2 of INTBC
  int MIntSize;       // bytes per int
  int IntShift;       // log2 of MIntSize
};

extern k64_t K64; // holds FALSE, 32, 5, 4, 2 from load time on; read by any thread

// Restores K64 to its load-time values. For tests.
void K64Reset();

// Fills K with FALSE, 32, 5, 4 and 2 and traces them. For K64 itself, which already holds
// them, nothing is written and only the first call traces: the server start-up calls it
// once, and a call from any thread at any time is safe. SUCCESS; FAILURE for a null K.
int K64Init(k64_t *K);

// TRUE for the algorithms strong enough to authenticate a client: HMAC64, HMACSHA2 and MUNGE
// (with its decoder UNMUNGE). The CRC-based forms, MD5 and the rest stay available for peers
// configured to speak them, never for clients.
kbool_t KCSAlgoIsClientAuth(KChecksumAlgoEnum Algo);

// Empties Checksum and Digest (Digest may be null), then computes Algo over the BufSize bytes
// of Buf with the key CSKeyString: NUL bytes among them count, bytes past them are never read
// (Buf need not be terminated). MUNGE runs the encoder without text; UNMUNGE gives Buf to the
// decoder, REMOTE to the checksum command (with BufSize). Checksum and Digest hold
// KCS_CHECKSUM_SIZE bytes. FAILURE for a null Checksum, Buf or CSKeyString, a negative
// BufSize, a DES key that is not a non-zero number, a failed external command, or a NUL byte
// in the text for UNMUNGE or REMOTE (a command reads its input as a string: the bytes after
// it would go unchecked); SUCCESS otherwise.
// Any thread (MUNGE and REMOTE start a child process and wait for it).
int KSecGetChecksum(const char *Buf, int BufSize, char *Checksum, char *Digest,
                    KChecksumAlgoEnum Algo, const char *CSKeyString);

// As KSecGetChecksum over the text of Buf1 (at most BufSize1 bytes) followed by Buf2 (at most
// BufSize2 bytes). MUNGE and UNMUNGE fail here (logged at ALERT); REMOTE runs the checksum
// command once with the joined text and its length. FAILURE also for a null Buf1, Buf2 or
// Checksum and for a negative size.
int KSecGetChecksum2(const char *Buf1, int BufSize1, const char *Buf2, int BufSize2,
                     char *Checksum, char *Digest, KChecksumAlgoEnum Algo,
                     const char *CSKeyString);

// A MUNGE credential that carries Payload (given to the encoder on its standard input), into
// Credential (KCS_CHECKSUM_SIZE bytes, emptied first). The decoder (KSecGetChecksum with
// UNMUNGE) prints the payload after its report, separated by an empty line. FAILURE for
// null arguments, a failed encoder or an empty credential. Any thread.
int KSecMungeEncode(const char *Payload, char *Credential);

// Runs the site's checksum command (KSched.AuthCmd, else "kauth") with the argument BufSize and
// the first BufSize bytes of Buf on its standard input; the child's environment gets
// KUVOCSALGO (the configured algorithm's name, when it is not HMAC64) and KUVOHOMEDIR
// (KSched.VarDir, when set). A run that fails with a non-zero exit is tried once more with
// twice the time limit (3 s, then 6 s). On success with output, Checksum (KCS_CHECKSUM_SIZE
// bytes) holds the output, cut to 1023 characters. Returns the result of the last run (a run
// that succeeded but printed nothing leaves Checksum empty and succeeds).
int KAuthCallForChecksum(const char *Buf, int BufSize, char *Checksum);

// CRC-16 of Len bytes: polynomial 0x1021, most significant bit first, initial value 0, no
// final exclusive-or.
unsigned short KSecCRC16(const unsigned char *Data, size_t Len);

// The pseudo-DES hash of a word pair: four rounds, one entry of each four-entry table per
// round. Null tables select the system's own pair, the one every client and server uses.
void __KSecPSDES(uint32_t *LWord, uint32_t *IRWord, const uint32_t *C1 = nullptr,
                 const uint32_t *C2 = nullptr);
