// Torus jobs: explicit geometry requests, creation, registration and removal
// (include/Cray3DTorusNodeAlloc.h).
#include "Cray3DTorusNodeAlloc.h"

#include <cerrno>
#include <cctype>
#include <cstdlib>

#include "KLog.h"
#include "KNL.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

// Pieces of Text between separators, as lines are read: a trailing separator yields no
// empty piece, a leading or doubled one does, an empty text yields none.
static std::vector<std::string> __CJSplit(const std::string &Text, char Sep)
{
  std::vector<std::string> Out;
  size_t Pos = 0;
  // Ending the loop once Pos reaches the size is what drops a trailing separator: "a+" gives "a",
  // while "a++b" gives "a", "" and "b".
  while (Pos < Text.size()) {
    size_t At = Text.find(Sep, Pos);
    if (At == std::string::npos) {
      Out.push_back(Text.substr(Pos));
      break;
    }
    Out.push_back(Text.substr(Pos, At - Pos));
    Pos = At + 1;
  }
  return Out;
}

// A signed decimal integer at *P (blanks before it allowed, at least one digit) within
// [Lo, Hi]; *P moves past it. False when there is none or it is out of range.
static bool __CJReadInt(const char **P, long long Lo, long long Hi, long long *Out)
{
  const char *S = *P;
  while (*S == ' ' || *S == '\t')
    S++;
  const char *D = (*S == '+' || *S == '-') ? S + 1 : S;
  // Checked before strtoll, which would otherwise return 0 for text without digits and skip blanks
  // of its own accord. A sign must be followed directly by a digit, so "+ 5" is refused.
  if (!isdigit((unsigned char)*D))
    return false;
  // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // reject a valid number.
  errno = 0;
  char *End = nullptr;
  long long V = strtoll(S, &End, 10);
  if (errno == ERANGE || V < Lo || V > Hi)
    return false;
  *Out = V;
  *P = End;
  return true;
}

// One geometry element into E. FAILURE with EMsg naming the element (or the unrecognised
// rest of it).
static int __CJParseElement(const std::string &Elem, const TorusShape &Sys,
                            TorusExplicitGeo::Element *E, std::string &EMsg)
{
  const size_t At = Elem.find('@');
  TorusLocation Loc = TorusLocation::None();
  if (At != std::string::npos) {
    const char *P = Elem.c_str() + At + 1;
    long long X, Y, Z;
    // The conditions run left to right and stop at the first mismatch, so P is not read past the
    // terminating zero. The middle number counts pairs of y positions: with a system y of 16 it
    // may run from 0 to 7.
    if (!__CJReadInt(&P, 0, (long long)Sys.x - 1, &X) || *P++ != '.' ||
        !__CJReadInt(&P, 0, ((long long)Sys.y - 1) / 2, &Y) || *P++ != '.' ||
        !__CJReadInt(&P, 0, (long long)Sys.z - 1, &Z) || *P != '\0') {
      EMsg = "invalid location in geometry '" + Elem + "'";
      return FAILURE;
    }
    // Doubling turns the pair number into a real coordinate, so "0.3.5" becomes x 0, y 6, z 5. The
    // y of a requested location is therefore even.
    Loc = TorusLocation(Sys, (int32_t)X, (int32_t)(2 * Y), (int32_t)Z);
  }

  TorusShape Shape = TorusShape::None();
  long long MaxZ = 0;
  // An element that starts with "@" gives a location alone and keeps the shape None. An empty
  // element does enter this branch and fails there, because no number is found.
  if (Elem.empty() || Elem[0] != '@') {
    const char *P = Elem.c_str();
    long long X, Y, Z;
    // The middle size is in pairs as well and is doubled below: "4x3x8" asks for a shape of 4 by 6
    // by 8. The shape may be followed by a location or by a maxz clause, but maxz has to come
    // before the "@".
    if (!__CJReadInt(&P, 1, Sys.x, &X) || *P++ != 'x' || !__CJReadInt(&P, 1, Sys.y / 2, &Y) ||
        *P++ != 'x' || !__CJReadInt(&P, 1, Sys.z, &Z) ||
        (*P != '\0' && *P != '@' && *P != ':')) {
      EMsg = "invalid shape in geometry '" + Elem + "'";
      return FAILURE;
    }
    if (*P == ':') {
      if (Elem.compare(P - Elem.c_str(), 6, ":maxz=") != 0) {
        EMsg = "unrecognized string in geometry: '" + std::string(P) + "'";
        return FAILURE;
      }
      P += 6;
      // maxz may not be smaller than the requested z nor larger than the system's. "2x2x4:maxz=8"
      // gives shape 2 by 4 by 4 with maxz 8; without the clause maxz stays 0.
      if (!__CJReadInt(&P, Z, Sys.z, &MaxZ) || (*P != '\0' && *P != '@')) {
        EMsg = "invalid maxz in geometry '" + Elem + "'";
        return FAILURE;
      }
    }
    Shape = TorusShape((int32_t)X, (int32_t)(2 * Y), (int32_t)Z);
  }
  *E = TorusExplicitGeo::Element(Shape, Loc);
  // Set after the element has been assigned as a whole, which would overwrite it.
  E->maxz = (int32_t)MaxZ;
  return SUCCESS;
}

