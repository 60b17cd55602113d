// The job model's checkpoint functions as registered (include/KCPJobDir.h).
#include "KCPJobDir.h"

#include <cstring>

#include "KUStr.h"
#include "kuvo-job.h"

// Forwards checkpoint calls to a registered table of job functions, with a fallback for each entry
// that is null.
static kcpjobdir_t __CPJobDir{};

void KCPJobDirSet(const kcpjobdir_t *D)
{
  // The table is copied, so the caller's need not outlive the call; null brings every fallback
  // back.
  __CPJobDir = (D != nullptr) ? *D : kcpjobdir_t{};
}

kbool_t KCPJobDirShouldCheckpoint(const kjob_t *J)
{
  return (__CPJobDir.ShouldCheckpoint != nullptr) ? __CPJobDir.ShouldCheckpoint(J) : FALSE;
}

int KCPJobDirWriteCPToFile(kjob_t *J)
{
  return (__CPJobDir.WriteCPToFile != nullptr) ? __CPJobDir.WriteCPToFile(J) : FAILURE;
}

int KCPJobDirLoadCP(kjob_t *J, const char *Line)
{
  if (__CPJobDir.LoadCP != nullptr)
    return __CPJobDir.LoadCP(J, Line);
  // Without a loader the line is accepted but not read, and J stays unchanged.
  return (Line != nullptr) ? SUCCESS : FAILURE;
}

int KCPJobDirCJobLoadCP(const char *Line)
{
  if (__CPJobDir.CJobLoadCP != nullptr)
    return __CPJobDir.CJobLoadCP(Line);
  return (Line != nullptr) ? SUCCESS : FAILURE;
}

int KCPJobDirGetCPName(const kjob_t *J, char *Dst)
{
  if (__CPJobDir.GetCPName != nullptr)
    return __CPJobDir.GetCPName(J, Dst);
  if (J == nullptr || Dst == nullptr)
    return FAILURE;
  const char *Name = J->Name;
  // With a PBS destination, Name "job.7" and DRMJID "41.pbs" give "41.pbs"; a null or empty DRMJID
  // keeps Name.
  if (J->DestinationRM != nullptr && J->DestinationRM->Type == krmtPBS && J->DRMJID != nullptr &&
      J->DRMJID[0] != '\0' && strcmp(J->DRMJID, J->Name) != 0)
    Name = J->DRMJID;
  KUStrCpy(Dst, Name, KMAX_NAME);
  return SUCCESS;
}
