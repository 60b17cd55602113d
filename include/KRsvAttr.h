// Reservation attributes: the one setter every outside value of a reservation goes through,
// and the one renderer of an attribute as text (the XML, checkpoint, Wiki and display forms
// use the keywords of KRsvAttr as attribute names). Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

// Sets attribute AIndex of R from AVal: with Format kdfString AVal is the text itself (it may
// be split in place, so pass writable text), with kdfInt a pointer to an int, with kdfLong a
// pointer to a long, with kdfOther a pointer to the native record the attribute names. Mode
// matters only for the attributes that define it (kSetOnEmpty keeps, kAdd unites or appends,
// kUnset and kDecr remove). Internal paths (configuration, checkpoint, profiles): values are
// trusted, owners are found or created. FAILURE for a null R, an attribute this setter does
// not handle or a refused value; the field is then as it was, except where the attribute
// clears it first (exclude and access lists, list replacement of ACL/CL, the OR mode a feature
// list sets, the cleared resources of an unreadable resource text, the 0 an unknown
// virtual-machine usage policy stores).
int KRsvSetAttr(krsv_t *R, KRsvAttrEnum AIndex, void **AVal, KDataFormatEnum Format,
                KObjectSetModeEnum Mode);

// As KRsvSetAttr for a value from a client request made by Requestor (the authenticated
// user; null or empty is nobody): triggers are accepted only from a level-1 administrator,
// an owner object is looked up and never created, and a transaction id in Resources is
// found and applied only for its own requestor or an administrator.
int KRsvSetAttrFromRequest(krsv_t *R, KRsvAttrEnum AIndex, void **AVal,
                           KDataFormatEnum Format, KObjectSetModeEnum Mode,
                           const char *Requestor);

// Writes attribute AIndex of R as text into Buf (emptied first; left empty when the value is
// unset). Mode kfmAVP selects the compact forms (packed comment, the node list's own
// separator). FAILURE for a null R and for attributes that have no text form.
int KRsvAToString(const krsv_t *R, KRsvAttrEnum AIndex, std::string &Buf, KFormatModeEnum Mode);

// Names by KCLogicEnum: "AND", "OR", "NOT". Null-terminated.
extern const char *KRsvCLogic[];
