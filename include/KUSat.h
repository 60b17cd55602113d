// Saturating arithmetic: priorities, usage factors and limit amounts computed from
// configuration and requests stop at the bounds of their type instead of wrapping round and
// turning their sign. One helper for every such computation, so that they all agree on the
// bounds. Header only; any thread.
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

// A + B, or the bound of T it passes.
template <typename T>
constexpr T KUSatAdd(T A, T B)
{
  static_assert(std::is_integral_v<T>, "integral types only");
  T R{};
  if (!__builtin_add_overflow(A, B, &R))
    return R;
  return (B > 0) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

// A - B, or the bound of T it passes.
template <typename T>
constexpr T KUSatSub(T A, T B)
{
  static_assert(std::is_integral_v<T>, "integral types only");
  T R{};
  if (!__builtin_sub_overflow(A, B, &R))
    return R;
  return (B < 0) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

// A * B, or the bound of T it passes (with the sign of the true product).
template <typename T>
constexpr T KUSatMul(T A, T B)
{
  static_assert(std::is_integral_v<T>, "integral types only");
  T R{};
  if (!__builtin_mul_overflow(A, B, &R))
    return R;
  return ((A < 0) != (B < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// D converted to T, held to T's bounds; NaN gives 0. A plain conversion of a value outside
// the range is undefined.
template <typename T>
T KUSatFromDouble(double D)
{
  static_assert(std::is_integral_v<T>, "integral types only");
  if (std::isnan(D))
    return 0;
  // The bounds as doubles: max() rounds up to 2^63 for 64-bit types, so compare with >=.
  constexpr double Lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double Hi = static_cast<double>(std::numeric_limits<T>::max());
  if (D <= Lo)
    return std::numeric_limits<T>::min();
  if (D >= Hi)
    return std::numeric_limits<T>::max();
  return static_cast<T>(D);
}
