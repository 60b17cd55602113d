// Dependency keywords of job requests, resource-manager texts and attribute changes.
#pragma once

#include "kuvo.h"

// The dependency-keyword parser of the request handlers. Word (whole, any case) is looked up
// in KDependType, SDependType, then TDependType; the array kinds are folded onto the plain
// ones (afterokarray gives kdJobSuccessfulCompletion). SUCCESS with *Type set; FAILURE with
// *Type = Default for a null word, one not starting with a letter, or one no table knows.
// RMType is not consulted.
int KJobParseDependType(const char *Word, KRMTypeEnum RMType, KDependEnum Default,
                        KDependEnum *Type);
