// The registered job-template functions (include/KTJobDir.h).
#include "KTJobDir.h"

#include "kuvo.h"

static ktjobdir_t __TJobDir{}; // written at start-up (or by a test) before templates are used

void KTJobDirSet(const ktjobdir_t *D)
{
  __TJobDir = (D != nullptr) ? *D : ktjobdir_t{};
}

int KTJobDirAdd(const char *Name, kjob_t **TJP)
{
  if (__TJobDir.Add != nullptr)
    return __TJobDir.Add(Name, TJP);
  if (TJP != nullptr)
    *TJP = nullptr;
  return FAILURE;
}

int KTJobDirLoadConfig(char *TName, char *Buf, char *EMsg)
{
  if (__TJobDir.LoadConfig != nullptr)
    return __TJobDir.LoadConfig(TName, Buf, EMsg);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  return SUCCESS;
}

int KTJobDirMatchLoadConfig(char *Buf)
{
  return (__TJobDir.MatchLoadConfig != nullptr) ? __TJobDir.MatchLoadConfig(Buf) : SUCCESS;
}

int KTJobDirLoadCP(kjob_t *TJ, const char *Line)
{
  return (__TJobDir.LoadCP != nullptr) ? __TJobDir.LoadCP(TJ, Line) : FAILURE;
}

int KTJobDirStoreCP(kjob_t *TJ, std::string &Out)
{
  if (__TJobDir.StoreCP != nullptr)
    return __TJobDir.StoreCP(TJ, Out);
  Out.clear();
  return FAILURE;
}

kjob_t *KTJobDirGet(int Index)
{
  return (__TJobDir.Get != nullptr) ? __TJobDir.Get(Index) : nullptr;
}
