// Nodes used by the core library before the node subsystem exists: a plain node table.
#include "KNode.h"

#include <cstring>
#include <vector>

#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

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
