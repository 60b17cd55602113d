// Variable sets of objects (jobs, nodes, reservations, credentials, virtual machines): their
// XML form, the standard variables every object offers and small text renderers. Expansion
// of "$NAME" references is KUInsertVarList (include/KUVar.h). Main thread only.
#pragma once

#include <string>

#include "kuvo-base.h"

struct kjob_t;
struct kgcred_t;
struct khash_t;
struct kln_t;
struct kxml_t;

// Builds a new "Variables" element (owned by the caller) from table HT, one "Variable" child
// per variable with attribute "name" and the value as text. SUCCESS with *EP null when HT is
// empty; FAILURE for a null HT or EP.
int KUVarsToXML(kxml_t **EP, const khash_t *HT);

// The same, appended as a child of Parent; nothing when HT is empty. FAILURE for null
// arguments.
int KUAddVarsToXML(kxml_t *Parent, const khash_t *HT);

// The same from a list (Name = variable, Ptr = value text or null); nothing when the list
// is empty. FAILURE for a null Parent.
int KUAddVarsLLToXML(kxml_t *Parent, const kln_t *VL);

// Reads a "Variables" element (name compared without regard to case) into HT: HT is emptied
// first (values freed), then each "Variable" child adds its "name" (at most 1023 characters)
// with a copy of its text. FAILURE for a null E or HT or another element name (HT untouched).
int KUAddVarsFromXML(const kxml_t *E, khash_t *HT);

// The text form of table HT (KUHTToString).
int KVarToString(const khash_t *HT, std::string &Out);

// Writes the list as "name=value" items separated by "," (just the name when the value is
// null) into Buf (Size bytes; cut beyond) and returns Buf (null for a null Buf).
char *KVarLLToString(const kln_t *VL, char *Buf, int Size);

// Adds the standard variables of object OName of type OType with owner U (may be null) to
// *VL, replacing same-named ones: OID ("NULL" without a name), TIME and ETIME (KSched.Time),
// OTYPE, HOME (KSched.CfgDir), USER ("NULL" without an owner), OWNERMAIL (only when the owner
// has an address), TOOLSDIR. FAILURE only for a null VL.
int KOGetCommonVarList(KXMLOTypeEnum OType, const char *OName, const kgcred_t *U, kln_t **VL);

// The value of a job variable that the scheduler itself knows, into Buf (BufSize bytes):
// leading "$" of Ref are dropped; only "OID" (any case) is known and gives J's name (at most
// 1,023 characters). FAILURE, Buf untouched, for any other name, null arguments or a Buf too
// small for the name.
int KVariableGetValue(const kjob_t *J, const char *Ref, char *Buf, int BufSize);

