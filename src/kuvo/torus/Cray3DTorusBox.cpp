// Box geometry on the torus: per-axis bitmaps, intersection, bounding boxes, wrapping,
// dateline crossings, bisection bandwidth and route-through nodes
// (include/Cray3DTorusNodeAlloc.h).
#include "Cray3DTorusNodeAlloc.h"

#include <algorithm>

// The low N bits set (N from 0 to 63).
static uint64_t __CBLow(int N)
{
  if (N <= 0)
    return 0;
  // Shifting a 64-bit value by 64 or more is undefined, so a full mask is returned without a
  // shift.
  if (N >= 64)
    return ~(uint64_t)0;
  return ((uint64_t)1 << N) - 1;
}

// A run of S bits from bit L on a ring of N bits, wrapping from N-1 to 0.
static uint64_t __CBRun(int S, int L, int N)
{
  // An unusable ring, an empty run or a start off the ring gives an empty bitmap rather than an
  // error. The limit of 63 also keeps the shift by N - L below 64 when L is 0.
  if (N <= 0 || N > 63 || S <= 0 || L < 0 || L >= N)
    return 0;
  uint64_t M = __CBLow(std::min(S, N));
  // The left shift places the run and the right shift brings back what passed the end. With S=3,
  // L=6, N=8 they set bits 6 to 8 and bit 0; the final mask drops bit 8, leaving 6, 7 and 0.
  M = (M << L) | (M >> (N - L));
  return M & __CBLow(N);
}

void Cray3DTorusNodeAlloc::ShapeToBitmaps(const TorusShape &S, const TorusLocation &L,
                                          uint64_t *XBits, uint64_t *YBits, uint64_t *ZBits) const
{
  *XBits = __CBRun(S.x, L.x, systemShape.x);
  *YBits = __CBRun(S.y, L.y, systemShape.y);
  *ZBits = __CBRun(S.z, L.z, systemShape.z);
}

// Finds the longest run of clear bits around the ring and returns its complement, the shortest run
// covering every set bit. An empty bitmap or unusable ring size gives location 0 and size 0.
void Cray3DTorusNodeAlloc::BitmapToBounds(uint64_t Bits, int DimSize, bool ReflectRouting,
                                          int *Loc, int *Size) const
{
  *Loc = 0;
  *Size = 0;
  if (DimSize <= 0 || DimSize > 63)
    return;
  const uint64_t Mask = __CBLow(DimSize);
  Bits &= Mask;
  if (Bits == 0)
    return;
  int Best = 0, GapStart = 0;
  for (int I = 0; I < DimSize; I++) {
    // __builtin_clzll is undefined for 0; the early return and the rotation, which loses no bits,
    // keep Bits nonzero.
    const int High = 63 - __builtin_clzll(Bits);
    const int Count = DimSize - 1 - High;
    // The strict comparison keeps the first of equal gaps. Bits 0 and 4 on a ring of 8 leave two
    // gaps of 3; the one starting at 5 wins, giving location 0 and size 5.
    if (Count > Best) {
      Best = Count;
      GapStart = DimSize - (I + Count);
    }
    Bits = ((Bits << 1) | (Bits >> (DimSize - 1))) & Mask;
  }
  *Loc = (((GapStart + Best) % DimSize) + DimSize) % DimSize;
  *Size = DimSize - Best;
  // With reflected routing, an extent over half the ring is widened to the whole ring: 5 of 8
  // becomes 8 at location 0, while 4 stays.
  if (ReflectRouting && *Size > DimSize / 2) {
    *Loc = 0;
    *Size = DimSize;
  }
}

// A box is the product of its three axis runs, so two boxes share a node only if they overlap on
// all axes. An empty run on one axis rules out intersection.
bool Cray3DTorusNodeAlloc::ShapesIntersect(const TorusShape &S1, const TorusLocation &L1,
                                           const TorusShape &S2, const TorusLocation &L2) const
{
  uint64_t X1, Y1, Z1, X2, Y2, Z2;
  ShapeToBitmaps(S1, L1, &X1, &Y1, &Z1);
  ShapeToBitmaps(S2, L2, &X2, &Y2, &Z2);
  return (X1 & X2) != 0 && (Y1 & Y2) != 0 && (Z1 & Z2) != 0;
}

