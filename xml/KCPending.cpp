// Client request library services needed by the XML layer.
#include "KCPending.h"

#include <cstring>

#include "KUStr.h"

int KCProcessRMScript(const char *Script, kbool_t IsFile, kxml_t *JE, char *OBuf, int OBufSize,
                      kbool_t QuickPass, kbool_t Override, char *EMsg)
{
  (void)JE;
  (void)QuickPass;
  (void)Override;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (Script == nullptr || OBuf == nullptr || OBufSize <= 0) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "no job script", KMAX_LINE);
    return FAILURE;
  }
  if (IsFile == TRUE) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "job script files cannot be read yet", KMAX_LINE);
    return FAILURE;
  }
  // Directives are applied once the client request library is built; until then the script passes as is.
  if (Script != OBuf && KUStrCpy(OBuf, Script, OBufSize) == FAILURE) {
    OBuf[0] = '\0';
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "job script too long", KMAX_LINE);
    return FAILURE;
  }
  return SUCCESS;
}
