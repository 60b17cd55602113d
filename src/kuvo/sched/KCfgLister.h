// Line writers shared by the scheduler's and the partitions' configuration listings: the
// run's mode, when a line is printed, and the value forms. Private to this library; main
// thread only (the line layout uses the non-reentrant buffers of include/KCfgShow.h).
#pragma once

#include <string>

#include "KCfg.h"
#include "KCfgParam.h"
#include "KCfgShow.h"
#include "KUBitmap.h"
#include "KUTime.h"
#include "kuvo-base.h"

// One listing run: the mode and the text being written.
struct KCfgLister {
  int PIndex;       // the parameter asked for; 0 = all, -1 = all with defaults
  bool Verbose;     // VFlag
  std::string &Out; // the listing

  bool Full() const { return Verbose || PIndex == -1; }

  // The parameter index of Name (its first row), kcoNONE when the table has none.
  static int Index(const char *Name)
  {
    int Row = 0;
    return (KCfgGetIndex(kcoNONE, Name, true, &Row) == SUCCESS) ? (int)KCfg[Row].PIndex : 0;
  }
  // The name a line carries: the parameter's name in KParam; null when it has none.
  static const char *Shown(const char *Name)
  {
    int I = Index(Name);
    return (I > 0 && I < KMAX_PARAMNAME && KParam[I] != nullptr) ? KParam[I] : nullptr;
  }

  // "test, or asked": the test, full mode, or this parameter asked for.
  bool Asked(const char *Name, bool Test) const
  {
    return Test || Full() || (PIndex > 0 && PIndex == Index(Name));
  }
  bool OrVerbose(bool Test) const { return Test || Verbose; }
  bool OrFull(bool Test) const { return Test || Full(); }

  // "NAME  value".
  void Line(const char *Name, const std::string &Value)
  {
    if (const char *N = Shown(Name))
      Out += KUShowString(N, Value.c_str());
  }

  // A duration as KULToTString writes it, without leading blanks.
  static std::string Dur(long V)
  {
    char B[64];
    KULToTString(V, B);
    const char *P = B;
    while (*P == ' ')
      P++;
    return P;
  }
  // The names of the bits of BM from Table entry 1 on, joined by Sep.
  static std::string Names(const kbitmap_t *BM, const char *const *Table, const char *Sep)
  {
    std::string S;
    for (int I = 1; Table[I] != nullptr; I++) {
      if (!bmisset(BM, I) || Table[I][0] == '\0')
        continue;
      if (!S.empty())
        S += Sep;
      S += Table[I];
    }
    return S;
  }
};
