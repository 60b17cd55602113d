// The trigger library's functions as the lower libraries reach them (include/KTrigDir.h).
#include "KTrigDir.h"

#include <cstdio>

#include "KUArray.h"
#include "kuvo-const.h"

static ktrigdir_t __TrigDir{}; // written at start-up (or by a test) before triggers are used

void KTrigDirSet(const ktrigdir_t *D)
{
  __TrigDir = (D != nullptr) ? *D : ktrigdir_t{};
}

int KTrigDirLoadString(karray_t **TList, const char *String, kbool_t AddList, kbool_t DoEval,
                       KXMLOTypeEnum OType, const char *OID, karray_t *NTList, char *EMsg)
{
  if (__TrigDir.LoadString != nullptr)
    return __TrigDir.LoadString(TList, String, AddList, DoEval, OType, OID, NTList, EMsg);
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "triggers are not supported");
  return FAILURE;
}

int KTrigDirInitialize(ktrig_t *T, kbool_t LinkTriggerBack)
{
  return (__TrigDir.Initialize != nullptr) ? __TrigDir.Initialize(T, LinkTriggerBack) : FAILURE;
}

int KTrigDirAdd(const char *TName, ktrig_t *ST, ktrig_t **TP)
{
  if (__TrigDir.Add != nullptr)
    return __TrigDir.Add(TName, ST, TP);
  if (TP != nullptr)
    *TP = nullptr;
  return FAILURE;
}

int KTrigDirCreate(ktrig_t *T, KTrigEventTypeEnum EType, KTrigActionTypeEnum AIndex,
                   const char *Action)
{
  return (__TrigDir.Create != nullptr) ? __TrigDir.Create(T, EType, AIndex, Action) : FAILURE;
}

int KTrigDirReset(ktrig_t *T)
{
  if (__TrigDir.Reset != nullptr)
    return __TrigDir.Reset(T);
  return (T == nullptr) ? FAILURE : SUCCESS;
}

int KTrigDirRemove(ktrig_t *ST, const char *TName, kbool_t ClearOList)
{
  if (__TrigDir.Remove != nullptr)
    return __TrigDir.Remove(ST, TName, ClearOList);
  return (ST == nullptr && TName == nullptr) ? FAILURE : SUCCESS;
}

int KTrigDirFree(ktrig_t **TP)
{
  return (__TrigDir.Free != nullptr) ? __TrigDir.Free(TP) : FAILURE;
}

int KTrigDirFreeContents(ktrig_t *T)
{
  return (__TrigDir.FreeContents != nullptr) ? __TrigDir.FreeContents(T) : FAILURE;
}

int KTrigDirFromXML(ktrig_t *T, const kxml_t *E)
{
  return (__TrigDir.FromXML != nullptr) ? __TrigDir.FromXML(T, E) : FAILURE;
}

int KTrigDirToXML(const ktrig_t *T, kxml_t *E, const KTrigAttrEnum *SAList)
{
  return (__TrigDir.ToXML != nullptr) ? __TrigDir.ToXML(T, E, SAList) : FAILURE;
}

int KTrigDirToTString(const ktrig_t *T, std::string &Buffer)
{
  if (__TrigDir.ToTString != nullptr)
    return __TrigDir.ToTString(T, Buffer);
  Buffer.clear();
  return FAILURE;
}

int KTListDirCopy(const karray_t *STList, karray_t **DTList, kbool_t AddGlobal)
{
  return (__TrigDir.ListCopy != nullptr) ? __TrigDir.ListCopy(STList, DTList, AddGlobal)
                                         : SUCCESS;
}

int KTListDirClearObject(karray_t *TList, kbool_t IsCancel)
{
  return (__TrigDir.ListClearObject != nullptr) ? __TrigDir.ListClearObject(TList, IsCancel)
                                                : SUCCESS;
}

int KTListDirToString(const karray_t *TList, kbool_t ShowList, std::string &Buf)
{
  if (__TrigDir.ListToString != nullptr)
    return __TrigDir.ListToString(TList, ShowList, Buf);
  Buf.clear();
  return SUCCESS;
}

int KTListDirDestroy(karray_t **TListP)
{
  if (__TrigDir.ListDestroy != nullptr)
    return __TrigDir.ListDestroy(TListP);
  if (TListP == nullptr)
    return FAILURE;
  if (*TListP != nullptr) {
    KUArrayListFree(*TListP);
    delete *TListP;
    *TListP = nullptr;
  }
  return SUCCESS;
}

int KTrigDirApplyTemplate(karray_t **DstTP, const karray_t *SrcT, void *O, KXMLOTypeEnum OType,
                          const char *OName, kbool_t LinkTriggerBack)
{
  if (__TrigDir.ApplyTemplate != nullptr)
    return __TrigDir.ApplyTemplate(DstTP, SrcT, O, OType, OName, LinkTriggerBack);
  return (DstTP == nullptr) ? FAILURE : SUCCESS;
}

int KTrigDirReportEvent(void *O, const char *OID, KXMLOTypeEnum OType, KTrigEventTypeEnum EType,
                        unsigned long ETime, unsigned char ForceUpdate)
{
  if (__TrigDir.ReportEvent != nullptr)
    return __TrigDir.ReportEvent(O, OID, OType, EType, ETime, ForceUpdate);
  return SUCCESS;
}

int KTrigDirInitiateAction(ktrig_t *T)
{
  return (__TrigDir.InitiateAction != nullptr) ? __TrigDir.InitiateAction(T) : FAILURE;
}

