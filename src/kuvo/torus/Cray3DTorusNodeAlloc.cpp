// Torus allocator construction and configuration (include/Cray3DTorusNodeAlloc.h).
#include "Cray3DTorusNodeAlloc.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "KLog.h"
#include "kuvo-global.h"

// Builds the allocator's picture of the machine from its configuration: the node table, the tree
// of blocks over it, and the masks and cost tables that depend on the torus shape. Configure
// drives the work: once a shape is given, CreateNodes fills nodeByLoc from the geometry file, then
// CreateBlock cuts the torus into nested blocks and links each single-node block to its node. That
// order matters, because the link is made through nodeByLoc. ApplyConfig then derives the cost
// factors, the zone masks and the free area, and runs again on later calls. KTorusRegister offers
// a factory for the allocator.
#define KTORUS_GEOM_LINE 4096 // longest geometry file line read; longer lines are refused

Cray3DTorusNodeAlloc::Cray3DTorusNodeAlloc()
    : shapeGen(TorusShape(1, 4, 8), 6, 12), stats(TorusShape(1, 4, 8)),
      prevStats(TorusShape(1, 4, 8))
{
}

Cray3DTorusNodeAlloc::~Cray3DTorusNodeAlloc()
{
  delete systemBlock;
  // nodeByLoc owns the nodes, service nodes included. nodeById and allComputeNodes hold some of
  // the same pointers, so nothing may be deleted through them.
  if (nodeByLoc != nullptr && systemShape != TorusShape::None()) {
    const int64_t N = systemShape.Volume();
    for (int64_t I = 0; I < N; I++)
      delete nodeByLoc[I];
  }
  delete[] nodeByLoc;
  for (auto &[Id, Job] : jobById)
    delete Job;
}

int Cray3DTorusNodeAlloc::Configure(const char *Cfg, bool ValidateOnly)
{
  KLOG(7, fSTRUCT, klTRACE3, "Configure(%s)\n", (Cfg == nullptr) ? "NULL" : Cfg);

  int RC = config.SetAttributes(Cfg, ValidateOnly);
  if (RC != 1)
    KLOG(1, fSTRUCT, klERROR, "invalid configuration\n");

  // Construction is skipped once IsConfigured() holds, so a later call with other dimensions
  // leaves nodes and blocks alone and only reruns ApplyConfig.
  if (!IsConfigured() && config.systemShape != TorusShape::None()) {
    systemShape = config.systemShape;
    stats = TorusStats(systemShape);
    prevStats = stats;
    if (CreateNodes()) {
      CreateBlock(nullptr, systemShape, TorusLocation(systemShape, 0, 0, 0));
      // States sized for the torus, so that nothing indexes past them before the first
      // update rebuilds them.
      idealState = TorusState(systemShape, systemBlock);
      idleState = idealState;
      presentState = idealState;
      futureState = idealState;
    } else {
      // CreateNodes fails only when the geometry file cannot be opened. Going back to None makes
      // UpdateResourceInfo refuse to run instead of working on a torus without nodes.
      systemShape = TorusShape::None();
    }
  }

  if (IsConfigured())
    ApplyConfig();
  return RC;
}

int Cray3DTorusNodeAlloc::GetConfiguration(std::string &Cfg) const
{
  Cfg = config.GetAttributes();
  return 1;
}

uint64_t Cray3DTorusNodeAlloc::DLZEntryMask(int Axis, int Zone) const
{
  // Bad arguments read like a zone that does not exist, since ApplyConfig also stores 0 for a zone
  // of extent 0.
  if (Zone < 0 || Zone > 1)
    return 0;
  switch (Axis) {
  case 0: return dlzXEntryMask[Zone];
  case 1: return dlzYEntryMask[Zone];
  case 2: return dlzZEntryMask[Zone];
  default: return 0;
  }
}

uint64_t Cray3DTorusNodeAlloc::DLZExitMask(int Axis, int Zone) const
{
  if (Zone < 0 || Zone > 1)
    return 0;
  switch (Axis) {
  case 0: return dlzXExitMask[Zone];
  case 1: return dlzYExitMask[Zone];
  case 2: return dlzZExitMask[Zone];
  default: return 0;
  }
}

// Remainder with the sign of the dividend, as integer division gives it; D <= 0 gives V.
static int __CTMod(int V, int D)
{
  return (D <= 0) ? V : V % D;
}

