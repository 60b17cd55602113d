// The trigger library's functions as the lower libraries reach them. The trigger library
// (src/kuvo/trig) registers them here once at start-up (KTrigRegister), so the job, node,
// reservation, credential, scheduler, checkpoint and request code parse, arm, copy and drop
// triggers without linking upward. Until it is registered each call behaves as in a server
// without triggers (each line says how). Main thread only, like the trigger table.
#pragma once

#include <string>

#include "KTList.h"
#include "kuvo-xml.h"
#include "kuvo-trig.h"

struct kxml_t;

struct ktrigdir_t {
  int (*LoadString)(karray_t **TList, const char *String, kbool_t AddList, kbool_t DoEval,
                    KXMLOTypeEnum OType, const char *OID, karray_t *NTList,
                    char *EMsg);                                   // KTrigLoadString
  int (*Initialize)(ktrig_t *T, kbool_t LinkTriggerBack);         // KTrigInitialize
  int (*Add)(const char *TName, ktrig_t *ST, ktrig_t **TP);       // KTrigAdd
  int (*Create)(ktrig_t *T, KTrigEventTypeEnum EType, KTrigActionTypeEnum AIndex,
                const char *Action);                              // KTrigCreate
  int (*Reset)(ktrig_t *T);                                       // KTrigReset
  int (*Remove)(ktrig_t *ST, const char *TName, kbool_t ClearOList); // KTrigRemove
  int (*Free)(ktrig_t **TP);                                      // KTrigFree
  int (*FreeContents)(ktrig_t *T); // what a table record holds, for KTListReset
  int (*FromXML)(ktrig_t *T, const kxml_t *E);                    // KTrigFromXML
  int (*ToXML)(const ktrig_t *T, kxml_t *E, const KTrigAttrEnum *SAList); // KTrigToXML
  int (*ToTString)(const ktrig_t *T, std::string &Buffer);        // KTrigToTString
  int (*ListCopy)(const karray_t *STList, karray_t **DTList, kbool_t AddGlobal); // KTListCopy
  int (*ListClearObject)(karray_t *TList, kbool_t IsCancel);      // KTListClearObject
  int (*ListToString)(const karray_t *TList, kbool_t ShowList, std::string &Buf); // KTListToString
  int (*ListDestroy)(karray_t **TListP);                          // KTListDestroy
  int (*ApplyTemplate)(karray_t **DstTP, const karray_t *SrcT, void *O, KXMLOTypeEnum OType,
                       const char *OName, kbool_t LinkTriggerBack); // KTrigApplyTemplate
  int (*ReportEvent)(void *O, const char *OID, KXMLOTypeEnum OType, KTrigEventTypeEnum EType,
                     unsigned long ETime, unsigned char ForceUpdate); // KOReportEvent
  int (*InitiateAction)(ktrig_t *T);                              // KTrigInitiateAction
  int (*FailIncomplete)();                                        // KTrigFailIncomplete
  int (*TransitionFree)(ktranstrig_t **TP);                       // KTrigTransitionFree
  kbool_t (*TransitionMatchesConstraints)(const ktranstrig_t *T,
                                          const karray_t *TConstraintList);
  int (*TransitionToXML)(const ktranstrig_t *T, kxml_t **TEP,
                         const KTrigAttrEnum *STAList);           // KTrigTransitionToXML
  int (*CheckTriggers)(const karray_t *ST, long TimeLimit, int *StartTIndex); // KSchedCheckTriggers
  int (*LaunchInternalAction)(ktrig_t *T, const char *Action, kbool_t *IsComplete,
                              char *Msg);                 // KTrigLaunchInternalAction
  int (*Diagnose)(const char *Auth, kxml_t *ReqE, kxml_t *SXML, std::string *String,
                  KFormatModeEnum DFormat, kbitmap_t *Flags, karray_t *TList,
                  KObjectSetModeEnum Mode);               // KTrigDiagnose
  int (*DisplayDependencies)(const char *Auth, std::string &Buffer); // KTrigDisplayDependencies
  int (*SetAttr)(ktrig_t *T, KTrigAttrEnum AIndex, const void *AVal, KDataFormatEnum Format,
                 KObjectSetModeEnum Mode);                // KTrigSetAttr
  int (*ToAVString)(const ktrig_t *T, char Delim, char *Buffer, int BufSize); // KTrigToAVString
  int (*UserMayAct)(const ktrig_t *T, char *EMsg);                // KTrigUserMayAct
};

