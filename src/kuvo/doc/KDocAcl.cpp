// The ACL-rule array of the node document.
#include "KDoc.h"

#include <cstdio>
#include <utility>

#include <json/json.h>

#include "KDocBson.h"

#include "KACL.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"

// Walks a linked list of ACL rules once and writes each rule as one object into two forms side by
// side, a BSON array and a JSON array, both under aclRules. The small static helpers put one
// member under the same name into both forms. A number that has no entry in its name table becomes
// a null name.
#define KCOMP_LAST 14     // comparisons with a name in KComp
#define KHROBJ_LAST 27    // object kinds with a name in KHRObj

static void __KStrOrNull(const char *Name, const char *V, KBsonObj *B, Json::Value &J)
{
  KBSONAppendStrOrNull(Name, V, B);
  KJsonAppendStrOrNull(Name, V, J);
}

static void __KFlag(const char *Name, const kacl_t *A, KACLEnum Bit, KBsonObj *B,
                    Json::Value &J)
{
  bool V = bmisset(&A->Flags, Bit) == TRUE;
  B->appendBool(Name, V);
  J[Name] = V;
}

void __KTransitionAclRulesToJson(const kacl_t *ACL, KBsonObj *B, Json::Value &J)
{
  // Without a BSON document the rules' BSON goes to a scratch buffer.
  KBsonBuf Scratch;
  KBsonObj ScratchDoc(Scratch);
  KBsonArr Arr((B != nullptr) ? B->subarrayStart("aclRules") : ScratchDoc.subarrayStart("aclRules"));
  Json::Value JA(Json::arrayValue);
  for (const kacl_t *A = ACL; A != nullptr; A = A->Next) {
    KBsonObj E(Arr.subobjStart());
    Json::Value JE(Json::objectValue);
    __KStrOrNull(KWSAclRuleField[kwsarfAffinity],
                 (A->Affinity < knmNONE) ? KAffinityType[A->Affinity] : nullptr, &E, JE);
    __KStrOrNull(KWSAclRuleField[kwsarfComparator],
                 (A->Cmp != kcmpNONE && A->Cmp < KCOMP_LAST) ? KComp[A->Cmp] : nullptr, &E, JE);
    __KStrOrNull(KWSAclRuleField[kwsarfName], A->Name, &E, JE);
    // Kinds 1 to 26 are looked up; 0 and anything from 27 up give null, so the table is not read
    // outside its named entries.
    __KStrOrNull(KWSAclRuleField[kwsarfType],
                 (A->Type > 0 && A->Type < KHROBJ_LAST) ? KHRObj[A->Type] : nullptr, &E, JE);
    const char *VName = KWSAclRuleField[kwsarfValue];
    char Buf[64];
    // LVal wins over DVal. BSON gets the number as text and JSON as a number: an LVal of 12 gives
    // "12" and 12, a DVal of 1.5 gives "1.500000" and 1.5. With both zero, JSON gets null and BSON
    // no value member.
    if (A->LVal != 0) {
      snprintf(Buf, sizeof(Buf), "%ld", static_cast<long>(A->LVal));
      E.append(VName, Buf);
      JE[VName] = static_cast<Json::Int64>(A->LVal);
    } else if (A->DVal != 0.0) {
      snprintf(Buf, sizeof(Buf), "%f", A->DVal);
      E.append(VName, Buf);
      JE[VName] = A->DVal;
    } else {
      JE[VName] = Json::Value(Json::nullValue);
    }
    __KFlag(KWSAclRuleField[kwsarfCredentialLock], A, kaclCredLock, &E, JE);
    __KFlag(KWSAclRuleField[kwsarfExcludeFromAcl], A, kaclDeny, &E, JE);
    __KFlag(KWSAclRuleField[kwsarfHardPolicyOnly], A, kaclHPEnable, &E, JE);
    __KFlag(KWSAclRuleField[kwsarfRequireAll], A, kaclRequired, &E, JE);
    __KFlag(KWSAclRuleField[kwsarfXorWithAcl], A, kaclXOR, &E, JE);
    E.done();
    JA.append(std::move(JE));
  }
  Arr.done();
  J["aclRules"] = std::move(JA);
}
