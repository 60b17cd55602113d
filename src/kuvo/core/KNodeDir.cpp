// The registered node-table functions.
#include "KNodeDir.h"

static knodedir_t __Dir{}; // written at start-up (or by a test) before the table is used

void KNodeDirSet(const knodedir_t *D)
{
  __Dir = (D != nullptr) ? *D : knodedir_t{};
}

static int __NoNode(knode_t **NP)
{
  if (NP != nullptr)
    *NP = nullptr;
  return FAILURE;
}

int KNodeDirFind(const char *Name, knode_t **NP)
{
  return (__Dir.Find != nullptr) ? __Dir.Find(Name, NP) : __NoNode(NP);
}

int KNodeDirAdd(const char *Name, knode_t **NP)
{
  return (__Dir.Add != nullptr) ? __Dir.Add(Name, NP) : __NoNode(NP);
}

knode_t *KNodeDirGet(int Index)
{
  return (__Dir.Get != nullptr) ? __Dir.Get(Index) : nullptr;
}

int KNodeDirAllocate(int MaxNode)
{
  return (__Dir.Allocate != nullptr) ? __Dir.Allocate(MaxNode) : FAILURE;
}

int KNodeDirOldFind(const char *Name, knode_t **NP)
{
  return (__Dir.OldFind != nullptr) ? __Dir.OldFind(Name, NP) : __NoNode(NP);
}

int KNodeDirSetState(knode_t *N, KNodeStateEnum State, kbool_t Validate)
{
  return (__Dir.SetState != nullptr) ? __Dir.SetState(N, State, Validate) : FAILURE;
}

int KNodeDirGetTC(const knode_t *N, const kcres_t *Avl, const kcres_t *Cfg, const kcres_t *Ded,
                  const kcres_t *Req, long Time, int MinTC, int *RIndex)
{
  if (__Dir.GetTC != nullptr)
    return __Dir.GetTC(N, Avl, Cfg, Ded, Req, Time, MinTC, RIndex);
  if (RIndex != nullptr)
    *RIndex = karNONE;
  return 0;
}

int KNodeDirResetOvercommitThresholds(knode_t *N)
{
  return (__Dir.ResetOCThresholds != nullptr) ? __Dir.ResetOCThresholds(N) : FAILURE;
}

int KNodeDirTransition(knode_t *N, bool LimitedTransition)
{
  return (__Dir.Transition != nullptr) ? __Dir.Transition(N, LimitedTransition) : FAILURE;
}

int KNodeDirTransitionFree(ktransnode_t **NP)
{
  if (__Dir.TransitionFree == nullptr)
    return FAILURE;
  return __Dir.TransitionFree(reinterpret_cast<void **>(NP));
}

kbool_t KNodeDirTransitionFits(const ktransnode_t *N, const karray_t *ConstraintList)
{
  return (__Dir.TransitionFits != nullptr) ? __Dir.TransitionFits(N, ConstraintList) : FALSE;
}

int KNodeDirTransitionAToString(const ktransnode_t *N, KNodeAttrEnum AIndex, std::string &Buf)
{
  if (__Dir.TransitionAToString != nullptr)
    return __Dir.TransitionAToString(N, AIndex, Buf);
  Buf.clear();
  return FAILURE;
}

int KNodeDirSetAttr(knode_t *N, KNodeAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                    KObjectSetModeEnum Mode)
{
  return (__Dir.SetAttr != nullptr) ? __Dir.SetAttr(N, AIndex, Value, Format, Mode) : FAILURE;
}

int KNodeDirFeaturesFromString(const char *Line, KObjectSetModeEnum Mode, kbitmap_t *Map)
{
  return (__Dir.FeaturesFromString != nullptr) ? __Dir.FeaturesFromString(Line, Mode, Map)
                                               : FAILURE;
}

int KNodeDirProcessConfig(knode_t *N, krm_t *R, char *Value)
{
  return (__Dir.ProcessConfig != nullptr) ? __Dir.ProcessConfig(N, R, Value) : FAILURE;
}

int KNodeDirLoadConfig(knode_t *N, char *Buf)
{
  return (__Dir.LoadConfig != nullptr) ? __Dir.LoadConfig(N, Buf) : FAILURE;
}

int KNodeDirToString(knode_t *N, std::string &String)
{
  if (__Dir.ToString != nullptr)
    return __Dir.ToString(N, String);
  String.clear();
  return FAILURE;
}

int KNodeDirLoadCP(knode_t *N, const char *Line)
{
  return (__Dir.LoadCP != nullptr) ? __Dir.LoadCP(N, Line) : FAILURE;
}

int KNodeDirToWikiString(knode_t *N, const char *Msg, std::string &String)
{
  if (__Dir.ToWikiString != nullptr)
    return __Dir.ToWikiString(N, Msg, String);
  String.clear();
  return FAILURE;
}
