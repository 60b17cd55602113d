// The private configuration: keys and passwords the server uses towards its peers, kept
// beside the main configuration file.
#pragma once

#include "kuvo.h"

// Applies the private configuration's client lines to the object *OP of type OIndex (a
// resource manager, the accounting manager, the scheduler or an identity manager), or, in
// peer mode (no object), to the peer table; OName restricts the lines to one index, PP
// receives the record touched, ConfigBuf (may be null) replaces the file ConfigPathName.
// SUCCESS or FAILURE.
int KOLoadPvtConfig(void **OP, KXMLOTypeEnum OIndex, const char *OName, kpsi_t **PP,
                    const char *ConfigPathName, char *ConfigBuf);
