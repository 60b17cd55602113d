// Service URLs ("exec:///opt/x.pl", "host:port", "proto://host:port/path") and the pieces of
// the compact host-list notation ("node[01-10]"): the number at the end of a node name,
// numeric neighbours, one list element, and merging elements into one bracket list.
#pragma once

#include <string>

#include "kuvo-base.h"

// Splits URL into [Protocol "://"][HostName][":" Port][Directory]. Protocol and HostName
// are 64-byte buffers (at most 63 characters kept); Directory holds DirSize bytes; Port is
// read with C base rules ("0x" hexadecimal, leading 0 octal). Any output may be null. With
// DoInitialize TRUE the outputs are emptied first (Port 0); otherwise parts absent from the
// URL leave their outputs as they were. With DoInsertVar TRUE, $-variables in the URL are
// expanded first. N.B. the first ":" after the protocol ends the host part, also when it
// lies in a path that follows a host. FAILURE, outputs untouched, for a null URL, one
// (after expansion) of KMAX_LINE characters or more, or a port outside 0 to 65535 (a port
// is never cut into another one).
int KUURLParse(const char *URL, char *Protocol, char *HostName, char *Directory, int DirSize,
               int *Port, kbool_t DoInitialize, kbool_t DoInsertVar);

// Builds URL from its parts: "proto://host" (no protocol when Protocol is null, empty or
// begins with "[", as "[NONE]" does), ":port" when Port > 0, then Directory with a "/" put
// before it when it has none. URL is replaced. FAILURE, URL untouched, for a null HostName.
int KUURLCreate(const char *Protocol, const char *HostName, const char *Directory, int Port,
                std::string &URL);

// The decimal digits at the very end of NodeName: *NodeNumberOffset is the index of the
// first, *NodeNumberLength their count ("node007": 4 and 3; "node": 4 and 0). FAILURE when
// an argument is null.
int KUNodeNameNumberOffset(const char *NodeName, int *NodeNumberOffset, int *NodeNumberLength);

// TRUE when the two names differ only in their end numbers and those are consecutive
// (leading zeros do not matter: "node09", "node10"). *NodeNum and *AdjNodeNum get the two
// numbers (-1 when not read). *Direction: 0 is set to 1 when AdjNodeName is one above and to
// -1 when one below; a direction already given must agree (1 up, -1 down) or FALSE.
kbool_t KUNodeNameAdjacent(const char *NodeName, const char *AdjNodeName, int *NodeNum,
                           int *AdjNodeNum, int *Direction);

// Writes one host-list element into HostListElement (ElementSize bytes).
// PrefixLen < 0: the single node NodeName, its end number in brackets ("node[05]"), or the
// plain name when it has none. Otherwise a range: the first PrefixLen characters of
// NodeName, "[start-end]" (smaller index first, each zero-padded to its own width), then
// NodeNameSuffix (may be null). StartTC other than -1 appends "*<StartTC>".
// FAILURE, element emptied, for other input or when the element does not fit.
int KUBuildHostListElement(const char *NodeName, int PrefixLen, int StartIndexLen,
                           int StartIndex, int EndIndexLen, int EndIndex,
                           const char *NodeNameSuffix, int StartTC, char *HostListElement,
                           int ElementSize);

// Merges, in place, consecutive ":"-separated elements with the same prefix before "[" and
// the same text from "]" on into one bracket list: "p[01-03]:p[05-06]" becomes
// "p[01-03,05-06]". The list never grows; when an element would not fit, it and the rest
// are dropped; "..." marks where a malformed element stopped the merge. SUCCESS; FAILURE
// for null.
int KUCollapseHostListRanges(char *HostList);
