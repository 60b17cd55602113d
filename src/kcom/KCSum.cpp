// Checksums and signatures: the keyed CRC, the HMAC forms, MUNGE and the site's checksum
// command.
#include "KCSum.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "KLog.h"
#include "KUPipe.h"
#include "KUSHA.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

const char *KCSAlgoType[] = {
  "[NONE]", "DES", "HMAC", "HMAC64", "HMACSHA2", "MD5", "MUNGE", "UNMUNGE",
  "PASSWD", "REMOTE", "X509", nullptr,
};

// The word sizes never change, so the record holds them from load time on (constant
// initialisation): no thread can see it half filled, and K64Init never writes it.
static constexpr k64_t __K64Values = {FALSE, 32, 5, 4, 2};
k64_t K64 = __K64Values;
static std::once_flag __K64Once; // the start-up trace of K64Init(&K64) is written once

// The system's own tables of the pseudo-DES mix; every client and server uses this pair.
static const uint32_t __KSecPSDESC1[4] = {0xca954023, 0xdad0acb0, 0xd42e846e, 0x8f8ae179};
static const uint32_t __KSecPSDESC2[4] = {0x0b404272, 0x2cb07098, 0x07d88530, 0x81c5fc35};

#define KCS_DEFAULT_AUTH_TIMEOUT 3       // seconds, MUNGE commands without a setting
#define KCS_REMOTE_TIMEOUT_US 3000000L   // first time limit of the checksum command

static const char *__KSecAlgoName(KChecksumAlgoEnum Algo)
{
  return (Algo >= kcsaNONE && Algo < kcsaLAST) ? KCSAlgoType[Algo] : "?";
}

// -- external commands

// Runs CmdLine through the shared command runner KUReadPipe2 (program located on the
// server's path list, no shell) with Input (InputLen bytes) on its standard input, waiting at
// most TimeLimitUS. With WithAlgo the child's environment also holds KUVOCSALGO when the
// configured algorithm is not HMAC64 (KUVOHOMEDIR comes with every child). Out receives
// standard output. SUCCESS when the command ran and exited with code 0; FAILURE with *SC
// (kscTimeout, kscRemoteFailure) and EMsg (KMAX_LINE bytes) saying why.
static int __KSecRunCommand(const std::string &CmdLine, const char *Input, size_t InputLen,
                            bool WithAlgo, long TimeLimitUS, std::string *Out,
                            KStatusCodeEnum *SC, char *EMsg)
{
  std::string Env;
  if (WithAlgo && KSched.CfgCSAlgo != kcsaHMAC64)
    Env = std::string("KUVOCSALGO=") + __KSecAlgoName(KSched.CfgCSAlgo);

  // The runner takes extra environment entries from a resource-manager record: a temporary
  // one, whose Env is borrowed from the local text for the call.
  krm_t R{};
  R.Env = Env.empty() ? nullptr : Env.data();
  kpsi_t P{};
  P.TimeoutInUSec = static_cast<unsigned long>(TimeLimitUS);
  P.R = &R;

  std::string In((Input != nullptr) ? Input : "", InputLen);
  std::string Err;
  int RC = KUReadPipe2(CmdLine.c_str(), In.c_str(), Out, &Err, &P, nullptr, EMsg, SC);
  R.Env = nullptr;
  return RC;
}

// -- keyed CRC

// The CRC of one byte entering with the CRC's high byte: the eight polynomial steps of a
// byte at once, so the checksum of a large reply takes a table look-up per byte.
static constexpr std::array<uint16_t, 256> __KSecCRC16Table = [] {
  std::array<uint16_t, 256> T{};
  for (unsigned I = 0; I < 256; I++) {
    unsigned CRC = I << 8;
    for (int B = 0; B < 8; B++)
      CRC = (CRC & 0x8000) ? ((CRC << 1) ^ 0x1021) : (CRC << 1);
    T[I] = static_cast<uint16_t>(CRC & 0xffff);
  }
  return T;
}();

// CRC continues over Len more bytes of Data.
static uint16_t __KSecCRC16Add(uint16_t CRC, const unsigned char *Data, size_t Len)
{
  for (size_t I = 0; I < Len; I++)
    CRC = static_cast<uint16_t>((CRC << 8) ^ __KSecCRC16Table[((CRC >> 8) ^ Data[I]) & 0xff]);
  return CRC;
}

