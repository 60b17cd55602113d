// Fuzz target of the checkpoint file reader: the input is a whole checkpoint file (a damaged
// or hand-edited one), loaded through the passes a starting server runs (scheduler record,
// reservations, completed jobs, everything else), then the on-demand restore of the
// scheduler record and of one node and one job. The first byte chooses whether every job
// record loads at once (bit 0, LOADALLJOBCP) and whether the end marker is appended when the
// text has none (bit 1: a file without one is refused whole, which hides what follows).
// Every input starts from an empty model and an empty checkpoint state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "KCP.h"
#include "KCPLoad.h"
#include "KCPSpoolReset.h"
#include "KFU.h"
#include "KJobLife.h"
#include "KNode.h"
#include "KRM.h"
#include "KRMRecord.h"
#include "KSRConfig.h"
#include "KStat.h"
#include "KTList.h"
#include "KTrans.h"
#include "KUStr.h"
#include "KVC.h"
#include "KVM.h"
#include "kuvo-const.h"
#include "kuvo.h"

namespace {

std::string Dir;    // the private directory of this process, removed at exit
std::string CPFile; // the checkpoint file each input is written to

void Reset()
{
  KSched.Shutdown = TRUE; // dropping the tables keeps no files
  KVCReset();
  KVMFreeTables(); // the machines loaded; the reset after it leaves records to their owner
  KVMReset();
  KTransReset();
  KSRFreeTable();
  KCPSpoolReset();
  KTListReset();
  kfuzz::ModelReset();
  KStatReset();
  KCPLoadReset();
  KCPFreeBuffers();
  KCPReset();
  KFUCacheInitialize(&KSched.Time);
  KSched.Iteration = 0;
  KSched.JobMaxTaskCount = 64;
  KSched.JobMaxNodeCount = 64;
  KCP.CPExpirationTime = 3000000;
  KCP.CPJobExpirationTime = 30000;
  KUStrCpy(KCP.CPFileName, CPFile.c_str(), sizeof(KCP.CPFileName));
  KUStrCpy(KSched.CheckpointDir, Dir.c_str(), sizeof(KSched.CheckpointDir));
  KUStrCpy(KSched.SpoolDir, Dir.c_str(), sizeof(KSched.SpoolDir));
  krm_t *IRM = nullptr;
  KRMGetInternal(&IRM);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  kfuzz::ModelRegister();
  Dir = kfuzz::PrivateDir("kcp-fuzz");
  CPFile = Dir + "/.kuvo.ck";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 18)
    return 0;
  const uint8_t Mode = Data[0];
  std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
  if ((Mode & 0x02) && Text.find(KCP_END_MARKER) == std::string::npos)
    Text += std::string("\n") + KCP_END_MARKER + "\n";
  {
    std::ofstream Out(CPFile, std::ios::binary | std::ios::trunc);
    Out << Text;
  }
  Reset();
  KSched.LoadAllJobCP = (Mode & 0x01) ? TRUE : FALSE;

  // A starting server's passes; each may refuse the file, none may fail otherwise.
  const KCKPtModeEnum Passes[] = {kckptSched, kckptRsv, kckptCJob, kckptGeneral};
  for (KCKPtModeEnum P : Passes)
    KCPLoad(CPFile.c_str(), P);

  // The on-demand restores read the same text.
  unsigned char Found = FALSE;
  KCPRestore(kcpSched, KXO[kxoSched], &KSched, &Found);
  knode_t *N = nullptr;
  if (KNodeAdd("n1", &N) == SUCCESS && N != nullptr)
    KCPRestore(kcpNode, N->Name, N, &Found);
  kjob_t *J = nullptr;
  if (KJobCreate("1", TRUE, &J, nullptr) == SUCCESS && J != nullptr)
    KCPRestore(kcpJob, J->Name, J, &Found);

  Reset();
  unlink(CPFile.c_str());
  return 0;
}
