// Diagnoses that kdiag routes to and that other command units provide (the node diagnosis,
// the partition view, the trigger dependency display). Each has its final name; its stand-in
// body (KUIDiagPending.cpp) writes that the diagnosis is not available.
#pragma once

#include <string>

#include "kuvo.h"

struct kpar_t;
struct kxml_t;

int KUINodeDiagnose(const char *Auth, kxml_t *ReqE, KXMLOTypeEnum FilterType,
                    const char *FilterID, kxml_t **EP, std::string *Buffer, kpar_t *P,
                    const char *JobSpec, const char *DiagOpt, kbitmap_t *Flags);
int KUIParDiagnose(const char *Auth, kpar_t *SP, std::string *Buffer, const char *DiagOpt,
                   kbitmap_t *Flags, KFormatModeEnum DFormat);
int KTrigDisplayDependencies(const char *Auth, std::string &Buffer);
