// Feasible node lists shared within one backfill call (src/kuvo/sched/cycle/KBFShape.cpp).
//
// Over one window, the feasible list of a job (which nodes could ever hold one of its tasks,
// and how many) depends on what each task needs, not on how many tasks the job asks for nor
// on who submitted it. Queues hold many jobs of the same shape, so the list of a shape is
// built once and copied for the next job of that shape; the task and node counts of each job
// are then tested against it as the full search would. Main thread only.
#pragma once

#include <cstdlib>
#include <vector>

#include "KReqShape.h"
#include "kuvo.h"

class KBFShapeMemo {
 public:
  // Starts a call over Window in partition P with feasibility mode ResMode (may be null);
  // forgets earlier lists and decides whether lists may be shared in this call at all.
  void Begin(const knl_t *Window, const kpar_t *P, const kbitmap_t *ResMode);
  // As Begin, and in first-fit mode (ResMode) lists are shared too: first fit only adds the
  // now-check of each node (KNodeCannotRunJobNow, which reads the job's wall-clock limit and
  // credentials) in front of the other tests, so a shape's list is built without it and each
  // job's copy keeps the nodes that pass it.
  void BeginFirstFit(const knl_t *Window, const kpar_t *P, const kbitmap_t *ResMode);
  // Forgets every list, the sums and the lacked features, and those put aside by Hold: a job
  // started, or a start was attempted that may have changed nodes.
  void Clear();
  // A selection succeeded, so an allocation and a start may follow: the lists, sums and
  // lacked features are put aside (later calls build their own) until Settle or Clear. Once
  // put aside, a second Hold forgets only what was built since.
  void Hold();
  // Records, right before J's start is attempted, what the caches put aside depend on that
  // the attempt may change: the nodes J was given (its requirements' node lists and its own)
  // and the global node, field by field as the feasible search, the now-check, the idle-task
  // sums and the feature test read them (Hold counted the reservations, node event changes,
  // preemptions and table slots). N.B. the allocation between Hold and NoteStart writes only
  // the job, and a start changes nodes only among those it was given; what it does
  // elsewhere (preemption, reservations, nodes added) moves a count.
  void NoteStart(const kjob_t *J);
  // The attempt after Hold ended without a started job: when a start was noted and the noted
  // nodes and counts are as they were, what Hold put aside serves again (and whatever was
  // built since is forgotten); otherwise everything is forgotten, as Clear does. Nothing
  // when nothing is put aside. FALSE when something was put aside and is now forgotten.
  bool Settle();
  // How many times Settle gave back what Hold put aside (diagnostics and tests).
  int Kept = 0;
  // Switches Settle's giving back on (the default) or off (Settle then forgets everything,
  // as Clear does), for comparisons.
  static void EnableKeep(bool Enable);
  // The feasible list of J over the window, as KJobGetFNL gives it at an unbounded start
  // time (same result code and list); from the list of an earlier job of the same shape when
  // there is one. J's first requirement is changed while a new list is built and restored.
  int GetFNL(kjob_t *J, knl_t *FNL);
  // TRUE when J cannot be selected in the window and neither the feasible list nor the
  // selection (KJobSelectKNL without preemption) need be asked, since both calls would leave
  // nothing behind (no log line at the current verbosity, no event, no changed job field):
  // the tasks of J that every window node holds now (its available, configured and dedicated
  // amounts, as the selection's node check counts them), summed, fall short of J's task
  // count. False whenever that cannot be shown.
  bool IdleTasksShort(const kjob_t *J);
  // TRUE when J (one requirement) asks for node features that no window node has, so that
  // its feasible list is empty; the list need not be built, as the failing search would leave
  // nothing behind (no log line at the current verbosity, no event, no changed job field).
  // False whenever that cannot be shown.
  bool FeaturesNowhere(const kjob_t *J);
  // FeaturesNowhere(J), or IdleTasksShort(J) for a job offered no preemption (NoPreemption).
  bool RulesOut(const kjob_t *J, bool NoPreemption);
  // Switches IdleTasksShort and FeaturesNowhere on (the default) or off (always false), for
  // comparisons.
  static void EnableIdleBound(bool Enable);
  // How many jobs IdleTasksShort and FeaturesNowhere ruled out in this process (diagnostics
  // and tests).
  static long ShortTotal();
  // TRUE when lists may be shared in this call (exposed for tests).
  bool Sharing() const { return Usable; }
  // How many lists were built and how many were reused in this call (diagnostics and tests).
  int Built = 0, Reused = 0;
  // How many lists built again took the reserved positions of the last retired list of
  // their shape (first fit; diagnostics and tests).
  int MarksTaken = 0;
  // How many jobs IdleTasksShort and FeaturesNowhere ruled out in this call (diagnostics and
  // tests).
  int ShortJobs = 0;

