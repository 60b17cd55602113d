// Byte-level codings of the message layer: base64 (RFC 4648 alphabet, "=" padding, no line
// breaks), lower-case hexadecimal, the key scrambling of the compressed form, and the
// system's own compressed form for large reply texts.
//
// Compressed form: the base64 text of a byte stream (scrambled first when a key is given):
//   byte 0 0x40, bytes 1-2 zero, bytes 3-4 the first control word, bytes 5-8 zero, then
//   items in groups of 16, a two-byte control word (big-endian) before every group after
//   the first. A control word has one bit per item, the first item in its top bit: 0 for a
//   literal (one byte), 1 for a coded item. A coded item is a match (2 bytes: distance D
//   1..4095 in the top 12 bits, length L - 3 in the low 4, L 3..18, copied byte by byte from
//   D bytes back) or, when its 12-bit distance is 0, a run (4 bytes: 0, (N - 16) >> 8,
//   (N - 16) & 0xff, the byte; N copies of the byte).
//
// Every routine keeps its state on the caller's stack or in thread-local storage and may run
// on any thread. None logs a key.
#pragma once

#include <string>

// The scrambling key of the compressed form: a setting ("COMPRESSIONKEY") that the server and
// the client commands read from the same configuration, so every writer and reader shares it.
// It only obscures the text; it gives no secrecy, yet it is never logged or shown. Until a
// key is configured the built-in default is in force (the server warns at start-up).
#define KSEC_COMPRESSION_KEY_SIZE 64 // bytes of a key, terminator included

// Sets the key. FAILURE, key unchanged, for a null or empty key, one of
// KSEC_COMPRESSION_KEY_SIZE bytes or more, or one holding blanks or control characters.
int KSecSetCompressionKey(const char *Key);

// The key in force: a copy private to the calling thread, valid until its next call.
const char *KSecGetCompressionKey();

// True while the built-in default key is in force.
bool KSecCompressionKeyIsDefault();

// Puts the built-in default key back (tests and reconfiguration).
void KSecCompressionKeyReset();

// Largest text KSecDecompress produces into its own buffer (bytes): a compressed text that
// claims more is refused instead of exhausting memory.
#define KSEC_MAX_DECOMPRESS_SIZE (256u * 1024u * 1024u)

// -- base64 and hexadecimal

// OBuf becomes the base64 form of the IBufLen bytes at IBuf. Null IBuf: OBuf untouched.
// Always SUCCESS.
int KSecBufTo64BitEncoding(const char *IBuf, int IBufLen, std::string &OBuf);

// Writes the terminated base64 form of IBufLen bytes into OBuf, which must hold
// 4 * ceil(IBufLen / 3) + 1 bytes (GetBase64StringLength gives a safe size). Empty input
// gives "". FAILURE for a null IBuf or OBuf.
int KSecCompBufTo64BitEncoding(const char *IBuf, int IBufLen, char *OBuf);

// Buffer size for KSecCompBufTo64BitEncoding: 0 for 0, else (InputSize - 1) / 3 * 4 + 8.
unsigned long GetBase64StringLength(unsigned long InputSize);

// Decodes the IBufLen / 4 whole groups of four characters at IBuf into OBuf; characters
// outside the alphabet, "=" included, count as 0. The byte count is three per group, less
// one when the next-to-last character is "=" and one more when the last is; only that many
// bytes are written (OBuf needs at most IBufLen / 4 * 3 bytes; it is not terminated).
// *OBufLen (may be null) receives the count. FAILURE for a null IBuf or OBuf.
int KSecComp64BitToBufDecoding(const char *IBuf, int IBufLen, char *OBuf, int *OBufLen);

// Writes two lower-case hexadecimal digits per byte, terminated (OBuf: 2 * IBufLen + 1
// bytes). Null IBuf or OBuf: nothing written. Always SUCCESS.
int KSecBufToHexEncoding(const char *IBuf, int IBufLen, char *OBuf);

// Combines SrcSize bytes in place by exclusive-or with the characters of Key in turn (the
// same call undoes it). Null string, null or empty key: nothing changes. Always SUCCESS.
int KSecEncryption(char *SrcString, const char *Key, int SrcSize);

// -- compressed form

// Out becomes the compressed form of the SrcSize bytes at Src (scrambled with EKey when
// EKey is not null): always the whole input, whatever its size. FAILURE only for a null Src
// with a non-zero size or when memory runs out.
int KSecCompressToString(const unsigned char *Src, unsigned int SrcSize, std::string &Out,
                         const char *EKey);

// Replaces the text in SrcString (SrcSize bytes, terminated; the buffer holds at least
// SrcSize + 1 bytes) by its terminated compressed form, scrambled with EKey when given.
// N.B. SUCCESS only when the compressed form is shorter than the text; otherwise (and for
// bad arguments) FAILURE and the text is left exactly as it was, to be sent uncompressed.
// DstString is always null in this system and is ignored.
int KSecCompress(unsigned char *SrcString, unsigned int SrcSize, unsigned char *DstString,
                 const char *EKey);

// Out becomes the text decoded from SrcSize characters of compressed form (unscrambled with
// EKey when given). FAILURE, Out empty, when the input is not a well-formed compressed text
// (length not a multiple of four, bad header, an item cut short, a match reaching before the
// start of the output), the text would pass MaxSize bytes, or memory runs out.
int KSecDecompressToString(const unsigned char *SrcString, unsigned int SrcSize,
                           std::string &Out, const char *EKey, unsigned int MaxSize);

// Decodes SrcSize characters of compressed form. With SDstBuf and SDstSize the text goes
// there, followed by a zero byte when room remains; a text longer than SDstSize fails.
// Otherwise *DDstBuf receives the decoder's own terminated buffer: thread-local, valid until
// the next call on the same thread, at most KSEC_MAX_DECOMPRESS_SIZE bytes.
// FAILURE for a null SrcString, SrcSize 0, no destination, or input KSecDecompressToString
// refuses; a caller buffer is then left untouched, *DDstBuf becomes null.
int KSecDecompress(const unsigned char *SrcString, unsigned int SrcSize, unsigned char *SDstBuf,
                   unsigned int SDstSize, unsigned char **DDstBuf, const char *EKey);
