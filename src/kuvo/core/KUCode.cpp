// Base64, hexadecimal, key scrambling and the compressed form of large texts.
#include "KUCode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "KLog.h"
#include "kuvo-base.h"

// The built-in key, in force until a key is configured.
static const char __KSecDefaultCompressionKey[] = "q7Lw2";

// The key in force. Written by the configuration (main thread), read by any thread.
static std::mutex __KSecCompressionKeyLock;
static char __KSecCompressionKey[KSEC_COMPRESSION_KEY_SIZE] = "q7Lw2";

int KSecSetCompressionKey(const char *Key)
{
  if (Key == nullptr || Key[0] == '\0')
    return FAILURE;
  const size_t Len = strlen(Key);
  if (Len >= KSEC_COMPRESSION_KEY_SIZE)
    return FAILURE;
  for (size_t I = 0; I < Len; I++) {
    const unsigned char C = static_cast<unsigned char>(Key[I]);
    if (C <= ' ' || C == 0x7f)
      return FAILURE;
  }
  std::lock_guard<std::mutex> L(__KSecCompressionKeyLock);
  memcpy(__KSecCompressionKey, Key, Len + 1);
  return SUCCESS;
}

const char *KSecGetCompressionKey()
{
  thread_local char Copy[KSEC_COMPRESSION_KEY_SIZE];
  std::lock_guard<std::mutex> L(__KSecCompressionKeyLock);
  memcpy(Copy, __KSecCompressionKey, sizeof(Copy));
  return Copy;
}

bool KSecCompressionKeyIsDefault()
{
  std::lock_guard<std::mutex> L(__KSecCompressionKeyLock);
  return strcmp(__KSecCompressionKey, __KSecDefaultCompressionKey) == 0;
}

void KSecCompressionKeyReset()
{
  std::lock_guard<std::mutex> L(__KSecCompressionKeyLock);
  memcpy(__KSecCompressionKey, __KSecDefaultCompressionKey, sizeof(__KSecDefaultCompressionKey));
}

static const char __Base64Alphabet[] =
  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static const char __HexDigits[] = "0123456789abcdef";

// Header of the compressed stream, control words and item limits.
enum {
  kcHeaderSize = 9,
  kcCtrlOffset = 3,
  kcGroupSize = 16,
  kcTableSize = 4096,
  kcMaxDistance = 4095,
  kcMinMatch = 3,
  kcMaxMatch = 18,
  kcMinRun = 16,
  kcMaxRun = 4095,
};

// Writes the base64 form of Len bytes and a terminator: 4 * ceil(Len / 3) + 1 bytes.
static void __Base64Encode(const unsigned char *In, size_t Len, char *Out)
{
  size_t i = 0;

  for (; i + 3 <= Len; i += 3) {
    uint32_t V = ((uint32_t)In[i] << 16) | ((uint32_t)In[i + 1] << 8) | In[i + 2];
    *Out++ = __Base64Alphabet[(V >> 18) & 0x3f];
    *Out++ = __Base64Alphabet[(V >> 12) & 0x3f];
    *Out++ = __Base64Alphabet[(V >> 6) & 0x3f];
    *Out++ = __Base64Alphabet[V & 0x3f];
  }

  if (i < Len) {
    uint32_t V = (uint32_t)In[i] << 16;
    if (i + 1 < Len)
      V |= (uint32_t)In[i + 1] << 8;
    *Out++ = __Base64Alphabet[(V >> 18) & 0x3f];
    *Out++ = __Base64Alphabet[(V >> 12) & 0x3f];
    *Out++ = (i + 1 < Len) ? __Base64Alphabet[(V >> 6) & 0x3f] : '=';
    *Out++ = '=';
  }

  *Out = '\0';
}

static inline size_t __Base64Size(size_t Len)
{
  return (Len + 2) / 3 * 4;
}

// Value of one base64 character; anything outside the alphabet ("=" included) is 0.
static inline uint32_t __Base64Value(unsigned char C)
{
  if (C >= 'A' && C <= 'Z')
    return C - 'A';
  if (C >= 'a' && C <= 'z')
    return C - 'a' + 26;
  if (C >= '0' && C <= '9')
    return C - '0' + 52;
  if (C == '+')
    return 62;
  if (C == '/')
    return 63;
  return 0;
}

