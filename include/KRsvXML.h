// The XML form of a reservation (element "rsv"): the writer used by the checkpoint, queries,
// trigger environments and container XML, the reader that applies such an element, and the
// reduced form a peer sees when it asks which reservations it may use. Main thread only.
#pragma once

#include "kuvo.h"

// The attributes written when the caller names none (and by the checkpoint), ended by kraNONE.
extern const KRsvAttrEnum KRsvXMLDefaultAttrs[];
// The attributes of the peer export when the caller names none, ended by kraNONE.
extern const KRsvAttrEnum KRsvXMLExportAttrs[];

// Fills *EP with R's attributes of SAList (ended by kraNONE; null = KRsvXMLDefaultAttrs),
// each rendered by KRsvAToString in Mode (kfmAVP: the checkpoint forms), then the children:
// messages, "ACL" and "CL" entries, "Variables" (when the list names kraVariables) and one
// "trig" per real trigger (every trigger of a reservation profile; when the list names
// kraTrigger). A derived host expression (HostExpIsSpecified 2) is left out while R holds
// nodes. Creates the "rsv" element when *EP is null (owned by the caller). FAILURE for a null
// R or EP or when the element cannot be created; an attribute that cannot be rendered is
// logged and left out.
int KRsvToXML(const krsv_t *R, kxml_t **EP, const KRsvAttrEnum *SAList, KFormatModeEnum Mode);

// Applies the "rsv" element E to R: every attribute through KRsvSetAttr (kSet; a partition is
// created when unknown), then the messages, the "ACL" entries, the "CL" entries after them
// and the variables of a "Variables" child. SUCCESS whenever R and E are given; the first
// problem (an unknown attribute name, a refused value) goes into EMsg (may be null,
// KMAX_LINE bytes), the rest of the element is still applied.
int KRsvFromXML(krsv_t *R, const kxml_t *E, char *EMsg);

// Fills *EP (created as "rsv" when null) with the peer form of R for the attributes of SAList
// (null = KRsvXMLExportAttrs): "ACL" (entries joined by ";"), "HostExp" as "node:tasks,"
// pairs with "ReqNodeCount", "ReqTaskCount" and "ReqTPN" 1, "Owner" and "ReqNodeList".
// Node names go through the object map of the requesting peer PR (may be null: unchanged).
// No children. FAILURE for a null R or EP or when the element cannot be created.
int KRsvToExportXML(const krsv_t *R, kxml_t **EP, const KRsvAttrEnum *SAList, const krm_t *PR);
