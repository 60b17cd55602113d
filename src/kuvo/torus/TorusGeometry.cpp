// Torus geometry value types (include/TorusGeometry.h).
#include "TorusGeometry.h"

// The sentinel for "no shape". Being a function-local static, it is built on first use and can
// serve initialisers in other source files.
const TorusShape &TorusShape::None()
{
  static const TorusShape N(-999, -999, -999);
  return N;
}

bool TorusShape::operator<(const TorusShape &O) const
{
  // Volume decides first, then y, then x. For positive extents z needs no test: equal volume, y
  // and x imply equal z.
  const int64_t V = Volume(), OV = O.Volume();
  if (V != OV)
    return V < OV;
  if (y != O.y)
    return y < O.y;
  return x < O.x;
}

std::string TorusShape::ToString() const
{
  if (*this == None())
    return "<noshape>";
  return std::to_string(x) + "x" + std::to_string(y / 2) + "x" + std::to_string(z);
}

// C in 0 .. D-1; D <= 0 leaves C as it is.
static int32_t __TGWrap(int32_t C, int32_t D)
{
  if (D <= 0)
    return C;
  // The remainder takes the sign of C in C++, so -1 with D = 8 gives -1, and adding D makes it 7.
  int32_t R = C % D;
  return (R < 0) ? R + D : R;
}

TorusLocation::TorusLocation(const TorusShape &SystemShape, int32_t CX, int32_t CY, int32_t CZ)
    : systemShape(SystemShape), x(CX), y(CY), z(CZ)
{
  // Without a system shape there is nothing to wrap against, so the coordinates stay as given.
  // None() depends on this to keep its -999 values.
  if (SystemShape == TorusShape::None())
    return;
  x = __TGWrap(CX, SystemShape.x);
  y = __TGWrap(CY, SystemShape.y);
  z = __TGWrap(CZ, SystemShape.z);
}

const TorusLocation &TorusLocation::None()
{
  static const TorusLocation N(TorusShape::None(), -999, -999, -999);
  return N;
}

std::string TorusLocation::ToString() const
{
  if (*this == None())
    return "<nolocation>";
  return std::to_string(x) + "." + std::to_string(y / 2) + "." + std::to_string(z);
}

std::string TorusExplicitGeo::Element::ToString() const
{
  std::string S;
  if (shape != TorusShape::None()) {
    S = shape.ToString();
    if (maxz != 0)
      S += ":maxz=" + std::to_string(maxz);
  }
  if (location != TorusLocation::None())
    S += "@" + location.ToString();
  return S;
}

std::string TorusExplicitGeo::ToString() const
{
  std::string S;
  for (size_t I = 0; I < elements.size(); I++) {
    if (I > 0)
      S += "/";
    S += elements[I].ToString();
  }
  return S;
}
