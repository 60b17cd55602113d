// Fuzz target of the frame reader (KSURecvData): the input's first byte chooses how the
// receiving socket is set up, the rest arrives on the connection followed by its end.
//   bits 0-2  socket protocol (modulo the number of protocols)
//   bit 3     a key is configured (the attribute-value header's checksum is checked)
//   bit 4     the connection was accepted by this process (size cap before authentication)
//   bit 5     attribute-value wire protocol instead of none
// With KUVO_FUZZ_SHOW set, the outcome of each input is shown.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FuzzUtil.h"
#include "KS3Envelope.h"
#include "KPeer.h"
#include "KSU.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  KSchedReset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > kfuzz::MaxSocketInput)
    return 0;
  uint8_t Mode = Data[0];

  KSUReset();
  KS3ReplayReset();
  KSched.IsServer = TRUE;
  KSched.ClockSkew = -1; // the outcome must not depend on the wall clock
  KUStrCpy(KSched.DefaultCSKey, "fuzz-frame-key", sizeof(KSched.DefaultCSKey));
  KSched.DefaultCSAlgo = kcsaHMAC64;

  kfuzz::SocketPair P;
  if (!P.Ok() || !P.SendAndClose(Data + 1, Size - 1))
    return 0;

  ksocket_t S;
  KSUInitialize(&S, "127.0.0.1", 0, 1000000, 0);
  S.sd = P.Near;
  P.Near = -1; // the record owns it now
  S.SocketProtocol = static_cast<KSocketProtocolEnum>((Mode & 0x07) % kspLAST);
  S.WireProtocol = (Mode & 0x20) ? kwpAVP : kwpNONE;
  if (Mode & 0x08) {
    S.CSAlgo = kcsaHMAC64;
    S.CSKey.Set("fuzz-frame-key");
  }
  if (Mode & 0x10)
    bmset(&S.Flags, ksftAccepted);

  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  int RC = KSURecvData(&S, 1000000, TRUE, &SC, EMsg);
  if (getenv("KUVO_FUZZ_SHOW") != nullptr)
    fprintf(stderr, "rc %d sc %d '%s' rid '%s'\n", RC, static_cast<int>(SC), EMsg,
            (S.RID != nullptr) ? S.RID : "");
  if (RC == SUCCESS) {
    KFUZZ_CHECK(S.IsLoaded == TRUE, "a received message is loaded");
    KFUZZ_CHECK(S.RBuffer != nullptr || S.WireProtocol == kwpS32, "a received message has a buffer");
  } else {
    KFUZZ_CHECK(strlen(EMsg) < KMAX_LINE, "the failure text fits its buffer");
  }
  KSUFree(&S);
  KPeerReset();
  return 0;
}
