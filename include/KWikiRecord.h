// Wiki reply records: cutting a reply into records, the node key lookup and task lists.
// A reply holds records "#name:key=value;key=value..."; see KWikiGetAttr. Re-entrant; the
// task list reads the node table (main thread).
#pragma once

#include <string>

#include "kuvo-base.h"

struct kjob_t;
struct krm_t;

#define KWIKI_NAME_MAX 1024 // bytes of a record name buffer (1023 characters)
#define KWIKI_TYPE_MAX 65   // bytes of a node type buffer (64 characters)

// Takes the record at *StartP (the character after its "#"): Name (KWIKI_NAME_MAX bytes) gets
// the text before the first ":", ABuf the attribute text after it up to the next "#" or the
// end; *StartP moves past that "#" or to the end. The reply is not changed.
// Status (may be null): for kxoJob the KJobState index of the STATE key's value (0 without
// one), for kxoNode the KNodeState index (knsNone without one); a STATE key counts at the
// start of the text or after ";" when "=" follows it. Type (may be null, KWIKI_TYPE_MAX
// bytes, node records): the value after the first "TYPE" (exact case), else empty.
// FAILURE (KWM_MISSING_COLON_STR logged when a ":" is missing) for a null position or no ":"
// in the rest; Name and Type are then empty. R is only logged.
int KWikiGetAttr(const krm_t *R, KXMLOTypeEnum OIndex, char *Name, int *Status, char *Type,
                 std::string *ABuf, const char **StartP);

// Maps the start of AttrString to its index in the key table AttrList (KWikiNodeAttr):
// "A" and a number names key n (a number above 55 gives 0 and still counts); otherwise the
// first name from index 1 that starts the word (any case) and is not followed by a letter.
// *AIndexP (may be null) gets the index, 0 when none; IName (may be null, KMAX_NAME bytes)
// the label in "[...]" right after the key name, else empty. SUCCESS when a key was
// recognised.
int KWikiGetAttrIndex(const char *AttrString, const char *const *AttrList, int *AIndexP,
                      char *IName);

// Fills TaskList (room for KSched.JobMaxTaskCount entries including the closing -1) from a
// task-list value: elements separated by ",", ":" or ";", each a node name or, when the whole
// value is a bracket range, a range element; "*" and a count after an element repeat each of
// its nodes (a count of 0 counts once). Unknown nodes and unreadable counts are reported and
// skipped; the list stops when full. *TCP (may be null) gets the number of tasks. SUCCESS
// when at least one task was listed. J is only logged.
int KWikiAttrToTaskList(const kjob_t *J, int *TaskList, const char *AList, int *TCP);

// TRUE when Text is a bracket range: a "[" followed later by "-", "," or "x", and a "]" after
// the "[".
bool KWikiIsRange(const char *Text);
