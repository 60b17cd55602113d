// Node attribute text: one attribute of a node record as text, the one way a node value
// becomes text for XML, checkpoints, configuration displays and reports. Main thread only.
#pragma once

#include <string>

#include "kuvo-node.h"

// Empties String, then writes the text of attribute AIndex of N under the display modes
// DModeBM (KCModeEnum bits, may be null: no modes; kcmVerbose shows values that are
// otherwise left out, kcmXML and kcmUser pick other forms). An attribute whose value is not
// set, or that has no text form, leaves String empty. FAILURE only for a null N.
int KNodeAToString(knode_t *N, KNodeAttrEnum AIndex, std::string &String, kbitmap_t *DModeBM);

// The same with the display modes read once (KNodeATextModes), for writers that render many
// attributes under one set of modes.
enum : unsigned { kNodeATextVerbose = 1U, kNodeATextXML = 2U, kNodeATextUser = 4U };
unsigned KNodeATextModes(kbitmap_t *DModeBM);
int KNodeAToStringModes(knode_t *N, KNodeAttrEnum AIndex, std::string &String, unsigned Modes);

// Appends to Out the text KNodeAToStringModes gives (nothing for an attribute without a
// value), formatted straight into Out: the writers of whole replies call it with the reply.
// FAILURE, Out as it was, only for a null N.
int KNodeAAppendText(const knode_t *N, KNodeAttrEnum AIndex, std::string &Out, unsigned Modes);

// One attribute of a run written by KNodeAAppendLed: the first LeadLen bytes of Lead go just
// before its text (the whole array is copied as one block, so a lead is at most 32 bytes);
// Tail (when not NUL) goes after it.
struct knodealed_t {
  KNodeAttrEnum A;
  unsigned char LeadLen;
  char Tail;
  bool Check; // its text may hold bytes the caller must finish (Keep below)
  char Lead[32];
};

// KNodeAAppendText for each item of Items in turn, without a call per attribute: an
// attribute with text is written as its lead, its text straight behind, and its Tail; the
// lead is written only once the text is known to come, so no text moves. For a Check item
// whose text holds a byte B with Keep[B] false (Keep: 256 entries), Done(Out, ValAt, I, Ctx) finishes the item instead of the
// tail (ValAt: where its text begins, ValAt - LeadLen where its lead does; it may rewrite or
// take back both, and may itself write runs). An attribute without text writes nothing.
// FAILURE, nothing written, for a null N, Keep or Done, or a null Items with a positive Count.
int KNodeAAppendLed(const knode_t *N, const knodealed_t *Items, size_t Count, unsigned Modes,
                    std::string &Out, const bool *Keep,
                    void (*Done)(std::string &Out, size_t ValAt, size_t I, void *Ctx), void *Ctx);

// FALSE for an attribute that never has text (KNodeAAppendText writes nothing for it, whatever
// the node and modes), so that writers of many nodes may leave it out of their runs.
bool KNodeAHasText(KNodeAttrEnum A);

// Groups of attributes that most nodes leave empty together. KNodeAGroupOf gives the group
// of an attribute (0: none); KNodeAEmptyGroups(N) the groups in which no attribute has text
// for N under any display mode (KNodeAAppendText writes nothing for each of them), found with
// one cheap test per attribute and no call: writers of many nodes pass over such attributes
// without visiting them.
enum : unsigned {
  kNodeAGrpText = 1U << 0,    // texts: CPU clock, sub-state, old message, request, manager message, location
  kNodeAGrpWork = 1U << 1,    // job and reservation lists
  kNodeAGrpLists = 1U << 2,   // allocated resources, completion codes, variables, attribute list,
                              // overcommit factors, messages, access list, owner
  kNodeAGrpClasses = 1U << 3, // classes, available and configured
  kNodeAGrpMarks = 1U << 4,   // features and flags
  kNodeAGrpGRes = 1U << 5,    // generic resources: available, configured, dedicated
  kNodeAGrpVM = 1U << 6,      // hosted OS list, provisioning, hypervisor, operations
  kNodeAGrpTune = 1U << 7,    // charge rate, hop count, preemption and keyboard settings,
                              // expiry, access policy, profiling, deleted mark
  kNodeAGrpDed = 1U << 8,     // dedicated disk, memory, processors, swap
  kNodeAGrpGMetric = 1U << 9, // generic metrics
  kNodeAGrpPlatform = 1U << 10, // architecture, operating system and OS list
  kNodeAGrpPower = 1U << 11,    // power: enabled, policy, requested and present state
  kNodeAGrpStats = 1U << 12,    // statistics times: active, total, up
  kNodeAGrpLoad = 1U << 13,     // load and speed
};
unsigned KNodeAGroupOf(KNodeAttrEnum A);
unsigned KNodeAEmptyGroups(const knode_t *N);

// TRUE when every text of attribute A is plain (digits, sign, point, or a fixed keyword: no
// byte an XML attribute value must escape), so that writers may copy it without a scan.
bool KNodeATextIsPlain(KNodeAttrEnum A);

// Seconds of the reservation-free window of N that holds [RsvStart, RsvEnd]: from the end of
// the last reservation ending by RsvStart (or the scheduler clock) to the first reservation
// starting at or after RsvEnd (or the end of time, 2140000000). *WindowTime is 0 first;
// FAILURE without computing for a null N or WindowTime, or when the clock is not before RsvEnd.
int KNodeGetWindowTime(const knode_t *N, unsigned long RsvStart, unsigned long RsvEnd,
                       int *WindowTime);

// Total seconds of N free of reservations between StartTime and StopTime into *FreeTime
// (0 first). FAILURE without computing for a null N or FreeTime, or when the scheduler clock
// is not before StopTime.
int KNodeGetFreeTime(const knode_t *N, unsigned long StartTime, unsigned long StopTime,
                     int *FreeTime);
