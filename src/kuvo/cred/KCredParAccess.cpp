// Which credentials may use a partition (see include/KCredParAccess.h).
#include "KCredParAccess.h"

#include "KClass.h"
#include "KCred.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "kuvo-global.h"

// Lists, joined by commas, the credentials whose partition access mask has the bit of one
// partition set. Users, groups and accounts are walked in hash table order, classes and QoS in
// slot order. The result is emptied first, so a failure leaves no old names.
static void __AppendParName(std::string *Names, const char *Name)
{
  if (!Names->empty())
    *Names += ",";
  *Names += Name;
}

int KCredParAccessNames(KXMLOTypeEnum OType, int PIndex, std::string *Names)
{
  if (Names == nullptr)
    return FAILURE;
  Names->clear();
  if (PIndex < 0 || PIndex > KMAX_PAR)
    return FAILURE;

  switch (OType) {
  case kxoUser:
  case kxoGroup:
  case kxoAcct: {
    const khash_t *HT = (OType == kxoUser) ? &KUserHT : (OType == kxoGroup) ? &KGroupHT : &KAcctHT;
    khashiter_t Iter;
    KUHTIterInit(&Iter);
    char *Name = nullptr;
    void *Obj = nullptr;
    while (KUHTIterate(HT, &Name, &Obj, nullptr, &Iter) == SUCCESS) {
      const auto *C = static_cast<const kgcred_t *>(Obj);
      if (C != nullptr && bmisset(&C->F.PAL, (unsigned)PIndex))
        __AppendParName(Names, C->Name);
    }
    return SUCCESS;
  }
  case kxoClass:
    // Slot 1 holds the default class, which is never listed.
    for (int I = 2; I < KMAX_CLASS; I++) {
      const kclass_t &C = KClass[I];
      // Skips slots whose name is empty or starts with character 1, and goes on to the end of the
      // table past such gaps. The unsigned cast keeps names with high-bit characters from
      // comparing as negative.
      if ((unsigned char)C.Name[0] > 1 && bmisset(&C.F.PAL, (unsigned)PIndex))
        __AppendParName(Names, C.Name);
    }
    return SUCCESS;
  case kxoQOS:
    for (int I = 1; I < KMAX_QOS; I++) {
      const kqos_t &Q = KQOS[I];
      if ((unsigned char)Q.Name[0] > 1 && bmisset(&Q.F.PAL, (unsigned)PIndex))
        __AppendParName(Names, Q.Name);
    }
    return SUCCESS;
  default:
    return FAILURE;
  }
}
