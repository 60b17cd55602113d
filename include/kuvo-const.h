// Constants and keyword tables: every enumeration read or written as text has a parallel,
// null-terminated name table here, indexed by the enumeration.
#pragma once

#include "kuvo.h"

// ---------------------------------------------------------------------------------------
// Object types
// ---------------------------------------------------------------------------------------

extern const char *KXO[];  // lower-case object type names, indexed by KXMLOTypeEnum
extern const char *KXOC[]; // the same names in upper case

// ---------------------------------------------------------------------------------------
// Booleans, log levels, facilities, argument kinds (core: log)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Message catalogue (core: catalogue)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Time (core: time)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Comparisons, keyword tables, dynamic names (core: tokenisers, keyword tables)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Containers and small parsers (core)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Threads, files, OS, processes (core)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// XML, checksums, SSS vocabulary (xml, kcom)
// ---------------------------------------------------------------------------------------

extern const char *KSON[];          // SSS element names, indexed by KS3ObjNameEnum
extern const char *KSAN[];          // SSS attribute names, indexed by KS3AttrNameEnum
extern const char *KS3Action[];     // SSS request actions, indexed by KS3ActionEnum
extern const char *KS3CodeDecade[]; // SSS status names by code / 10 (101 entries, null = none)
