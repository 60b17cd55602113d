// Number text of node attributes without the printf machinery (node displays and peer
// replies write thousands of these). Output is byte for byte what printf writes.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>

// Writes the decimal digits of V so that they end just before End and returns where they
// begin ("%lu" without printf; End must have 20 bytes before it). Two digits a step.
inline __attribute__((always_inline)) char *KNodeDecimalBack(char *End, unsigned long V)
{
  static constexpr char Pairs[] = "00010203040506070809101112131415161718192021222324252627282930"
                                  "31323334353637383940414243444546474849505152535455565758596061"
                                  "6263646566676869707172737475767778798081828384858687888990919293"
                                  "949596979899";
  char *P = End;
  while (V >= 100) {
    const unsigned long D = (V % 100) * 2;
    V /= 100;
    P -= 2;
    P[0] = Pairs[D];
    P[1] = Pairs[D + 1];
  }
  if (V >= 10) {
    P -= 2;
    P[0] = Pairs[V * 2];
    P[1] = Pairs[V * 2 + 1];
  } else {
    *--P = static_cast<char>('0' + V);
  }
  return P;
}

// Writes integer V as "%d" / "%ld" / "%lu" write it so that it ends just before End (End must
// have 21 bytes before it) and returns where it begins.
template <typename T> inline __attribute__((always_inline)) char *KNodeIntBack(char *End, T V)
{
  static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(unsigned long), "integers only");
  unsigned long M = static_cast<unsigned long>(V);
  bool Neg = false;
  if constexpr (std::is_signed_v<T>) {
    if (V < 0) {
      Neg = true;
      M = 0UL - static_cast<unsigned long>(static_cast<long>(V));
    }
  }
  char *P = KNodeDecimalBack(End, M);
  if (Neg)
    *--P = '-';
  return P;
}

// Appends integer V to S as "%d" / "%ld" / "%lu" write it.
template <typename T> inline void KNodeIntAppend(std::string &S, T V)
{
  // A negative V is a large unsigned value here, so only 0-9 take the one-byte road.
  if (static_cast<unsigned long>(V) < 10) {
    S += static_cast<char>('0' + static_cast<unsigned long>(V));
    return;
  }
  char Buf[24];
  char *P = KNodeIntBack(Buf + sizeof(Buf), V);
  S.append(P, static_cast<size_t>(Buf + sizeof(Buf) - P));
}

// Appends to S what "%.<Precision>f" writes into a buffer of Cap bytes (cut to Cap - 1
// characters). The standard conversion of finite values is defined as printf's in the "C"
// locale, which the server never leaves; infinities and NaN go through printf itself.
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

// The same text in place of S's.
inline void KNodeFixedText(std::string &S, double V, int Precision, size_t Cap)
{
  S.clear();
  KNodeFixedAppend(S, V, Precision, Cap);
}