// Start and width of the part of one axis outside its two zones (P positive, N negative) on
// an axis of D positions; Unit is 2 on Y (a Gemini) and 1 elsewhere.
static void __CTFreeSpan(const TorusDatelineZone &P, const TorusDatelineZone &N, int D, int Unit,
                         int *Start, int *Width)
{
  int S, W;
  if (P.extent == Unit) {
    S = __CTMod(N.start + Unit, D);
    W = D - 3 * Unit;
  } else {
    S = __CTMod(P.start + P.extent, D);
    // N.extent counts downwards from N.start. The width comes out one Unit short of the free
    // stretch, and ApplyConfig adds that unit back. With D = 8, P at 0 extent 2 and N at 7 extent
    // -2, S is 2 and W is 7 - 2 - 2 = 3, which gives the four positions 2 to 5.
    W = __CTMod(N.start + N.extent - S, D);
  }
  // The free stretch may run over the end of the axis. With D = 8, P at 3 extent 2 and N at 2
  // extent -2, S is 5 and W is -5, corrected to 3: positions 5, 6, 7 and 0.
  if (W < 0)
    W += D;
  // With no zones (starts and extents 0) the difference is 0 although the whole axis is free; D =
  // 8 then gives 7, and 8 once the unit is added.
  if (W == 0)
    W = D - Unit;
  *Start = S;
  *Width = W;
}

void Cray3DTorusNodeAlloc::ApplyConfig()
{
  appCostFactors.clear();
  systemCostFactors.clear();
  allCostFactors.clear();
  const TorusConfig &C = config;
  appCostFactors = {
      {"ShapeVolume", C.weightShapeVolume, &Cray3DTorusNodeAlloc::CostShapeVolume},
      {"MaxHopCount", C.weightMaxHopCount, &Cray3DTorusNodeAlloc::CostMaxHopCount},
      {"BBPNDelta", C.weightBBPNDelta, &Cray3DTorusNodeAlloc::CostBisectionBandwidthDelta},
      {"GeometryRank", C.weightGeometryRank, &Cray3DTorusNodeAlloc::CostGeometryRank}};
  systemCostFactors = {
      {"FragmentedBlocks", C.weightFragmentedBlocks, &Cray3DTorusNodeAlloc::CostFragmentedBlocks},
      {"ServiceNodes", C.weightServiceNodes, &Cray3DTorusNodeAlloc::CostServiceNodes},
      {"InternalFragmentation", C.weightInternalFragmentation,
       &Cray3DTorusNodeAlloc::CostInternalFragmentation},
      {"NeighboringFreeNodes", C.weightNeighboringFreeNodes,
       &Cray3DTorusNodeAlloc::CostNeighboringFreeNodes},
      {"NeighboringTimeDelta", C.weightNeighboringTimeDelta,
       &Cray3DTorusNodeAlloc::CostNeighboringTimeDelta},
      {"NodePriority", C.weightNodePriority, &Cray3DTorusNodeAlloc::CostNodePriority},
      {"PreemptedJobs", C.weightPreemptedJobs, &Cray3DTorusNodeAlloc::CostPreemptedJobs},
      {"PreemptedNodes", C.weightPreemptedNodes, &Cray3DTorusNodeAlloc::CostPreemptedNodes}};
  // The full table is the two partial ones joined, so a new factor belongs in just one of them;
  // put in both, it would appear twice here.
  allCostFactors = appCostFactors;
  allCostFactors.insert(allCostFactors.end(), systemCostFactors.begin(), systemCostFactors.end());

  // Positions where a box enters or leaves each zone, one Gemini deep.
  const TorusDatelineZone *ZX = C.datelineZoneX, *ZY = C.datelineZoneY, *ZZ = C.datelineZoneZ;
  for (int I = 0; I < 2; I++) {
    // Zone 0 grows upwards from its start and zone 1 downwards, so the last position lies one step
    // back from start + extent. Start 2 with extent 3 ends at 2 + 3 - 1 = 4; start 7 with extent
    // -2 ends at 7 - 2 + 1 = 6. Y steps by 2, a whole Gemini.
    const int Step = (I == 0) ? -1 : 1;
    TorusLocation Entry(systemShape, ZX[I].start, ZY[I].start, ZZ[I].start);
    TorusLocation Exit(systemShape, ZX[I].start + ZX[I].extent + Step,
                       ZY[I].start + ZY[I].extent + 2 * Step, ZZ[I].start + ZZ[I].extent + Step);
    ShapeToBitmaps(geminiShape, Entry, &dlzXEntryMask[I], &dlzYEntryMask[I], &dlzZEntryMask[I]);
    ShapeToBitmaps(geminiShape, Exit, &dlzXExitMask[I], &dlzYExitMask[I], &dlzZExitMask[I]);
    // A zone of extent 0 still has a start, so masks were computed for it above. They are cleared
    // here, or a box could seem to cross a zone that is not there.
    if (ZX[I].extent == 0)
      dlzXEntryMask[I] = dlzXExitMask[I] = 0;
    if (ZY[I].extent == 0)
      dlzYEntryMask[I] = dlzYExitMask[I] = 0;
    if (ZZ[I].extent == 0)
      dlzZEntryMask[I] = dlzZExitMask[I] = 0;
  }

  int SX, WX, SY, WY, SZ, WZ;
  __CTFreeSpan(ZX[0], ZX[1], systemShape.x, 1, &SX, &WX);
  __CTFreeSpan(ZY[0], ZY[1], systemShape.y, 2, &SY, &WY);
  __CTFreeSpan(ZZ[0], ZZ[1], systemShape.z, 1, &SZ, &WZ);
  dlzFreeArea = TorusPlacedShape(TorusShape(WX + 1, WY + 2, WZ + 1),
                                 TorusLocation(systemShape, SX, SY, SZ));

  shapeGen = TorusShapeGen(systemShape, C.minNodeAllowance, C.maxIntFrag);
}

