// A node's textual forms: its XML element, the checkpoint record built from it and read back,
// and the one-line Wiki record. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "kuvo-node.h"

// Adds to NE the attributes of SAList (ended by knaNONE; null: OLDMESSAGE, STATACTIVETIME,
// STATTOTALTIME, STATUPTIME) as rendered by KNodeAToString with kcmXML added to DModeBM
// (may be null). An empty text becomes NullVal, or the attribute is left out when NullVal is
// null. VARIABLE gives a "Variables" child instead of an attribute. With ShowChildren the
// messages are added as a "MESSAGES" child and, when the node is profiled (its own
// ProfilingEnabled, or the template node's when unset), its statistics as a "stats" child
// (ClientOutput is passed to the statistics writer). R is not used. FAILURE for null N or NE.
int KNodeToXML(knode_t *N, kxml_t *NE, const KNodeAttrEnum *SAList, kbitmap_t *DModeBM,
               bool ShowChildren, bool ClientOutput, krm_t *R, const char *NullVal);

// Appends to Out the text KXMLToKString (plain form, no compression) writes for an element
// named EName filled by KNodeToXML(N, E, SAList, DModeBM, ShowChildren, ClientOutput,
// nullptr, NullVal) and then given the attributes of Extra by KXMLSetAttr in order (name and
// value pairs, ended by a null name; a null value is the empty one), byte for byte, without
// building the element. FAILURE, Out as it was, for null N or EName, or a name the text form
// refuses.
int KNodeToXMLText(knode_t *N, const char *EName, const KNodeAttrEnum *SAList,
                   kbitmap_t *DModeBM, bool ShowChildren, bool ClientOutput, const char *NullVal,
                   const char *const *Extra, std::string &Out);

// The attribute order of a list (null: the default list) worked out once, for writers that
// put many nodes through KNodeToXMLText with one list (a whole reply): held, it stays valid.
struct knodexmlorder_t;
std::shared_ptr<const knodexmlorder_t> KNodeXMLOrderOf(const KNodeAttrEnum *SAList);

// KNodeToXMLText with the list's order already worked out (KNodeXMLOrderOf).
int KNodeToXMLText(knode_t *N, const char *EName, const knodexmlorder_t &Order,
                   kbitmap_t *DModeBM, bool ShowChildren, bool ClientOutput, const char *NullVal,
                   const char *const *Extra, std::string &Out);

// Reads attributes and children of E into N through KNodeSetAttr (kSet). Unknown names are
// passed over. With NodeIsExternal (an element from a peer) only the attributes a peer may
// report are taken — state, power state, resources, generic resources and metrics, load,
// speed, architecture, operating system, statistics times — and no child is read; access
// lists, owners, the provisioning manager, flags, variables, features, messages, partition
// and name never come from a peer. A "stats" child is read into the node's statistics.
// FAILURE for null N or E.
int KNodeFromXML(knode_t *N, const kxml_t *E, bool NodeIsExternal);

// String = the checkpoint XML of N. FAILURE for a null node or a failed rendering.
int KNodeToString(knode_t *N, std::string &String);

// Restores N (null: the node named by the record) from the checkpoint line
// "NODE <name> <time> <xml>". A record older than the checkpoint expiry or naming no known
// node is passed over (SUCCESS); FAILURE for a null line or one without XML.
int KNodeLoadCP(knode_t *N, const char *Line);

// String = the Wiki record of N ("name KEY=value ...\n"), with Msg (may be null) added to
// its MESSAGE field. FAILURE for a null node.
int KNodeToWikiString(knode_t *N, const char *Msg, std::string &String);