// Registers the functions of D (copied; a null D or null members make those calls behave as
// unregistered). Start-up, before other threads run; tests.
void KTrigDirSet(const ktrigdir_t *D);

// Parses one trigger text for the owner OType/OID into *TList (KTrigLoadString; NTList, when
// given, receives the new trigger). Unregistered: EMsg (may be null, 1024 bytes) gets
// "triggers are not supported", FAILURE.
int KTrigDirLoadString(karray_t **TList, const char *String, kbool_t AddList, kbool_t DoEval,
                       KXMLOTypeEnum OType, const char *OID, karray_t *NTList, char *EMsg);
// Makes a loaded trigger live for its owner. Unregistered: FAILURE.
int KTrigDirInitialize(ktrig_t *T, kbool_t LinkTriggerBack);
// Enters a trigger in the table. Unregistered: FAILURE, *TP null.
int KTrigDirAdd(const char *TName, ktrig_t *ST, ktrig_t **TP);
// Fills *T as a new trigger with a numeric id (not entered). Unregistered: FAILURE.
int KTrigDirCreate(ktrig_t *T, KTrigEventTypeEnum EType, KTrigActionTypeEnum AIndex,
                   const char *Action);
// Returns a trigger to its armed state. Unregistered: SUCCESS (FAILURE for null).
int KTrigDirReset(ktrig_t *T);
// Marks a trigger removed. Unregistered: SUCCESS (FAILURE when both are null).
int KTrigDirRemove(ktrig_t *ST, const char *TName, kbool_t ClearOList);
// Releases what a trigger holds. Unregistered: FAILURE, nothing released.
int KTrigDirFree(ktrig_t **TP);
int KTrigDirFreeContents(ktrig_t *T);
// Sets a trigger from its XML element and resolves its owner. Unregistered: FAILURE.
int KTrigDirFromXML(ktrig_t *T, const kxml_t *E);
// Sets the attributes of SAList (0-ended; null: the default list) on E. Unregistered: FAILURE,
// nothing set.
int KTrigDirToXML(const ktrig_t *T, kxml_t *E, const KTrigAttrEnum *SAList);
// The quoted-pair text of a trigger for event records. Unregistered: FAILURE, Buffer empty.
int KTrigDirToTString(const ktrig_t *T, std::string &Buffer);
// Copies the valid triggers of STList into *DTList. Unregistered: SUCCESS, nothing copied.
int KTListDirCopy(const karray_t *STList, karray_t **DTList, kbool_t AddGlobal);
// The owner goes: fires or frees its triggers. Unregistered: SUCCESS, nothing done.
int KTListDirClearObject(karray_t *TList, kbool_t IsCancel);
// The summary text of a trigger list. Unregistered: Buf empty, SUCCESS.
int KTListDirToString(const karray_t *TList, kbool_t ShowList, std::string &Buf);
// Frees every trigger of *TListP and the list. Unregistered: only the list is released.
int KTListDirDestroy(karray_t **TListP);
// Gives a new object the triggers of a template list. Unregistered: SUCCESS, nothing applied
// (FAILURE for a null DstTP).
int KTrigDirApplyTemplate(karray_t **DstTP, const karray_t *SrcT, void *O, KXMLOTypeEnum OType,
                          const char *OName, kbool_t LinkTriggerBack);
