// The reader of node specifications ("2:ppn=4+node7:gpus=1"): groups joined by "+" or blanks,
// each a head (a node count, a host name or a node feature) with ":"- or "#"-attributes
// (ppn=, gpus=, mics=, cpp=, cpuclock=, excl, words passed over, features). It needs no job
// record: it fills requirement groups of its own and asks its caller, through a
// KNodeSpecSink, only for what needs the caller's tables (opening a requirement, features,
// host names). The server applies the groups to a job, the client programs to a request.
// Main thread only.
#pragma once

#include <cstddef>
#include <vector>

#include "kuvo-req.h"

#define KNODESPEC_GROUP_SIZE 64 // bytes of the working copy of one group: a longer one is refused

// One requirement group as read.
struct knodespecreq_t {
  int NodeCount = 0;
  int TaskCount = 0;
  int TasksPerNode = 0;
  int Procs = 1;               // processors per task
  long Accel[2] = {0, 0};      // GPUS, MICS per task; a given count replaces only a 0
  int AccelIndex[2] = {0, 0};  // their generic-resource indexes once given, else 0
  kcpuclock_t CPUClock;
  bool CPUClockGiven = false;  // a cpuclock= attribute was read
  bool Exclusive = false;      // an "excl" attribute was read
};

// How the caller reads the syntax.
struct knodespecopts_t {
  bool ProcCentric = true;     // ppn= gives tasks per node (else processors per task)
  bool StarTasks = false;      // "name*N" gives the group's tasks per host
  bool CountIsTasks = false;   // a count is a task count, not nodes times tasks per node
  bool ExactNodes = true;      // a count sets the requirement's and the job's node count
  bool StopAtOddName = false;  // a name head beginning with neither letter nor digit ends it
  size_t TaskMax = 32768;      // host tasks must stay below this
};

// What the reader asks of its caller.
class KNodeSpecSink {
public:
  virtual ~KNodeSpecSink() = default;
  // Requirement Index (1 or more) is opened: make it exist and fill RQ with its present
  // values (the reader then empties its task count). FAILURE with EMsg when it cannot be.
  virtual int Open(int Index, knodespecreq_t &RQ, char *EMsg) = 0;
  // Attribute Attr (not a keyword of the syntax, writable) names features of requirement
  // Index. FAILURE with EMsg refuses the whole node list.
  virtual int Feature(int Index, char *Attr, char *EMsg) = 0;
  // Name is a group's name head in requirement Index: either the caller takes it as the
  // requirement's features (*IsFeature true) or it names a host, *Host the caller's key for
  // it (the same host, the same key). FAILURE with EMsg for an unknown host.
  virtual int Name(int Index, const char *Name, bool *IsFeature, int *Host, char *EMsg) = 0;
};

// The result of a read. Before the read the caller may set Reqs[0] (else one fresh group)
// and JobNC to the job's present values.
struct knodespec_t {
  std::vector<knodespecreq_t> Reqs;
  int Cur = 0;                 // the requirement being filled (at the end: the last opened)
  int JobNC = 0;               // the job's node count
  std::vector<int> Tasks;      // the host key of every host task, in order
  bool HostSeen = false;       // a host group was read

  // The host keys once each, in the order first named.
  std::vector<int> Hosts() const;
};

// Reads Spec (cut in place: pass a copy) into Out. FAILURE with EMsg (may be null, 1024
// bytes) for bad input, Out holding what was read before it.
int KNodeSpecRead(char *Spec, const knodespecopts_t &Opts, KNodeSpecSink &Sink,
                  knodespec_t &Out, char *EMsg);
