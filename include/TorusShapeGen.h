// Candidate box shapes of the torus allocator, by size class: a catalogue built once from
// the system shape and rebuilt whenever the configuration is applied.
#pragma once

#include <vector>

#include "TorusGeometry.h"

class TorusShapeGen {
 public:
  // Shapes of one volume.
  struct SizeClass {
    int sizeLimit = 0;               // the volume of every shape of the class
    std::vector<TorusShape> shapes;  // distinct shapes, in order of first record
  };

  // Stores the three values and builds the catalogue.
  TorusShapeGen(const TorusShape &SystemShape, double MinNodeAllowance, double MaxIntFrag);

  // The candidate shapes for a requirement of Size nodes; empty when no class is large enough.
  std::vector<TorusShape> GetShapes(int Size) const;

 private:
  TorusShape systemShape;       // extents of the whole torus
  [[maybe_unused]] double minNodeAllowance; // percent of head-room always offered
  [[maybe_unused]] double maxIntFrag; // percent of spare volume still offered
  std::vector<SizeClass> classes; // ascending by sizeLimit
};