 private:
  // A node list that moves by handing its array over (a plain list copies it), so that
  // entries move between the kept, built and retired lists without copying nodes.
  struct MovedList : knl_t {
    MovedList() = default;
    MovedList(MovedList &&O) noexcept { Take(O); }
    MovedList &operator=(MovedList &&O) noexcept
    {
      if (this != &O) {
        std::free(Array);
        Take(O);
      }
      return *this;
    }
    void Take(MovedList &O)
    {
      Array = O.Array;
      Size = O.Size;
      O.Array = nullptr;
      O.Size = 0;
    }
  };
  struct Entry {
    kbfshape_t Shape;
    MovedList List;   // every feasible node with its task count
    int NodeCount = 0;
    int TaskSum = 0;  // 0: no node of the window is feasible
    // First fit: the positions of List whose nodes hold reservation events (only those can
    // fail the now-check), the entries and task sum of the whole list, and the size of the
    // reservation table and the count of node event changes when they were found.
    std::vector<int> Reserved;
    // Per reserved position: the earliest start of a reservation that could fail the
    // now-check there (not a job's, holding the whole node); none: the largest long.
    std::vector<long> BlockFrom;
    int ListCount = 0, ListSum = 0;
    size_t RsvStamp = 0;
    size_t REChanges = 0; // node reservation-event changes noted when marked
    bool Marked = false;
  };
  // The tasks of one per-task amount that the window's nodes hold now, summed in window
  // order as far as a job asked (IdleTasksShort).
  struct NowSum {
    int Procs = 0, Mem = 0, Swap = 0, Disk = 0;
    long Tasks = 0;       // over the first Next window nodes
    int Next = 0;         // window position of the next node to add
    bool Done = false;    // every window node is added
    bool Bounded = true;  // false: a window node's reservations rule the bound out
    bool Centric = false; // an added node is in a preemptor-centric partition
  };
  // Adds window nodes to S until its sum reaches Want or the window ends.
  void SumNow(NowSum *S, long Want) const;
  // Finds the reserved positions of E's list (first fit).
  void Mark(Entry *E);
  // The earliest start of a reservation on N that could fail the now-check (the largest long
  // for none); kept per node for the call while the reservation table's size, N's event
  // count and N's event change stamp stay, so that the lists built again after every start
  // attempt are marked quickly.
  long BlockFrom(const knode_t *N);
  std::vector<long> NodeFrom;
  std::vector<size_t> NodeEvents; // N's event count + 1 when NodeFrom holds N's; 0: unknown
  std::vector<unsigned long> NodeStamp; // N's event change stamp when NodeFrom was made
  size_t NodeRsvStamp = 0;
  bool Eligible(const kjob_t *J) const;
  int Direct(kjob_t *J, knl_t *FNL, const kbitmap_t *Mode) const;

  const knl_t *Window = nullptr;
  const kpar_t *P = nullptr;
  const kbitmap_t *ResMode = nullptr;
  bool Usable = false;
  bool NowCheck = false; // first fit: each job's copy is filtered by the now-check
  long StartStamp = 0, PreemptStamp = 0; // state counters when the lists were built
  std::vector<Entry> Entries;
  // Marked entries dropped by Clear or a start (the newest last, at most as many as the
  // lists kept), kept only for their reserved positions: a list built again that is the same
  // node for node, while no reservation was made and no node event changed, has the same
  // positions (first fit).
  std::vector<Entry> Retired;
  void Retire();
  // Gives E the reserved positions of a retired entry of J's shape whose list is E's, when
  // they still hold; TRUE when it did.
  bool TakeMarks(Entry *E, const kjob_t *J);
  std::vector<NowSum> NowSums;
  // Required features (and their mode) that no window node has (FeaturesNowhere).
  struct Lacked {
    kbitmap_t FBM;
    int Mode = 0;
    bool Nowhere = false;
  };
  std::vector<Lacked> Lacks;
  // Every feature some window node has (the bytes of their feature maps OR-ed) and how many
  // nodes the window holds; made with the first lacked-feature answer after Lacks was
  // emptied, and dropped with it.
  struct FeatureUnion {
    std::vector<unsigned char> Bytes;
    int Nodes = 0;
    bool Made = false;
  };
  FeatureUnion Union;
  // Whether some window node passes the feature test of RQ (KReqCheckFeatures): answered
  // from the union where it decides, else by testing the nodes.
  bool FeaturesSomewhere(const kreq_t *RQ);
  // The job-independent conditions of IdleTasksShort and FeaturesNowhere; drops the sums and
  // lacked features when a start or preemption happened since they were made.
  bool Quiet(const kjob_t *J);
  // IdleTasksShort and FeaturesNowhere once Quiet(J) holds.
  bool TasksShort(const kjob_t *J);
  bool LacksFeatures(const kjob_t *J);
  // Forgets the lists, sums and lacked features built (not those Hold put aside).
  void ForgetBuilt();
  long SumStartStamp = 0, SumPreemptStamp = 0; // state counters when the sums were made
  // What Hold put aside, and what NoteStart recorded of the attempt.
  struct Aside {
    bool Held = false;   // Hold put the caches aside
    bool Noted = false;  // NoteStart recorded the nodes and counts
    std::vector<Entry> Entries;
    std::vector<NowSum> NowSums;
    std::vector<Lacked> Lacks;
    FeatureUnion Union;
    long Preempts = 0;       // KStat.TotalPreemptJobs at Hold
    size_t RsvCount = 0;     // reservation table size at Hold
    size_t REChanges = 0;    // node event changes noted at Hold
    int Slots = 0, MaxNodes = 0; // node table slots and node limit at Hold
    std::vector<const knode_t *> Nodes; // the nodes recorded, in order
    std::vector<unsigned char> Image;   // their fields as NoteStart read them
    std::vector<unsigned char> Now;     // scratch: the same fields read again by Settle
  };
  Aside Put;
  // Appends the fields of Nodes that the caches read to Out.
  static void ImageOf(const std::vector<const knode_t *> &Nodes, std::vector<unsigned char> *Out);
};
