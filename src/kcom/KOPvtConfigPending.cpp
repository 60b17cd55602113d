// The private configuration loader, as far as the socket layer needs it.
#include "KOPvtConfig.h"

int KOLoadPvtConfig(void **OP, KXMLOTypeEnum OIndex, const char *OName, kpsi_t **PP,
                    const char *ConfigPathName, char *ConfigBuf)
{
  (void)OP;
  (void)OIndex;
  (void)OName;
  (void)ConfigPathName;
  (void)ConfigBuf;
  (void)PP;
  // Still to come: reading the private file's client lines; until then nothing is configured.
  return FAILURE;
}