unsigned short KSecCRC16(const unsigned char *Data, size_t Len)
{
  return __KSecCRC16Add(0, Data, Len);
}

void __KSecPSDES(uint32_t *LWord, uint32_t *IRWord, const uint32_t *C1, const uint32_t *C2)
{
  if (C1 == nullptr)
    C1 = __KSecPSDESC1;
  if (C2 == nullptr)
    C2 = __KSecPSDESC2;

  for (int i = 0; i < 4; i++) {
    uint32_t Swap = *IRWord;
    uint32_t IA = Swap ^ C1[i];
    uint32_t Lo = IA & 0xffff;
    uint32_t Hi = IA >> 16;
    uint32_t IB = Lo * Lo + ~(Hi * Hi);
    IA = (IB >> 16) | ((IB & 0xffff) << 16);
    *IRWord = *LWord ^ ((IA ^ C2[i]) + Lo * Hi);
    *LWord = Swap;
  }
}

// The pseudo-DES checksum of the text made of the NParts parts (Data, Len) one after the
// other, with Key.
static int __KSecDESChecksumParts(const char *const *Data, const size_t *Len, int NParts,
                                  const char *Key, char *Checksum)
{
  // Decimal, octal (leading 0) or hexadecimal (leading 0x); only the low 32 bits count.
  uint32_t KeyWord = (uint32_t)strtoull(Key, nullptr, 0);

  if (KeyWord == 0) {
    KLOG(1, fSTRUCT, klALERT,
         "invalid keystring specified for DES authentication - string must be hex, octal, or "
         "decimal value\n");
    return FAILURE;
  }

  uint16_t CRC = 0;
  for (int I = 0; I < NParts; I++)
    CRC = __KSecCRC16Add(CRC, (const unsigned char *)Data[I], Len[I]);
  uint32_t LWord = CRC;
  uint32_t IRWord = KeyWord;

  __KSecPSDES(&LWord, &IRWord);
  snprintf(Checksum, KCS_CHECKSUM_SIZE, "%08x%08x", LWord, IRWord);
  return SUCCESS;
}

static int __KSecDESChecksum(const char *Data, size_t Len, const char *Key, char *Checksum)
{
  return __KSecDESChecksumParts(&Data, &Len, 1, Key, Checksum);
}

// -- MUNGE

// The decoder's command for the encoder's command: cut at the last "munge" (any case), so a
// configured encoder path names the decoder of the same directory.
static std::string __KSecUnMungeCommand(const std::string &Cmd)
{
  std::string Lower = Cmd;
  for (char &C : Lower)
    C = (char)tolower((unsigned char)C);

  size_t At = Lower.rfind("munge");
  if (At == std::string::npos) {
    size_t Slash = Cmd.rfind('/');
    At = (Slash == std::string::npos) ? 0 : Slash + 1;
  }
  return Cmd.substr(0, At) + "unmunge -k STATUS,UID,GID";
}

// Runs the MUNGE encoder (or the decoder) with the Len bytes of Data on its standard input
// when SendData is true, otherwise with none.
static int __KSecMunge(bool Decode, const char *Data, size_t Len, bool SendData, char *Checksum)
{
  std::string Cmd = KSched.AuthCmd.empty() ? std::string("munge") : KSched.AuthCmd;

  if (Decode) {
    Cmd = __KSecUnMungeCommand(Cmd);
    // The credential is a secret: only its presence is logged.
    KLOG(5, fSTRUCT, klTRACE2, "pre-unmunge buffer: (%s)\n", "*****");
  }
  if (!KSched.AuthCmdOptions.empty())
    Cmd += " " + KSched.AuthCmdOptions;

  // A command cut to fit would run something else: refuse it instead.
  if (Cmd.size() >= KMAX_LINE) {
    KLOG(5, fSTRUCT, klTRACE2, "MUNGE Failure: %s\n", "command line too long");
    return FAILURE;
  }

  long Timeout = (KSched.AuthTimeout > 0) ? KSched.AuthTimeout : KCS_DEFAULT_AUTH_TIMEOUT;
  std::string Out;
  KStatusCodeEnum SC;
  char EMsg[KMAX_LINE];

  size_t InLen = SendData ? Len : 0;
  if (__KSecRunCommand(Cmd, Data, InLen, false, Timeout * 1000000L, &Out, &SC, EMsg) ==
      FAILURE) {
    KLOG(5, fSTRUCT, klTRACE2, "MUNGE Failure: %s\n", EMsg);
    return FAILURE;
  }

  KUStrCpy(Checksum, Out.c_str(), KCS_CHECKSUM_SIZE);
  KLOG(5, fSTRUCT, klTRACE2, "MUNGE Results: (%s)\n", Decode ? Checksum : "*****");
  return SUCCESS;
}

