// Virtual machines: the attribute setter and renderer, the "vm" element, failure and
// pending-action elements, displays and metric samples. Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

struct kxml_t;

// Sets attribute AIndex of V from the text *Value (Value is the text itself, cast). Numbers
// are range-checked: an unreadable or out-of-range number is refused (FAILURE, logged, V
// unchanged). "TRIGGER" is refused here: triggers come only from an administrator
// (KVMAddTriggers) and from the checkpoint element. FAILURE also for a null VM or a
// duplicate alias.
int KVMSetAttr(kvm_t *V, KVMAttrEnum AIndex, void **Value, KDataFormatEnum Format,
               KObjectSetModeEnum Mode);
// Parses trigger text Text for V and adds the valid triggers (administrator requests only).
// FAILURE with EMsg (may be null, 1024 bytes) when the text does not parse.
int KVMAddTriggers(kvm_t *V, const char *Text, char *EMsg);
// Renders attribute AIndex of V into Buf (BufSize below 1 means 1024); DModes may be null.
// FAILURE for a null V or Buf (Buf emptied when given).
int KVMAToString(const kvm_t *V, KVMAttrEnum AIndex, char *Buf, int BufSize,
                 const kbitmap_t *DModes);
// Fills element E with V's attributes (AList ends with kvmaLAST; null = the default list),
// variables, generic events, triggers, actions and tracking job.
int KVMToXML(const kvm_t *V, kxml_t *E, const KVMAttrEnum *AList);
// Applies element E to V: known attributes, "trig", "Variables" and "action" children.
int KVMFromXML(kvm_t *V, const kxml_t *E);
// A new "failuredetails" element from V's (or the live VM Id's) first fired generic event.
int KVMFailuresToXML(const kvm_t *V, const char *Id, kxml_t **EP);
// A new "paction" element for V's pending OS or power change; FAILURE when none is pending.
int KVMToPendingActionXML(const kvm_t *V, kxml_t **EP);
// Appends a "vm" child for each VM of node N.
int KNodeVMListToXML(const knode_t *N, kxml_t *PE);
// Appends V's display lines to Out.
int KVMShow(std::string *Out, const kvm_t *V, kbool_t Verbose, kbool_t Indent);
// Appends the display of every VM on node N (not verbose, indented).
int KVMShowState(const knode_t *N, std::string *Buffer);
// Stores one sample of metric GMIndex (text Value) on V; fires the metric's threshold.
int KVMSetGMetric(kvm_t *V, int GMIndex, const char *Value);
// Metric samples as "name:value" (or "name=value" with kcmUser) joined by ",".
int KVMGMetricAToString(kgmetric_t *const *GM, char *Buf, int BufSize, const kbitmap_t *DModes);
// Rewrites the VM ids of VMString into their parent nodes' names into *PNString (which may
// be the same string).
int KVMStringToPNString(const char *VMString, std::string *PNString);