// -- base64 and hexadecimal

int KSecBufTo64BitEncoding(const char *IBuf, int IBufLen, std::string &OBuf)
{
  if (IBuf == nullptr)
    return SUCCESS;

  size_t Len = (IBufLen > 0) ? (size_t)IBufLen : 0;
  size_t Size = __Base64Size(Len);

  OBuf.resize(Size + 1);
  __Base64Encode((const unsigned char *)IBuf, Len, OBuf.data());
  OBuf.resize(Size);
  return SUCCESS;
}

int KSecCompBufTo64BitEncoding(const char *IBuf, int IBufLen, char *OBuf)
{
  if (IBuf == nullptr || OBuf == nullptr)
    return FAILURE;

  __Base64Encode((const unsigned char *)IBuf, (IBufLen > 0) ? (size_t)IBufLen : 0, OBuf);
  return SUCCESS;
}

unsigned long GetBase64StringLength(unsigned long InputSize)
{
  if (InputSize == 0)
    return 0;
  return (InputSize - 1) / 3 * 4 + 8;
}

int KSecComp64BitToBufDecoding(const char *IBuf, int IBufLen, char *OBuf, int *OBufLen)
{
  if (OBufLen != nullptr)
    *OBufLen = 0;
  if (IBuf == nullptr || OBuf == nullptr)
    return FAILURE;

  int Groups = (IBufLen > 0) ? IBufLen / 4 : 0;
  int Count = 0;

  for (int g = 0; g < Groups; g++) {
    const unsigned char *In = (const unsigned char *)IBuf + 4 * g;
    uint32_t V = (__Base64Value(In[0]) << 18) | (__Base64Value(In[1]) << 12) |
                 (__Base64Value(In[2]) << 6) | __Base64Value(In[3]);
    unsigned char Bytes[3] = {(unsigned char)(V >> 16), (unsigned char)(V >> 8),
                              (unsigned char)V};

    // Only the last group's padding shortens the count; an "=" elsewhere is a 0.
    int Take = 3;
    if (g == Groups - 1) {
      if (In[2] == '=')
        Take--;
      if (In[3] == '=')
        Take--;
    }
    memcpy(OBuf + Count, Bytes, Take);
    Count += Take;
  }

  if (OBufLen != nullptr)
    *OBufLen = Count;
  return SUCCESS;
}

int KSecBufToHexEncoding(const char *IBuf, int IBufLen, char *OBuf)
{
  if (IBuf == nullptr || OBuf == nullptr)
    return SUCCESS;

  for (int i = 0; i < IBufLen; i++) {
    unsigned char C = (unsigned char)IBuf[i];
    *OBuf++ = __HexDigits[C >> 4];
    *OBuf++ = __HexDigits[C & 0xf];
  }
  *OBuf = '\0';
  return SUCCESS;
}

int KSecEncryption(char *SrcString, const char *Key, int SrcSize)
{
  if (SrcString == nullptr || Key == nullptr || Key[0] == '\0')
    return SUCCESS;

  size_t KeyLen = strlen(Key);
  size_t k = 0;

  for (int i = 0; i < SrcSize; i++) {
    SrcString[i] ^= Key[k];
    if (++k == KeyLen)
      k = 0;
  }
  return SUCCESS;
}

// -- compressed form

// Slot of the coder's position table for the three bytes at S.
static inline unsigned int __KSecCompressionHash(const unsigned char *S)
{
  uint32_t H = ((((uint32_t)S[0] << 4) ^ S[1]) << 4) ^ S[2];
  return ((H * 40543u) >> 4) & (kcTableSize - 1);
}

// Length of the match at X against the table's candidate for its three bytes (0 when there
// is none); X is entered in the table in the candidate's place.
static unsigned int __KSecCompressionGetMatch(const unsigned char *S, size_t N, size_t X,
                                              int32_t *Table, size_t *Distance)
{
  unsigned int Slot = __KSecCompressionHash(S + X);
  int32_t Cand = Table[Slot];

  Table[Slot] = (int32_t)X;
  if (Cand < 0 || X - (size_t)Cand > kcMaxDistance)
    return 0;

  size_t L = 0;
  while (L < kcMaxMatch && X + L < N && S[Cand + L] == S[X + L])
    L++;

  *Distance = X - (size_t)Cand;
  return (unsigned int)L;
}

