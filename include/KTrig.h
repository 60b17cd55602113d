// Triggers: actions that the server carries out when an event happens to the object that owns
// them, when a time comes or when a measured value crosses a threshold. The trigger library
// (src/kuvo/trig) keeps the records of the global table (include/KTList.h), reads and writes
// their attributes, strings and XML, links them to their owners, arms them and records their
// outcome. Lower libraries reach it through include/KTrigDir.h. Main thread only; nothing
// here locks, except where a function says it runs on cache threads.
#pragma once

#include <string>

#include "KTList.h"
#include "kuvo.h"

struct kxml_t;

// Registers the library's functions with the lower libraries (KTrigDirSet). Start-up.
void KTrigRegister();

// -- attributes (KTrigSetAttr.cpp)

// Sets one attribute from AVal (text for kdfString; an int for PID with kdfInt, a long for
// RearmTime and Timeout with kdfLong). List attributes append. FAILURE for a null trigger, an
// unsettable or unknown attribute or a refused value (the attribute keeps its old value).
int KTrigSetAttr(ktrig_t *T, KTrigAttrEnum AIndex, const void *AVal, KDataFormatEnum Format,
                 KObjectSetModeEnum Mode);
// Adds the flags named in Buf to SFlags (never clears one).
int KTrigSetFlags(ktrig_t *T, const char *Buf);
// One attribute as text into Buf (SBufSize <= 0: 1024; empty when unset); Mode 1: the spaced
// threshold form. FAILURE, Buf empty, for attributes without a text form.
int KTrigAToString(const ktrig_t *T, KTrigAttrEnum AIndex, char *Buf, int SBufSize, int Mode);
// SFlags as text ("[cleanup][probe]").
int KTrigFlagsToString(const ktrig_t *T, char *Buf, int BufSize);

// -- strings (KTrigString.cpp)

// Parses one trigger from String for owner OType/OID into *TList; with DoEval only checks.
// NTList (may be null) is emptied and receives the new trigger. EMsg (may be null) is a
// 1024-byte buffer for the messages, joined by ",". A new trigger's Origin is ktoAdmin;
// callers loading a user's text mark what NTList returns.
int KTrigLoadString(karray_t **TList, const char *String, kbool_t AddList, kbool_t DoEval,
                    KXMLOTypeEnum OType, const char *OID, karray_t *NTList, char *EMsg);
// SUCCESS when T has an action type, an event type and an action (or needs none).
int KTrigValidate(const ktrig_t *T);
// The delimited attribute string the loader reads back, into Buffer (BufSize bytes; text
// that does not fit is refused: FAILURE, Buffer empty).
int KTrigToAVString(const ktrig_t *T, char Delim, char *Buffer, int BufSize);
// The one-line summary of the real triggers of TList (only the first without ShowList).
int KTListToString(const karray_t *TList, kbool_t ShowList, std::string &Buf);
// All attributes as quoted pairs, for event records.
int KTrigToTString(const ktrig_t *T, std::string &Buffer);

// -- table entries and owner links (KTrigCRUD.cpp, KTrigList.cpp)

int KTrigCreate(ktrig_t *T, KTrigEventTypeEnum EType, KTrigActionTypeEnum AIndex,
                const char *Action);
int KTrigAdd(const char *TName, ktrig_t *ST, ktrig_t **TP);
int KTrigCopy(ktrig_t *D, const ktrig_t *S);
int KTrigInitialize(ktrig_t *T, kbool_t LinkTriggerBack);
int KTrigInitStanding(ktrig_t *T);
int KTrigReset(ktrig_t *T);
int KTrigResetETime(ktrig_t *T);
int KTrigRemove(ktrig_t *ST, const char *TName, kbool_t ClearOList);
int KTrigFree(ktrig_t **TP);
// Releases what T holds (strings, lists, index entries) without deleting files, touching its
// owner or releasing the record; T becomes a zeroed record.
int KTrigFreeContents(ktrig_t *T);
int KTrigFreeList(const karray_t *TList);
int KTrigDisable(const karray_t *TList);
int KTrigEnable(const karray_t *TList);
kbool_t KTrigIsSame(const ktrig_t *T1, const ktrig_t *T2);
// The owner's trigger list of object O of type OType (created neither here nor there); null
// for types without a list.
karray_t **KTrigOwnerList(void *O, KXMLOTypeEnum OType);
int KOAddTrigPtr(karray_t **TListP, ktrig_t *ST, kbool_t RecordEvent);
int KODeleteTPtr(const ktrig_t *ST);
int KTrigGetOwner(const ktrig_t *T, kgcred_t **UP);
kbool_t KTrigObjectHasCompleted(const ktrig_t *T);
int KTListCopy(const karray_t *STList, karray_t **DTList, kbool_t AddGlobal);
int KTListDestroy(karray_t **TListP);
int KTListClearObject(karray_t *TList, kbool_t IsCancel);
int KTrigApplyTemplate(karray_t **DstTP, const karray_t *SrcT, void *O, KXMLOTypeEnum OType,
                       const char *OName, kbool_t LinkTriggerBack);
// Marks every trigger of NTList as supplied by Origin.
void KTListSetOrigin(const karray_t *NTList, KTrigOriginEnum Origin);

// -- XML and transition records (KTrigXML.cpp, KTrigTransition.cpp)

int KTrigToXML(const ktrig_t *T, kxml_t *E, const KTrigAttrEnum *SAList);
int KTrigFromXML(ktrig_t *T, const kxml_t *E);
int KTrigTransitionAllocate(ktranstrig_t **TP);
int KTrigToTransitionStruct(const ktrig_t *ST, ktranstrig_t *DT);
int KTrigTransition(const ktrig_t *T);
int KTrigTransitionFree(ktranstrig_t **TP);
int KTrigTransitionCopy(const ktranstrig_t *ST, ktranstrig_t *DT);
// The next three run on cache threads over cached records.
kbool_t KTrigTransitionMatchesConstraints(const ktranstrig_t *T, const karray_t *TConstraintList);
int KTrigTransitionAToString(const ktranstrig_t *T, KTrigAttrEnum AIndex, std::string &Buf);
int KTrigTransitionToXML(const ktranstrig_t *T, kxml_t **TEP, const KTrigAttrEnum *STAList);

// -- variables (KTrigVariables.cpp)

int KTrigAddVariable(ktrig_t *T, const char *SVarName, const kbitmap_t *FlagBM,
                     const char *VarValue);
int KTrigRemoveVariable(const ktrig_t *T, const char *VarName, kbool_t RemoveGlobal);
int KTrigSetVars(ktrig_t *T, kbool_t TrigFailed, const char *VName);
int KTrigUnsetVars(ktrig_t *T, kbool_t TrigFailed);
kbool_t KTrigVarIsNamespace(const char *VariableName, const char **NameWONameSpace);
int KTrigValidNamespace(const char *VarName, const char *ValidNamespaces);
// The uid that owns the action's files: the trigger's user, else -1 (the server's).
int KTrigOwnerUID(const ktrig_t *T);

// -- events and outcome (KTrig.cpp)

int KOReportEvent(void *O, const char *OID, KXMLOTypeEnum OType, KTrigEventTypeEnum EType,
                  unsigned long ETime, unsigned char ForceUpdate);
int KTrigRegisterEvent(ktrig_t *T);
int KTrigProbe(ktrig_t *T);

// -- still to come with trigger firing (KTrigPending.cpp)

int KTrigInitiateAction(ktrig_t *T);
int KTrigCheckState(ktrig_t *T);
int KTrigFailIncomplete();
