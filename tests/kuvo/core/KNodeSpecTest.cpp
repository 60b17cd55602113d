// The node specification reader on its own: each syntax element and each error, read
// through a sink that records what it is asked.
#include "KNodeSpec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kuvo-const.h"

namespace {

// Records the calls; names beginning "f_" are features, "bad" is an unknown host, others
// hosts keyed by their order of first naming. Opening requirement OpenLimit fails, as does
// the feature attribute "nofeat".
class RecordingSink final : public KNodeSpecSink {
public:
  int OpenLimit = KMAX_REQ_PER_JOB;
  std::vector<std::string> Names;
  std::string Calls;

  int Open(int Index, knodespecreq_t &RQ, char *EMsg) override
  {
    Calls += "open" + std::to_string(Index) + " ";
    if (Index >= OpenLimit) {
      snprintf(EMsg, KMAX_LINE, "no requirement %d", Index);
      return FAILURE;
    }
    RQ = knodespecreq_t{};
    RQ.TasksPerNode = PresetTPN;
    return SUCCESS;
  }
  int Feature(int Index, char *Attr, char *EMsg) override
  {
    Calls += "feat" + std::to_string(Index) + "=" + Attr + " ";
    if (strcmp(Attr, "nofeat") == 0) {
      snprintf(EMsg, KMAX_LINE, "bad feature %s", Attr);
      return FAILURE;
    }
    return SUCCESS;
  }
  int Name(int Index, const char *Name, bool *IsFeature, int *Host, char *EMsg) override
  {
    Calls += "name" + std::to_string(Index) + "=" + Name + " ";
    *IsFeature = strncmp(Name, "f_", 2) == 0;
    if (*IsFeature)
      return SUCCESS;
    if (strcmp(Name, "bad") == 0) {
      snprintf(EMsg, KMAX_LINE, "unknown host %s", Name);
      return FAILURE;
    }
    size_t i = 0;
    while (i < Names.size() && Names[i] != Name)
      i++;
    if (i == Names.size())
      Names.emplace_back(Name);
    *Host = static_cast<int>(i);
    return SUCCESS;
  }
  int PresetTPN = 0;
};

// The read's result in one line: per requirement n(odes) t(asks) tpn p(rocs), accelerators,
// clock and exclusive when given; then the job's node count and the host tasks.
std::string Render(const knodespec_t &S, const RecordingSink &K)
{
  std::string R;
  for (const knodespecreq_t &Q : S.Reqs) {
    R += "[n" + std::to_string(Q.NodeCount) + " t" + std::to_string(Q.TaskCount) + " tpn" +
         std::to_string(Q.TasksPerNode) + " p" + std::to_string(Q.Procs);
    if (Q.AccelIndex[0] > 0)
      R += " g" + std::to_string(Q.Accel[0]);
    if (Q.AccelIndex[1] > 0)
      R += " m" + std::to_string(Q.Accel[1]);
    if (Q.CPUClockGiven)
      R += " clk" + std::to_string(Q.CPUClock.cpuclock_value);
    if (Q.Exclusive)
      R += " excl";
    R += "]";
  }
  R += " nc" + std::to_string(S.JobNC) + " cur" + std::to_string(S.Cur) + " hosts";
  for (int H : S.Tasks)
    R += " " + K.Names[static_cast<size_t>(H)];
  return R;
}

struct SpecCase {
  const char *Spec;
  knodespecopts_t Opts;
  bool OK;
  const char *Result; // Render of the result (also after a failure: what was read before it)
  const char *Calls;  // the sink's calls
  const char *Msg;    // the message on failure
};

knodespecopts_t Opt(bool ProcCentric = true, bool Star = false, bool CountIsTasks = false,
                    bool ExactNodes = true, bool Stop = false, size_t TaskMax = 32768)
{
  knodespecopts_t O;
  O.ProcCentric = ProcCentric;
  O.StarTasks = Star;
  O.CountIsTasks = CountIsTasks;
  O.ExactNodes = ExactNodes;
  O.StopAtOddName = Stop;
  O.TaskMax = TaskMax;
  return O;
}

TEST(KNodeSpecRead, ReadsEachElementAndRefusesEachError)
{
  const std::vector<SpecCase> Cases = {
    // counts, "k" suffixes, tasks per node
    {"3", Opt(), true, "[n3 t3 tpn0 p1] nc3 cur0 hosts", "", ""},
    {"2k", Opt(), true, "[n2048 t2048 tpn0 p1] nc2048 cur0 hosts", "", ""},
    {"1K", Opt(), true, "[n1024 t1024 tpn0 p1] nc1024 cur0 hosts", "", ""},
    {"2:ppn=4", Opt(), true, "[n2 t8 tpn4 p1] nc2 cur0 hosts", "", ""},
    {"2:ppn=4K", Opt(), true, "[n2 t2 tpn0 p1] nc2 cur0 hosts", "", ""},
    {"2:ppn=0", Opt(), true, "[n2 t2 tpn0 p1] nc2 cur0 hosts", "", ""},
    {"2#ppn=3", Opt(), true, "[n2 t6 tpn3 p1] nc2 cur0 hosts", "", ""},
    {"2/5:ppn=2", Opt(), true, "[n2 t4 tpn2 p1] nc2 cur0 hosts", "", ""},
    // ppn as processors per task when not proc-centric; counts as tasks; no node counts
    {"2:ppn=4", Opt(false), true, "[n2 t2 tpn0 p4] nc2 cur0 hosts", "", ""},
    {"2:ppn=4", Opt(true, false, true), true, "[n2 t2 tpn4 p1] nc2 cur0 hosts", "", ""},
    {"2:ppn=4", Opt(true, false, false, false), true, "[n0 t8 tpn4 p1] nc0 cur0 hosts", "", ""},
    // groups open requirements; the job's node count is their sum
    {"2:ppn=2+3", Opt(), true, "[n2 t4 tpn2 p1][n3 t3 tpn0 p1] nc5 cur1 hosts", "open1 ", ""},
    {"1 1\t1", Opt(), true, "[n1 t1 tpn0 p1][n1 t1 tpn0 p1][n1 t1 tpn0 p1] nc3 cur2 hosts",
     "open1 open2 ", ""},
    // accelerators: the first count given stands unless it was 0
    {"1:gpus=2:gpus=4", Opt(), true, "[n1 t1 tpn0 p1 g2] nc1 cur0 hosts", "", ""},
    {"1:gpus=0:gpus=3:mics=1", Opt(), true, "[n1 t1 tpn0 p1 g3 m1] nc1 cur0 hosts", "", ""},
    // processors per task, clock, exclusive, the words passed over
    {"1:cpp=3", Opt(), true, "[n1 t1 tpn0 p3] nc1 cur0 hosts", "", ""},
    {"1:cpp=x", Opt(), true, "[n1 t1 tpn0 p1] nc1 cur0 hosts", "", ""},
    {"1:cpuclock=2400", Opt(), true, "[n1 t1 tpn0 p1 clk2400] nc1 cur0 hosts", "", ""},
    {"1:excl", Opt(), true, "[n1 t1 tpn0 p1 excl] nc1 cur0 hosts", "", ""},
    {"1:exclusive:shared:default:reseterr", Opt(), true, "[n1 t1 tpn0 p1] nc1 cur0 hosts", "", ""},
    {"1:exclusive_thread:exclusive_process", Opt(), true, "[n1 t1 tpn0 p1] nc1 cur0 hosts", "", ""},
    // words passed over and "excl" are matched whole: longer words are features
    {"1:exclusive_gpu:sharedx:defaults:reseterr2:exclx", Opt(), true,
     "[n1 t1 tpn0 p1] nc1 cur0 hosts",
     "feat0=exclusive_gpu feat0=sharedx feat0=defaults feat0=reseterr2 feat0=exclx ", ""},
    {"1:ncpus=2:mem=1gb:pmem=1:pvmem=1:file=1", Opt(), true, "[n1 t1 tpn0 p1] nc1 cur0 hosts", "",
     ""},
    // features go to the sink with their requirement
    {"1:fast+1:big=true", Opt(), true, "[n1 t1 tpn0 p1][n1 t1 tpn0 p1] nc2 cur1 hosts",
     "feat0=fast open1 feat1=big=true ", ""},
    {"f_gpu:ppn=2", Opt(), true, "[n0 t0 tpn2 p1] nc0 cur0 hosts", "name0=f_gpu ", ""},
    // host names: tasks per host, a repeated host, hosts after counts, "*N"
    {"h1:ppn=2+h2", Opt(), true, "[n0 t4 tpn2 p1] nc0 cur0 hosts h1 h1 h2 h2",
     "name0=h1 name0=h2 ", ""},
    {"h1+h1", Opt(false), true, "[n0 t1 tpn0 p2] nc0 cur0 hosts h1", "name0=h1 name0=h1 ", ""},
    {"h1+h1", Opt(), true, "[n0 t2 tpn0 p1] nc0 cur0 hosts h1 h1", "name0=h1 name0=h1 ", ""},
    {"2+h1+h2", Opt(), true, "[n2 t2 tpn0 p1][n0 t2 tpn0 p1] nc2 cur1 hosts h1 h2",
     "name0=h1 open1 name1=h2 ", ""},
    {"h1*3", Opt(true, true), true, "[n0 t3 tpn0 p1] nc0 cur0 hosts h1*3 h1*3 h1*3",
     "name0=h1*3 ", ""},
    {"h1*3", Opt(), true, "[n0 t1 tpn0 p1] nc0 cur0 hosts h1*3", "name0=h1*3 ", ""},
    // empty groups and heads; an odd name head ends the read only when asked
    {"", Opt(), true, "[n0 t0 tpn0 p1] nc0 cur0 hosts", "", ""},
    {"+1++2", Opt(), true, "[n1 t1 tpn0 p1][n2 t2 tpn0 p1] nc3 cur1 hosts", "open1 ", ""},
    {":ppn=2", Opt(), true, "[n0 t0 tpn2 p1] nc0 cur0 hosts", "", ""},
    {"1+-x+2", Opt(true, false, false, true, true), true, "[n1 t1 tpn0 p1] nc1 cur0 hosts", "", ""},
    {"1+-x", Opt(), true, "[n1 t1 tpn0 p1][n0 t1 tpn0 p1] nc1 cur1 hosts -x", "name0=-x open1 ", ""},
    // a group is read whole up to its working copy's size and refused past it, never cut
    // (a cut word would become a feature: "pvmem=1" as "pvme")
    {"1:ppn=2:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", Opt(), true, "[n1 t2 tpn2 p1] nc1 cur0 hosts", "feat0=bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb ", ""},
    {"1:ppn=2:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", Opt(), false, "[n0 t0 tpn0 p1] nc0 cur0 hosts", "",
     "group longer than 63 characters in node specification\n"},
    {"1:cccccccccccccccccccccccccccccccccccccccccccccccccccccccc:pvmem=1", Opt(), false, "[n0 t0 tpn0 p1] nc0 cur0 hosts", "",
     "group longer than 63 characters in node specification\n"},
    {"1+1:ppn=2:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", Opt(), false, "[n1 t1 tpn0 p1] nc1 cur0 hosts", "",
     "group longer than 63 characters in node specification\n"},
    // errors, each with what was read before it
    {"99999999999", Opt(), false, "[n0 t0 tpn0 p1] nc0 cur0 hosts", "",
     "invalid node count in node specification\n"},
    // a head of digits and more is a name
    {"1+2:ppn=x+07x", Opt(), true,
     "[n1 t1 tpn0 p1][n2 t2 tpn0 p1][n0 t1 tpn0 p1] nc3 cur2 hosts 07x",
     "open1 name1=07x open2 ", ""},
    {"1:gpus=x", Opt(), false, "[n0 t0 tpn0 p1] nc0 cur0 hosts", "",
     "invalid accelerator count in node specification\n"},
    {"1:nofeat", Opt(), false, "[n0 t0 tpn0 p1] nc0 cur0 hosts", "feat0=nofeat ",
     "bad feature nofeat"},
    {"h1+bad", Opt(), false, "[n0 t1 tpn0 p1] nc0 cur0 hosts h1", "name0=h1 name0=bad ",
     "unknown host bad"},
    {"h1:ppn=2+h2:ppn=2", Opt(true, false, false, true, false, 4), false,
     "[n0 t2 tpn2 p1] nc0 cur0 hosts h1 h1", "name0=h1 name0=h2 ",
     "too many host tasks in node specification\n"},
    {"2000000:ppn=2000", Opt(), false, "[n0 t0 tpn2000 p1] nc0 cur0 hosts", "",
     "invalid node count in node specification\n"},
    {"1+1+1", Opt(), false, "[n1 t1 tpn0 p1][n1 t1 tpn0 p1] nc2 cur1 hosts", "open1 open2 ",
     "no requirement 2"},
  };
  for (const SpecCase &C : Cases) {
    SCOPED_TRACE(std::string("'") + C.Spec + "'");
    RecordingSink K;
    if (strcmp(C.Spec, "1+1+1") == 0)
      K.OpenLimit = 2;
    knodespec_t S;
    std::string Text(C.Spec);
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(KNodeSpecRead(Text.data(), C.Opts, K, S, EMsg), C.OK ? SUCCESS : FAILURE);
    EXPECT_EQ(Render(S, K), C.Result);
    EXPECT_EQ(K.Calls, C.Calls);
    EXPECT_STREQ(EMsg, C.Msg);
  }
}

// Too many requirements fails before the sink is asked; the caller's present values of the
// first requirement and the job's node count are where the read starts.
TEST(KNodeSpecRead, StartsFromTheCallersValuesAndStopsAtTheRequirementLimit)
{
  std::string Many = "1";
  for (int i = 0; i < KMAX_REQ_PER_JOB; i++)
    Many += "+1";
  struct Case {
    std::string Spec;
    int PresetTPN;  // tasks per node the sink gives to each requirement it opens
    int FirstTPN;   // the caller's first requirement
    int FirstProcs;
    int JobNC;
    bool OK;
    const char *Tail; // the end of the rendered result
    const char *Msg;
  };
  const Case Cases[] = {
    {"2", 0, 3, 2, 7, true, "[n2 t6 tpn3 p2] nc2 cur0 hosts", ""},
    {"h1", 0, 3, 1, 7, true, "[n0 t3 tpn3 p1] nc7 cur0 hosts h1 h1 h1", ""},
    {"1+2", 2, 0, 1, 7, true, "[n1 t1 tpn0 p1][n2 t4 tpn2 p1] nc3 cur1 hosts", ""},
    {Many, 0, 0, 1, 0, false, "", "too many requirements in node specification\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Spec);
    RecordingSink K;
    K.PresetTPN = C.PresetTPN;
    knodespec_t S;
    S.Reqs.emplace_back();
    S.Reqs[0].TasksPerNode = C.FirstTPN;
    S.Reqs[0].Procs = C.FirstProcs;
    S.Reqs[0].TaskCount = 99;
    S.JobNC = C.JobNC;
    std::string Text = C.Spec;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(KNodeSpecRead(Text.data(), knodespecopts_t{}, K, S, EMsg), C.OK ? SUCCESS : FAILURE);
    EXPECT_STREQ(EMsg, C.Msg);
    if (C.OK) {
      EXPECT_EQ(Render(S, K), C.Tail);
    } else {
      EXPECT_EQ(S.Reqs.size(), static_cast<size_t>(KMAX_REQ_PER_JOB));
      EXPECT_EQ(K.Calls.find("open" + std::to_string(KMAX_REQ_PER_JOB)), std::string::npos);
    }
  }
}

} // namespace
