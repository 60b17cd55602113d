// Torus network configuration (include/TorusConfig.h).
#include "TorusConfig.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KLog.h"
#include "KMessages.h"
#include "kuvo-global.h"

// The index of a name is its KNetworkAttrEnum value, so order here must follow the enum.
// GetAttributes also relies on the three DLZONE axes being adjacent and the weights running
// without a gap from WEIGHTBBPNDELTA to WEIGHTSHAPEVOLUME.
const char *const KNetworkAttr[] = {
    "[NONE]",           "DLZONEX",          "DLZONEY",
    "DLZONEZ",          "DLZONEBWDIVISOR",  "GEOMAXINTFRAG",
    "LARGEJOBSHADOW",   "MAXINTFRAG",       "TORUSDIMENSIONS",
    "WEIGHTBBPNDELTA",  "WEIGHTFRAGBLOCKS", "WEIGHTGEOMETRYRANK",
    "WEIGHTINTFRAG",    "WEIGHTMAXHOPCOUNT", "WEIGHTNEIGHBORFREE",
    "WEIGHTNEIGHBORTIMEDELTA", "WEIGHTNODEPRIORITY", "WEIGHTPREEMPTEDJOBS",
    "WEIGHTPREEMPTEDNODES", "WEIGHTSERVICENODES", "WEIGHTSHAPEVOLUME",
    nullptr};

// Logs the reason and yields 0, the failure result of the setters, so that a setter can refuse
// with a single return statement.
static int __TCRefuse(const char *What, const std::string &Value, const char *Why)
{
  KLOG(1, fCONFIG, klERROR, "network configuration: %s '%s' refused: %s\n", What, Value, Why);
  return 0;
}

// Reads a signed decimal integer at *P (leading blanks allowed, at least one digit) within
// [Lo, Hi]; *P moves past it. False, *P unchanged, when there is none or it is out of range.
static bool __TCReadInt(const char **P, long long Lo, long long Hi, long long *Out)
{
  const char *S = *P;
  while (*S == ' ' || *S == '\t')
    S++;
  // strtoll would accept other leading white space and report a missing number as 0, so a digit
  // after the optional sign is required first. This also guarantees that End moves past S.
  const char *D = S;
  if (*D == '+' || *D == '-')
    D++;
  if (!isdigit((unsigned char)*D))
    return false;
  // strtoll sets errno only on failure, so a stale ERANGE from an earlier call would otherwise
  // refuse a good number.
  errno = 0;
  char *End = nullptr;
  long long V = strtoll(S, &End, 10);
  if (errno == ERANGE || V < Lo || V > Hi)
    return false;
  *Out = V;
  *P = End;
  return true;
}

// strtod semantics: a number at the start, anything after it ignored. Non-finite values are
// refused, since every real here feeds arithmetic.
static bool __TCReadReal(const std::string &Value, double *Out)
{
  const char *S = Value.c_str();
  char *End = nullptr;
  errno = 0;
  double V = strtod(S, &End);
  // End == S means no digits were read. ERANGE catches overflow such as 1e999, and isfinite
  // catches the words "inf" and "nan", which strtod accepts.
  if (End == S || errno == ERANGE || !std::isfinite(V))
    return false;
  *Out = V;
  return true;
}

TorusConfig::TorusConfig()
{
  // No separator is added, so CfgDir must end in one. It is read here, once, and must be set
  // before a TorusConfig is constructed.
  nodeGeomFilename = std::string(KSched.CfgDir) + "geometry.cfg";
  __BindTables();
}

// A member-wise copy would leave the attribute tables pointing into O, so copying goes through the
// assignment, which binds them anew.
TorusConfig::TorusConfig(const TorusConfig &O)
{
  *this = O;
}

