// The job tables and the validity test (include/KJobTable.h).
#include "KJobTable.h"

#include <cctype>
#include <string>
#include <unordered_set>

#include "KJobDir.h"
#include "KJobLife.h"
#include "KLog.h"
#include "KMessages.h"

JobTable KJobHT;
JobTable KCJobHT;
JobTable KJobDRMJIDHT;

// Records made by KJobCreate and not yet destroyed. Validity is decided here first, so a
// destroyed record is never read.
static std::unordered_set<const kjob_t *> __Known;

// Destroys every filed job when the process ends (defined after the tables and the set of
// known records, so it runs while they still exist): leak checkers see nothing lost.
static void __DestroyAll(JobTable &T)
{
  while (!T.empty()) {
    const size_t Before = T.size();
    kjob_t *J = T.begin()->second;
    KJobDestroy(&J); // erases its own entry
    if (T.size() == Before)
      T.erase(T.begin()); // filed under another key: the record is gone, drop the entry
  }
}

static struct __kjobtablesguard_t {
  ~__kjobtablesguard_t()
  {
    KJobDRMJIDHT.clear();
    __DestroyAll(KJobHT);
    __DestroyAll(KCJobHT);
  }
} __JobTablesGuard;

void KJobTrack(const kjob_t *J)
{
  if (J != nullptr)
    __Known.insert(J);
}

void KJobForget(const kjob_t *J)
{
  __Known.erase(J);
}

kbool_t KJobPtrIsValid(const kjob_t *J)
{
  if (J == nullptr || J == reinterpret_cast<const kjob_t *>(1))
    return FALSE;
  if (__Known.find(J) == __Known.end())
    return FALSE;
  const unsigned char C = static_cast<unsigned char>(J->Name[0]);
  return (C != '\0' && isprint(C)) ? TRUE : FALSE;
}

int KJobTableSize()
{
  return static_cast<int>(KJobHT.size());
}

int KCJobTableSize()
{
  return static_cast<int>(KCJobHT.size());
}

// -- iteration: Pos is the table entry (value_type) to hand back next

static void __IterFirst(JobTable &T, job_iter *Iter)
{
  if (Iter == nullptr)
    return;
  Iter->Pos = T.empty() ? nullptr : static_cast<void *>(&*T.begin());
}

// The entry after It whose job is valid; null at the end.
static void *__NextValid(JobTable &T, JobTable::iterator It)
{
  if (It != T.end())
    ++It;
  while (It != T.end() && KJobPtrIsValid(It->second) == FALSE)
    ++It;
  return (It == T.end()) ? nullptr : static_cast<void *>(&*It);
}

void KJobTableErase(JobTable &T, JobTable::iterator It)
{
  if (It == T.end())
    return;
  KJobIterEntryErased(&*It, __NextValid(T, It));
  T.erase(It);
}

static int __Iterate(JobTable &T, job_iter *Iter, kjob_t **JP)
{
  if (JP != nullptr)
    *JP = nullptr;
  if (JP == nullptr || Iter == nullptr || T.empty() || Iter->Pos == nullptr)
    return FAILURE;

  auto *E = static_cast<JobTable::value_type *>(Iter->Pos);
  *JP = E->second;

  // One probe finds the entry's place in the chain again; then on to the next valid job.
  Iter->Pos = __NextValid(T, T.find(E->first));
  return SUCCESS;
}

int KJobIterInit(job_iter *Iter)
{
  __IterFirst(KJobHT, Iter);
  return SUCCESS;
}

int KCJobIterInit(job_iter *Iter)
{
  __IterFirst(KCJobHT, Iter);
  return SUCCESS;
}

int KJobTableIterate(job_iter *Iter, kjob_t **JP)
{
  return __Iterate(KJobHT, Iter, JP);
}

int KCJobTableIterate(job_iter *Iter, kjob_t **JP)
{
  return __Iterate(KCJobHT, Iter, JP);
}

// -- find, insert, remove

static int __Find(const JobTable &T, const char *Name, kjob_t **JP)
{
  if (JP != nullptr)
    *JP = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  auto It = T.find(Name);
  if (It == T.end())
    return FAILURE;
  if (JP != nullptr)
    *JP = It->second;
  return SUCCESS;
}

static int __Remove(JobTable &T, const char *Name)
{
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  auto It = T.find(Name);
  if (It == T.end())
    return FAILURE;
  KJobTableErase(T, It);
  return SUCCESS;
}

int KJobTableFind(const char *Name, kjob_t **JP)
{
  return __Find(KJobHT, Name, JP);
}

