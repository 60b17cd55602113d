// Fuzz target of the configuration-line readers of the model: credential attribute lists
// (users, groups, accounts, classes, QoS; KCredProcessConfig, which also reads PLIST and the
// limits), node lines (KNodeProcessConfig) and job-template lines (KTJobProcessConfig). The
// input's first byte chooses the reader (its value modulo 7, in that order); the rest is the
// value part of the line. Every input starts from an empty model.
#include <cstdint>
#include <string>

#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "KCredCfg.h"
#include "KObject.h"
#include "KJobTemplate.h"
#include "KNode.h"
#include "KNodeCfg.h"
#include "kuvo.h"

namespace {

// The credential of type T named "c1", with its limits and fairshare record.
bool CredFields(KXMLOTypeEnum T, void **O, kcredl_t **L, kfs_t **F)
{
  *O = nullptr;
  switch (T) {
  case kxoUser: {
    kgcred_t *C = nullptr;
    KUserAdd("c1", &C);
    *O = C;
    break;
  }
  case kxoGroup: {
    kgcred_t *C = nullptr;
    KGroupAdd("c1", &C);
    *O = C;
    break;
  }
  case kxoAcct: {
    kgcred_t *C = nullptr;
    KAcctAdd("c1", &C);
    *O = C;
    break;
  }
  case kxoClass: {
    kclass_t *C = nullptr;
    KClassAdd("c1", &C);
    *O = C;
    break;
  }
  default: {
    kqos_t *Q = nullptr;
    KQOSAdd("c1", &Q);
    *O = Q;
    break;
  }
  }
  void *LP = nullptr, *FP = nullptr;
  if (*O == nullptr || KOGetComponent(*O, T, &LP, kxoxLimits) == FAILURE ||
      KOGetComponent(*O, T, &FP, kxoxFS) == FAILURE)
    return false;
  *L = static_cast<kcredl_t *>(LP);
  *F = static_cast<kfs_t *>(FP);
  return *L != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  kfuzz::ModelRegister();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 16)
    return 0;
  const int Kind = Data[0] % 7;
  std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
  kfuzz::ModelReset();
  char EMsg[KMAX_LINE] = "";

  static const KXMLOTypeEnum CredTypes[] = {kxoUser, kxoGroup, kxoAcct, kxoClass, kxoQOS};
  if (Kind < 5) {
    const KXMLOTypeEnum T = CredTypes[Kind];
    void *O = nullptr;
    kcredl_t *L = nullptr;
    kfs_t *F = nullptr;
    KFUZZ_CHECK(CredFields(T, &O, &L, &F), "a credential of type %d to configure", Kind);
    KCredProcessConfig(O, T, nullptr, Text.c_str(), L, F, false, EMsg);
  } else if (Kind == 5) {
    knode_t *N = nullptr;
    KFUZZ_CHECK(KNodeAdd("node01", &N) == SUCCESS && N != nullptr, "a node to configure");
    KNodeProcessConfig(N, nullptr, Text.data());
  } else {
    kjob_t *TJ = nullptr;
    KTJobProcessConfig("tpl1", Text.c_str(), &TJ, EMsg);
  }
  kfuzz::ModelReset();
  return 0;
}
