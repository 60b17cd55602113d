// Fuzz target of the SSS envelope check (KS3CheckEnvelope): the input's first byte chooses
// the receiving socket's setting, the rest is the received message text.
//   bit 0  the socket has an algorithm and key (signatures are checked) instead of none
//   bit 1  a peer "west" with its own key is configured
//   bit 2  the time stamp must be within an hour of a fixed clock
// Every input is checked twice, with the direct reader of canonical text and with the XML
// library alone: both must give the same outcome.
// With KUVO_FUZZ_SHOW set, the outcome of each input is shown.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzUtil.h"
#include "KPeer.h"
#include "KS3Envelope.h"
#include "KSU.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  KSchedReset();
  return 0;
}

namespace {

// What a caller sees after one check of Text.
std::string EnvelopeOutcome(const std::string &Text, uint8_t Mode)
{
  ksocket_t S;
  KSUInitialize(&S, "127.0.0.1", 0, 1000000, 0);
  S.WireProtocol = kwpS32;
  if (Mode & 0x01) {
    S.CSAlgo = kcsaHMAC64;
    S.CSKey.Set("fuzz-envelope-key");
  }
  // The message as the frame reader leaves it: owned by the record, NUL-terminated.
  KUStrDup(&S.RBuffer, Text.c_str());
  S.RBufSize = static_cast<long>(Text.size());

  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  int RC = KS3CheckEnvelope(&S, &SC, EMsg);
  if (getenv("KUVO_FUZZ_SHOW") != nullptr)
    fprintf(stderr, "rc %d sc %d '%s'\n", RC, static_cast<int>(SC), EMsg);
  std::string Out = std::to_string(RC) + " " + std::to_string(static_cast<int>(SC)) + " " + EMsg;
  if (RC == SUCCESS) {
    KFUZZ_CHECK(S.RE != nullptr, "an accepted envelope keeps its tree");
    // What a handler does next with the request: render it again.
    if (S.RDE != nullptr)
      KXMLToKString(S.RDE, Out, nullptr, TRUE, TRUE);
  }
  Out += " rid " + std::string((S.RID != nullptr) ? S.RID : "") + " nb " +
         std::to_string(S.IsNonBlocking) + " status " + std::to_string(S.StatusCode) + " " +
         ((S.SMsg != nullptr) ? S.SMsg : "") + " rbuf " + std::to_string(S.RBuffer != nullptr);
  KSUFree(&S);
  return Out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 20)
    return 0;
  uint8_t Mode = Data[0];

  KSUReset();
  KPeerReset();
  KSched.IsServer = TRUE;
  KSched.Time = 1700000000;
  KSched.ClockSkew = (Mode & 0x04) ? 3600 : -1;
  KUStrCpy(KSched.DefaultCSKey, "fuzz-envelope-key", sizeof(KSched.DefaultCSKey));
  KSched.DefaultCSAlgo = kcsaHMAC64;
  if (Mode & 0x02) {
    kpsi_t *West = nullptr;
    if (KPeerAdd("west", &West) == SUCCESS) {
      KUStrCpy(West->HostName, "127.0.0.1", sizeof(West->HostName));
      West->CSAlgo = kcsaHMACSHA2;
      West->CSKey = "fuzz-west-key";
    }
  }

  std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
  std::string Both[2];
  for (int Way = 0; Way < 2; Way++) {
    KS3ReplayReset();
    KS3SetDirectRead(Way == 0);
    Both[Way] = EnvelopeOutcome(Text, Mode);
  }
  KS3SetDirectRead(true);
  KFUZZ_CHECK(Both[0] == Both[1], "the direct reader and the library agree:\n  %s\n  %s",
              Both[0].c_str(), Both[1].c_str());
  KPeerReset();
  return 0;
}