// "+" separates requirements and "/" separates the elements of one requirement; part N belongs to
// J->Req[N]. A part is parsed completely before its requirement is touched, so a bad part leaves
// that requirement's geometry alone, while earlier parts have already been applied. EMsg is filled
// in on failure.
int Cray3DTorusNodeAlloc::ParseGeometry(kjob_t *J, const char *Geometry, bool Template,
                                        std::string &EMsg) const
{
  KLOG(7, fSTRUCT, klTRACE3, "ParseGeometry(%s, %s)\n", (J != nullptr) ? J->Name : "",
       (Geometry == nullptr) ? "(null)" : Geometry);
  if (Geometry == nullptr) {
    EMsg = "null geometry string";
    return FAILURE;
  }
  if (J == nullptr) {
    EMsg = "no job";
    return FAILURE;
  }
  std::string Text = Geometry;
  if (Text.compare(0, 6, "torus:") == 0)
    Text.erase(0, 6);

  const std::vector<std::string> Parts = __CJSplit(Text, '+');
  int ReqCount = 0;
  while (ReqCount < KMAX_REQ_PER_JOB && J->Req[ReqCount] != nullptr)
    ReqCount++;
  // Fewer parts than requirements is allowed, and the remaining requirements keep the geometry
  // they have. Empty text has no parts and succeeds without changing anything.
  if ((int)Parts.size() > ReqCount) {
    EMsg = "too many requirements in geometry '" + std::string(Geometry) + "'";
    return FAILURE;
  }

  for (size_t N = 0; N < Parts.size(); N++) {
    std::vector<TorusExplicitGeo::Element> Elements;
    for (const std::string &Elem : __CJSplit(Parts[N], '/')) {
      TorusExplicitGeo::Element E;
      if (__CJParseElement(Elem, systemShape, &E, EMsg) == FAILURE)
        return FAILURE;
      Elements.push_back(E);
    }
    kreq_t *RQ = J->Req[N];
    delete RQ->TAGeometry;
    // Cleared at once because an empty part leaves the loop body just below, and the pointer would
    // otherwise refer to freed memory. This is also how a geometry is removed: in "4x2x8++2x1x2"
    // the second requirement ends up with none.
    RQ->TAGeometry = nullptr;
    if (Elements.empty())
      continue;
    TorusExplicitGeo *G = new TorusExplicitGeo(Template);
    for (const TorusExplicitGeo::Element &E : Elements)
      G->AddElement(E);
    // The requirement now owns the object; the next ParseGeometry that reaches it deletes it.
    RQ->TAGeometry = G;
    KLOG(7, fCONFIG, klTRACE3, "%s:%s geometry set to %s\n", J->Name, (int)N, G->ToString());
  }
  return SUCCESS;
}

