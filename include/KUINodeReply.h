// Node XML written as text straight into a reply's data element: the node elements of a
// whole reply become one pre-rendered "Data" element (KXMLCreateTextE) instead of a tree of
// one element per node. The envelope writer copies that text, so the reply's bytes are those
// of the tree. Main thread, like the handlers that call it.
#pragma once

#include <string>

#include "kuvo-base.h"

struct ksocket_t;
struct kxml_t;
struct kpar_t;

// KUINodeDiagnose's node elements in XML (Flags as its flags, kcmXML implied), appended to
// Out as the text the "Data" element it builds would hold between its tags, in the plain
// form. FAILURE, Out as it was, where KUINodeDiagnose fails (malformed or unknown job,
// unknown node); then EMsg (may be null) holds the error line, for a node the one the text
// table shows ("ERROR:  cannot locate specified resource <name>\n").
int KUINodeDiagnoseXMLText(const char *Auth, kxml_t *RE, KXMLOTypeEnum OType,
                           const char *FilterID, kpar_t *P, const char *JobSpec,
                           const char *NodeList, const kbitmap_t *Flags, std::string &Out,
                           std::string *EMsg = nullptr);

// KUINodeDiagnose's node elements in XML as a tree under *DEP (created as "Data" when null),
// with the error line of a refusal in EMsg (may be null) as KUINodeDiagnoseXMLText gives it.
// On FAILURE *DEP is as it was.
int KUINodeDiagnoseXMLTree(const char *Auth, kxml_t *RE, KXMLOTypeEnum OType,
                           const char *FilterID, kxml_t **DEP, kpar_t *P, const char *JobSpec,
                           const char *NodeList, kbitmap_t *Flags, std::string *EMsg);

// TRUE when the reply data of S may be given as text: text replies are on (see below), S
// has no data element yet or an empty one named "Data" (no attribute, value, CDATA or
// child), and no log-file note will be added to it after the handler.
bool KUIReplyDataTakesText(const ksocket_t *S);

// Makes the reply data of S the element "Data" holding Inner (element texts in the plain
// form, as KUINodeDiagnoseXMLText writes them; empty gives an empty element). FAILURE, S as
// it was, when !KUIReplyDataTakesText(S) or memory runs out. Inner may be emptied.
int KUIReplySetDataText(ksocket_t *S, std::string &Inner);

// The node diagnosis in XML as the reply data of S: written as text when the data takes
// text, else added to S->SDE as a tree by KUINodeDiagnose, as before. Returns what
// KUINodeDiagnose returns. On FAILURE no node element is added and the error line (an
// unknown node or job, or "ERROR:    cannot create response\n") is added to the reply data
// (KUISAddData): the handler answers with it as a failure.
int KUINodeDiagnoseReply(ksocket_t *S, const char *Auth, kxml_t *RE, KXMLOTypeEnum OType,
                         const char *FilterID, kpar_t *P, const char *JobSpec,
                         const char *NodeList, kbitmap_t *Flags);

// Test seam: false makes every reply take the tree road (KUIReplyDataTakesText FALSE), so
// tests can compare both roads' bytes. On by default.
void KUIReplySetTextData(bool On);
