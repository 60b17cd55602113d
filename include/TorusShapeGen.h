// Candidate box shapes of the torus allocator, by size class: a catalogue built once from
// the system shape and rebuilt whenever the configuration is applied.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "TorusGeometry.h"

class Cray3DTorusNodeAlloc;

class TorusShapeGen {
 public:
  // Shapes of one volume.
  struct SizeClass {
    int sizeLimit = 0;               // the volume of every shape of the class
    std::vector<TorusShape> shapes;  // distinct shapes, in order of first record

    SizeClass() = default;
    SizeClass(int SizeLimit, std::vector<TorusShape> Shapes)
        : sizeLimit(SizeLimit), shapes(std::move(Shapes))
    {
    }
  };

  // Stores the three values and builds the catalogue.
  TorusShapeGen(const TorusShape &SystemShape, double MinNodeAllowance, double MaxIntFrag);

  // The candidate shapes for a requirement of Size nodes, smallest class first: every class
  // that holds Size nodes while its spare share stays within maxIntFrag percent, and in any
  // case up to the first class minNodeAllowance percent larger than Size. Empty when no
  // class is large enough.
  std::vector<TorusShape> GetShapes(int Size) const;
  // The size-class table for the diagnostics: a heading line, then one line per class of
  // volume above 1 with the volume in 5 columns and the shapes' texts.
  std::string GetSizeClassDesc() const;
  // The classes in ascending order of volume (read access for reports and tests).
  const std::vector<SizeClass> &Classes() const { return classes; }

 private:
  TorusShape systemShape;  // extents of the whole torus
  double minNodeAllowance; // percent of head-room always offered
  double maxIntFrag;       // percent of spare volume still offered
  std::vector<SizeClass> classes; // ascending by sizeLimit

  // Files S under its volume unless it is empty, outside the system or already there.
  void RecordShape(const TorusShape &S);
  void InitSizeClasses();
};

// Orders shapes from most to least favourable: higher bisection bandwidth, then longer Z,
// then longer X, then shorter Y.
struct CompareShapeFavorability {
  const Cray3DTorusNodeAlloc &nodeAlloc;

  explicit CompareShapeFavorability(const Cray3DTorusNodeAlloc &A) : nodeAlloc(A) {}
  bool operator()(const TorusShape &A, const TorusShape &B) const;
};
