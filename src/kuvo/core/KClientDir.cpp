// The client library's functions as registered for the lower libraries.
#include "KClientDir.h"

#include <cstdio>
#include <cstring>

#include "KClientCfg.h" // the record only: nothing of the client library is linked
#include "KUStr.h"

// Forwards calls to functions that a higher layer registers, so the lower libraries need not link
// the client library. Each call uses its entry when set; otherwise sending a command fails,
// loading a configuration succeeds without effect, and script processing falls back to a plain
// copy.
static kclientdir_t __KClientD{};

void KClientDirSet(const kclientdir_t *D)
{
  __KClientD = (D != nullptr) ? *D : kclientdir_t{};
}

int KClientDirDoCommand(KSvcEnum Service, const kccfg_t *Cfg, const char *Command, char **Reply,
                        char *EMsg, ksocket_t *S)
{
  if (__KClientD.DoCommand != nullptr)
    return __KClientD.DoCommand(Service, Cfg, Command, Reply, EMsg, S);
  if (Reply != nullptr)
    *Reply = nullptr;
  // The message buffer must hold KMAX_LINE bytes.
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "cannot send request to server '%s'",
             (Cfg != nullptr) ? Cfg->ServerHost : "");
  return FAILURE;
}

int KClientDirLoadConfig(kccfg_t *Cfg, const char *Text)
{
  if (__KClientD.LoadConfig != nullptr)
    return __KClientD.LoadConfig(Cfg, Text);
  return SUCCESS;
}

int KClientDirProcessRMScript(const char *SrcBuf, kbool_t IsFile, kxml_t *JE, char *SBuffer,
                              int SBufSize, kbool_t QuickPass, kbool_t Override, char *EMsg)
{
  if (__KClientD.ProcessRMScript != nullptr)
    return __KClientD.ProcessRMScript(SrcBuf, IsFile, JE, SBuffer, SBufSize, QuickPass,
                                      Override, EMsg);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  // Without the registered function only text already in memory can be taken, and JE is not filled
  // in.
  if (SrcBuf == nullptr || SBuffer == nullptr || SBufSize <= 0 || IsFile == TRUE) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "job script cannot be read without the client library", KMAX_LINE);
    return FAILURE;
  }
  // Copying is skipped when both are the same buffer. A failed copy empties SBuffer so that no
  // partial script is left.
  if (SrcBuf != SBuffer && KUStrCpy(SBuffer, SrcBuf, SBufSize) == FAILURE) {
    SBuffer[0] = '\0';
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "job script too long", KMAX_LINE);
    return FAILURE;
  }
  return SUCCESS;
}
