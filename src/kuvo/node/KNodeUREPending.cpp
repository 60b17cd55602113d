// Stand-in of the core's expression language (include/KNodeUREPending.h).
#include "KNodeUREPending.h"

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <strings.h>

#include "KNode.h"
#include "KUArray.h"
#include "kuvo-global.h"

// The core expression language is still to come: names, "ALL" or a regular expression.
int KUREToList(const char *Exp, KXMLOTypeEnum OType, const kpar_t *P, karray_t *List, kbool_t,
               char *Buffer, int BufSize)
{
  // Cleared before the argument checks, so after every return Buffer is either empty or holds the
  // no-match text written at the end.
  if (Buffer != nullptr && BufSize > 0)
    Buffer[0] = '\0';
  if (Exp == nullptr || List == nullptr || OType != kxoNode)
    return FAILURE;
  // Success means List grew: an expression that yields only nodes already in List returns FAILURE.
  const int Before = List->NumItems;
  auto Add = [&](knode_t *N) {
    // A null P or an Index of 0 turns the partition filter off.
    if (P != nullptr && P->Index != 0 && N->PtIndex != P->Index)
      return;
    for (int I = 0; I < List->NumItems; I++)
      if (KUArrayListGetPtr(List, I) == N)
        return;
    KUArrayListAppendPtr(List, N);
  };
  node_iter Iter;
  knode_t *N = nullptr;
  if (strcasecmp(Exp, "ALL") == 0) {
    while (Iter.get_next(&N) == SUCCESS)
      Add(N);
  } else if (strpbrk(Exp, "^$*[]()|\\+?") == nullptr) {
    // strtok_r writes into its input, hence the copy; it skips empty tokens, so "a,,b" looks up a
    // and b. Unknown names are passed over.
    std::string Names(Exp);
    char *Save = nullptr;
    for (char *Tok = strtok_r(Names.data(), ",", &Save); Tok != nullptr;
         Tok = strtok_r(nullptr, ",", &Save))
      if (KNodeFind(Tok, &N) == SUCCESS && N != nullptr)
        Add(N);
  } else {
    try {
      // The search is unanchored: "n[12]" also picks "xn10" unless ^ and $ are given. A malformed
      // pattern throws and ends as no match.
      std::regex RE(Exp, std::regex::extended | std::regex::nosubs);
      while (Iter.get_next(&N) == SUCCESS)
        if (std::regex_search(N->Name, RE))
          Add(N);
    } catch (const std::regex_error &) {
    }
  }
  if (List->NumItems > Before)
    return SUCCESS;
  if (Buffer != nullptr && BufSize > 0)
    snprintf(Buffer, static_cast<size_t>(BufSize), "no node matches '%.256s'", Exp);
  return FAILURE;
}
