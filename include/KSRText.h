// Text and XML forms of standing reservations: attribute texts, the configuration listings,
// the "srsv" element of the checkpoint and displays, and the job counts of instances.
// Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

// One attribute of SR as text into String (emptied first). ModeBM bits: kcmVerbose shows
// defaults, kcmXML the XML form of TIMELIMIT. SUCCESS when the text is not empty; FAILURE
// for a null SR or an attribute without a text form.
int KSRAToString(const ksrsv_t *SR, KSRAttrEnum AIndex, std::string &String,
                 const kbitmap_t *ModeBM);

// SR's configuration line ("SRCFG[name] ATTR=value ...") into String (emptied first); only
// when PIndex is 0 (all parameters) and SR has a name. FAILURE only for a null SR.
int KSRShow(const ksrsv_t *SR, std::string &String, int VFlag, int PIndex);
// The lines of every standing reservation with a task count or host expression (all when
// VFlag), each ended by "\n", into String (emptied first). SUCCESS.
int KSRConfigShow(int VFlag, int PIndex, std::string &String);
// The RSVPROFILE lines of the profile table into String (emptied first). SUCCESS.
int KRsvProfileConfigShow(int VFlag, int PIndex, std::string &String);

// Adds the attributes of SAList (ended by ksraNONE; null: name, statistics, task count,
// charging, window and variables) and one "ACL" child per access entry to E.
void KSRToXML(const ksrsv_t *SR, kxml_t *E, const KSRAttrEnum *SAList);
// SR's checkpoint element as text into Buf (emptied first). FAILURE only for a null SR.
int KSRToString(const ksrsv_t *SR, std::string &Buf);
// Applies each attribute of E named exactly by a standing reservation attribute through
// KSRSetAttr; other names and children are ignored. FAILURE only for a null argument.
int KSRFromXML(ksrsv_t *SR, const kxml_t *E);
// Parses Buf and applies it with KSRFromXML. FAILURE for a null argument or bad XML.
int KSRFromString(ksrsv_t *SR, const char *Buf);
// Copies the removed-instance times and the statistics of the checkpointed element XML into
// the live standing reservation Name (one with a task count or host expression). SUCCESS,
// also when there is none (logged); FAILURE for null arguments.
int KSRLoadCP(const char *Name, const char *XML);

// Answers the standing reservation diagnosis request on S: a "Data" element holding one
// "srsv" element per standing reservation whose name equals the request's "op" attribute
// (all when it is empty). Flags and Auth do not change the answer. FAILURE for a null S or
// when the reply element cannot be made (the reply text then says so).
int KSRDiagXML(ksocket_t *S, const kbitmap_t *Flags, const char *Auth);

// Raises (Increment TRUE) or lowers by one the job count of the standing reservation
// instance J's reservation overlaps; a count never falls below 0. FAILURE for a null J.
int KSRUpdateJobCount(kjob_t *J, kbool_t Increment);

// *IsGlobal (may be null) tells whether the access list of a standing reservation with the
// ALLOWGRID flag makes the grid sandbox global; the first that does ends the search. SUCCESS.
int KSRUpdateGridSandboxes(kbool_t *IsGlobal);

// The checkpoint attribute list and the diagnosis attribute list (each ended by ksraNONE).
extern const KSRAttrEnum KSRCPAttrList[];
extern const KSRAttrEnum KSRDiagAttrList[];