static int __KSecCompressToString(const unsigned char *Src, unsigned int SrcSize,
                                  std::string &Out, const char *EKey)
{
  if (Src == nullptr && SrcSize > 0)
    return FAILURE;

  const size_t N = SrcSize;
  std::string Stream;

  // Worst case: every item a literal, plus a control word per group.
  Stream.reserve(kcHeaderSize + N + 2 * (N / kcGroupSize + 1));
  Stream.assign(kcHeaderSize, '\0');
  Stream[0] = 0x40;

  std::vector<int32_t> Table(kcTableSize, -1);
  size_t CtrlPos = kcCtrlOffset;
  unsigned int Ctrl = 0;
  int Items = 0;
  size_t X = 0;

  auto StoreCtrl = [&]() {
    Stream[CtrlPos] = (char)(Ctrl >> 8);
    Stream[CtrlPos + 1] = (char)(Ctrl & 0xff);
  };

  while (X < N) {
    if (Items == kcGroupSize) {
      StoreCtrl();
      CtrlPos = Stream.size();
      Stream.append(2, '\0');
      Ctrl = 0;
      Items = 0;
    }

    size_t Run = 1;
    while (Run < kcMaxRun && X + Run < N && Src[X + Run] == Src[X])
      Run++;

    if (Run >= kcMinRun) {
      size_t R = Run - kcMinRun;
      Stream.push_back('\0');
      Stream.push_back((char)(R >> 8));
      Stream.push_back((char)(R & 0xff));
      Stream.push_back((char)Src[X]);
      Ctrl |= 0x8000u >> Items;
      X += Run;
    } else {
      size_t D = 0;
      unsigned int L = (X + 2 < N) ? __KSecCompressionGetMatch(Src, N, X, Table.data(), &D) : 0;

      if (L >= kcMinMatch) {
        Stream.push_back((char)(D >> 4));
        Stream.push_back((char)(((D & 0xf) << 4) | (L - kcMinMatch)));
        Ctrl |= 0x8000u >> Items;
        X += L;
      } else {
        Stream.push_back((char)Src[X]);
        X += 1;
      }
    }
    Items++;
  }
  StoreCtrl();

  if (EKey != nullptr)
    KSecEncryption(Stream.data(), EKey, (int)Stream.size());

  KSecBufTo64BitEncoding(Stream.data(), (int)Stream.size(), Out);
  return SUCCESS;
}

int KSecCompressToString(const unsigned char *Src, unsigned int SrcSize, std::string &Out,
                         const char *EKey)
{
  // Large texts: running out of memory is a failure like any other, never an exception.
  try {
    return __KSecCompressToString(Src, SrcSize, Out, EKey);
  } catch (const std::bad_alloc &) {
    return FAILURE;
  }
}

int KSecCompress(unsigned char *SrcString, unsigned int SrcSize, unsigned char *DstString,
                 const char *EKey)
{
  (void)DstString;

  KLOG(3, fSTRUCT, klTRACE1, "%s(SrcString,%d,DstString,%s)\n", __func__, SrcSize,
       (EKey != nullptr) ? "EKey" : "NULL");

  if (SrcString == nullptr)
    return FAILURE;

  KLOG(7, fSTRUCT, klTRACE3, "compressing data (Original Size - %d)\n", SrcSize);

  std::string Out;
  if (KSecCompressToString(SrcString, SrcSize, Out, EKey) == FAILURE)
    return FAILURE;

  KLOG(7, fSTRUCT, klTRACE3, "compressed data size - %d\n", (unsigned long)Out.size());

  // The encoded form is written over the text: only a shorter form fits, and only a
  // shorter form is worth sending.
  if (Out.size() >= SrcSize)
    return FAILURE;

  memcpy(SrcString, Out.c_str(), Out.size() + 1);
  return SUCCESS;
}

