// Operations of the scheduler control command beside its handler: object creation and
// modification through kschedctl (KUISchedModify.cpp), peer events, transaction, event and
// pending-action lists (KUISchedEvents.cpp), and the node diagnosis (KUINodeDiag.cpp).
// Main thread only.
#pragma once

#include <string>

#include "kuvo-core.h"

struct kpar_t;
struct krm_t;
struct ksocket_t;
struct kgcred_t;
struct kxml_t;

// KUISchedModify.cpp: messages, triggers and generic events through kschedctl "create"
// (reply text in Buf).
int KUISchedCtlCreate(const char *Auth, kxml_t *RE, const char *ObjectName,
                      KXMLOTypeEnum ObjectType, std::string &Buf);
// Scheduler messages, generic events, elastic processor-seconds and the featuregres and
// vmoslist lists changed through kschedctl "modify" (KUISchedModify.cpp).
int KUISchedCtlModify(const char *Auth, kxml_t *RE, const char *ObjectName, std::string &Msg);
// A generic event reported on the scheduler by U (Set children "name", "message").
int KUIGEventCreate(kgcred_t *U, kxml_t *RE, std::string &EMsg);
// An event the peer scheduler of resource manager R reports (EventType a word of
// KPeerEventType): "CLASSCHANGE" asks for R to be configured and queried again. Others are
// logged and refused, with the reason in EMsg (1024 bytes, may be null). FAILURE also
// without R.
int KUISchedCtlProcessEvent(krm_t *R, const char *Auth, const char *EventType, char *EMsg);
// The requestor's reservation transactions in the id range Args ("N", "N-M"; empty: 1 to
// 1023): a "trans" element each under DE in XML form, else one text line each
// ("TID[name]  A1='...'..."). Another requestor's transactions are never shown. FAILURE for
// a null S or U, or an Args without a number ("invalid TID specified" in text form).
int KUISchedCtlListTID(ksocket_t *S, kgcred_t *U, const char *Args, KFormatModeEnum Format,
                       kxml_t *DE);
// Recorded events selected by the request's Where children ("starttime", "endtime",
// "eventtypes", "objectlist", "oidlist", "eidlist"), one element each under DE. FAILURE when
// RE or DE is null, else SUCCESS (also when nothing matched).
int KUISchedCtlQueryEvents(kxml_t *RE, kxml_t *DE);
// The pending actions of system jobs in the window of the Where children "starttime" and
// "endtime", one element each under DE. FAILURE when RE or DE is null.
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