int KCJobTableFind(const char *Name, kjob_t **JP)
{
  return __Find(KCJobHT, Name, JP);
}

int KJobTableInsert(const char *Name, kjob_t *J)
{
  if (Name == nullptr || Name[0] == '\0' || J == nullptr)
    return FAILURE;
  auto R = KJobHT.emplace(Name, J);
  if (R.first->second != J) {
    // Both lines are written whenever the core facility is on, whatever the threshold.
    if (KLogFacilityIsOn(fCORE))
      StandardLog(klWARNING, __FILE_NAME__, __func__, __LINE__, 0,
                  "Job '%s' matched existing job in hashtable. Insertion caused a leak.\n",
                  Name);
    return FAILURE;
  }
  if (R.second)
    return SUCCESS;
  if (KLogFacilityIsOn(fCORE))
    StandardLog(klWARNING, __FILE_NAME__, __func__, __LINE__, 0,
                "Job '%s' was NOT successfully inserted into hashtable.\n", Name);
  return FAILURE;
}

int KCJobTableInsert(const char *Name, kjob_t *J)
{
  if (Name == nullptr || Name[0] == '\0' || J == nullptr)
    return FAILURE;
  auto R = KCJobHT.emplace(Name, J);
  // A different record under the name stays; this job was not filed.
  return (R.first->second == J) ? SUCCESS : FAILURE;
}

int KJobTableRemove(const char *Name)
{
  return __Remove(KJobHT, Name);
}

int KCJobTableRemove(const char *Name)
{
  return __Remove(KCJobHT, Name);
}

int KJobDRMJIDTableInsert(const char *ID, kjob_t *J)
{
  if (ID == nullptr || ID[0] == '\0' || J == nullptr)
    return FAILURE;
  return KJobDRMJIDHT.emplace(ID, J).second ? SUCCESS : FAILURE;
}

int KJobDRMJIDTableFind(const char *ID, kjob_t **JP)
{
  return __Find(KJobDRMJIDHT, ID, JP);
}

int KJobDRMJIDTableRemove(const char *ID)
{
  return __Remove(KJobDRMJIDHT, ID);
}

// -- whole tables

int KJobFreeTable()
{
  while (!KJobHT.empty()) {
    const size_t Before = KJobHT.size();
    kjob_t *J = KJobHT.begin()->second;
    const kjob_t *Was = J;
    KJobRemove(&J);
    if (KJobHT.size() == Before) {
      // The record's name is no longer its key (a copy gave it another job's name): it was
      // freed but its entry stayed. Drop the entry by identity so the walk frees the rest.
      for (auto It = KJobHT.begin(); It != KJobHT.end(); ++It) {
        if (It->second == Was) {
          KJobTableErase(KJobHT, It);
          break;
        }
      }
      if (KJobHT.size() == Before)
        break;
    }
  }
  KJobHT.clear();
  return SUCCESS;
}

int KCJobFreeTable()
{
  while (!KCJobHT.empty()) {
    const size_t Before = KCJobHT.size();
    auto It = KCJobHT.begin();
    kjob_t *J = It->second;
    KJobTableErase(KCJobHT, It);
    KJobDestroy(&J);
    if (KCJobHT.size() == Before)
      break;
  }
  KCJobHT.clear();
  return SUCCESS;
}

int KJobForceContainerErase(unsigned char DoCompleted, const kjob_t *J)
{
  JobTable &T = DoCompleted ? KCJobHT : KJobHT;
  for (auto It = T.begin(); It != T.end(); ++It) {
    if (It->second != J)
      continue;
    KLOGEVENT(KWM_ERASING_JOB, It->first.c_str());
    KJobTableErase(T, It);
    return SUCCESS;
  }
  // The name is read only from a record the tables know.
  KLOG(3, fSTRUCT, klTRACE1,
       "failed erasing job '%s' that was not found in job table with force delete\n",
       (KJobPtrIsValid(J) == TRUE) ? J->Name : "NULL");
  return FAILURE;
}

void KJobInventory()
{
  std::string Names;
  int Count = 0;
  for (const auto &E : KJobHT) {
    Names += E.first;
    Names += ",";
    Count++;
  }
  KLOG(3, fSTRUCT, klTRACE1, "KJobHT contains '%d' elements:  '%s'.\n", Count, Names.c_str());
}

void KJobTablesReset()
{
  KJobDRMJIDHT.clear();
  KJobFreeTable();
  KCJobFreeTable();
  KJobDRMJIDHT.clear();
}
