// Stand-ins of other subsystems the simulator calls (include/KSimPending.h).
#include "KSimPending.h"

#include <cstdio>
#include <string>

// The virtual-machine attribute texts are still to come: only the variables are written,
// as "name[:value]" entries joined by "+"; every other attribute shows nothing.
__attribute__((weak)) int KVMAToString(const kvm_t *VM, KVMAttrEnum AIndex, char *Buf, int BufSize,
                                       const kbitmap_t *)
{
  if (Buf == nullptr)
    return FAILURE;
  const int Size = (BufSize < 1) ? 1024 : BufSize;
  Buf[0] = '\0';
  if (VM == nullptr)
    return FAILURE;
  if (AIndex != kvmaVariables)
    return SUCCESS;
  std::string Text;
  for (const auto &V : VM->Variables) {
    if (!Text.empty())
      Text += "+";
    Text += V.first;
    if (!V.second.empty())
      Text += ":" + V.second;
  }
  snprintf(Buf, static_cast<size_t>(Size), "%s", Text.c_str());
  return SUCCESS;
}
