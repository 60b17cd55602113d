// Padded fields appended to a string: the bytes of the printf conversions "%*s", "%-*s",
// "%*d"/"%*ld" and "%*lu" (blank padding, never cut), without the cost of parsing a format
// for each record. Event and trace lines are built with these, several per job start and end.
// Any thread.
#pragma once

#include <charconv>
#include <cstring>
#include <string>

// Appends S ("%*s" with Width, or "%-*s" when Left): blanks before (after) it up to Width
// bytes in all; a longer S is appended whole. N.B. S must not be null (printf would write
// "(null)").
inline void KUFmtStr(std::string &Out, const char *S, int Width = 0, bool Left = false)
{
  const size_t Len = strlen(S);
  const size_t Pad = (Width > 0 && Len < static_cast<size_t>(Width)) ? Width - Len : 0;
  if (!Left)
    Out.append(Pad, ' ');
  Out.append(S, Len);
  if (Left)
    Out.append(Pad, ' ');
}

// Appends the decimal V right-aligned in Width bytes ("%*ld", "%*lu" and the like).
template <typename Int>
inline void KUFmtInt(std::string &Out, Int V, int Width = 0)
{
  char B[24];
  const auto R = std::to_chars(B, B + sizeof(B), V);
  const size_t Len = static_cast<size_t>(R.ptr - B);
  if (Width > 0 && Len < static_cast<size_t>(Width))
    Out.append(Width - Len, ' ');
  Out.append(B, Len);
}
