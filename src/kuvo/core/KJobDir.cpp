// The registered job-table functions (include/KJobDir.h).
#include "KJobDir.h"

static kjobdir_t __Dir{}; // written at start-up (or by a test) before the tables are used

void KJobDirSet(const kjobdir_t *D)
{
  __Dir = (D != nullptr) ? *D : kjobdir_t{};
}

static int __NoJob(kjob_t **JP)
{
  if (JP != nullptr)
    *JP = nullptr;
  return FAILURE;
}

int KJobDirFind(const char *Name, kjob_t **JP, KJobSearchEnum Mode)
{
  return (__Dir.Find != nullptr) ? __Dir.Find(Name, JP, Mode) : __NoJob(JP);
}

int KJobDirCFind(const char *Name, kjob_t **JP, KJobSearchEnum Mode)
{
  return (__Dir.CFind != nullptr) ? __Dir.CFind(Name, JP, Mode) : __NoJob(JP);
}

int KJobDirCreate(const char *Name, kbool_t AddJob, kjob_t **JP, char *EMsg)
{
  if (__Dir.Create != nullptr)
    return __Dir.Create(Name, AddJob, JP, EMsg);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  return __NoJob(JP);
}

int KJobDirTableFind(const char *Name, kjob_t **JP)
{
  return (__Dir.TableFind != nullptr) ? __Dir.TableFind(Name, JP) : __NoJob(JP);
}

int KJobDirTableInsert(const char *Name, kjob_t *J)
{
  return (__Dir.TableInsert != nullptr) ? __Dir.TableInsert(Name, J) : FAILURE;
}

int KJobDirTableRemove(const char *Name)
{
  return (__Dir.TableRemove != nullptr) ? __Dir.TableRemove(Name) : FAILURE;
}

int KJobDirCTableFind(const char *Name, kjob_t **JP)
{
  return (__Dir.CTableFind != nullptr) ? __Dir.CTableFind(Name, JP) : __NoJob(JP);
}

int KJobDirCTableInsert(const char *Name, kjob_t *J)
{
  return (__Dir.CTableInsert != nullptr) ? __Dir.CTableInsert(Name, J) : FAILURE;
}

int KJobDirCTableRemove(const char *Name)
{
  return (__Dir.CTableRemove != nullptr) ? __Dir.CTableRemove(Name) : FAILURE;
}

int KJobDirDRMJIDRemove(const char *ID)
{
  return (__Dir.DRMJIDRemove != nullptr) ? __Dir.DRMJIDRemove(ID) : FAILURE;
}

int KJobDirIterInit(job_iter *Iter)
{
  if (__Dir.IterInit != nullptr)
    return __Dir.IterInit(Iter);
  if (Iter != nullptr)
    Iter->Pos = nullptr;
  return SUCCESS;
}

int KJobDirTableIterate(job_iter *Iter, kjob_t **JP)
{
  return (__Dir.TableIterate != nullptr) ? __Dir.TableIterate(Iter, JP) : __NoJob(JP);
}

int KJobDirCIterInit(job_iter *Iter)
{
  if (__Dir.CIterInit != nullptr)
    return __Dir.CIterInit(Iter);
  if (Iter != nullptr)
    Iter->Pos = nullptr;
  return SUCCESS;
}

int KJobDirCTableIterate(job_iter *Iter, kjob_t **JP)
{
  return (__Dir.CTableIterate != nullptr) ? __Dir.CTableIterate(Iter, JP) : __NoJob(JP);
}

int KJobDirRemove(kjob_t **JP)
{
  return (__Dir.Remove != nullptr) ? __Dir.Remove(JP) : FAILURE;
}

int KJobDirDestroy(kjob_t **JP)
{
  if (__Dir.Destroy != nullptr)
    return __Dir.Destroy(JP);
  if (JP == nullptr)
    return FAILURE;
  if (*JP == nullptr)
    return SUCCESS;
  // Without the job library a record holds at most its requirement records.
  for (kreq_t *&RQ : (*JP)->Req) {
    delete RQ;
    RQ = nullptr;
  }
  delete *JP;
  *JP = nullptr;
  return SUCCESS;
}
