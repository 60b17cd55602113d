// The shape catalogue by size class, the candidate shapes of a node count, the fits a
// requirement tries, and the testing and ordering of a requirement's candidate shapes.
#include "TorusShapeGen.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "Cray3DTorusNodeAlloc.h"
#include "KLog.h"
#include "TorusReqFit.h"

// The initialiser list must set systemShape before InitSizeClasses runs, because the catalogue is
// built from it.
TorusShapeGen::TorusShapeGen(const TorusShape &SystemShape, double MinNodeAllowance,
                             double MaxIntFrag)
    : systemShape(SystemShape), minNodeAllowance(MinNodeAllowance), maxIntFrag(MaxIntFrag)
{
  InitSizeClasses();
}

// Adds S to the class of its volume. Classes stay in ascending order with one class per volume and
// no shape twice, so the generating loops may overlap freely. GetShapes depends on that order.
void TorusShapeGen::RecordShape(const TorusShape &S)
{
  const int64_t V = S.Volume();
  // The upper bound protects the cast of V to int when a class is created.
  if (S.x <= 0 || S.y <= 0 || S.z <= 0 || V <= 0 || V > INT_MAX)
    return;
  if (S.x > systemShape.x || S.y > systemShape.y || S.z > systemShape.z)
    return;
  // Finds the first class that is not smaller than V. An equal one takes the shape; otherwise the
  // new class goes in front of it. With classes 2 and 8, a volume of 4 lands between them.
  auto It = std::find_if(classes.begin(), classes.end(),
                         [V](const SizeClass &C) { return C.sizeLimit >= V; });
  if (It != classes.end() && It->sizeLimit == V) {
    if (std::find(It->shapes.begin(), It->shapes.end(), S) == It->shapes.end())
      It->shapes.push_back(S);
    return;
  }
  classes.insert(It, SizeClass((int)V, {S}));
}

void TorusShapeGen::InitSizeClasses()
{
  classes.clear();
  const int X = systemShape.x, Y = systemShape.y, Z = systemShape.z;
  if (X <= 0 || Y <= 0 || Z <= 0)
    return; // unconfigured: no catalogue

  // Small shapes within a blade or chassis.
  static const TorusShape Fixed[] = {{1, 1, 1}, {1, 2, 1}, {1, 4, 1}, {1, 4, 2}, {1, 4, 3},
                                     {1, 4, 4}, {1, 4, 5}, {1, 4, 6}, {1, 4, 7}, {1, 4, 8},
                                     {3, 2, 1}, {1, 2, 3}, {2, 4, 4}, {3, 4, 4}};
  for (const TorusShape &S : Fixed)
    RecordShape(S);

  // Compact boxes of 4 to 8 along X and Z.
  for (int x = 4; x <= 8; x++)
    for (int z = 4; z <= 8; z++)
      for (int y = 2; y <= 6; y += 2)
        RecordShape(TorusShape(x, y, z));

  // Slabs one chassis deep.
  const int GY = std::min(Y / 2, 12);
  // Extents run over node positions. With Y = 24, GY is 12 and y takes 4, 8 and 12.
  for (int i = 2; i <= X / 2; i++)
    for (int y = 4; y <= GY; y += 4)
      RecordShape(TorusShape(i, y, 8));

  // Larger boxes up to half the machine, with their doubled-up variants.
  for (int i = X / 3; i <= X / 2; i++)
    for (int y = 4; y <= Y / 2; y += 2)
      for (int j = 8; j <= Z / 2; j++) {
        RecordShape(TorusShape(i, y, j));
        // A box spanning half of X or Z is also recorded at full length and half the y. For X = 8,
        // 4x8x8 and 8x4x8 node positions both hold 256. The test on y keeps y / 2 even.
        if (y > 4 && y % 4 == 0) {
          if (i == X / 2)
            RecordShape(TorusShape(X, y / 2, j));
          if (j == Z / 2)
            RecordShape(TorusShape(i, y / 2, Z));
        }
      }

  // Halves and quarters of the machine.
  for (int y = 4; y <= Y / 2; y += 2) {
    // Halving an extent of 1 gives 0, and RecordShape drops such a shape.
    RecordShape(TorusShape(X / 2, y, Z / 2));
    RecordShape(TorusShape(X / 2, y, Z));
    RecordShape(TorusShape(X, y, Z / 2));
  }

  // Whole X-Z planes of growing depth.
  for (int y = 4; y <= Y; y += 2)
    RecordShape(TorusShape(X, y, Z));
}

