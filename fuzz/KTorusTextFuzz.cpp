// Fuzz target of the torus allocator's two text readers: the network configuration
// (NETWORKCFG, TorusConfig::SetAttributes) and a job's explicit geometry request
// (Cray3DTorusNodeAlloc::ParseGeometry). The input holds the configuration text, then a line
// "--", then the geometry text. The first byte chooses the torus the geometry is read for
// (bits 0-1: one of the torus shapes configured at start) and the job's requirements (bits
// 2-3: one to four).
//
// What each reader takes must write back as text it takes again, to the same result: the
// configuration's text (GetAttributes) read into a fresh configuration writes the same text
// again, and a check alone (ValidateOnly) stores nothing; the geometry written back from the
// requirements (one part per requirement joined by "+") reads into a fresh job to the same
// elements. The jobs are freed after each input; the allocators live for the process.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Cray3DTorusNodeAlloc.h"
#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "KReq.h"
#include "KUStr.h"
#include "TorusConfig.h"
#include "TorusGeometry.h"
#include "kuvo-global.h"

namespace {

// X, Y (Gemini rows), Z of each torus the geometry may be read for.
constexpr int Shapes[4][3] = {{2, 2, 8}, {4, 4, 16}, {1, 2, 8}, {8, 6, 24}};
std::unique_ptr<Cray3DTorusNodeAlloc> Alloc[4];

// A job of Reqs requirements; freed by FreeJob.
kjob_t *NewJob(int Reqs)
{
  kjob_t *J = new kjob_t();
  KUStrCpy(J->Name, "fuzz.1", sizeof(J->Name));
  for (int I = 0; I < Reqs; I++) {
    J->Req[I] = new kreq_t();
    J->Req[I]->Index = I;
  }
  return J;
}

void FreeJob(kjob_t *J)
{
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    KReqDestroy(J->Req.Slot(I));
  delete J;
}

const TorusExplicitGeo *Geo(const kjob_t *J, int R)
{
  return dynamic_cast<const TorusExplicitGeo *>(J->Req[R]->TAGeometry);
}

// The geometry text of J's requirements: "+" between parts, trailing empty parts left out.
std::string GeometryText(const kjob_t *J, int Reqs)
{
  std::vector<std::string> Parts;
  for (int I = 0; I < Reqs; I++) {
    const TopoAwareExplicitGeo *G = J->Req[I]->TAGeometry;
    KFUZZ_CHECK(G == nullptr || Geo(J, I) != nullptr, "requirement %d holds a torus geometry", I);
    Parts.push_back((G != nullptr) ? G->ToString() : "");
  }
  while (!Parts.empty() && Parts.back().empty())
    Parts.pop_back();
  std::string Text;
  for (size_t I = 0; I < Parts.size(); I++)
    Text += ((I > 0) ? "+" : "") + Parts[I];
  return Text;
}

bool SameElement(const TorusExplicitGeo::Element &A, const TorusExplicitGeo::Element &B)
{
  return A.shape == B.shape && A.maxz == B.maxz && A.location == B.location &&
         A.location.x == B.location.x && A.location.y == B.location.y &&
         A.location.z == B.location.z;
}

void CheckConfig(const std::string &Text)
{
  TorusConfig Fresh;
  const std::string Defaults = Fresh.GetAttributes();

  TorusConfig Check;
  Check.SetAttributes(Text.c_str(), true);
  KFUZZ_CHECK(Check.GetAttributes() == Defaults, "a check stored something:\n%s",
              Check.GetAttributes().c_str());

  TorusConfig A;
  if (A.SetAttributes(Text.c_str(), false) != 1)
    return;
  std::string Written = A.GetAttributes();
  // Unset dimensions write as a word no reader takes: they are left out of the text.
  const std::string Unset = "TORUSDIMENSIONS=" + TorusShape::None().ToString() + " ";
  if (A.systemShape == TorusShape::None() && Written.compare(0, Unset.size(), Unset) == 0)
    Written.erase(0, Unset.size());
  TorusConfig B;
  KFUZZ_CHECK(B.SetAttributes(Written.c_str(), false) == 1, "the written text is refused:\n%s",
              Written.c_str());
  const std::string Again = B.GetAttributes();
  KFUZZ_CHECK(Again == A.GetAttributes(), "the text read back differs:\n%s\n%s",
              A.GetAttributes().c_str(), Again.c_str());
  KFUZZ_CHECK(A.systemShape == B.systemShape, "the dimensions differ");
}

void CheckGeometry(const Cray3DTorusNodeAlloc &T, int Reqs, const std::string &Text)
{
  kjob_t *J = NewJob(Reqs);
  std::string EMsg;
  const int RC = T.ParseGeometry(J, Text.c_str(), false, EMsg);
  KFUZZ_CHECK(RC == SUCCESS || !EMsg.empty(), "a refusal without a message");
  if (RC == SUCCESS) {
    const std::string Written = GeometryText(J, Reqs);
    kjob_t *K = NewJob(Reqs);
    std::string EMsg2;
    KFUZZ_CHECK(T.ParseGeometry(K, Written.c_str(), false, EMsg2) == SUCCESS,
                "the written geometry '%s' is refused: %s", Written.c_str(), EMsg2.c_str());
    for (int I = 0; I < Reqs; I++) {
      const TorusExplicitGeo *GA = Geo(J, I), *GB = Geo(K, I);
      KFUZZ_CHECK((GA == nullptr) == (GB == nullptr), "requirement %d: geometry once only", I);
      if (GA == nullptr)
        continue;
      KFUZZ_CHECK(GA->Elements().size() == GB->Elements().size(),
                  "requirement %d: %zu and %zu elements", I, GA->Elements().size(),
                  GB->Elements().size());
      for (size_t E = 0; E < GA->Elements().size(); E++)
        KFUZZ_CHECK(SameElement(GA->Elements()[E], GB->Elements()[E]),
                    "requirement %d element %zu: '%s' read back as '%s'", I, E,
                    GA->Elements()[E].ToString().c_str(), GB->Elements()[E].ToString().c_str());
    }
    FreeJob(K);
  }
  FreeJob(J);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  kfuzz::ModelRegister();
  const std::string &Dir = kfuzz::PrivateDir("ktorus-text-fuzz");
  KUStrCpy(KSched.CfgDir, (Dir + "/").c_str(), sizeof(KSched.CfgDir));
  for (int S = 0; S < 4; S++) {
    const int X = Shapes[S][0], YG = Shapes[S][1], Z = Shapes[S][2];
    FILE *F = fopen((Dir + "/geometry.cfg").c_str(), "we");
    KFUZZ_CHECK(F != nullptr, "the geometry file");
    int N = 0;
    for (int x = 0; x < X; x++)
      for (int y = 0; y < YG; y++)
        for (int z = 0; z < Z; z++)
          for (int h = 0; h < 2; h++)
            fprintf(F, "nodegeometry[nid%05d] location=%d.%d.%d\n", N++, x, y, z);
    fclose(F);
    Alloc[S] = std::make_unique<Cray3DTorusNodeAlloc>();
    const std::string Cfg = "TORUSDIMENSIONS=" + std::to_string(X) + "x" + std::to_string(YG) +
                            "x" + std::to_string(Z);
    Alloc[S]->Configure(Cfg.c_str(), false);
    KFUZZ_CHECK(Alloc[S]->IsConfigured(), "torus %s configured", Cfg.c_str());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 14)
    return 0;
  const uint8_t Mode = Data[0];
  std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
  Text = Text.c_str(); // both readers take C texts
  std::string Cfg, Geometry;
  kfuzz::SplitReports(Text, false, &Cfg, &Geometry);

  CheckConfig(Cfg);
  CheckGeometry(*Alloc[Mode & 0x03], 1 + ((Mode >> 2) & 0x03), Geometry);
  return 0;
}
