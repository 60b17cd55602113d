// The torus network configuration: the record TorusConfig and the attribute language of the
// partition parameter NETWORKCFG (blank-separated NAME=value words) that fills it.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "TorusGeometry.h"

// NETWORKCFG attributes; names in KNetworkAttr (matched after upper-casing the given name).
enum KNetworkAttrEnum {
  knetaNONE = 0,
  knetaDLZoneX,                 // "DLZONEX"
  knetaDLZoneY,                 // "DLZONEY"
  knetaDLZoneZ,                 // "DLZONEZ"
  knetaDLZoneBWDivisor,         // "DLZONEBWDIVISOR"
  knetaGeoMaxIntFrag,           // "GEOMAXINTFRAG"
  knetaLargeJobShadow,          // "LARGEJOBSHADOW"
  knetaMaxIntFrag,              // "MAXINTFRAG"
  knetaTorusDims,               // "TORUSDIMENSIONS"
  knetaWeightBBPNDelta,         // "WEIGHTBBPNDELTA"
  knetaWeightFragBlocks,        // "WEIGHTFRAGBLOCKS"
  knetaWeightGeometryRank,      // "WEIGHTGEOMETRYRANK"
  knetaWeightIntFrag,           // "WEIGHTINTFRAG"
  knetaWeightMaxHopCount,       // "WEIGHTMAXHOPCOUNT"
  knetaWeightNeighborFree,      // "WEIGHTNEIGHBORFREE"
  knetaWeightNeighborTimeDelta, // "WEIGHTNEIGHBORTIMEDELTA"
  knetaWeightNodePriority,      // "WEIGHTNODEPRIORITY"
  knetaWeightPreemptedJobs,     // "WEIGHTPREEMPTEDJOBS"
  knetaWeightPreemptedNodes,    // "WEIGHTPREEMPTEDNODES"
  knetaWeightServiceNodes,      // "WEIGHTSERVICENODES"
  knetaWeightShapeVolume,       // "WEIGHTSHAPEVOLUME"
  knetaLAST
};
// Slot 0 "[NONE]", slots 1 to 20 the names above, then a null entry.
extern const char *const KNetworkAttr[];

// The largest torus extent in node positions along any axis: the box bitmaps hold one bit
// per position in a 64-bit word.
#define KTORUS_MAX_EXTENT 63

struct TorusConfig {
  TorusShape systemShape = TorusShape::None(); // node units (Y = 2 x Gemini rows); None = unset
  TorusDatelineZone datelineZoneX[2];          // [0] positive zone, [1] negative zone
  TorusDatelineZone datelineZoneY[2];          // node units
  TorusDatelineZone datelineZoneZ[2];
  double weightShapeVolume = 1.0;
  double weightMaxHopCount = 1.0;
  double weightBBPNDelta = 3.0;
  double weightGeometryRank = 1.0;
  double weightFragmentedBlocks = 2.0;
  double weightServiceNodes = 1.0;
  double weightInternalFragmentation = 2.0;
  double weightNeighboringFreeNodes = 1.0;
  double weightNeighboringTimeDelta = 1.0;
  double weightNodePriority = 0.0;
  double weightPreemptedJobs = 1.0;
  double weightPreemptedNodes = 1.0;
  double dlzBandwidthDivisor = 1.5; // bandwidth divisor across a dateline zone, 1 to 2
  double minNodeAllowance = 6.0;    // percent, for the shape generator; no attribute sets it
  double maxIntFrag = 15.0;         // percent of fragmentation allowed to candidate shapes
  double geoMaxIntFrag = 30.0;      // percent allowed to explicit geometries
  double largeJobShadow = 40.0;     // percent, route-through shadow of large jobs
  std::string nodeGeomFilename;     // KSched.CfgDir + "geometry.cfg" (no separator added)
  int nodeGeomErrors = 0;           // rejected lines of the last read of the geometry file
  std::vector<double *> attrToWeight;            // per attribute: the weight it sets; null others
  std::vector<TorusDatelineZone *> attrToDLZone; // per attribute: the zone pair it sets

  // The defaults; the geometry file name is taken from KSched.CfgDir now.
  TorusConfig();
  // Copies point their attribute tables at their own members.
  TorusConfig(const TorusConfig &O);
  TorusConfig &operator=(const TorusConfig &O);

  // Applies a whole NETWORKCFG text. Words without "=" or value make the text fail with
  // nothing applied; otherwise the attributes are applied in order and the first that fails
  // stops the walk, the earlier ones staying applied. 1 when every attribute was accepted, 0
  // otherwise (also for a null text). ValidateOnly checks without storing.
  int SetAttributes(const char *Cfg, bool ValidateOnly);
  // One attribute; 1 when accepted. With ValidateOnly the value goes to a temporary.
  int SetAttribute(KNetworkAttrEnum Attr, const std::string &Value, bool ValidateOnly);

  // X "x" Y "x" Z in Gemini units for Y: X > 0, Y > 0 and even, Z > 0 and a multiple of 8,
  // no extent above KTORUS_MAX_EXTENT node positions; refused when *Shape is set. Stores
  // {X, 2Y, Z}; into the configuration's own shape it also sets the zone defaults. 1 when
  // stored.
  int SetTorusDimensions(TorusShape *Shape, const std::string &Value);
  // "a,b,c,d" with a, b, c >= 0 and d <= 0; the Y pair stores the numbers doubled.
  int SetDatelineZone(TorusDatelineZone *Zone, const std::string &Value);
  int SetCostFactorWeight(double *Weight, const std::string &Value); // any finite real
  int SetDLZBandwidthDivisor(double *Divisor, const std::string &Value); // 1 <= v <= 2
  int SetMaxIntFrag(double *IntFrag, const std::string &Value);          // >= 0
  int SetLargeJobShadow(double *Shadow, const std::string &Value);       // >= 0

  // Fills the zones of each axis from the system shape (unset zones only, small axes none).
  void SetDLZoneDefaults();

  // The configuration as NETWORKCFG text (zones and Y in Gemini units, reals with two
  // decimals). Feeding it back is accepted except for TORUSDIMENSIONS once set.
  std::string GetAttributes() const;
  // Three lines "X Dateline Zones:     ..." for the diagnostics report.
  std::string DatelineZoneDesc() const;

 private:
  void __BindTables();
};
