// The SCHEDCFG attributes the server and the client programs both take (KSchedCfgShared.h).
#include "KSchedCfgShared.h"

#include <cstdio>
#include <cstring>

#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KUTok.h"
#include "KUURL.h"
#include "kuvo-const.h"

// SERVER: host and port of a URL. A refused value leaves both as they were, so that the pair
// is never half set.
static KSchedCfgSharedEnum __KSCSServer(ksched_t *S, const char *Value, char *EMsg)
{
  char Host[KMAX_NAME] = "";
  int Port = -1; // stays -1 when the value has no port part
  if (KUURLParse(Value, nullptr, Host, nullptr, 0, &Port, FALSE, FALSE) == FAILURE) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "'%.256s' is not a host or host:port with a port from 1 to %d",
               Value, KSCHED_MAX_PORT);
    return kscsRefused;
  }
  // Reached only after a good parse: -1 means no port was given and passes, while 0 is refused.
  if (Port != -1 && (Port < 1 || Port > KSCHED_MAX_PORT)) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "port %d is outside 1 to %d", Port, KSCHED_MAX_PORT);
    return kscsRefused;
  }
  // Nothing is stored before both checks have passed. A bare host keeps the earlier ServerPort;
  // host:5000 replaces both, if 5000 is within the limit.
  KUStrCpy(S->ServerHost, Host, sizeof(S->ServerHost));
  if (Port >= 1)
    S->ServerPort = Port;
  return kscsApplied;
}

// Replaces the whole alias list. Names beyond KMAX_SERVERALIAS are dropped.
static void __KSCSAliases(ksched_t *S, char *Value)
{
  // Clears each slot first, or a shorter list would leave old names behind it; the addresses share
  // the index and go with them.
  for (int I = 0; I < KMAX_SERVERALIAS; I++) {
    S->ServerAlias[I][0] = '\0';
    S->ServerAliasAddr[I] = 0;
  }
  char *Ptr = nullptr;
  int N = 0;
  for (char *Tok = KUStrTok(Value, ", \t\n", &Ptr); Tok != nullptr && N < KMAX_SERVERALIAS;
       Tok = KUStrTok(nullptr, ", \t\n", &Ptr))
    KUStrCpy(S->ServerAlias[N++], Tok, KMAX_HOSTNAME);
}

// Answers kscsOther for an attribute it does not handle and leaves S untouched, so the caller can
// deal with it. EMsg is written only for a refused SERVER and may be null; otherwise it needs
// KMAX_LINE bytes.
KSchedCfgSharedEnum KSchedCfgApplyShared(ksched_t *S, KSchedAttrEnum A, char *Value, char *EMsg)
{
  if (S == nullptr || Value == nullptr)
    return kscsOther;
  switch (A) {
  case ksaServer:
    return __KSCSServer(S, Value, EMsg);
  case ksaFBServer: {
    char Host[KMAX_NAME] = "";
    if (KUURLParse(Value, nullptr, Host, nullptr, 0, nullptr, TRUE, FALSE) == SUCCESS)
      KUStrCpy(S->AltServerHost, Host, sizeof(S->AltServerHost));
    return kscsApplied;
  }
  case ksaBindAddress:
    KUStrCpy(S->BindAddress, Value, sizeof(S->BindAddress));
    return kscsApplied;
  case ksaHomeDir:
    KSchedSetCfgDirText(S, Value);
    return kscsApplied;
  case ksaCheckpointDir:
    KUStrCpy(S->CheckpointDir, Value, sizeof(S->CheckpointDir));
    return kscsApplied;
  case ksaSpoolDir:
    KUStrCpy(S->SpoolDir, Value, sizeof(S->SpoolDir));
    // An explicit checkpoint directory wins in either order. With SPOOLDIR=/a and then
    // SPOOLDIR=/b, CheckpointDir stays /a, as it is no longer empty.
    if (S->CheckpointDir[0] == '\0')
      KUStrCpy(S->CheckpointDir, Value, sizeof(S->CheckpointDir));
    return kscsApplied;
  case ksaAlias:
    __KSCSAliases(S, Value);
    return kscsApplied;
  case ksaFlags: {
    kbitmap_t BM;
    bmfromstring(Value, KSchedFlags, &BM, nullptr);
    // Merged into the flags already set, so a second FLAGS item adds to the first.
    bmor(&S->Flags, &BM);
    return kscsApplied;
  }
  default:
    return kscsOther;
  }
}

void KSchedSetCfgDirText(ksched_t *S, const char *Dir)
{
  KUStrCpy(S->CfgDir, Dir, sizeof(S->CfgDir));
  const size_t Len = strlen(S->CfgDir);
  // Testing the length first keeps the index from going below zero. "/opt/k" becomes "/opt/k/",
  // and an empty text becomes "/".
  if (Len == 0 || S->CfgDir[Len - 1] != '/')
    KUStrCat(S->CfgDir, "/", sizeof(S->CfgDir));
}

// Calls Apply or Bad once for each item, in text order; a bad item does not stop those after it.
void KSchedCfgEachAttr(char *Value, const std::function<void(KSchedAttrEnum, char *)> &Apply,
                       const std::function<void(const char *)> &Bad)
{
  if (Value == nullptr)
    return;
  char *Ptr = nullptr;
  for (char *Tok = KUStrTokE(Value, " \t\n", &Ptr); Tok != nullptr;
       Tok = KUStrTokE(nullptr, " \t\n", &Ptr)) {
    int AIndex = -1;
    // One buffer on the stack, overwritten for the next item, so Apply must copy what it wants to
    // keep.
    char AVal[KSCHEDCFG_VAL_SIZE];
    // The index found in KSchedAttr is cast straight to the enumeration. Index 0, the none entry,
    // is refused along with a name that was not found.
    if (KUGetPair(Tok, KSchedAttr, &AIndex, nullptr, TRUE, nullptr, AVal, sizeof(AVal)) ==
            FAILURE ||
        AIndex <= 0)
      Bad(Tok);
    else
      Apply(static_cast<KSchedAttrEnum>(AIndex), AVal);
  }
}
