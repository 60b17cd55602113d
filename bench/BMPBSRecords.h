// Status records of the PBS-family client library, built in memory for the driver's query
// benchmarks: a chain of batch_status records, each with its attribute list. The texts live
// as long as the set.
#pragma once

#include <deque>
#include <string>

#include "KPBSAPI.h"

struct bmpbsattr_t {
  const char *Name;
  const char *Resource; // null when the attribute has none
  const char *Value;    // an empty value leaves the attribute out
};

class BMPBSRecords {
public:
  // Appends a record named Name holding Attrs in their order; returns it.
  template <size_t N> batch_status *Add(const char *Name, const bmpbsattr_t (&Attrs)[N])
  {
    Recs.emplace_back();
    batch_status *B = &Recs.back();
    B->name = Keep(Name);
    attrl **Tail = &B->attribs;
    for (const bmpbsattr_t &X : Attrs) {
      if (X.Value[0] == '\0')
        continue;
      Attrs_.emplace_back();
      attrl *L = &Attrs_.back();
      L->name = Keep(X.Name);
      L->resource = (X.Resource != nullptr) ? Keep(X.Resource) : nullptr;
      L->value = Keep(X.Value);
      *Tail = L;
      Tail = &L->next;
    }
    if (Last != nullptr)
      Last->next = B;
    Last = B;
    return B;
  }

  // The first record of the chain (null when none was added).
  batch_status *First() { return Recs.empty() ? nullptr : &Recs.front(); }

private:
  char *Keep(const std::string &S)
  {
    Text.push_back(S);
    return Text.back().data();
  }

  std::deque<batch_status> Recs; // deques: records and texts never move once added
  std::deque<attrl> Attrs_;
  std::deque<std::string> Text;
  batch_status *Last = nullptr;
};