// An object already held under the job's name is returned unchanged and ReqCounts is ignored, so a
// caller wanting a rebuild must call DeleteJob first. Empty ReqCounts means the layout is read
// from the allocated nodes; otherwise candidate shapes are collected for a placement still to be
// found. jobById holds the result until DeleteJob frees it.
TorusJob *Cray3DTorusNodeAlloc::CreateJob(kjob_t *J, std::vector<std::pair<int, int>> ReqCounts,
                                          bool TestShapes)
{
  if (J == nullptr)
    return nullptr;
  KLOG(7, fSTRUCT, klTRACE3, "CreateJob(%s)\n", J->Name);
  auto It = jobById.find(J->Name);
  if (It != jobById.end()) {
    KLOG(1, fSTRUCT, klWARNING, "%s: a TorusJob object already exists for this job: %s\n",
         J->Name, It->second->ToString());
    return It->second;
  }

  TorusJob *Job = new TorusJob(J);
  if (ReqCounts.empty()) {
    DeriveGeometry(Job);
  } else {
    for (size_t I = 0; I < ReqCounts.size() && I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
      TorusJob::Req R;
      R.index = (int)I;
      R.nodeCount = ReqCounts[I].first;
      R.tasksPerNode = ReqCounts[I].second;
      // The cast gives null for a missing geometry or one of another kind, and the default
      // explicitGeo then stays. The geometry is copied because ParseGeometry may later delete the
      // one in the request.
      if (const auto *G = dynamic_cast<const TorusExplicitGeo *>(J->Req[I]->TAGeometry))
        R.explicitGeo = *G;
      R.candidateShapes = shapeGen.GetShapes(R.nodeCount);
      // Runs before bandwidth and ideal cost are worked out, so both are based on the requirement
      // as the test leaves it.
      if (TestShapes)
        TestCandidateShapes(Job, &R);
      R.bestBandwidth = BestBisectionBandwidth(R.candidateShapes);
      R.idealAppCost = IdealPlacementAppCost(Job, R);
      Job->AddReq(R);
    }
  }
  jobById[Job->JobID()] = Job;
  stats.countJobCreate++;
  return Job;
}

// Rebuilds shape and location from the nodes a job already has. The node count is the size of the
// node set, not the number requested, and the bounding box becomes the sole candidate shape.
void Cray3DTorusNodeAlloc::DeriveGeometry(TorusJob *Job)
{
  if (Job == nullptr || Job->KuvoJob() == nullptr)
    return;
  kjob_t *J = Job->KuvoJob();
  KLOG(7, fSTRUCT, klTRACE3, "DeriveGeometry(%s)\n", J->Name);
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    const kreq_t *RQ = J->Req[I];
    TorusJob::Req R;
    R.index = I;
    R.busyNodes = NLToNodeSet(&RQ->NodeList);
    R.nodeCount = (int)R.busyNodes.size();
    R.tasksPerNode = (RQ->TasksPerNode > 0) ? RQ->TasksPerNode : MaxTasksPerNode(&RQ->NodeList);
    TorusPlacedShape Box = BoundingBox(NodeSetToPlacedShapes(R.busyNodes), true);
    R.shape = Box.shape;
    R.location = Box.location;
    R.candidateShapes = {Box.shape};
    // Sorts the nodes in the box into service, down and idle. If 6 nodes are busy in a 2 by 2 by 2
    // box and the other two are a service node and a node that is up, the result is one service
    // node and one idle node. Without a location table the loop is skipped and these counts stay
    // at their defaults.
    for (int X = 0; X < Box.shape.x && nodeByLoc != nullptr; X++)
      for (int Y = 0; Y < Box.shape.y; Y++)
        for (int Z = 0; Z < Box.shape.z; Z++) {
          TorusNode *N = nodeByLoc[Box.location.Translated(X, Y, Z).Index()];
          if (N == nullptr)
            continue;
          // The order decides double cases: a service node that is also down counts as service.
          // Down is judged by the present state, even when the job is being created for a future
          // one.
          if (N->ServiceNode())
            R.serviceNodeCount++;
          else if (presentState.NodeDown(N))
            R.downNodeCount++;
          else if (R.busyNodes.count(N) == 0)
            R.idleNodes.insert(N);
        }
    Job->AddReq(R);
  }
  KLOG(7, fSTRUCT, klTRACE3, "derived: %s\n", Job->ToString());
}

