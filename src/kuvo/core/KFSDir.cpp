// The fairshare library's functions as registered for the lower libraries.
#include "KFSDir.h"
#include "kuvo-job.h"
#include "kuvo-cred.h"

// Forwards calls to a table of function pointers and answers with a fixed fallback where an entry
// is null. KFSDirSet fills the table, which starts out empty, so calls made before it get the
// fallbacks. Hooks and checks mostly fall back to SUCCESS, while lookups report nothing found and
// clear their output.
static kfsdir_t __KFSD{};

void KFSDirSet(const kfsdir_t *D)
{
  // The table is copied, so D need not outlive the call. It is replaced whole: an entry that is
  // null in D returns to its fallback even if an earlier call had set it.
  __KFSD = (D != nullptr) ? *D : kfsdir_t{};
}

int KFSDirProcessOConfig(kfsc_t *FC, KCfgParamEnum PIndex, int IVal, double DVal, char *SVal,
                         char **SArray, bool Eval, char *EMsg)
{
  if (__KFSD.ProcessOConfig != nullptr)
    return __KFSD.ProcessOConfig(FC, PIndex, IVal, DVal, SVal, SArray, Eval, EMsg);
  // With no handler the parameter is accepted unread; a null FC still fails.
  return (FC != nullptr) ? SUCCESS : FAILURE;
}

int KFSDirTreeLoadConfig(char *Buf)
{
  if (__KFSD.TreeLoadConfig != nullptr)
    return __KFSD.TreeLoadConfig(Buf);
  return SUCCESS;
}

int KFSDirToXML(const kfs_t *F, kxml_t **EP, const int *AList)
{
  if (__KFSD.ToXML != nullptr)
    return __KFSD.ToXML(F, EP, AList);
  // Cleared so that a caller that ignores FAILURE does not follow a stale pointer.
  if (EP != nullptr)
    *EP = nullptr;
  return FAILURE;
}

int KFSDirFromXML(kfs_t *F, const kxml_t *E)
{
  if (__KFSD.FromXML != nullptr)
    return __KFSD.FromXML(F, E);
  // Nothing is copied into F here; SUCCESS just says both arguments were given.
  return (F != nullptr && E != nullptr) ? SUCCESS : FAILURE;
}

int KFSDirTreeFree(kxml_t **Tree)
{
  if (__KFSD.TreeFree != nullptr)
    return __KFSD.TreeFree(Tree);
  if (Tree != nullptr)
    *Tree = nullptr;
  return SUCCESS;
}

int KFSDirFindAcctFromUser(const kpar_t *P, const char *UName, kgcred_t **AP)
{
  if (__KFSD.FindAcctFromUser != nullptr)
    return __KFSD.FindAcctFromUser(P, UName, AP);
  if (AP != nullptr)
    *AP = nullptr;
  return FAILURE;
}

kbool_t KFSDirIsAcctManager(const kgcred_t *ReqU, const kxml_t *Tree, const kgcred_t *U,
                            const kgcred_t *A)
{
  if (__KFSD.IsAcctManager != nullptr)
    return __KFSD.IsAcctManager(ReqU, Tree, U, A);
  return FALSE;
}

int KFSDirStart()
{
  return (__KFSD.Start != nullptr) ? __KFSD.Start() : SUCCESS;
}

int KFSDirHousekeeping(bool CPWritten)
{
  return (__KFSD.Housekeeping != nullptr) ? __KFSD.Housekeeping(CPWritten) : SUCCESS;
}

int KFSDirShutdown()
{
  return (__KFSD.Shutdown != nullptr) ? __KFSD.Shutdown() : SUCCESS;
}

int KFSDirTreeCheckCap(const kxml_t *E, const kjob_t *J, const kpar_t *P, char *Msg)
{
  if (__KFSD.TreeCheckCap != nullptr)
    return __KFSD.TreeCheckCap(E, J, P, Msg);
  return SUCCESS;
}

int KFSDirCheckCap(const kfs_t *F, const kjob_t *J, const kpar_t *P, KXMLOTypeEnum *OI)
{
  if (__KFSD.CheckCap != nullptr)
    return __KFSD.CheckCap(F, J, P, OI);
  return SUCCESS;
}

kxml_t *KFSDirCredFindElement(kxml_t *E, KXMLOTypeEnum OType, const char *Name, int Depth,
                              bool *Found)
{
  if (__KFSD.CredFindElement != nullptr)
    return __KFSD.CredFindElement(E, OType, Name, Depth, Found);
  // Found is written along with the null result, so it never keeps an earlier value.
  if (Found != nullptr)
    *Found = false;
  return nullptr;
}

int KFSDirTreeGetQOSBitmap(const kxml_t *E, const char *Account, const char *User, bool Found,
                           kbitmap_t *Q)
{
  if (__KFSD.TreeGetQOSBitmap != nullptr)
    return __KFSD.TreeGetQOSBitmap(E, Account, User, Found, Q);
  return 0;
}
