// Keyword tables of the web-services resource-manager driver (include/KWSConst.h).
#include "KWSConst.h"

// -- driver: object kinds, job command, start, modify and submission bodies

const char *KWSObjectType[kwsotLast + 1] = {"[NONE]", "nodes",   "vms", "storage",
                                             "networks", "jobs", nullptr};

const char *KWSJobCommandField[kwsjcomfLast + 1] = {"job", nullptr};

const char *KWSJobStartField[kwsjstfLast + 1] = {"job", "nodes", "user", nullptr};

const char *KWSJobModifyField[kwsjmodfLast + 1] = {"attributes", "job", "modifyMode", nullptr};

const char *KWSJobSubmitField[kwsjsubfLast + 1] = {"submissionFlags", "submissionString", "job",
                                                   nullptr};

// -- end of driver block