// Copies the settings one by one. A new field has to be added here by hand, or copies keep their
// own old value for it.
TorusConfig &TorusConfig::operator=(const TorusConfig &O)
{
  if (this == &O)
    return *this;
  systemShape = O.systemShape;
  for (int I = 0; I < 2; I++) {
    datelineZoneX[I] = O.datelineZoneX[I];
    datelineZoneY[I] = O.datelineZoneY[I];
    datelineZoneZ[I] = O.datelineZoneZ[I];
  }
  weightShapeVolume = O.weightShapeVolume;
  weightMaxHopCount = O.weightMaxHopCount;
  weightBBPNDelta = O.weightBBPNDelta;
  weightGeometryRank = O.weightGeometryRank;
  weightFragmentedBlocks = O.weightFragmentedBlocks;
  weightServiceNodes = O.weightServiceNodes;
  weightInternalFragmentation = O.weightInternalFragmentation;
  weightNeighboringFreeNodes = O.weightNeighboringFreeNodes;
  weightNeighboringTimeDelta = O.weightNeighboringTimeDelta;
  weightNodePriority = O.weightNodePriority;
  weightPreemptedJobs = O.weightPreemptedJobs;
  weightPreemptedNodes = O.weightPreemptedNodes;
  dlzBandwidthDivisor = O.dlzBandwidthDivisor;
  minNodeAllowance = O.minNodeAllowance;
  maxIntFrag = O.maxIntFrag;
  geoMaxIntFrag = O.geoMaxIntFrag;
  largeJobShadow = O.largeJobShadow;
  nodeGeomFilename = O.nodeGeomFilename;
  nodeGeomErrors = O.nodeGeomErrors;
  // The tables hold addresses of this object's own fields. Copied from O, they would make a later
  // SetAttribute on this object change O, or write to freed memory once O is gone.
  __BindTables();
  return *this;
}

// Maps an attribute to the field that stores it. A null entry means the attribute is not of that
// table's kind, which is how SetAttribute chooses its setter.
void TorusConfig::__BindTables()
{
  attrToWeight.assign(knetaLAST, nullptr);
  attrToDLZone.assign(knetaLAST, nullptr);
  attrToWeight[knetaWeightBBPNDelta] = &weightBBPNDelta;
  attrToWeight[knetaWeightFragBlocks] = &weightFragmentedBlocks;
  attrToWeight[knetaWeightGeometryRank] = &weightGeometryRank;
  attrToWeight[knetaWeightIntFrag] = &weightInternalFragmentation;
  attrToWeight[knetaWeightMaxHopCount] = &weightMaxHopCount;
  attrToWeight[knetaWeightNeighborFree] = &weightNeighboringFreeNodes;
  attrToWeight[knetaWeightNeighborTimeDelta] = &weightNeighboringTimeDelta;
  attrToWeight[knetaWeightNodePriority] = &weightNodePriority;
  attrToWeight[knetaWeightPreemptedJobs] = &weightPreemptedJobs;
  attrToWeight[knetaWeightPreemptedNodes] = &weightPreemptedNodes;
  attrToWeight[knetaWeightServiceNodes] = &weightServiceNodes;
  attrToWeight[knetaWeightShapeVolume] = &weightShapeVolume;
  attrToDLZone[knetaDLZoneX] = datelineZoneX;
  attrToDLZone[knetaDLZoneY] = datelineZoneY;
  attrToDLZone[knetaDLZoneZ] = datelineZoneZ;
}

// Splits Cfg at white space into NAME=value words, then hands each pair to SetAttribute from left
// to right. Returns 1 when all are accepted, which includes a blank string, and 0 for null or at
// the first refusal. Pairs applied before a refused one keep their effect.
int TorusConfig::SetAttributes(const char *Cfg, bool ValidateOnly)
{
  if (Cfg == nullptr)
    return 0;

  // Every word must split before any is applied.
  std::vector<std::pair<std::string, std::string>> Pairs;
  const char *P = Cfg;
  while (*P != '\0') {
    while (*P != '\0' && isspace((unsigned char)*P))
      P++;
    if (*P == '\0')
      break;
    const char *W = P;
    while (*P != '\0' && !isspace((unsigned char)*P))
      P++;
    std::string Word(W, P - W);
    // The split is at the first '=', so "A=b=c" has the value "b=c". "NAME=" is refused here,
    // while "=5" passes with an empty name and fails the lookup below.
    size_t Eq = Word.find('=');
    if (Eq == std::string::npos || Eq + 1 == Word.size()) {
      KLOG(1, fCONFIG, klERROR, "network configuration: '%s' is not NAME=value\n", Word);
      return 0;
    }
    // Only the name is folded to upper case, to match the table. The value keeps its case, so
    // "torusdimensions=4x6x8" works but "4X6X8" does not.
    std::string Name = Word.substr(0, Eq);
    for (char &C : Name)
      C = (char)toupper((unsigned char)C);
    Pairs.emplace_back(Name, Word.substr(Eq + 1));
  }

  for (const auto &[Name, Value] : Pairs) {
    // 0 stands for "not found", so the search starts at 1 and the placeholder "[NONE]" can't be
    // chosen by name.
    int A = 0;
    for (int I = 1; I < knetaLAST; I++)
      if (Name == KNetworkAttr[I]) {
        A = I;
        break;
      }
    if (A == 0) {
      KLOGEVENT(KWM_UNKNOWN_ATTRIBUTE_SPECIFIED, Name, "network", "");
      return 0;
    }
    if (SetAttribute((KNetworkAttrEnum)A, Value, ValidateOnly) != 1)
      return 0;
  }
  return 1;
}

