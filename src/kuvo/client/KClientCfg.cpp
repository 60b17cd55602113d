// Client settings and the CLIENTCFG lines.
#include "KClientCfg.h"

#include <climits>
#include <cstring>
#include <new>
#include <strings.h>

#include "KCfg.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "kuvo-global.h"

const char *KClientAttr[] = {"[NONE]",   "AUTHCMD",  "AUTHCMDOPTIONS", "CLOCKSKEW",
                             "AUTHTYPE", "DEFAULTSUBMITPARTITION", "ENCRYPTION", "FLAGS",
                             "LOCALDATASTAGEHEAD", "TIMEOUT", nullptr};

kccfg_t C;

void KClientReset()
{
  // Made anew in place: an assignment from a fresh record would first build that record (some
  // pages) on the stack, and a client program's stack pages are each a page fault.
  C.~kccfg_t();
  new (&C) kccfg_t{};
}

// A duration value in seconds; text that is no duration counts as 0.
static long __KClientSeconds(const char *Value)
{
  long T = KUTimeFromString(Value);
  return (T > 0) ? T : 0;
}

static void __KClientApply(kccfg_t *Cfg, int AIndex, const char *Value)
{
  switch (AIndex) {
  case kcltaAuthCmd:
    KSched.AuthCmd = Value;
    if (strcasestr(Value, "munge") != nullptr)
      KSched.DefaultCSAlgo = kcsaMunge;
    break;
  case kcltaAuthCmdOptions:
    // The first value stays: a later line does not replace it.
    if (KSched.AuthCmdOptions.empty())
      KSched.AuthCmdOptions = Value;
    break;
  case kcltaClockSkew:
    KSched.ClockSkew = __KClientSeconds(Value);
    break;
  case kcltaDefaultSubmitPartition:
    if (Cfg != nullptr)
      Cfg->DefaultSubmitPartition = Value;
    break;
  case kcltaEncryption:
    if (Cfg != nullptr)
      Cfg->DoEncryption = (KUBoolFromString(Value, FALSE) == TRUE) ? TRUE : FALSE;
    break;
  case kcltaFlags:
    if (Cfg != nullptr) {
      if (strcasestr(Value, "allowunknownresource") != nullptr)
        Cfg->AllowUnknownResource = TRUE;
      if (strcasestr(Value, "ksubusepwd") != nullptr)
        Cfg->KsubUsePWD = TRUE;
    }
    break;
  case kcltaLocalDataStageHead:
    if (Cfg != nullptr)
      Cfg->LocalDataStageHead = Value;
    break;
  case kcltaTimeout:
    if (KSched.IsServer == TRUE) {
      long T = __KClientSeconds(Value);
      KSched.ClientTimeout = (T > 1000) ? 1000 : T;
    } else if (Cfg != nullptr) {
      if (Cfg->CIndex == kcsKSubmit) {
        Cfg->Timeout = 86400L * 1000000L;
      } else {
        long T = __KClientSeconds(Value);
        // A count of seconds too large for microseconds is refused like a non-positive one.
        Cfg->Timeout = (T > 0 && T <= LONG_MAX / 1000000L) ? T * 1000000L : 30000000L;
      }
    }
    break;
  default: // AUTHTYPE is accepted and ignored
    break;
  }
}

void KClientProcessConfig(kccfg_t *Cfg, const char *Value)
{
  if (Value == nullptr)
    return;
  std::string Copy(Value);
  char *TokPtr = nullptr;
  for (char *Tok = KUStrTokEPlus(Copy.data(), " \t\n", &TokPtr); Tok != nullptr;
       Tok = KUStrTokEPlus(nullptr, " \t\n", &TokPtr)) {
    int AIndex = 0;
    int CmpMode = 0;
    char Val[64];
    if (KUGetPair(Tok, KClientAttr, &AIndex, nullptr, TRUE, &CmpMode, Val, sizeof(Val)) ==
            FAILURE ||
        AIndex <= kcltaNONE || AIndex >= kcltaLAST)
      continue;
    __KClientApply(Cfg, AIndex, Val);
  }
}

int KClientLoadConfig(kccfg_t *Cfg, const char *Text)
{
  char *Buf = const_cast<char *>((Text != nullptr) ? Text : KSched.ConfigBuffer);
  if (Buf == nullptr)
    return SUCCESS;
  char *Cursor = nullptr;
  for (;;) {
    char Index[KMAX_NAME] = "";
    char Value[KMAX_LINE];
    if (KCfgGetSVal(Buf, &Cursor, "CLIENTCFG", Index, nullptr, Value, sizeof(Value), 0,
                    nullptr) == FAILURE)
      return SUCCESS;
    KClientProcessConfig(Cfg, Value);
  }
}
