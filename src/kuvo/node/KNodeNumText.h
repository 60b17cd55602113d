// Number text of node attributes without the printf machinery (node displays and peer
// replies write thousands of these). Output is byte for byte what printf writes.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

// S = V as "%.<Precision>f" writes it into a buffer of Cap bytes (cut to Cap - 1
// characters). The standard conversion of finite values is defined as printf's in the "C"
// locale, which the server never leaves; infinities and NaN go through printf itself.
inline void KNodeFixedText(std::string &S, double V, int Precision, size_t Cap)
{
  char Buf[512];
  size_t Len = 0;
  std::to_chars_result R{Buf, std::errc::value_too_large};
  if (std::isfinite(V))
    R = std::to_chars(Buf, Buf + sizeof(Buf), V, std::chars_format::fixed, Precision);
  if (R.ec == std::errc()) {
    Len = static_cast<size_t>(R.ptr - Buf);
  } else {
    int N = snprintf(Buf, sizeof(Buf), "%.*f", Precision, V);
    Len = (N < 0) ? 0 : std::min(static_cast<size_t>(N), sizeof(Buf) - 1);
  }
  S.assign(Buf, std::min(Len, Cap - 1));
}

// The same text appended to S.
inline void KNodeFixedAppend(std::string &S, double V, int Precision, size_t Cap)
{
  char Buf[512];
  size_t Len = 0;
  std::to_chars_result R{Buf, std::errc::value_too_large};
  if (std::isfinite(V))
    R = std::to_chars(Buf, Buf + sizeof(Buf), V, std::chars_format::fixed, Precision);
  if (R.ec == std::errc()) {
    Len = static_cast<size_t>(R.ptr - Buf);
  } else {
    int N = snprintf(Buf, sizeof(Buf), "%.*f", Precision, V);
    Len = (N < 0) ? 0 : std::min(static_cast<size_t>(N), sizeof(Buf) - 1);
  }
  S.append(Buf, std::min(Len, Cap - 1));
}