// Sends Value to the setter for Attr. With ValidateOnly the setter gets a local target, so the
// same checks run while the configuration stays as it is.
int TorusConfig::SetAttribute(KNetworkAttrEnum Attr, const std::string &Value, bool ValidateOnly)
{
  // The range test must come first, since Attr indexes both tables below.
  if (Attr <= knetaNONE || Attr >= knetaLAST)
    return 0;
  if (attrToWeight[Attr] != nullptr) {
    double Tmp;
    return SetCostFactorWeight(ValidateOnly ? &Tmp : attrToWeight[Attr], Value);
  }
  if (attrToDLZone[Attr] != nullptr) {
    TorusDatelineZone Tmp[2];
    return SetDatelineZone(ValidateOnly ? Tmp : attrToDLZone[Attr], Value);
  }
  double Tmp = 0.0;
  switch (Attr) {
  case knetaDLZoneBWDivisor:
    return SetDLZBandwidthDivisor(ValidateOnly ? &Tmp : &dlzBandwidthDivisor, Value);
  case knetaGeoMaxIntFrag:
    return SetMaxIntFrag(ValidateOnly ? &Tmp : &geoMaxIntFrag, Value);
  case knetaMaxIntFrag:
    return SetMaxIntFrag(ValidateOnly ? &Tmp : &maxIntFrag, Value);
  case knetaLargeJobShadow:
    return SetLargeJobShadow(ValidateOnly ? &Tmp : &largeJobShadow, Value);
  case knetaTorusDims: {
    // Validation starts from an unset shape, so it checks the value alone and does not refuse
    // because the dimensions are already set.
    TorusShape Unset = TorusShape::None();
    return SetTorusDimensions(ValidateOnly ? &Unset : &systemShape, Value);
  }
  default:
    return 0;
  }
}

// Parses XxYxZ with Y in units of two node positions. "4x6x8" passes the checks and is stored as
// x=4, y=12, z=8; ToString halves y again when printing. Dimensions can be set once only, and a
// refused value leaves *Shape alone.
int TorusConfig::SetTorusDimensions(TorusShape *Shape, const std::string &Value)
{
  if (Shape == nullptr)
    return 0;
  if (*Shape != TorusShape::None())
    return __TCRefuse("TORUSDIMENSIONS", Value, "the torus dimensions are already set");

  long long D[3];
  const char *P = Value.c_str();
  for (int I = 0; I < 3; I++) {
    if (!__TCReadInt(&P, 1, KTORUS_MAX_EXTENT, &D[I]))
      return __TCRefuse("TORUSDIMENSIONS", Value, "each extent must be a number from 1 to 63");
    // The third extent must end the string, so trailing text such as "4x6x8x2" is refused.
    if (*P != ((I < 2) ? 'x' : '\0'))
      return __TCRefuse("TORUSDIMENSIONS", Value, "the form is XxYxZ");
    if (I < 2)
      P++;
  }
  if (D[1] % 2 != 0)
    return __TCRefuse("TORUSDIMENSIONS", Value, "Y must be even");
  if (D[2] % 8 != 0)
    return __TCRefuse("TORUSDIMENSIONS", Value, "Z must be a multiple of 8");
  // Y is doubled on storing, so its own limit is lower than that of X and Z: 30 gives 60 and
  // passes, 32 gives 64 and is refused.
  if (2 * D[1] > KTORUS_MAX_EXTENT)
    return __TCRefuse("TORUSDIMENSIONS", Value, "Y covers more than 63 node positions");

  *Shape = TorusShape((int32_t)D[0], (int32_t)(2 * D[1]), (int32_t)D[2]);
  // Defaults belong only to the real system shape. A validation call passes a local shape and must
  // not touch the dateline zones.
  if (Shape == &systemShape)
    SetDLZoneDefaults();
  return (*Shape != TorusShape::None()) ? 1 : 0;
}