int KSecMungeEncode(const char *Payload, char *Credential)
{
  if (Credential != nullptr)
    Credential[0] = '\0';
  if (Payload == nullptr || Credential == nullptr)
    return FAILURE;
  if (__KSecMunge(false, Payload, strlen(Payload), true, Credential) == FAILURE ||
      Credential[0] == '\0')
    return FAILURE;
  return SUCCESS;
}

// -- site checksum command

// Runs the checksum command up to MaxAttempts times (see KAuthCallForChecksum).
static int __KSecRemoteChecksum(const char *Input, size_t InputLen, long ArgLen, char *Checksum,
                                int MaxAttempts)
{
  std::string Cmd = KSched.AuthCmd.empty() ? std::string("kauth") : KSched.AuthCmd;
  Cmd += " " + std::to_string(ArgLen);

  long LimitUS = KCS_REMOTE_TIMEOUT_US;
  int RC = FAILURE;

  for (int Attempt = 0; Attempt < MaxAttempts; Attempt++) {
    std::string Out;
    KStatusCodeEnum SC;
    char EMsg[KMAX_LINE];

    RC = __KSecRunCommand(Cmd, Input, InputLen, true, LimitUS, &Out, &SC, EMsg);
    if (RC == SUCCESS) {
      if (!Out.empty())
        KUStrCpy(Checksum, Out.c_str(), KCS_CHECKSUM_SIZE);
      break;
    }

    KLOG(5, fSTRUCT, klTRACE2, "checksum command failed: %s\n", EMsg);
    if (SC != kscRemoteFailure)
      break;
    LimitUS *= 2;
  }
  return RC;
}

// -- public interface

void K64Reset()
{
  K64 = __K64Values;
}

int K64Init(k64_t *K)
{
  if (K == nullptr)
    return FAILURE;

  auto Trace = [K]() {
    KLOG(5, fSTRUCT, klTRACE2, "64Bit enabled: %s  UINT4[%d]  UINT8[%d]\n", KBool[K->Is64], 4, 8);
  };
  if (K == &K64) {
    // Already holds the values; any thread may call this, only the first traces.
    std::call_once(__K64Once, Trace);
    return SUCCESS;
  }
  *K = __K64Values;
  Trace();
  return SUCCESS;
}

kbool_t KCSAlgoIsClientAuth(KChecksumAlgoEnum Algo)
{
  switch (Algo) {
  case kcsaHMAC64:
  case kcsaHMACSHA2:
  case kcsaMunge:
  case kcsaUnMunge:
    return TRUE;
  default:
    return FALSE;
  }
}

// The computation shared by both entry points, over exactly Len bytes of Data (NUL bytes
// included).
static int __KSecChecksum(const char *Data, size_t Len, char *Checksum, char *Digest,
                          KChecksumAlgoEnum Algo, const char *Key)
{
  switch (Algo) {
  case kcsaHMAC:
    return KSecHMACGetDigest((const unsigned char *)Key, (int)strlen(Key),
                             (const unsigned char *)Data, (int)Len, Checksum, KSHA1_DIGEST_SIZE,
                             nullptr, FALSE, FALSE);

  case kcsaHMAC64:
    return KSecHMACGetDigest((const unsigned char *)Key, (int)strlen(Key),
                             (const unsigned char *)Data, (int)Len, Checksum, KSHA1_DIGEST_SIZE,
                             Digest, TRUE, TRUE);

  case kcsaHMACSHA2:
    return KSecHMACSHA2GetDigest((const unsigned char *)Key, (int)strlen(Key), Data, Len, Checksum,
                                 Digest);

  case kcsaMD5:
    // No value: the challenge exchange that names this algorithm compares empty texts.
    return SUCCESS;

  default:
    return __KSecDESChecksum(Data, Len, Key, Checksum);
  }
}

