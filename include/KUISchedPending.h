// Functions the scheduler and node commands call whose own parts are still to come (object
// creation and modification through kschedctl, peer events, transaction and event lists,
// the peer data queries, the reservation export), and the node diagnosis. Each pending one
// has its final name and signature; its body (KUISchedPending.cpp) gives the least
// behaviour the callers need. Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

struct kgcred_t;
struct kxml_t;

// KUISchedModify.cpp: messages and generic events through kschedctl "create" (reply text in
// Buf; triggers by command are still to come).
int KUISchedCtlCreate(const char *Auth, kxml_t *RE, const char *ObjectName,
                      KXMLOTypeEnum ObjectType, std::string &Buf);
// Scheduler messages, generic events, elastic processor-seconds and the featuregres and
// vmoslist lists changed through kschedctl "modify" (KUISchedModify.cpp).
int KUISchedCtlModify(const char *Auth, kxml_t *RE, const char *ObjectName, std::string &Msg);
// A generic event reported on the scheduler by U (Set children "name", "message").
int KUIGEventCreate(kgcred_t *U, kxml_t *RE, std::string &EMsg);
// An event a peer scheduler reports (EventType a word of the peer event types).
int KUISchedCtlProcessEvent(krm_t *R, const char *Auth, const char *EventType, void *Data);
// The requestor's transactions.
int KUISchedCtlListTID(ksocket_t *S, kgcred_t *U, const char *Args, KFormatModeEnum Format,
                       kxml_t *DE);
// Recorded events and pending actions as XML under DE.
int KUISchedCtlQueryEvents(kxml_t *RE, kxml_t *DE);
int KUISchedCtlQueryPendingActions(kxml_t *RE, kxml_t *DE);

// The peer queries: include/KUIPeer.h.
#include "KUIPeer.h"

// The node diagnosis (KUINodeDiag.cpp): a text table of the nodes (NodeList: names joined
// by ",", "DEFAULT", or null/"" for all; P other than the global partition: its nodes only)
// with health warnings, totals and the global node into Buffer, or in XML (Flags kcmXML, or
// DEP given without Buffer) one "node" element per node under *DEP (created as "Data" when
// null and handed back). JobSpec "job:<id>" adds each node's "blockreason" for that job in
// XML. FAILURE without an output, for a malformed or unknown job, or an unknown node.
int KUINodeDiagnose(const char *Auth, kxml_t *RE, KXMLOTypeEnum OType, const char *FilterID,
                    kxml_t **DEP, std::string *Buffer, kpar_t *P, const char *JobSpec,
                    const char *NodeList, kbitmap_t *Flags);