// Reads a,b,c,d as two zones, {start a, extent b} and {start c, extent d}. The second extent is
// zero or negative because that zone runs downwards. Zone must point to two entries; both are
// written only after all four numbers parse.
int TorusConfig::SetDatelineZone(TorusDatelineZone *Zone, const std::string &Value)
{
  if (Zone == nullptr)
    return 0;
  long long V[4];
  const char *P = Value.c_str();
  for (int I = 0; I < 4; I++) {
    // Zones lie on an axis of at most 63 positions.
    const long long Lo = (I == 3) ? -KTORUS_MAX_EXTENT : 0;
    const long long Hi = (I == 3) ? 0 : KTORUS_MAX_EXTENT;
    if (!__TCReadInt(&P, Lo, Hi, &V[I]))
      return __TCRefuse("dateline zone", Value,
                      "four numbers a,b,c,d with 0 <= a, b, c <= 63 and -63 <= d <= 0");
    if (*P != ((I < 3) ? ',' : '\0'))
      return __TCRefuse("dateline zone", Value, "the form is a,b,c,d");
    if (I < 3)
      P++;
  }
  // Y zones are stored in node positions but written in units of two, so "0,1,1,-1" for Y becomes
  // {0,2} and {2,-2}. The axis is recognised by address, so a temporary used for validation is not
  // scaled.
  const int M = (Zone == datelineZoneY) ? 2 : 1;
  Zone[0] = TorusDatelineZone((int32_t)(M * V[0]), (int32_t)(M * V[1]));
  Zone[1] = TorusDatelineZone((int32_t)(M * V[2]), (int32_t)(M * V[3]));
  return 1;
}

// Any finite number is accepted, negative ones and zero included.
int TorusConfig::SetCostFactorWeight(double *Weight, const std::string &Value)
{
  double V;
  if (Weight == nullptr)
    return 0;
  if (!__TCReadReal(Value, &V))
    return __TCRefuse("weight", Value, "not a number");
  *Weight = V;
  return 1;
}

int TorusConfig::SetDLZBandwidthDivisor(double *Divisor, const std::string &Value)
{
  double V;
  if (Divisor == nullptr)
    return 0;
  // V is set only when the read succeeds, so the range tests must stay behind it in the condition.
  if (!__TCReadReal(Value, &V) || V < 1.0 || V > 2.0)
    return __TCRefuse("DLZONEBWDIVISOR", Value, "a number from 1 to 2 is required");
  *Divisor = V;
  return 1;
}

int TorusConfig::SetMaxIntFrag(double *IntFrag, const std::string &Value)
{
  double V;
  if (IntFrag == nullptr)
    return 0;
  if (!__TCReadReal(Value, &V) || V < 0.0)
    return __TCRefuse("internal fragmentation limit", Value, "a number >= 0 is required");
  *IntFrag = V;
  return 1;
}

int TorusConfig::SetLargeJobShadow(double *Shadow, const std::string &Value)
{
  double V;
  if (Shadow == nullptr)
    return 0;
  if (!__TCReadReal(Value, &V) || V < 0.0)
    return __TCRefuse("LARGEJOBSHADOW", Value, "a number >= 0 is required");
  *Shadow = V;
  return 1;
}

// Default zones of one axis of extent D: none on a short axis (D <= Small, even when set);
// otherwise, unless both zones have an extent, {S0, e} and {S1, -e} with e = (D+1)/2 - Sub.
static void __TCAxisDefaults(TorusDatelineZone *Z, int D, int Small, int Sub, int S0, int S1)
{
  if (D <= Small) {
    Z[0] = TorusDatelineZone(0, 0);
    Z[1] = TorusDatelineZone(0, 0);
    return;
  }
  // Both zones must have an extent to count as configured. If just one has, both are replaced by
  // the defaults.
  if (Z[0].extent != 0 && Z[1].extent != 0)
    return;
  // An extent of 24 with Sub 2 gives 25/2 - 2 = 10 in integer division. With the limits
  // SetDLZoneDefaults passes, D > Small keeps E at 1 or more.
  const int E = (D + 1) / 2 - Sub;
  Z[0] = TorusDatelineZone(S0, E);
  Z[1] = TorusDatelineZone(S1, -E);
}

