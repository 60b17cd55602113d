// Client request library services that the server's lower layers call before the client
// library itself is built.
#pragma once

#include "kuvo.h"

// Applies the directive lines of a job script to the job element JE and writes the script
// text to be stored into OBuf (OBufSize bytes). Script is the script text, or a file name
// when IsFile is TRUE. QuickPass and Override select the client's quick and override
// passes. FAILURE when a directive cannot be applied, the script cannot be read or does not
// fit OBuf; the reason goes into EMsg (1024 bytes, may be null).
int KCProcessRMScript(const char *Script, kbool_t IsFile, kxml_t *JE, char *OBuf, int OBufSize,
                      kbool_t QuickPass, kbool_t Override, char *EMsg);
