// The partitions' diagnostics report: each partition's allocation policies, which
// credentials may use it, its configured, up, dedicated and active resources, its classes,
// generic resources and node features and, in diagnostic form, the allocation priorities,
// backlog and messages. Reads the partition, credential and node tables; changes nothing.
// Main thread.
#pragma once

#include <string>

#include "kuvo-core.h"

struct kxml_t;

// With DFormat kfmXML appends one "par" element per shown partition to RE (FAILURE for a
// null RE); otherwise empties String and writes the text (FAILURE for a null String).
// PName (may be null), when not empty, restricts the partition lines and the resource rows
// to that partition ("[NONE]" shows every partition's resource rows). IFlags (may be null):
// kcmVerbose adds each partition's attribute line and, with ShowDiag, the diagnostic
// sections; kcmVerbose2 adds the feature usage table.
int KParShow(const char *PName, kxml_t *RE, std::string *String, KFormatModeEnum DFormat,
             kbitmap_t *IFlags, bool ShowDiag);