// Arms the triggers of an object that wait for EType (KOReportEvent). Unregistered: SUCCESS,
// nothing armed.
int KTrigDirReportEvent(void *O, const char *OID, KXMLOTypeEnum OType, KTrigEventTypeEnum EType,
                        unsigned long ETime, unsigned char ForceUpdate);
// Starts a trigger's action. Unregistered: FAILURE, nothing started.
int KTrigDirInitiateAction(ktrig_t *T);
// Fails the triggers a previous run left running. Unregistered: SUCCESS.
int KTrigDirFailIncomplete();
// One evaluation pass over the trigger list ST (null: the whole table, resuming at
// *StartTIndex, may be null), within TimeLimit milliseconds (0 or less: none). Unregistered:
// SUCCESS, nothing evaluated.
int KTrigDirCheckTriggers(const karray_t *ST, long TimeLimit, int *StartTIndex);
// Frees a transition record. Unregistered: the record is deleted as well (FAILURE for null).
int KTrigDirTransitionFree(ktranstrig_t **TP);
// TRUE when the record passes the query constraints. Unregistered: TRUE.
kbool_t KTrigDirTransitionMatchesConstraints(const ktranstrig_t *T, const karray_t *TConstraintList);
// The record as a "trig" element. Unregistered: FAILURE, *TEP null.
int KTrigDirTransitionToXML(const ktranstrig_t *T, kxml_t **TEP, const KTrigAttrEnum *STAList);

// Loads one trigger text for owner OType/OID (record O, may be null: looked up) into *TList,
// marks the new trigger as supplied by Origin and makes it live for its owner
// (KTrigDirInitialize). *Added (may be null) is the
// number of triggers added. As KTrigDirLoadString otherwise.
int KTrigDirLoadLive(karray_t **TList, const char *String, KXMLOTypeEnum OType, const char *OID,
                     void *O, KTrigOriginEnum Origin, char *EMsg, int *Added);

// SUCCESS when T's action is one its owner's own rights allow (KTrigUserMayAct); FAILURE with
// the reason in EMsg (may be null, 1024 bytes). Unregistered: only the action types that act
// on the whole server are refused to a user's trigger.
int KTrigDirUserMayAct(const ktrig_t *T, char *EMsg);

// Performs an internal action ("type:id:action[:argument]") for T (KTrigLaunchInternalAction).
// Unregistered: *IsComplete (may be null) TRUE, Msg (may be null, 1024 bytes) "triggers are
// not supported", FAILURE.
int KTrigDirLaunchInternalAction(ktrig_t *T, const char *Action, kbool_t *IsComplete, char *Msg);
// The trigger diagnostics of TList (null: the table) as text or XML (KTrigDiagnose).
// Unregistered: nothing written, SUCCESS (FAILURE when both outputs are null).
int KTrigDirDiagnose(const char *Auth, kxml_t *ReqE, kxml_t *SXML, std::string *String,
                     KFormatModeEnum DFormat, kbitmap_t *Flags, karray_t *TList,
                     KObjectSetModeEnum Mode);
// The dependency trees of every trigger appended to Buffer (KTrigDisplayDependencies).
// Unregistered: a line saying the display is not available, FAILURE.
int KTrigDirDisplayDependencies(const char *Auth, std::string &Buffer);

// Sets one attribute of T (KTrigSetAttr). Unregistered: FAILURE, T unchanged.
int KTrigDirSetAttr(ktrig_t *T, KTrigAttrEnum AIndex, const void *AVal, KDataFormatEnum Format,
                    KObjectSetModeEnum Mode);

// The trigger as attribute-value text, items separated by Delim, into Buffer (BufSize bytes;
// a text that does not fit is refused, never cut) (KTrigToAVString). Unregistered: FAILURE,
// Buffer empty.
int KTrigDirToAVString(const ktrig_t *T, char Delim, char *Buffer, int BufSize);