int KTrigDirFailIncomplete()
{
  return (__TrigDir.FailIncomplete != nullptr) ? __TrigDir.FailIncomplete() : SUCCESS;
}

int KTrigDirCheckTriggers(const karray_t *ST, long TimeLimit, int *StartTIndex)
{
  return (__TrigDir.CheckTriggers != nullptr) ? __TrigDir.CheckTriggers(ST, TimeLimit, StartTIndex)
                                              : SUCCESS;
}

int KTrigDirTransitionFree(ktranstrig_t **TP)
{
  if (__TrigDir.TransitionFree != nullptr)
    return __TrigDir.TransitionFree(TP);
  if (TP == nullptr || *TP == nullptr)
    return FAILURE;
  delete *TP;
  *TP = nullptr;
  return SUCCESS;
}

kbool_t KTrigDirTransitionMatchesConstraints(const ktranstrig_t *T, const karray_t *TConstraintList)
{
  if (__TrigDir.TransitionMatchesConstraints != nullptr)
    return __TrigDir.TransitionMatchesConstraints(T, TConstraintList);
  return TRUE;
}

int KTrigDirTransitionToXML(const ktranstrig_t *T, kxml_t **TEP, const KTrigAttrEnum *STAList)
{
  if (__TrigDir.TransitionToXML != nullptr)
    return __TrigDir.TransitionToXML(T, TEP, STAList);
  if (TEP != nullptr)
    *TEP = nullptr;
  return FAILURE;
}

int KTrigDirLoadLive(karray_t **TList, const char *String, KXMLOTypeEnum OType, const char *OID,
                     void *O, KTrigOriginEnum Origin, char *EMsg, int *Added)
{
  if (Added != nullptr)
    *Added = 0;
  karray_t NT{};
  int RC = KTrigDirLoadString(TList, String, TRUE, FALSE, OType, OID, &NT, EMsg);
  for (int I = 0; RC == SUCCESS && I < NT.NumItems; I++) {
    ktrig_t *T = KTListGet(&NT, I);
    if (T == nullptr)
      continue;
    T->Origin = Origin;
    // The owner first: a user's trigger may do only what the owner's user could. A refused
    // trigger goes without a link to the owner (its removal must not reach back to it).
    void *Loaded = T->O;
    if (O != nullptr)
      T->O = O;
    if (KTrigDirUserMayAct(T, EMsg) == FAILURE) {
      T->O = Loaded;
      for (int J = 0; TList != nullptr && *TList != nullptr && J < (*TList)->NumItems; J++)
        if (KTListGet(*TList, J) == T)
          reinterpret_cast<ktrig_t **>((*TList)->Array)[J] = nullptr;
      KTrigDirRemove(T, nullptr, FALSE);
      RC = FAILURE;
      break;
    }
    KTrigDirInitialize(T, TRUE);
    if (Added != nullptr)
      (*Added)++;
  }
  KUArrayListFree(&NT);
  return RC;
}

int KTrigDirUserMayAct(const ktrig_t *T, char *EMsg)
{
  if (__TrigDir.UserMayAct != nullptr)
    return __TrigDir.UserMayAct(T, EMsg);
  if (T == nullptr || T->Origin != ktoUser ||
      (T->AType != ktatChangeParam && T->AType != ktatModify && T->AType != ktatJobPreempt))
    return SUCCESS;
  if (EMsg != nullptr)
    snprintf(EMsg, 1024, "trigger action type %s not allowed", KTrigActionType[T->AType]);
  return FAILURE;
}

int KTrigDirLaunchInternalAction(ktrig_t *T, const char *Action, kbool_t *IsComplete, char *Msg)
{
  if (__TrigDir.LaunchInternalAction != nullptr)
    return __TrigDir.LaunchInternalAction(T, Action, IsComplete, Msg);
  if (IsComplete != nullptr)
    *IsComplete = TRUE;
  if (Msg != nullptr)
    snprintf(Msg, 1024, "triggers are not supported");
  return FAILURE;
}

int KTrigDirDiagnose(const char *Auth, kxml_t *ReqE, kxml_t *SXML, std::string *String,
                     KFormatModeEnum DFormat, kbitmap_t *Flags, karray_t *TList,
                     KObjectSetModeEnum Mode)
{
  if (__TrigDir.Diagnose != nullptr)
    return __TrigDir.Diagnose(Auth, ReqE, SXML, String, DFormat, Flags, TList, Mode);
  return (SXML == nullptr && String == nullptr) ? FAILURE : SUCCESS;
}

int KTrigDirDisplayDependencies(const char *Auth, std::string &Buffer)
{
  if (__TrigDir.DisplayDependencies != nullptr)
    return __TrigDir.DisplayDependencies(Auth, Buffer);
  Buffer += "ERROR:    trigger dependency display is not available on this server\n";
  return FAILURE;
}

int KTrigDirSetAttr(ktrig_t *T, KTrigAttrEnum AIndex, const void *AVal, KDataFormatEnum Format,
                    KObjectSetModeEnum Mode)
{
  if (__TrigDir.SetAttr != nullptr)
    return __TrigDir.SetAttr(T, AIndex, AVal, Format, Mode);
  return FAILURE;
}

int KTrigDirToAVString(const ktrig_t *T, char Delim, char *Buffer, int BufSize)
{
  if (__TrigDir.ToAVString != nullptr)
    return __TrigDir.ToAVString(T, Delim, Buffer, BufSize);
  if (Buffer != nullptr && BufSize > 0)
    Buffer[0] = '\0';
  return FAILURE;
}