// Tests that the second box lies within the first, axis by axis. An empty axis of the second box
// passes, being a subset of anything.
bool Cray3DTorusNodeAlloc::ShapeContains(const TorusShape &S1, const TorusLocation &L1,
                                         const TorusShape &S2, const TorusLocation &L2) const
{
  uint64_t X1, Y1, Z1, X2, Y2, Z2;
  ShapeToBitmaps(S1, L1, &X1, &Y1, &Z1);
  ShapeToBitmaps(S2, L2, &X2, &Y2, &Z2);
  return (X2 & ~X1) == 0 && (Y2 & ~Y1) == 0 && (Z2 & ~Z1) == 0;
}

// Axes are merged separately, so the result can include positions that belong to none of the
// shapes. An empty list yields a zero shape.
TorusPlacedShape Cray3DTorusNodeAlloc::BoundingBox(const std::vector<TorusPlacedShape> &Shapes,
                                                   bool ReflectRouting) const
{
  uint64_t X = 0, Y = 0, Z = 0;
  for (const TorusPlacedShape &P : Shapes) {
    uint64_t BX, BY, BZ;
    ShapeToBitmaps(P.shape, P.location, &BX, &BY, &BZ);
    X |= BX;
    Y |= BY;
    Z |= BZ;
  }
  int LX, SX, LY, SY, LZ, SZ;
  BitmapToBounds(X, systemShape.x, ReflectRouting, &LX, &SX);
  BitmapToBounds(Y, systemShape.y, ReflectRouting, &LY, &SY);
  BitmapToBounds(Z, systemShape.z, ReflectRouting, &LZ, &SZ);
  return TorusPlacedShape(TorusShape(SX, SY, SZ), TorusLocation(systemShape, LX, LY, LZ));
}

// Returns bit 1 for x, 2 for y and 4 for z where the extent is over half the ring but not all of
// it. On a ring of 24 that means 13 to 23.
int Cray3DTorusNodeAlloc::ShapeCanWrap(const TorusShape &S) const
{
  int Dims = 0;
  if (systemShape.x / 2 < S.x && S.x < systemShape.x)
    Dims |= 1;
  if (systemShape.y / 2 < S.y && S.y < systemShape.y)
    Dims |= 2;
  if (systemShape.z / 2 < S.z && S.z < systemShape.z)
    Dims |= 4;
  return Dims;
}

std::string Cray3DTorusNodeAlloc::ShapeCanWrapString(const TorusShape &S) const
{
  const int Dims = ShapeCanWrap(S);
  std::string Out;
  const char *Names[3] = {"X", "Y", "Z"};
  for (int I = 0; I < 3; I++) {
    if ((Dims & (1 << I)) == 0)
      continue;
    if (!Out.empty())
      Out += " ";
    Out += Names[I];
  }
  return Out;
}

bool Cray3DTorusNodeAlloc::GeometryCanWrap(const TorusExplicitGeo &G) const
{
  auto Between = [](int V, int D) { return D / 2 < V && V < D; };
  for (const TorusExplicitGeo::Element &E : G.Elements()) {
    if (E.shape != TorusShape::None() &&
        (Between(E.shape.x, systemShape.x) || Between(E.shape.y, systemShape.y) ||
         Between(E.shape.z, systemShape.z)))
      return true;
    // This test also applies to elements whose shape is None.
    if (Between(E.maxz, systemShape.z))
      return true;
  }
  return false;
}

// Bits 0-1 of the result stand for x, 2-3 for y and 4-5 for z, with one bit per mask index I.
// BisectionBandwidth tests them in these pairs.
int Cray3DTorusNodeAlloc::ShapeCrossesDLZBoundaries(const TorusShape &S,
                                                    const TorusLocation &L) const
{
  uint64_t X, Y, Z;
  ShapeToBitmaps(S, L, &X, &Y, &Z);
  int Bits = 0;
  for (int I = 0; I < 2; I++) {
    if (S.x > 1 && (((dlzXEntryMask[I] & X) != 0) || ((dlzXExitMask[I] & X) != 0)))
      Bits |= 1 << I;
    if (S.y > 2 && (((dlzYEntryMask[I] & Y) != 0) || ((dlzYExitMask[I] & Y) != 0)))
      Bits |= 1 << (I + 2);
    if (S.z > 1 && (((dlzZEntryMask[I] & Z) != 0) || ((dlzZExitMask[I] & Z) != 0)))
      Bits |= 1 << (I + 4);
  }
  return Bits;
}

