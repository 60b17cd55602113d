// The scheduling model for the fuzz targets of its parsers: the function tables registered
// as the server registers them, and every table emptied again, so each input starts from
// the same state.
#pragma once

#include <string>

#include "FuzzUtil.h"
#include "KClass.h"
#include "KCred.h"
#include "KJobLife.h"
#include "KJobTemplate.h"
#include "KJobTable.h"
#include "KMB.h"
#include "KNode.h"
#include "KPar.h"
#include "KQOS.h"
#include "KRMFunc.h"
#include "KRMRecord.h"
#include "KRegisterAll.h"
#include "KRsvTable.h"
#include "KSimDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace kfuzz {

constexpr long ModelNow = 1700000000; // the clock every input sees

inline void ModelRegister()
{
  KRegisterAll();
}

// Empties the tables an input may have filled, then sets the defaults the parsers read.
inline void ModelReset()
{
  KTJobFreeAll(); // templates hold credential pointers: they go before the credentials
  KJobTablesReset();
  KRsvFreeTable();
  for (auto &E : KRE)
    delete E.second;
  KRE.clear();
  KNodeTableReset();
  KCredTableReset();
  KQOSTableReset();
  KClassTableReset();
  KParReset();
  for (krm_t &M : KRM) // the table's reset leaves the managers' messages to their owner
    KMBFree(&M.MB, TRUE);
  KRMTableReset();
  // The name tables readers add to (features, OS and architecture names, generic resources):
  // left filled, they would make an input's result depend on the inputs before it.
  KAListReset();
  KFeaturesReset();
  KGResReset();
  KGMetricReset();
  KMBFree(&KSched.MB, TRUE);
  KSchedReset();
  KSched.Time = ModelNow;
  KSched.M[kxoNode] = 64;
  KSched.OSCredLookup = kapNever; // names stay names: no user database is asked
  KPar[0].Index = 0;
  KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
  KCredSetDefaults();
}

// The model as a manager's poll meets it: the driver tables and every model table emptied,
// a later iteration in normal mode.
inline void PollModelReset()
{
  KRMFuncReset();
  ModelReset();
  KSched.Iteration = 5;
  KSched.Mode = ksmNormal;
  KSched.JobMaxTaskCount = 64;
}

// The model as a driver's query meets it, with Dir as the spool and checkpoint directory:
// dropping the tables keeps no files, and jobs age as a poll ages them.
inline void DriverModelReset(const std::string &Dir)
{
  KSched.Shutdown = TRUE;
  PollModelReset();
  KSched.JobPurgeTime = 300;
  KSched.JobCPurgeTime = 600;
  KUStrCpy(KSched.SpoolDir, Dir.c_str(), sizeof(KSched.SpoolDir));
  KUStrCpy(KSched.CheckpointDir, Dir.c_str(), sizeof(KSched.CheckpointDir));
}

// A new active manager Name of Type in the emptied manager table.
inline krm_t *ActiveManager(const char *Name, KRMTypeEnum Type)
{
  krm_t *R = nullptr;
  KFUZZ_CHECK(KRMAdd(Name, &R) == SUCCESS && R != nullptr, "a manager");
  R->Type = Type;
  R->State = krmsActive;
  return R;
}

// Splits an input that holds two reports at its first line "--": the text before it
// (with its last line end when KeepLineEnd) and the text after it. Without such a line the
// whole input is the first report.
inline void SplitReports(const std::string &Text, bool KeepLineEnd, std::string *First,
                         std::string *Second)
{
  *First = Text;
  Second->clear();
  const size_t Cut = Text.find("\n--\n");
  if (Cut == std::string::npos)
    return;
  *First = Text.substr(0, KeepLineEnd ? Cut + 1 : Cut);
  *Second = Text.substr(Cut + 4);
}

// The trace readers' settings from a mode byte: bit 0 the JSON format (else Wiki), bit 1 a
// profile run (else a simulation), bit 2 the trace's class, OS, architecture and host list
// ignored.
inline void TraceMode(uint8_t Mode)
{
  KSched.Mode = (Mode & 0x02) ? ksmProfile : ksmSim;
  KSim.WorkloadTraceFileFormat = (Mode & 0x01) ? keffJson : keffWiki;
  if (Mode & 0x04) {
    bmset(&KSim.Flags, ksimfIgnClass);
    bmset(&KSim.Flags, ksimfIgnOS);
    bmset(&KSim.Flags, ksimfIgnArch);
    bmset(&KSim.Flags, ksimfIgnHostList);
  }
}

} // namespace kfuzz
