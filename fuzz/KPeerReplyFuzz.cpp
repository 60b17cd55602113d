// Fuzz target of the peer-scheduler driver's reading of a peer's replies: the cluster query
// (KMClusterQuery, node elements) and the workload query (KMWorkloadQuery, job elements).
// The requests go to a stand-in of the client library that answers with the input. The input
// holds both replies' Data elements: the cluster one, then a line "--", then the workload
// one. The first byte's bit 0 runs the queries a second time in a later iteration (a peer
// reporting the same nodes and jobs again). Every input starts from an empty model and
// manager table.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "KClientCfg.h"
#include "KClientDir.h"
#include "KJobTable.h"
#include "KMI.h"
#include "KRMFunc.h"
#include "KRMRecord.h"
#include "KSU.h"
#include "KUITransaction.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-rm.h"

namespace {

std::string Answer; // the Data element the stand-in answers the next request with

int AnswerWithInput(KSvcEnum, const kccfg_t *Cfg, const char *, char **Reply, char *EMsg,
                    ksocket_t *S)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (Reply != nullptr)
    *Reply = nullptr;
  KSUFree(S);
  KSUInitialize(S, Cfg->ServerHost, Cfg->ServerPort, Cfg->Timeout, Cfg->Timeout);
  S->StatusCode = 0;
  if (!Answer.empty() && KXMLFromString(&S->RDE, Answer.c_str()) == SUCCESS && S->RDE != nullptr)
    S->RPtr = S->RDE->Val;
  if (Reply != nullptr)
    *Reply = S->RPtr;
  return SUCCESS;
}

void Reset()
{
  KSched.Shutdown = TRUE; // dropping the tables keeps no files
  KUITransactionsReset();
  KJobFreeTable();
  KCJobFreeTable();
  for (krm_t &M : KRM)
    KMFree(&M);
  KMReset();
  kfuzz::PollModelReset();
  KSched.M[kxoRM] = KMAX_RM;
  KUStrCpy(KSched.Name, "home", sizeof(KSched.Name));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  kfuzz::ModelRegister();
  kclientdir_t D{};
  D.DoCommand = AnswerWithInput;
  KClientDirSet(&D);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 17)
    return 0;
  const uint8_t Mode = Data[0];
  std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
  Text = Text.c_str();
  std::string Cluster, Workload;
  kfuzz::SplitReports(Text, false, &Cluster, &Workload);

  Reset();
  krm_t *R = kfuzz::ActiveManager("peer1", krmtKuvo);
  R->P[0].R = R;
  KUStrCpy(R->P[0].HostName, "peerhost", sizeof(R->P[0].HostName));
  R->P[0].Port = 4242;
  R->P[0].CSKey = "s3cr3tkey";

  const int Rounds = (Mode & 0x01) ? 2 : 1;
  for (int Round = 0; Round < Rounds; Round++) {
    char EMsg[KMAX_LINE] = "";
    int Count = 0, New = 0;
    Answer = Cluster;
    KMClusterQuery(R, &Count, EMsg, nullptr);
    KFUZZ_CHECK(strlen(EMsg) < sizeof(EMsg), "message overran");
    Answer = Workload;
    Count = New = 0;
    KMWorkloadQuery(R, &Count, &New, EMsg, nullptr);
    KFUZZ_CHECK(strlen(EMsg) < sizeof(EMsg), "message overran");
    KFUZZ_CHECK(Count >= 0 && New >= 0 && New <= Count, "job counts %d, %d new", Count, New);
    KSched.Iteration++;
    KSched.Time += 30;
    R->ResourceDataIsProcessed = FALSE;
    R->WorkloadDataIsProcessed = FALSE;
  }
  Answer.clear();
  Reset();
  return 0;
}