// Gives a (nodes, tasks per node) pair per requirement, in the order CreateJob expects. A null job
// gives an empty list, which CreateJob takes as a request to derive the layout from nodes.
std::vector<std::pair<int, int>> Cray3DTorusNodeAlloc::GetReqCounts(const kjob_t *J,
                                                                    const knl_t *NodeLists) const
{
  std::vector<std::pair<int, int>> Counts;
  for (int I = 0; J != nullptr && I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    const kreq_t *RQ = J->Req[I];
    int TPN = RQ->TasksPerNode;
    if (TPN == 0)
      TPN = MaxTasksPerNode((NodeLists != nullptr) ? &NodeLists[I] : nullptr);
    // A list entry of 0 tasks would make the division below meaningless.
    if (TPN < 1)
      TPN = 1;
    // An explicit node count wins; otherwise the tasks are divided with rounding up, so 10 tasks
    // at 4 per node need (10 + 3) / 4 = 3 nodes. With no task setting and no node list the divisor
    // is 1024, and 2000 tasks come to 2 nodes.
    int NC = RQ->NodeCount;
    if (NC == 0)
      NC = (RQ->TaskCount + TPN - 1) / TPN;
    Counts.emplace_back(NC, TPN);
  }
  return Counts;
}

// Returns the smallest task count in the list, so 16, 8, 16 gives 8. The result is capped at 1024,
// which is also the answer for a null or empty list.
int Cray3DTorusNodeAlloc::MaxTasksPerNode(const knl_t *NL)
{
  int Min = 1024;
  knode_t *N = nullptr;
  int TC = 0;
  for (int I = 0; NL != nullptr && KNLGetValAtIndex(NL, I, &N, &TC) == SUCCESS; I++)
    if (TC < Min)
      Min = TC;
  return Min;
}

// The pointer still belongs to jobById and is invalid once DeleteJob has run for that job. Callers
// must expect null, since states keep job ids that can outlive the object.
TorusJob *Cray3DTorusNodeAlloc::GetJob(const std::string &Id) const
{
  auto It = jobById.find(Id);
  if (It == jobById.end()) {
    KLOG(9, fSTRUCT, klDEBUG, "%s: no TorusJob found\n", Id);
    return nullptr;
  }
  return It->second;
}

// Frees the object but leaves the torus states alone, so nodes marked for the job stay marked.
// StopJob needs the object and therefore has to run before this.
void Cray3DTorusNodeAlloc::DeleteJob(const kjob_t *J)
{
  if (J == nullptr)
    return;
  KLOG(7, fSTRUCT, klTRACE3, "DeleteJob(%s)\n", J->Name);
  auto It = jobById.find(J->Name);
  if (It == jobById.end()) {
    KLOG(9, fSTRUCT, klDEBUG, "%s: no TorusJob found\n", J->Name);
    return;
  }
  delete It->second;
  jobById.erase(It);
  stats.countJobDestroy++;
}

void Cray3DTorusNodeAlloc::DeleteJobIfTemp(const kjob_t *J)
{
  if (J == nullptr || !bmisset(&J->IFlags, kjifTemporaryJob))
    return;
  KLOG(7, fSTRUCT, klTRACE3, "%s: deleting temporary job\n", J->Name);
  DeleteJob(J);
}

