// sibling stand-in
#pragma once

#include <string>

#include "kuvo.h"

// Declares the start-priority calculation and the partition access check of a job; kxml_t can stay
// incomplete because only pointers to it are passed.
struct kxml_t;

// Values run on from 0 in this order, so kpdFooter is 3.
enum KPrioDisplayEnum { kpdNONE = 0, kpdHeader, kpdJob, kpdFooter };

int KJobCalcStartPriority(kjob_t *J, const kpar_t *P, double *Priority, KPrioDisplayEnum Mode,
                          kxml_t **RE, std::string *String, KFormatModeEnum DFormat,
                          bool ShowJobName);
int KJobCheckParAccess(kjob_t *J, const kpar_t *P, unsigned char IsPartial,
                       KAllocRejEnum *RIndexP, char *EMsg);
