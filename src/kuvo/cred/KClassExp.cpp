// Class expressions of host lists: "class:name[,name...]" stands for the nodes serving a class.
#include "KClassExp.h"

#include <cstring>

#include "KClass.h"
#include "KLog.h"
#include "KNodeDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

// The class names of Expr after its keyword, split in place; Fn(C) for each existing class
// until it returns true. Returns whether some call did.
template <typename F>
static bool __ForEachClass(char *Expr, F Fn)
{
  // The word before the colon is not compared with anything, and text without a colon names no
  // class.
  char *P = strchr(Expr, ':');
  if (P == nullptr)
    return false;
  char *SavePtr = nullptr;
  // Each separator found is overwritten with a NUL, so Expr must be writable and is used up: after
  // a full walk "class:a,b" reads "class:a". Empty names, as in "a,,b", are passed over.
  for (char *Name = strtok_r(P + 1, ",:", &SavePtr); Name != nullptr;
       Name = strtok_r(nullptr, ",:", &SavePtr)) {
    kclass_t *C = nullptr;
    // A name that finds no class is skipped and the walk goes on.
    if (KClassFind(Name, &C) == SUCCESS && C != nullptr && Fn(C))
      return true;
  }
  return false;
}

// Returns the length of the whole list, including nodes that were in it before the call.
int KRsvExpandClassExpression(char *Expr, karray_t *NodeList, kpar_t *P)
{
  if (Expr == nullptr) {
    KLOG(1, fSTRUCT, klALERT, "NULL Expression pointer expanding Class Expression\n");
    return 0;
  }
  if (P == nullptr) {
    KLOG(1, fSTRUCT, klALERT, "NULL Partition pointer expanding Class Expression\n");
    return 0;
  }
  if (NodeList == nullptr)
    return 0;

  const int Slots = (KSched.M[kxoNode] > 0) ? KSched.M[kxoNode] : 0;
  __ForEachClass(Expr, [&](kclass_t *C) {
    for (int I = 0; I < Slots; ++I) {
      knode_t *N = KNodeDirGet(I);
      if (N == nullptr || bmisset(&N->Classes, static_cast<unsigned int>(C->Index)) == FALSE)
        continue;
      // Partition index 0 accepts nodes of every partition.
      if (P->Index != 0 && N->PtIndex != P->Index)
        continue;
      // A node serving two of the named classes, or already listed by the caller, must appear only
      // once.
      bool Present = false;
      for (int J = 0; J < NodeList->NumItems && !Present; ++J)
        Present = (KUArrayListGetPtr(NodeList, J) == N);
      if (!Present)
        KUArrayListAppendPtr(NodeList, N);
    }
    // Returning false keeps the walk going, so every named class is expanded.
    return false;
  });
  return NodeList->NumItems;
}

// Stops at the first named class that N serves; the names after it are not looked up.
kbool_t KNodeHasClassInExpression(char *Expr, const knode_t *N)
{
  if (Expr == nullptr) {
    KLOG(1, fSTRUCT, klALERT, "NULL Expression pointer testing for Class in Expression\n");
    return FALSE;
  }
  if (N == nullptr) {
    KLOG(1, fSTRUCT, klALERT, "NULL Node pointer Class in Expression\n");
    return FALSE;
  }
  return __ForEachClass(Expr, [&](kclass_t *C) {
           return bmisset(&N->Classes, static_cast<unsigned int>(C->Index)) == TRUE;
         })
             ? TRUE
             : FALSE;
}