int Cray3DTorusNodeAlloc::RegisterJob(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  KLOG(7, fSTRUCT, klTRACE3, "RegisterJob(%s)\n", J->Name);
  stats.countApiRegisterJob++;
  if (!IsConfigured())
    return SUCCESS;

  TorusJob *Job = GetJob(J->Name);
  // In these modes a stored object may not match the nodes the job was really given, so it is
  // replaced by one derived from the node list. In other modes an existing object, with the
  // placement it holds, is kept.
  if (Job != nullptr && (KSched.Mode == ksmMonitor || KSched.Mode == ksmTest)) {
    KLOG(7, fSTRUCT, klTRACE3,
         "%s: in monitor mode so deriving topology info from actual node allocation\n", J->Name);
    DeleteJob(J);
    Job = nullptr;
  }
  if (Job == nullptr)
    Job = CreateJob(J, {}, true);
  if (Job == nullptr)
    return FAILURE;
  for (const TorusJob::Req &R : Job->Reqs())
    for (const std::string &Line : R.fitHistory)
      KLOG(7, fSTRUCT, klTRACE3, "%s:%s: %s\n", Job->JobID(), R.index, Line);

  StartJob(Job, presentState);
  stats.countJobStart[0]++;
  // The cached future state no longer matches the present.
  futureState = TorusState();
  SanityCheckState(presentState);
  return SUCCESS;
}

// Frees the job's nodes in the present state but keeps its TorusJob, which DestroyJob removes. A
// job without an object, not started or not active is not accounted for, yet the call still
// succeeds.
int Cray3DTorusNodeAlloc::UnregisterJob(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  KLOG(7, fSTRUCT, klTRACE3, "UnregisterJob(%s)\n", J->Name);
  stats.countApiUnregisterJob++;
  if (!IsConfigured())
    return SUCCESS;

  TorusJob *Job = GetJob(J->Name);
  if (Job == nullptr) {
    KLOG(7, fSTRUCT, klTRACE3, "%s: no TorusJob found\n", J->Name);
  } else if (J->StartTime != 0 && presentState.ActiveJobs().count(Job->JobID()) != 0) {
    StopJob(Job, presentState);
    stats.countJobStop[0]++;
    const int64_t W = J->AWallTime;
    const int64_t B = Job->BusyNodeCount(), I = Job->IdleNodeCount();
    const int64_t G = Job->GapNodeCount(), N = Job->NodeCount();
    // Node-seconds are wall time multiplied by nodes. With W 3600, 6 busy and 2 idle nodes, 28800
    // are allocated and 7200 of them count as internal fragmentation. Gap nodes are summed
    // separately. The cost is multiplied as a double and truncated afterwards, so a factor of 1.25
    // gives 36000.
    stats.countNodeSecondsAlloc += W * (B + I);
    stats.countNodeSecondsIntFrag += W * I;
    stats.countGapNodeSecondsAlloc += W * G;
    stats.countNodeSecAllocCost += (int64_t)(Job->AppCost() * (double)(W * (B + I)));
    stats.histJobs.Add(N, 1);
    stats.histNodeSecAlloc.Add(N, W * (B + I));
    stats.histNodeSecIntFrag.Add(N, W * I);
  }
  // Dropped even when no job was stopped, so the cached future state is not reused after this
  // call.
  futureState = TorusState();
  SanityCheckState(presentState);
  return SUCCESS;
}

// Forgets the recorded reservation and the object without touching node marks. A running job has
// to pass through UnregisterJob first, because StopJob can no longer be given its layout
// afterwards.
int Cray3DTorusNodeAlloc::DestroyJob(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  KLOG(7, fSTRUCT, klTRACE3, "DestroyJob(%s)\n", J->Name);
  rsvCache.erase(J->Name);
  DeleteJob(J);
  return SUCCESS;
}