// Parses one geometry line (already cut at "#" and stripped in front):
// nodegeometry[NAME] location=X.Y.Z, keyword and "location=" in any case. False when the
// line has another form or a number is out of range.
static bool __CTParseGeomLine(const char *L, const TorusShape &Sys, std::string *Name,
                              int *X, int *Y, int *Z)
{
  static const char Key[] = "nodegeometry[";
  if (strncasecmp(L, Key, sizeof(Key) - 1) != 0)
    return false;
  const char *P = L + sizeof(Key) - 1;
  const char *N = P;
  // A name holding any other character, such as a hyphen, stops the scan before the bracket, and
  // the line is refused by the next test, as an empty name is.
  while (isalnum((unsigned char)*P) || *P == '_')
    P++;
  if (P == N || *P != ']' || P - N > KMAX_NAME)
    return false;
  Name->assign(N, P - N);
  P++;
  if (!isspace((unsigned char)*P))
    return false;
  while (isspace((unsigned char)*P))
    P++;
  static const char Loc[] = "location=";
  if (strncasecmp(P, Loc, sizeof(Loc) - 1) != 0)
    return false;
  P += sizeof(Loc) - 1;
  const int Limit[3] = {Sys.x, Sys.y / 2, Sys.z}; // Y is given in Gemini units
  int V[3];
  for (int I = 0; I < 3; I++) {
    if (!isdigit((unsigned char)*P))
      return false;
    long long Acc = 0;
    while (isdigit((unsigned char)*P)) {
      Acc = Acc * 10 + (*P - '0');
      // Tested after each digit, so Acc cannot overflow however long the number is. With Sys.y = 8
      // the Y limit is 4: 3 is accepted and 4 refused.
      if (Acc >= Limit[I])
        return false;
      P++;
    }
    V[I] = (int)Acc;
    if (I < 2) {
      if (*P != '.')
        return false;
      P++;
    }
  }
  while (isspace((unsigned char)*P))
    P++;
  if (*P != '\0')
    return false;
  *X = V[0];
  *Y = V[1];
  *Z = V[2];
  return true;
}

