// The registered reservation functions (include/KRsvDir.h).
#include "KRsvDir.h"

#include "KUStr.h"

static krsvdir_t __RsvDir{}; // written at start-up (or by a test) before reservations are used

void KRsvDirSet(const krsvdir_t *D)
{
  __RsvDir = (D != nullptr) ? *D : krsvdir_t{};
}

int KRsvDirFind(const char *ID, krsv_t **RP, KRsvAttrEnum Attr)
{
  if (__RsvDir.Find != nullptr)
    return __RsvDir.Find(ID, RP, Attr);
  if (RP != nullptr)
    *RP = nullptr;
  return FAILURE;
}

int KRsvDirJobReleaseRsv(kjob_t *J, kbool_t IsCancel, kbool_t IsDestroy)
{
  if (__RsvDir.JobReleaseRsv != nullptr)
    return __RsvDir.JobReleaseRsv(J, IsCancel, IsDestroy);
  if (J == nullptr)
    return FAILURE;
  J->Rsv = nullptr;
  return SUCCESS;
}

int KRsvDirUpdateStats()
{
  return (__RsvDir.UpdateStats != nullptr) ? __RsvDir.UpdateStats() : SUCCESS;
}

int KRsvDirToWikiString(const krsv_t *R, const char *Msg, std::string &Out)
{
  if (__RsvDir.ToWikiString != nullptr)
    return __RsvDir.ToWikiString(R, Msg, Out);
  return FAILURE;
}

int KRsvDirLoadCP(const char *Line)
{
  if (__RsvDir.LoadCP != nullptr)
    return __RsvDir.LoadCP(Line);
  return (Line != nullptr) ? SUCCESS : FAILURE;
}

int KRsvDirCheckStatus(krsv_t *R)
{
  return (__RsvDir.CheckStatus != nullptr) ? __RsvDir.CheckStatus(R) : SUCCESS;
}

int KRsvDirGetNextEvent(long *ETime)
{
  if (__RsvDir.GetNextEvent != nullptr)
    return __RsvDir.GetNextEvent(ETime);
  if (ETime != nullptr)
    *ETime = KMAX_TIME;
  return FAILURE;
}

int KRsvDirProfileFind(const char *Name, krsv_t **P)
{
  if (__RsvDir.ProfileFind != nullptr)
    return __RsvDir.ProfileFind(Name, P);
  if (P != nullptr)
    *P = nullptr;
  return FAILURE;
}

int KRsvDirFromProfile(krsv_t *R, ksrsv_t *SR, const krsv_t *Profile)
{
  if (__RsvDir.FromProfile != nullptr)
    return __RsvDir.FromProfile(R, SR, Profile);
  return FAILURE;
}

int KRsvDirJoin(krsv_t *R, krsv_t *R2, char *Msg)
{
  if (__RsvDir.Join != nullptr)
    return __RsvDir.Join(R, R2, Msg);
  if (Msg != nullptr)
    KUStrCpy(Msg, "reservations cannot be joined", KMAX_LINE);
  return FAILURE;
}

int KRsvDirTransition(krsv_t *R, kbool_t IsDeleted)
{
  return (__RsvDir.Transition != nullptr) ? __RsvDir.Transition(R, IsDeleted) : SUCCESS;
}

int KRsvDirCreate(KRsvTypeEnum Type, const kacl_t *ACL, const kacl_t *CL, kgcred_t *A,
                  kgcred_t *U, unsigned char Charge, kbitmap_t *Flags, const knl_t *NodeList,
                  long StartTime, long EndTime, int NC, int PC, const char *RBaseName,
                  krsv_t **RsvP, const char *HostExp, const kcres_t *DRes, char *EMsg,
                  kbool_t DoAlloc)
{
  if (__RsvDir.Create != nullptr)
    return __RsvDir.Create(Type, ACL, CL, A, U, Charge, Flags, NodeList, StartTime, EndTime, NC,
                           PC, RBaseName, RsvP, HostExp, DRes, EMsg, DoAlloc);
  if (RsvP != nullptr)
    *RsvP = nullptr;
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "reservations are not available", KMAX_LINE);
  return FAILURE;
}

int KRsvDirDestroy(krsv_t **RP, kbool_t IsReal)
{
  return (__RsvDir.Destroy != nullptr) ? __RsvDir.Destroy(RP, IsReal) : FAILURE;
}

int KRsvDirCounterIncrement()
{
  return (__RsvDir.CounterIncrement != nullptr) ? __RsvDir.CounterIncrement() : -1;
}

int KRsvDirCheckJAccess(const krsv_t *R, const kjob_t *J, const knode_t *N, long Overlap,
                        const kaclcon_t *AC, kbool_t IgnBinding, kbool_t *IsSame,
                        kbool_t *IsBound, KNodeAffinityTypeEnum *Affinity, char *Msg)
{
  if (__RsvDir.CheckJAccess != nullptr)
    return __RsvDir.CheckJAccess(R, J, N, Overlap, AC, IgnBinding, IsSame, IsBound, Affinity,
                                 Msg);
  if (Msg != nullptr)
    Msg[0] = '\0';
  return FAILURE;
}

int KRsvDirTListCopy(const karray_t *Src, karray_t **Dst, kbool_t Flag)
{
  return (__RsvDir.TListCopy != nullptr) ? __RsvDir.TListCopy(Src, Dst, Flag) : SUCCESS;
}
