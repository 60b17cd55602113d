// Registers the virtual-machine library's functions before any test of a lower library runs,
// as KRegisterAll does in the server, so the tests reach the real machine tables.
#include "KVM.h"

namespace {

struct KVMRegisterOnLoad {
  KVMRegisterOnLoad() { KVMRegister(); }
};

const KVMRegisterOnLoad KVMRegisterOnLoadInstance;

} // namespace