bool Cray3DTorusNodeAlloc::CreateNodes()
{
  const std::string &File = config.nodeGeomFilename;
  const int64_t Count = systemShape.Volume();
  delete[] nodeByLoc;
  // The trailing () zeroes the table. Null marks a position not yet taken, which both the reading
  // loop and the service pass rely on.
  nodeByLoc = new TorusNode *[Count]();
  config.nodeGeomErrors = 0;

  FILE *F = fopen(File.c_str(), "re");
  if (F == nullptr) {
    KLOG(1, fCONFIG, klERROR, "%s: %s\n", File, strerror(errno));
    delete[] nodeByLoc;
    nodeByLoc = nullptr;
    return false;
  }

  char Buf[KTORUS_GEOM_LINE];
  while (fgets(Buf, sizeof(Buf), F) != nullptr) {
    size_t Len = strlen(Buf);
    bool TooLong = false;
    // A full buffer without a newline means a cut line, but a last line that merely lacks its
    // newline is complete; feof tells the two apart.
    if (Len > 0 && Buf[Len - 1] != '\n' && !feof(F)) {
      // Drop the rest of an overlong line; it counts as one bad line.
      TooLong = true;
      int Ch;
      while ((Ch = fgetc(F)) != EOF && Ch != '\n')
        ;
    }
    char *Hash = strchr(Buf, '#');
    if (Hash != nullptr)
      *Hash = '\0';
    char *L = Buf;
    while (*L == ' ' || *L == '\t')
      L++;
    Len = strlen(L);
    while (Len > 0 && (L[Len - 1] == '\n' || L[Len - 1] == '\r'))
      L[--Len] = '\0';
    if (*L == '\0' && !TooLong)
      continue;

    std::string Name;
    int X = 0, Y = 0, Z = 0;
    bool OK = !TooLong && __CTParseGeomLine(L, systemShape, &Name, &X, &Y, &Z);
    if (OK) {
      // The file gives both nodes of a Gemini the same location. The first one read goes to 2 * Y
      // and the second to the odd position beside it: location=1.2.3 fills Y 4, then Y 5, and a
      // third line for that place is refused.
      TorusLocation Where(systemShape, X, 2 * Y, Z);
      if (nodeByLoc[Where.Index()] != nullptr)
        Where = Where.Translated(0, 1, 0);
      if (nodeByLoc[Where.Index()] != nullptr) {
        KLOG(1, fCONFIG, klERROR, "%s: too many nodes at location %s\n", File, Where.ToString());
        OK = false;
      } else if (nodeById.count(Name) != 0) {
        KLOG(1, fCONFIG, klERROR, "%s: multiple locations given for node %s\n", File, Name);
        OK = false;
      } else {
        TorusNode *N = new TorusNode(Name, Where);
        nodeByLoc[Where.Index()] = N;
        nodeById[Name] = N;
        allComputeNodes.insert(N);
        KLOG(9, fCONFIG, klDEBUG, "CreateNodes(): created %s\n", N->ToString());
      }
    }
    // A bad line is logged and counted but does not stop the load.
    if (!OK) {
      KLOG(1, fCONFIG, klERROR, "%s: error in '%s'\n", File, L);
      config.nodeGeomErrors++;
    }
  }
  fclose(F);

  // Each position the file left empty gets a service node, so nodeByLoc holds no nulls afterwards.
  // These nodes are not entered in nodeById or allComputeNodes, which keeps them out of the loops
  // in UpdateResourceInfo and GetDownNodes.
  int Service = 0;
  for (int X = 0; X < systemShape.x; X++)
    for (int Y = 0; Y < systemShape.y; Y++)
      for (int Z = 0; Z < systemShape.z; Z++) {
        TorusLocation Where(systemShape, X, Y, Z);
        if (nodeByLoc[Where.Index()] != nullptr)
          continue;
        TorusNode *N = new TorusNode("service_" + std::to_string(++Service), Where);
        nodeByLoc[Where.Index()] = N;
        KLOG(9, fSTRUCT, klDEBUG, "created %s\n", N->ToString());
      }
  return true;
}

void Cray3DTorusNodeAlloc::CreateBlock(TorusBlock *Parent, const TorusShape &Shape,
                                       const TorusLocation &Location)
{
  TorusBlock *B = new TorusBlock(Parent, Shape, Location);
  if (Parent != nullptr)
    Parent->children.push_back(B);

  // The root is the system block whatever its shape: a torus of exactly one chassis would
  // otherwise make its chassis a system block again, without end.
  if (Parent == nullptr) {
    systemBlock = B;
    const size_t Count = (size_t)systemShape.Volume();
    // Must be sized before the recursion, which writes into these tables by index. A block is
    // entered only at its own Location, so the other positions it covers stay null.
    for (auto *V : {&nodeBlockAt, &geminiBlockAt, &bladeBlockAt, &chassisBlockAt})
      V->assign(Count, nullptr);
    for (int X = 0; X < Shape.x; X += chassisShape.x)
      for (int Y = 0; Y < Shape.y; Y += chassisShape.y)
        for (int Z = 0; Z < Shape.z; Z += chassisShape.z)
          CreateBlock(B, chassisShape, TorusLocation(systemShape, X, Y, Z));
  } else if (Shape == chassisShape) {
    chassisBlocks[Location] = B;
    chassisBlockAt[Location.Index()] = B;
    for (int Z = 0; Z < Shape.z; Z += bladeShape.z)
      CreateBlock(B, bladeShape, Location.Translated(0, 0, Z));
  } else if (Shape == bladeShape) {
    bladeBlocks[Location] = B;
    bladeBlockAt[Location.Index()] = B;
    for (int Y = 0; Y < Shape.y; Y += geminiShape.y)
      CreateBlock(B, geminiShape, Location.Translated(0, Y, 0));
  } else if (Shape == geminiShape) {
    geminiBlocks[Location] = B;
    geminiBlockAt[Location.Index()] = B;
    for (int Y = 0; Y < Shape.y; Y++)
      CreateBlock(B, nodeShape, Location.Translated(0, Y, 0));
  } else {
    nodeBlocks[Location] = B;
    nodeBlockAt[Location.Index()] = B;
    // This link is where BlockChains starts its climb from a node to the root.
    if (nodeByLoc != nullptr && nodeByLoc[Location.Index()] != nullptr)
      nodeByLoc[Location.Index()]->block = B;
  }
}

static TopoAwareNodeAlloc *__CTNew()
{
  // With nothrow, failing to get memory for the object gives a null return instead of an
  // exception.
  return new (std::nothrow) Cray3DTorusNodeAlloc();
}

void KTorusRegister()
{
  KTopoSetTorusConstructor(__CTNew);
}
