// Small value types in which the torus allocator speaks about the machine: a box size
// (TorusShape), a position on the torus (TorusLocation), a box at a position
// (TorusPlacedShape), a dateline zone along one axis (TorusDatelineZone) and a job's explicit
// geometry request (TorusExplicitGeo).
//
// Coordinates count node positions. Each Gemini router serves two nodes stacked along Y, so
// the Y axis counts nodes, twice the Gemini rows; every text form writes Y in Gemini units
// (node Y / 2, truncated) and X and Z as stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TopoAwareExplicitGeo.h"

// The extent of a box, or the size of the whole torus (node units).
struct TorusShape {
  int32_t x, y, z;

  constexpr TorusShape(int32_t X, int32_t Y, int32_t Z) : x(X), y(Y), z(Z) {}

  // No shape: all three fields -999.
  static const TorusShape &None();

  bool operator==(const TorusShape &O) const { return x == O.x && y == O.y && z == O.z; }
  bool operator!=(const TorusShape &O) const { return !(*this == O); }
  // Smaller volume first; equal volumes by smaller y, then smaller x (z is not compared).
  bool operator<(const TorusShape &O) const;
  int64_t Volume() const { return (int64_t)x * y * z; }
  // "<noshape>" for None, else x "x" y/2 "x" z (4 by 6 by 8 nodes reads 4x3x8).
  std::string ToString() const;
};

// A node position together with the torus it wraps in.
struct TorusLocation {
  TorusShape systemShape;
  int32_t x, y, z;

  // Stores the coordinates reduced into 0 .. dimension-1 of SystemShape; with a None shape
  // they are kept as given.
  TorusLocation(const TorusShape &SystemShape, int32_t CX, int32_t CY, int32_t CZ);

  // No location: None shape at -999, -999, -999.
  static const TorusLocation &None();

  // A new location moved by (DX, DY, DZ), wrapped around the torus.
  TorusLocation Translated(int32_t DX, int32_t DY, int32_t DZ) const
  {
    return TorusLocation(systemShape, x + DX, y + DY, z + DZ);
  }
  // x + X*(y + Y*z) for a system of X by Y by Z nodes: the node array's index.
  int Index() const { return x + systemShape.x * (y + systemShape.y * z); }
  // ((y/2) << 24) | (x << 16) | (z << 8) | y: orders by Gemini row, then x, z, node y.
  int32_t Key() const { return ((y / 2) << 24) | (x << 16) | (z << 8) | y; }

  // Compare keys only; the system shape is ignored.
  bool operator==(const TorusLocation &O) const { return Key() == O.Key(); }
  bool operator!=(const TorusLocation &O) const { return Key() != O.Key(); }
  bool operator<(const TorusLocation &O) const { return Key() < O.Key(); }
  // "<nolocation>" when equal to None, else x "." y/2 "." z.
  std::string ToString() const;
};

// A box at a place: Location is its lowest corner before wrapping.
struct TorusPlacedShape {
  TorusShape shape;
  TorusLocation location;

  TorusPlacedShape(const TorusShape &S, const TorusLocation &L) : shape(S), location(L) {}
  bool operator==(const TorusPlacedShape &O) const
  {
    return shape == O.shape && location == O.location;
  }
};

// A stretch of one axis next to that axis' wrap-around link. Extent > 0 runs toward higher
// coordinates, < 0 toward lower ones; 0 means no zone.
struct TorusDatelineZone {
  int32_t start = 0;
  int32_t extent = 0;

  TorusDatelineZone() = default;
  TorusDatelineZone(int32_t Start, int32_t Extent) : start(Start), extent(Extent) {}
  bool operator==(const TorusDatelineZone &O) const
  {
    return start == O.start && extent == O.extent;
  }
};

// A job requirement's explicit torus geometry: alternative boxes, each with an optional
// location and Z stretch.
class TorusExplicitGeo : public TopoAwareExplicitGeo {
 public:
  // One requested box.
  struct Element {
    TorusShape shape = TorusShape::None();         // None when only a location was given
    TorusLocation location = TorusLocation::None(); // requested lowest corner; None = any
    int32_t maxz = 0;                               // largest Z stretch; 0 = not given

    Element() = default;
    explicit Element(const TorusShape &S) : shape(S) {}
    Element(const TorusShape &S, const TorusLocation &L) : shape(S), location(L) {}
    // The shape's text (with ":maxz=" M when maxz is set), then "@" and the location's
    // text when there is a location.
    std::string ToString() const;
  };
  using ElementList = std::vector<Element>;

  explicit TorusExplicitGeo(bool FromTemplate) : fromTemplate(FromTemplate) {}
  TorusExplicitGeo(const TorusExplicitGeo &) = default;
  TorusExplicitGeo &operator=(const TorusExplicitGeo &) = default;

  TopoAwareExplicitGeo *Copy() const override { return new TorusExplicitGeo(*this); }
  // The elements' texts joined by "/"; empty for no elements.
  std::string ToString() const override;

  bool FromTemplate() const { return fromTemplate; }
  bool Empty() const { return elements.empty(); }
  void AddElement(const Element &E) { elements.push_back(E); }
  const ElementList &Elements() const { return elements; }
  ElementList &Elements() { return elements; }

 private:
  bool fromTemplate;    // parsed for a job template rather than given by the user
  ElementList elements; // one per requested box, in request order
};
