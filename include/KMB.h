// Message lists of objects (kmb_t, kuvo.h): short human-readable messages that the
// scheduler, jobs, nodes, reservations, credentials, partitions and resource managers carry.
//
// A message may carry a label, a short key: a text written "label:text" (no white space
// before the first colon) keeps one message per label whose text follows the latest add, and
// "label:" alone removes the labelled message. Repeating a text raises its count instead of
// adding a copy. Every message lapses at its expiry time; the housekeeping purges lapsed
// messages.
//
// Main thread only, except KMBPrintMessages, whose internal buffer is per thread. Results are
// SUCCESS or FAILURE unless stated; nothing here writes an error text.
#pragma once

#include "kuvo-core.h"
#include "kuvo-config.h"

struct kxml_t;

#define KMB_LIFETIME 86400   // seconds a message lives when no expiry is given
#define KMB_TEXT_SIZE 2048   // bytes of a message text, terminator included
#define KMB_FIELD_SIZE 64    // bytes of an owner, label or source read from XML

// Adds Data to the list *MBP or updates the message it names (see the top of this file):
// the message found or made gets Count + 1, ExpireTime (KSched.Time + KMB_LIFETIME when
// ExpireTime <= 0), Priority, Type, Owner (when Owner is neither null nor empty) and
// CTime = KSched.Time. Data is cut to KMB_TEXT_SIZE - 1 characters and its double quotes
// become single quotes. *MP (may be null; cleared first) receives the record (borrowed, owned
// by the list), null when a "label:" removed its message. FAILURE, list unchanged, for a null
// MBP, a null or empty Data, a text that is empty after an empty label (":"), or no memory.
int KMBAdd(kmb_t **MBP, const char *Data, const char *Owner, KMBTypeEnum Type, long ExpireTime,
           int Priority, kmb_t **MP);

// Unlinks and frees the message at the 0-based Index. FAILURE for a null MBP, a negative
// Index or one past the end.
int KMBRemove(int Index, kmb_t **MBP);

// With Data, removes the first message whose text equals it without regard to case (Type is
// then ignored); without Data and with a Type other than kmbtNONE, removes every message of
// that Type. Always SUCCESS.
int KMBRemoveMessage(kmb_t **MBP, const char *Data, KMBTypeEnum Type);

// Finds the first message matching any criterion given: its label equals Label without
// regard to case, or its text equals Data without regard to case, or (Type not kmbtNONE) its
// type is Type. Empty texts count as not given. *Index (-1 first) and *MP (null first) may be
// null. FAILURE for an empty list, no criterion, or no match.
int KMBGetIndex(kmb_t *MB, const char *Label, const char *Data, KMBTypeEnum Type, int *Index,
                kmb_t **MP);

// Stores in *Tail the address of the last message's Next, or MBP itself for an empty list,
// where a new message can be linked. FAILURE for a null MBP or Tail.
int KMBGetTail(kmb_t **MBP, kmb_t ***Tail);

// Removes in one pass every message whose text equals Data exactly, or whose ExpireTime is
// not later than Now, or (MinPriority >= 0) whose Priority is not above MinPriority.
// MinPriority -1 thus removes exactly the lapsed messages. Always SUCCESS.
int KMBPurge(kmb_t **MBP, const char *Data, int MinPriority, long Now);

// Frees *MBP with its texts, and with FreeAll TRUE every message after it; sets *MBP to null.
// N.B. without FreeAll the message is not unlinked: only for a message already out of its
// list. Always SUCCESS.
int KMBFree(kmb_t **MBP, kbool_t FreeAll);

// Adds every message of Src that has a text to *Dst through KMBAdd, then gives the result
// the source's Count, IsPrivate and CTime, and its Label and Source where it has them.
// FAILURE only for a null Dst.
int KMBCopyAll(kmb_t **Dst, const kmb_t *Src);

// kmbaCount: Count = *(const int *)Value; kmbaSource: Source = copy of the text Value
// (null or "" clears it); kmbaLabel: SUCCESS, no effect. FAILURE for a null M, a null Value
// with kmbaCount, and every other attribute.
int KMBSetAttr(kmb_t *M, KMBAttrEnum AIndex, const void *Value);

// Renders the messages of MB whose Priority is at least MinPriority.
// Text (any Format but kfmXML and kfmAVP): into Buf (BufSize bytes), or without Buf into a
// per-thread KMAX_BUFFER-byte buffer that the next call reuses; the buffer is emptied first
// and its start returned. With Verbose exactly TRUE an empty list gives the header line and a
// list one line per message with times relative to KSched.Time; otherwise one
// "Message[tag] text" line per message. A message's tag is its label, or the number of
// messages shown before it.
// kfmXML: Buf is the parent kxml_t element; a "message" child is appended per message and
// Buf is returned. kfmAVP (Buf not used): the elements go under a "Data" element whose
// packed XML text becomes the content of the per-thread buffer, whose start is returned.
// Both XML forms need a non-empty list, kfmXML also a Buf; otherwise nothing is produced
// (null returned).
char *KMBPrintMessages(kmb_t *MB, KFormatModeEnum Format, kbool_t Verbose, int MinPriority,
                       void *Buf, int BufSize);

// Adds the messages of every child named "message" of E, in order (attributes COUNT,
// PRIORITY, TYPE, EXPIRETIME, OWNER, LABEL, SOURCE, DATA). FAILURE for null arguments, or at
// the first child without DATA: messages added before it stay.
int KMBFromXML(kmb_t **MBP, const kxml_t *E);

// Parses XML (text the server wrote itself) and adds the messages of the root's "message"
// children as KMBFromXML does, without their SOURCE. FAILURE, list unchanged, for null
// arguments or unparsable text; FAILURE at a child without DATA (earlier messages stay).
int KMBFromString(const char *XML, kmb_t **MBP);