// Collects the shapes of classes that hold Size nodes, smallest first. Classes are taken while the
// unused share is within maxIntFrag, or until one reaches MinLargest. For Size 90 and an allowance
// of 10, MinLargest is 100: class 96 is taken, and so is the next one whatever its waste.
std::vector<TorusShape> TorusShapeGen::GetShapes(int Size) const
{
  std::vector<TorusShape> Shapes;
  // The smallest class size that leaves the head-room for down or service nodes; an
  // allowance of 100 percent or more asks for ever larger classes.
  long MinLargest = LONG_MAX;
  if (minNodeAllowance < 100.0) {
    const double M = (Size * 100.0) / (100.0 - minNodeAllowance);
    // Casting a double too large for long is undefined, so MinLargest keeps LONG_MAX in that case.
    if (M < (double)LONG_MAX)
      MinLargest = (long)M;
  }
  long MaxIncluded = 0;
  for (const SizeClass &C : classes) {
    const double S = C.sizeLimit;
    // Stopping at the first failure is right only because classes ascend: both the unused share
    // and MaxIncluded grow along the way.
    if (!(maxIntFrag >= (S - Size) * 100.0 / S || MaxIncluded < MinLargest))
      break;
    if (C.sizeLimit < Size)
      continue;
    Shapes.insert(Shapes.end(), C.shapes.begin(), C.shapes.end());
    MaxIncluded = C.sizeLimit;
  }
  return Shapes;
}

std::string TorusShapeGen::GetSizeClassDesc() const
{
  std::string Desc = " (size)   (shapes)\n";
  for (size_t I = 0; I < classes.size(); I++) {
    const SizeClass &C = classes[I];
    if (I == 0 && C.sizeLimit == 1)
      continue;
    char Size[32];
    snprintf(Size, sizeof(Size), " %5d    ", C.sizeLimit);
    Desc += Size;
    for (const TorusShape &S : C.shapes)
      Desc += " " + S.ToString();
    Desc += "\n";
  }
  return Desc;
}

// Puts the higher bisection bandwidth first, then larger z, larger x and smaller y. std::sort
// needs a strict weak ordering, so bandwidths are compared exactly; a tolerance would make
// equality non-transitive.
bool CompareShapeFavorability::operator()(const TorusShape &A, const TorusShape &B) const
{
  const double BA = nodeAlloc.BisectionBandwidth(A, TorusLocation::None());
  const double BB = nodeAlloc.BisectionBandwidth(B, TorusLocation::None());
  if (BA != BB)
    return BA > BB;
  if (A.z != B.z)
    return A.z > B.z;
  if (A.x != B.x)
    return A.x > B.x;
  return A.y < B.y;
}

// Without an explicit geometry, each candidate shape becomes a fit of rank 0. Otherwise ranks
// count from 1 in the order the elements are listed, and an element with only a location tries all
// candidate shapes there.
std::vector<TorusReqFit> Cray3DTorusNodeAlloc::GetReqFits(const TorusJob::Req &R) const
{
  std::vector<TorusReqFit> Fits;
  auto AddCandidates = [&](int Rank, const TorusLocation &Loc) {
    for (const TorusShape &S : R.candidateShapes) {
      TorusReqFit F(R, false);
      F.shape = S;
      F.explicitGeoRank = Rank;
      F.explicitLoc = Loc;
      Fits.push_back(F);
    }
  };
  if (R.explicitGeo.Empty()) {
    AddCandidates(0, TorusLocation::None());
    return Fits;
  }
  int Rank = 0;
  for (const TorusExplicitGeo::Element &E : R.explicitGeo.Elements()) {
    Rank++;
    if (E.shape == TorusShape::None()) {
      AddCandidates(Rank, E.location);
      continue;
    }
    TorusReqFit F(R, false);
    F.explicitGeoRank = Rank;
    F.explicitLoc = E.location;
    if (E.maxz <= 0) {
      F.shape = E.shape;
      Fits.push_back(F);
      continue;
    }
    // An element with z = 4 and maxz = 6 yields fits with z of 4, 5 and 6, each keeping 4 nodes
    // per Z pencil. A maxz below z yields none.
    F.nodesPerZPencil = E.shape.z;
    for (int Z = E.shape.z; Z <= E.maxz; Z++) {
      F.shape = TorusShape(E.shape.x, E.shape.y, Z);
      Fits.push_back(F);
    }
  }
  return Fits;
}

// Drops the candidate shapes that can't be placed even on an empty machine and sorts the rest by
// favourability. It replaces the list in place, so GetReqFits called afterwards returns candidate
// fits in that order.
void Cray3DTorusNodeAlloc::TestCandidateShapes(TorusJob *Job, TorusJob::Req *R)
{
  if (Job == nullptr || R == nullptr)
    return;
  KLOG(7, fSTRUCT, klTRACE3, "TestCandidateShapes(%s:%s)\n", Job->JobID(), R->index);
  // The empty machine with every compute node eligible: a shape that fits nowhere here
  // never fits.
  TorusState Empty = idealState;
  // Empty is a copy, so marking nodes eligible leaves idealState as it was.
  Empty.MarkNodesEligible(allComputeNodes);
  std::vector<TorusShape> Kept;
  for (const TorusShape &S : R->candidateShapes) {
    TorusReqFit F(*R, false);
    F.shape = S;
    F.any = true;
    if (FitShape(Job, F, Empty)) {
      Kept.push_back(S);
      KLOG(7, fSTRUCT, klDEBUG, "%s works for %s nodes\n", S.ToString(), R->nodeCount);
    } else {
      KLOG(7, fSTRUCT, klDEBUG, "found no %s shape containing %s nodes (omitting)\n",
           S.ToString(), R->nodeCount);
    }
  }
  std::sort(Kept.begin(), Kept.end(), CompareShapeFavorability(*this));
  R->candidateShapes = std::move(Kept);
}