// Decodes the N-byte stream S into Out, appending at most MaxSize bytes. False when the
// stream is cut short, a match reaches before the start, or the text would pass MaxSize.
static bool __KSecDecodeStream(const unsigned char *S, size_t N, std::string &Out,
                               size_t MaxSize)
{
  unsigned int Ctrl = ((unsigned int)S[kcCtrlOffset] << 8) | S[kcCtrlOffset + 1];
  size_t P = kcHeaderSize;
  int Items = 0;

  while (P < N) {
    if (Items == kcGroupSize) {
      if (P + 2 > N)
        return false;
      Ctrl = ((unsigned int)S[P] << 8) | S[P + 1];
      P += 2;
      Items = 0;
      continue;
    }
    Items++;

    if ((Ctrl & (0x8000u >> (Items - 1))) == 0) {
      if (Out.size() + 1 > MaxSize)
        return false;
      Out.push_back((char)S[P]);
      P += 1;
      continue;
    }

    if (P + 2 > N)
      return false;

    size_t D = ((size_t)S[P] << 4) | (S[P + 1] >> 4);

    if (D == 0) {
      if (P + 4 > N)
        return false;
      size_t Run = (((size_t)S[P + 1] << 8) | S[P + 2]) + kcMinRun;
      if (Out.size() + Run > MaxSize)
        return false;
      Out.append(Run, (char)S[P + 3]);
      P += 4;
      continue;
    }

    size_t L = (size_t)(S[P + 1] & 0xf) + kcMinMatch;
    if (D > Out.size() || Out.size() + L > MaxSize)
      return false;
    // Byte by byte: a match may overlap the bytes it produces.
    size_t From = Out.size() - D;
    for (size_t i = 0; i < L; i++)
      Out.push_back(Out[From + i]);
    P += 2;
  }

  return true;
}

static int __KSecDecompressToString(const unsigned char *SrcString, unsigned int SrcSize,
                                    std::string &Out, const char *EKey, unsigned int MaxSize)
{
  Out.clear();
  if (SrcString == nullptr || SrcSize == 0 || SrcSize % 4 != 0)
    return FAILURE;

  std::vector<unsigned char> Tmp(SrcSize / 4 * 3);
  int Len = 0;

  KSecComp64BitToBufDecoding((const char *)SrcString, (int)SrcSize, (char *)Tmp.data(), &Len);
  if (EKey != nullptr)
    KSecEncryption((char *)Tmp.data(), EKey, Len);

  const unsigned char *S = Tmp.data();
  const size_t N = (size_t)Len;

  // A text that is not ours (or scrambled with another key) fails here.
  if (N < kcHeaderSize || S[0] != 0x40 || S[1] != 0 || S[2] != 0 || S[5] != 0 || S[6] != 0 ||
      S[7] != 0 || S[8] != 0)
    return FAILURE;

  Out.reserve(std::min<size_t>(MaxSize, N * 4));

  if (!__KSecDecodeStream(S, N, Out, MaxSize)) {
    Out.clear();
    return FAILURE;
  }
  return SUCCESS;
}

int KSecDecompressToString(const unsigned char *SrcString, unsigned int SrcSize,
                           std::string &Out, const char *EKey, unsigned int MaxSize)
{
  try {
    return __KSecDecompressToString(SrcString, SrcSize, Out, EKey, MaxSize);
  } catch (const std::bad_alloc &) {
    Out.clear();
    return FAILURE;
  }
}

int KSecDecompress(const unsigned char *SrcString, unsigned int SrcSize, unsigned char *SDstBuf,
                   unsigned int SDstSize, unsigned char **DDstBuf, const char *EKey)
{
  if (SrcString == nullptr || SrcSize == 0)
    return FAILURE;

  bool ToCaller = (SDstBuf != nullptr && SDstSize > 0);

  if (!ToCaller && DDstBuf == nullptr)
    return FAILURE;

  if (ToCaller) {
    std::string Text;
    if (KSecDecompressToString(SrcString, SrcSize, Text, EKey, SDstSize) == FAILURE)
      return FAILURE;
    memcpy(SDstBuf, Text.data(), Text.size());
    if (Text.size() < SDstSize)
      SDstBuf[Text.size()] = '\0';
    return SUCCESS;
  }

  // The decoder's own buffer: one per thread, so calls on different threads never meet.
  thread_local std::string OutBuf;

  if (OutBuf.capacity() > (4u << 20))
    std::string().swap(OutBuf);

  *DDstBuf = nullptr;
  if (KSecDecompressToString(SrcString, SrcSize, OutBuf, EKey, KSEC_MAX_DECOMPRESS_SIZE) ==
      FAILURE)
    return FAILURE;

  *DDstBuf = (unsigned char *)OutBuf.data();
  return SUCCESS;
}
