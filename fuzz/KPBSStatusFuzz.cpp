// Fuzz target of the PBS-family driver's cluster, workload and queue queries over the status
// lists the client library hands over. The input holds three lists, separated by lines "--":
// the nodes, the jobs and the queues. In each, a line "@NAME" begins a record named NAME and
// every later line is one attribute of it: "name=value", "name.resource=value", or a name
// alone for an attribute without a value; lines before the first record are ignored. The
// lists are built as the library builds them (heap records, freed by its free function) and
// put where the data load leaves them, then read by KPBSClusterQuery, KPBSWorkloadQuery and
// KPBSQueueQuery, as a poll reads them. The first byte chooses:
//   bit 0  the server speaks the SSS protocol
//   bit 1  the first iteration (0) instead of a later one
//   bit 2  the same lists are read again in a second iteration
//   bit 3  nodes may be created dynamically
// No library is loaded: every entry point but the list free is missing, so nothing is sent.
// Every input starts from an empty model and manager table, and every list is freed again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "KPBS.h"
#include "KPBSAPI.h"
#include "KPBSJob.h"
#include "KRMRecord.h"
#include "KUBitmap.h"
#include "kuvo.h"

namespace {

std::string Dir; // spool and checkpoint directory of this process
int ListsLive = 0; // lists built and not yet freed

char *Dup(const std::string &S)
{
  char *P = static_cast<char *>(malloc(S.size() + 1));
  KFUZZ_CHECK(P != nullptr, "memory for a list");
  memcpy(P, S.c_str(), S.size() + 1);
  return P;
}

// The library's free: the whole list, its attributes and their texts.
void StatFree(batch_status *B)
{
  if (B != nullptr)
    ListsLive--;
  while (B != nullptr) {
    batch_status *Next = B->next;
    for (attrl *A = B->attribs; A != nullptr;) {
      attrl *N = A->next;
      free(A->name);
      free(A->resource);
      free(A->value);
      free(A);
      A = N;
    }
    free(B->name);
    free(B->text);
    free(B);
    B = Next;
  }
}

// The status list of Text (see the head of this file); null for no record.
batch_status *BuildList(const std::string &Text)
{
  batch_status *Head = nullptr, **Tail = &Head, *Cur = nullptr;
  attrl **ATail = nullptr;
  int Records = 0;
  size_t Pos = 0;
  while (Pos < Text.size() && Records < 256) {
    size_t End = Text.find('\n', Pos);
    if (End == std::string::npos)
      End = Text.size();
    const std::string Line = Text.substr(Pos, End - Pos);
    Pos = End + 1;
    if (!Line.empty() && Line[0] == '@') {
      Cur = static_cast<batch_status *>(calloc(1, sizeof(batch_status)));
      KFUZZ_CHECK(Cur != nullptr, "memory for a list");
      Cur->name = Dup(Line.substr(1));
      *Tail = Cur;
      Tail = &Cur->next;
      ATail = &Cur->attribs;
      Records++;
      continue;
    }
    if (Cur == nullptr || Line.empty())
      continue;
    attrl *A = static_cast<attrl *>(calloc(1, sizeof(attrl)));
    KFUZZ_CHECK(A != nullptr, "memory for a list");
    const size_t Eq = Line.find('=');
    std::string Name = Line.substr(0, Eq);
    const size_t Dot = Name.find('.');
    if (Dot != std::string::npos) {
      A->resource = Dup(Name.substr(Dot + 1));
      Name.resize(Dot);
    }
    A->name = Dup(Name);
    if (Eq != std::string::npos)
      A->value = Dup(Line.substr(Eq + 1));
    A->op = KPBS_EQ;
    *ATail = A;
    ATail = &A->next;
  }
  if (Head != nullptr)
    ListsLive++;
  return Head;
}

void Reset()
{
  for (krm_t &M : KRM)
    if (M.Type == krmtPBS)
      KPBSFree(&M);
  KFUZZ_CHECK(ListsLive == 0, "%d status lists were never freed", ListsLive);
  kfuzz::DriverModelReset(Dir);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  kfuzz::ModelRegister();
  Dir = kfuzz::PrivateDir("kpbs-status-fuzz");
  KPBSAPI = kpbsapi_t{};
  KPBSAPI.pbs_statfree = StatFree;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 17)
    return 0;
  const uint8_t Mode = Data[0];
  const std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
  std::string Nodes, Rest, Jobs, Queues;
  kfuzz::SplitReports(Text, false, &Nodes, &Rest);
  kfuzz::SplitReports(Rest, false, &Jobs, &Queues);

  Reset();
  krm_t *R = kfuzz::ActiveManager("pbs1", krmtPBS);
  R->PBS.S3IsEnabled = (Mode & 0x01) ? TRUE : FALSE;
  if (Mode & 0x02)
    KSched.Iteration = 0;
  if (Mode & 0x08)
    bmset(&KSched.Flags, kschedfEnableDynamicNodes);

  const int Rounds = (Mode & 0x04) ? 2 : 1;
  for (int Round = 0; Round < Rounds; Round++) {
    // The data load of this iteration has run: the lists are where it leaves them.
    KPBSFree(R);
    R->PBS.CData = BuildList(Nodes);
    R->PBS.WData = BuildList(Jobs);
    R->PBS.QData = BuildList(Queues);
    R->UpdateIteration = R->ResourceUpdateIteration = R->WorkloadUpdateIteration =
        KSched.Iteration;

    int Count = -1;
    char EMsg[KMAX_LINE] = "";
    KPBSClusterQuery(R, &Count, EMsg, nullptr);
    KFUZZ_CHECK(strlen(EMsg) < sizeof(EMsg), "message overran");
    int W = -1, New = -1;
    KPBSWorkloadQuery(R, &W, &New, EMsg, nullptr);
    KFUZZ_CHECK(W >= 0 && New >= 0 && New <= W, "job counts %d, %d new", W, New);
    KFUZZ_CHECK(strlen(EMsg) < sizeof(EMsg), "message overran");
    int Q = -1;
    KPBSQueueQuery(R, &Q, EMsg, nullptr);
    KFUZZ_CHECK(Q == 0, "queue count %d", Q);
    KFUZZ_CHECK(strlen(EMsg) < sizeof(EMsg), "message overran");
    KSched.Iteration++;
    KSched.Time += 30;
  }
  Reset();
  return 0;
}
