// Job-script directive helpers that the client library calls already, with the signatures of
// their owner (the job-script directive unit); src/kuvo/job/KJobPBSPending.cpp holds the
// least behaviour the client library needs until that unit lands.
#pragma once

#include "kuvo.h"

// Puts "#PBS <AName>[ <AVal>]" into DstBuf: before SrcBuf when the buffers differ, else
// after the script's leading "#" lines. FAILURE for null arguments or when it does not fit.
int KJobPBSInsertArg(const char *AName, const char *AVal, char *SrcBuf, char *DstBuf,
                     int DstBufSize);

// Comments out every "#PBS <AName>" line (whose value begins with AVal when that is given)
// of DstBuf (a copy of SrcBuf when they differ). FAILURE for null arguments.
int KJobPBSRemoveArg(const char *AName, const char *AVal, const char *SrcBuf, char *DstBuf,
                     int DstBufSize);

// Finds the value of option AName (item SAName of it when given) in the script's directives
// into AVal; with DoRemove the item is removed. SUCCESS when a directive with the option was
// seen.
int KJobPBSExtractArg(const char *AName, const char *SAName, char *SrcBuf, char *AVal,
                      int AValSize, kbool_t DoRemove);
