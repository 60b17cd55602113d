// Generic-event descriptions.
#include "KGEvent.h"

#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

// The description table, by name; records never move while they are listed.
static std::map<std::string, std::unique_ptr<kgevent_desc_t>> GEventsDescSymbolTable;

int KGEventAddDesc(const char *Name)
{
  if (Name == nullptr || Name[0] == '\0' || strlen(Name) >= KMAX_NAME)
    return FAILURE;
  if (GEventsDescSymbolTable.count(Name) != 0)
    return SUCCESS;
  try {
    auto D = std::make_unique<kgevent_desc_t>();
    memcpy(D->Name, Name, strlen(Name) + 1);
    GEventsDescSymbolTable.emplace(Name, std::move(D));
  } catch (const std::bad_alloc &) {
    return FAILURE;
  }
  return SUCCESS;
}

int KGEventGetDescInfo(const char *Name, kgevent_desc_t **DP)
{
  if (DP != nullptr)
    *DP = nullptr;
  if (Name == nullptr)
    return FAILURE;
  auto It = GEventsDescSymbolTable.find(Name);
  if (It == GEventsDescSymbolTable.end())
    return FAILURE;
  if (DP != nullptr)
    *DP = It->second.get();
  return SUCCESS;
}

int KGEventGetDescCount()
{
  return (int)GEventsDescSymbolTable.size();
}

void KGEventDescReset()
{
  GEventsDescSymbolTable.clear();
}
