// Functions of the accounting-manager interface that the resource-manager diagnostics call
// already (src/kuvo/rm/KAMPending.cpp). Each has its final name and signature and the least
// behaviour its callers need until the accounting-manager interface replaces it.
#pragma once

#include <string>

#include "kuvo.h"

// The accounting manager's diagnostics. Format kfmXML: its element goes under RE (FAILURE for
// a null RE); any other format: Out (FAILURE when null) is emptied and receives the text.
// Flags (KCModeEnum bits, may be null): kcmVerbose adds the detail. Nothing is written when
// no accounting manager is configured.
int KAMShow(kxml_t *RE, std::string *Out, KFormatModeEnum Format, kbitmap_t *Flags);