int KSecGetChecksum(const char *Buf, int BufSize, char *Checksum, char *Digest,
                    KChecksumAlgoEnum Algo, const char *CSKeyString)
{
  KLOG(5, fSTRUCT, klTRACE2, "%s(Buf,%d,Checksum,Digest,%s,CSKey)\n", __func__, BufSize,
       __KSecAlgoName(Algo));

  if (Checksum != nullptr)
    Checksum[0] = '\0';
  if (Digest != nullptr)
    Digest[0] = '\0';

  if (Checksum == nullptr || Buf == nullptr || CSKeyString == nullptr || BufSize < 0)
    return FAILURE;

  const size_t Len = static_cast<size_t>(BufSize);
  switch (Algo) {
  case kcsaMunge:
    // The encoder gets no text: the credential stands alone.
    return __KSecMunge(false, Buf, 0, false, Checksum);

  case kcsaUnMunge:
  case kcsaRemote:
    // These hand the text to a command as a string: bytes after a NUL would go unread.
    if (memchr(Buf, '\0', Len) != nullptr) {
      KLOG(3, fSTRUCT, klWARNING, "%s text holds a NUL byte - refused\n", __KSecAlgoName(Algo));
      return FAILURE;
    }
    if (Algo == kcsaRemote)
      return KAuthCallForChecksum(Buf, BufSize, Checksum);
    return __KSecMunge(true, Buf, Len, true, Checksum);

  default:
    return __KSecChecksum(Buf, Len, Checksum, Digest, Algo, CSKeyString);
  }
}

int KSecGetChecksum2(const char *Buf1, int BufSize1, const char *Buf2, int BufSize2,
                     char *Checksum, char *Digest, KChecksumAlgoEnum Algo,
                     const char *CSKeyString)
{
  KLOG(5, fSTRUCT, klTRACE2, "%s(Buf1,%d,Buf2,%d,Checksum,%s,CSKey)\n", __func__, BufSize1,
       BufSize2, __KSecAlgoName(Algo));

  if (Checksum != nullptr)
    Checksum[0] = '\0';
  if (Digest != nullptr)
    Digest[0] = '\0';

  if (Buf1 == nullptr || Buf2 == nullptr || Checksum == nullptr || BufSize1 < 0 ||
      BufSize2 < 0)
    return FAILURE;

  if (Algo == kcsaMunge || Algo == kcsaUnMunge) {
    KLOG(1, fSTRUCT, klALERT, "MUNGE should never execute this code\n");
    return FAILURE;
  }

  if (CSKeyString == nullptr)
    return FAILURE;

  // Each part ends at its size or at its first NUL, whichever comes first.
  const size_t Len1 = strnlen(Buf1, (size_t)BufSize1);
  const size_t Len2 = strnlen(Buf2, (size_t)BufSize2);
  switch (Algo) {
  case kcsaHMAC:
  case kcsaHMAC64:
  case kcsaHMACSHA2:
  case kcsaMD5:
  case kcsaRemote:
    break;
  default: {
    // The CRC runs on over the second part: a large reply is not copied to be summed.
    const char *Parts[2] = {Buf1, Buf2};
    const size_t Lens[2] = {Len1, Len2};
    return __KSecDESChecksumParts(Parts, Lens, 2, CSKeyString, Checksum);
  }
  }
  std::string Joined(Buf1, Len1);
  Joined.append(Buf2, Len2);

  if (Algo == kcsaRemote)
    return __KSecRemoteChecksum(Joined.data(), Joined.size(), (long)Joined.size(), Checksum, 1);

  return __KSecChecksum(Joined.data(), Joined.size(), Checksum, Digest, Algo, CSKeyString);
}

int KAuthCallForChecksum(const char *Buf, int BufSize, char *Checksum)
{
  if (Checksum == nullptr)
    return FAILURE;
  Checksum[0] = '\0';
  if (Buf == nullptr || BufSize < 0)
    return FAILURE;

  return __KSecRemoteChecksum(Buf, strnlen(Buf, (size_t)BufSize), BufSize, Checksum, 2);
}
