// Nodes used by the core library before the node subsystem exists: the generic-resource
// count vector and a plain node table.
#include "KNode.h"

#include <cstring>
#include <vector>

#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Entries of a count vector: the registry's capacity.
static int __KSNLCapacity()
{
  if (KGRes.Size > 0)
    return KGRes.Size;
  return (KSched.M[kxoxGRes] <= 10) ? 512 : KSched.M[kxoxGRes];
}

ksnl_t::~ksnl_t()
{
  KUFree(&count);
  size = 0;
  sum = 0;
}

ksnl_t::ksnl_t(const ksnl_t &rhs)
{
  *this = rhs;
}

ksnl_t &ksnl_t::operator=(const ksnl_t &rhs)
{
  if (this == &rhs)
    return *this;
  KUFree(&count);
  size = 0;
  sum = rhs.sum;
  if (rhs.count != nullptr && rhs.size > 0) {
    count = (int *)kucalloc(__FILE__, __LINE__, rhs.size, sizeof(int));
    if (count != nullptr) {
      memcpy(count, rhs.count, rhs.size * sizeof(int));
      size = rhs.size;
    } else {
      sum = 0;
    }
  }
  return *this;
}

int ksnl_t::GetIndexCount(int Index) const
{
  if (Index < 0 || count == nullptr || Index >= size)
    return 0;
  return count[Index];
}

// Bounds checks with their reports, the saturating sum and the vector operations of the
// node subsystem are still to come.
int ksnl_t::SetCount(int Index, int Count)
{
  if (Index < 1)
    return FAILURE;
  if (count == nullptr) {
    int C = __KSNLCapacity();
    if (Index >= C)
      return FAILURE;
    count = (int *)kucalloc(__FILE__, __LINE__, C, sizeof(int));
    if (count == nullptr)
      return FAILURE;
    size = C;
    sum = 0;
  }
  if (Index >= size)
    return FAILURE;
  sum += Count - count[Index];
  count[Index] = Count;
  return SUCCESS;
}

// The node table: slot i holds the node whose Index is i. Main thread only.
static std::vector<knode_t *> __KNodeTable;

// Lookup by name in the node table; the hashed index, the default node and the table
// limits are still to come.
int KNodeFind(const char *Name, knode_t **N)
{
  if (N != nullptr)
    *N = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  for (knode_t *Node : __KNodeTable) {
    if (Node != nullptr && strcmp(Node->Name, Name) == 0) {
      if (N != nullptr)
        *N = Node;
      return SUCCESS;
    }
  }
  return FAILURE;
}

// Node creation with its defaults and partition is still to come: a new node has only its
// name and slot.
int KNodeAdd(const char *Name, knode_t **N)
{
  if (KNodeFind(Name, N) == SUCCESS)
    return SUCCESS;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;

  knode_t *Node = new (std::nothrow) knode_t{};
  if (Node == nullptr)
    return FAILURE;
  KUStrCpy(Node->Name, Name, sizeof(Node->Name));
  Node->Index = (int)__KNodeTable.size();
  __KNodeTable.push_back(Node);

  if (N != nullptr)
    *N = Node;
  return SUCCESS;
}

knode_t *KNodeTableGet(int Index)
{
  if (Index < 0 || Index >= (int)__KNodeTable.size())
    return nullptr;
  return __KNodeTable[Index];
}

void KNodeTableReset()
{
  for (knode_t *Node : __KNodeTable)
    delete Node;
  __KNodeTable.clear();
}