// Takes the weakest of the three axes, each being a link rate times a cross-section times a wrap
// factor.
double Cray3DTorusNodeAlloc::BisectionBandwidth(const TorusShape &S, const TorusLocation &L) const
{
  const int X = systemShape.x, Y = systemShape.y, Z = systemShape.z;
  if (X <= 0 || Y <= 0 || Z <= 0)
    return 0.0;
  TorusLocation T = L;
  if (L == TorusLocation::None()) {
    // Judged without a place: the free area's origin, moved up to a blade and chassis
    // boundary where the area leaves room for it.
    const TorusPlacedShape &F = dlzFreeArea;
    int TY = F.location.y, TZ = F.location.z;
    // With y at 6 the next boundary is 2 away, so y moves to 8 only if the free area is at least 2
    // longer than the shape.
    if (TY % 4 != 0 && F.shape.y - S.y >= 4 - TY % 4)
      TY += 4 - TY % 4;
    if (TZ % 8 != 0 && F.shape.z - S.z >= 8 - TZ % 8)
      TZ += 8 - TZ % 8;
    T = TorusLocation(systemShape, F.location.x, TY, TZ);
  }
  const int Bounds = ShapeCrossesDLZBoundaries(S, T);
  const double Div = config.dlzBandwidthDivisor;

  double Rate = ((T.z % 8) + S.z > 8) ? 6000 : 9750;
  if (Bounds & (16 | 32))
    Rate /= Div;
  double Wrap = (S.z > Z / 2) ? (S.z - 1) * 2.0 / (Z - 1) : 1;
  const double ZBW = Wrap * Rate * ((S.x * S.y) / 2);

  Rate = ((T.y % 4) + S.y > 4) ? 3000 : 6000;
  if (Bounds & (4 | 8))
    Rate /= Div;
  // Works in pairs of y positions: with Y=16 and S.y=12 the factor is (6 - 1) * 2 / (8 - 1), about
  // 1.43.
  Wrap = (S.y > Y / 2) ? ((S.y / 2) - 1) * 2.0 / ((Y / 2) - 1) : 1;
  const double YBW = Wrap * Rate * (S.z * S.x);

  // When the torus is one wide in x, this copy keeps x from deciding the minimum.
  double XBW = ZBW;
  if (X != 1) {
    Rate = 6000;
    if (Bounds & (1 | 2))
      Rate /= Div;
    Wrap = (S.x > X / 2) ? (S.x - 1) * 2.0 / (X - 1) : 1;
    XBW = Wrap * Rate * (S.z * (S.y / 2));
  }
  return std::min(XBW, std::min(YBW, ZBW));
}

double Cray3DTorusNodeAlloc::BestBisectionBandwidth(const std::vector<TorusShape> &Shapes) const
{
  double Best = 0.0;
  for (size_t I = 0; I < Shapes.size(); I++) {
    const double B = BisectionBandwidth(Shapes[I], TorusLocation::None());
    if (I == 0 || B > Best)
      Best = B;
  }
  return Best;
}

// For each wrapping axis, collects usable nodes in the rest of the ring beside the box. With 16 of
// 24 in x starting at 4, that is the 8 positions from 20, wrapping to 3.
TorusNodeSet Cray3DTorusNodeAlloc::GetRouteThroughNodes(const TorusShape &S,
                                                        const TorusLocation &L,
                                                        const TorusState &State) const
{
  TorusNodeSet Nodes;
  const int Dims = ShapeCanWrap(S);
  if (Dims & 1)
    Nodes.merge(GetUsableNodes(TorusShape(systemShape.x - S.x, S.y, S.z), L.Translated(S.x, 0, 0),
                               State));
  if (Dims & 2)
    Nodes.merge(GetUsableNodes(TorusShape(S.x, systemShape.y - S.y, S.z), L.Translated(0, S.y, 0),
                               State));
  if (Dims & 4)
    Nodes.merge(GetUsableNodes(TorusShape(S.x, S.y, systemShape.z - S.z), L.Translated(0, 0, S.z),
                               State));
  return Nodes;
}

void Cray3DTorusNodeAlloc::UpdateRouteThroughInfo(TorusState &State) const
{
  std::vector<std::pair<TorusNodeSet, long>> Sets;
  for (const std::string &Id : State.WrappingJobs()) {
    const TorusJob *Job = GetJob(Id);
    if (Job == nullptr)
      continue;
    for (const TorusJob::Req &R : Job->Reqs()) {
      TorusNodeSet Nodes = GetRouteThroughNodes(R.shape, R.location, State);
      if (Nodes.empty())
        continue;
      // A requested time of 3600 with largeJobShadow 25 puts the shadow 2700 before the expected
      // end; 100 puts it at the end itself.
      const long Shadow =
          Job->ExpectedEndTime() -
          (long)((double)Job->RequestedTime() * (1.0 - config.largeJobShadow / 100.0));
      Sets.emplace_back(std::move(Nodes), Shadow);
    }
  }
  State.MarkNodesRouteThrough(Sets);
}
