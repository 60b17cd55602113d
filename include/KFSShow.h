// The fairshare display: settings, system totals per window, one row per credential against
// its target, and the fairshare trees; as text or XML. Also the tree statistics display and
// the reset of a credential's usage in a tree. Main thread only.
#pragma once

#include <string>

#include "kuvo-core.h"

struct kpar_t;
struct kxml_t;

// Writes the fairshare report into Out (cleared first): every credential type, or only OType
// when it is not 0; the tree of P (all trees when P is null or its tree has no shares).
// Flags: kcmRelative, kcmSort and kcmVerbose2 bits. Format kfmXML gives the XML form.
// Verbose adds rows without usage or target. SUCCESS.
int KFSShow(const char *Requestor, std::string &Out, int OType, const kpar_t *P,
            const kbitmap_t *Flags, KFormatModeEnum Format, bool Verbose);

// Appends the display of Tree (its header, then one line per node) to Out. SUCCESS.
int KFSShowTreeWithFlags(kxml_t *Tree, const kbitmap_t *Flags, std::string &Out, bool Verbose);

// The statistics of Root's tree as a flat list: *Out becomes a new "Data" element (owned by
// the caller) holding, parent before children, one element named after OType per node with
// "ID" = the node name and "INDEX" = its depth (from Depth), each holding the node's
// statistics element. The tree statistics are refreshed first. FAILURE for a null Root or Out.
int KFSTreeStatShow(kxml_t *Root, KXMLOTypeEnum OType, const kbitmap_t *Flags, int Depth,
                    kxml_t **Out);

// Sets FSUsage[0] of the first node of type OType named Name in the tree of each partition
// named PName to 0. SUCCESS when a node was reset.
int KFSCredReset(KXMLOTypeEnum OType, const char *Name, const char *PName);

// Forgets whether the FSCap column is shown (decided once per run by the first text display);
// for tests.
void KFSShowReset();