// Needs the system shape, so SetTorusDimensions calls it after storing one. Zones configured
// earlier survive on an axis that is long enough.
void TorusConfig::SetDLZoneDefaults()
{
  if (systemShape == TorusShape::None())
    return;
  __TCAxisDefaults(datelineZoneX, systemShape.x, 4, 2, 0, 1);
  // Limits and offsets are twice those of a plain axis because Y counts node positions. A Y of 12
  // gives an extent of 13/2 - 4 = 2.
  __TCAxisDefaults(datelineZoneY, systemShape.y, 8, 4, 0, 2);
  __TCAxisDefaults(datelineZoneZ, systemShape.z, 4, 2, 4, 5);
}

// V with two decimals. A finite double has at most 309 digits before the point: the room
// holds every value whole, so the text always reads back as the value it shows.
static std::string __TCFixed2(double V)
{
  char B[320];
  snprintf(B, sizeof(B), "%.2f", V);
  return B;
}

// Writes the settings in the form SetAttributes reads. The dimensions come first because setting
// them clears the zones of a short axis; zones that follow override those defaults.
std::string TorusConfig::GetAttributes() const
{
  std::string S = "TORUSDIMENSIONS=" + systemShape.ToString();
  const TorusDatelineZone *Zones[3] = {datelineZoneX, datelineZoneY, datelineZoneZ};
  for (int A = 0; A < 3; A++) {
    // Undoes the doubling that SetDatelineZone applies to Y.
    const int Div = (A == 1) ? 2 : 1;
    const TorusDatelineZone *Z = Zones[A];
    S += std::string(" ") + KNetworkAttr[knetaDLZoneX + A] + "=" +
         std::to_string(Z[0].start / Div) + "," + std::to_string(Z[0].extent / Div) + "," +
         std::to_string(Z[1].start / Div) + "," + std::to_string(Z[1].extent / Div);
  }
  S += " DLZONEBWDIVISOR=" + __TCFixed2(dlzBandwidthDivisor);
  // Each attribute in this range must have an entry in attrToWeight, since the pointer is followed
  // without a test.
  for (int A = knetaWeightBBPNDelta; A <= knetaWeightShapeVolume; A++)
    S += std::string(" ") + KNetworkAttr[A] + "=" + __TCFixed2(*attrToWeight[A]);
  S += " MAXINTFRAG=" + __TCFixed2(maxIntFrag);
  S += " GEOMAXINTFRAG=" + __TCFixed2(geoMaxIntFrag);
  S += " LARGEJOBSHADOW=" + __TCFixed2(largeJobShadow);
  return S;
}

// Describes each axis by the first and last position of its two zones. An axis whose first zone
// has no extent is reported as "none".
std::string TorusConfig::DatelineZoneDesc() const
{
  const char *Label[3] = {"X Dateline Zones:     ", "Y Dateline Zones:     ",
                          "Z Dateline Zones:     "};
  const TorusDatelineZone *Zones[3] = {datelineZoneX, datelineZoneY, datelineZoneZ};
  const int Size[3] = {systemShape.x, systemShape.y, systemShape.z};
  std::string S;
  for (int A = 0; A < 3; A++) {
    const TorusDatelineZone *Z = Zones[A];
    S += Label[A];
    if (Z[0].extent == 0) {
      S += "none\n";
      continue;
    }
    const int Step = (A == 1) ? 2 : 1;
    const int D = Size[A];
    // The last position is one step short of start + extent, and one wrap is applied if it passes
    // the end. On a Z axis of 24, {4,10} reads "4 to 13".
    int End0 = Z[0].start + Z[0].extent - Step;
    if (D > 0 && End0 >= D)
      End0 -= D;
    // The extent is negative, so the last position lies one step above start + extent. On a Z axis
    // of 24, {5,-10} gives -4, which wraps to "5 down to 20". With no system shape set, D is
    // negative and nothing wraps.
    int End1 = Z[1].start + Z[1].extent + Step;
    if (D > 0 && End1 < 0)
      End1 += D;
    S += std::to_string(Z[0].start / Step) + " to " + std::to_string(End0 / Step) + ", " +
         std::to_string(Z[1].start / Step) + " down to " + std::to_string(End1 / Step) + "\n";
  }
  return S;
}
