// Resource text of a resource manager read into a requirement (include/KReqRRes.h).
#include "KReqRRes.h"

#include <climits>
#include <cstring>
#include <new>
#include <strings.h>

#include "KLog.h"
#include "KMessages.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Reads terms such as "MEM>=512" out of one text and records them on a requirement.
// KReqRResFromString splits the text at "&" and "|" alike, parses each term into name, comparison
// and value, and looks the name up among the resource kinds. A name outside the table is tried as
// a node feature. Known kinds become per-node minimums or required features or, on a preference
// call, entries of the preference record, which is created on first need. A term that cannot be
// used is skipped and reading goes on.
enum __RResKey { __rrNONE = 0, __rrFeature, __rrVariable, __rrMem, __rrProc, __rrSwap, __rrDisk };

// Key names of the resource kinds. Only the Wiki family has names of its own; every other
// family reads the same ones.
static const char *const __RResKeyName[] = {"", "FEATURE", "VARIABLE", "MEM", "PROC", "SWAP",
                                            "DISK", nullptr};

static __RResKey __KeyOf(const char *Name)
{
  // The index found is cast straight to the enum, so the name table must keep the enum's order.
  // The search starts at 1 because entry 0 is the empty name of __rrNONE, and it stops at the
  // closing nullptr.
  for (int I = 1; __RResKeyName[I] != nullptr; I++)
    if (strcasecmp(Name, __RResKeyName[I]) == 0)
      return (__RResKey)I;
  return __rrNONE;
}

static bool __IsEq(KCompEnum C)
{
  return C == kcmpEQ || C == kcmpEQ2;
}

static kpref_t *__Pref(kreq_t *RQ)
{
  if (RQ->Pref == nullptr)
    RQ->Pref = new (std::nothrow) kpref_t();
  return RQ->Pref;
}

// The per-node minimum of Kind from a decimal Value; a value that does not read is logged and
// the term skipped.
static void __SetMin(const kjob_t *J, kreq_t *RQ, KResourceTypeEnum Kind, KCompEnum Cmp,
                     const char *Value, int Divisor)
{
  int64_t V = 0;
  char EMsg[KMAX_LINE] = "";
  // The range given to the parser is that of int, so the cast of the quotient below cannot lose
  // bits.
  if (KUParseInt64(Value, 10, INT_MIN, INT_MAX, &V, nullptr, EMsg) != kunOK) {
    KLOG(3, fSTRUCT, klWARNING, "cannot read resource constraint of job %s: %s\n", J->Name, EMsg);
    return;
  }
  RQ->ReqNRC[Kind] = (char)Cmp;
  // Whole-number division drops the remainder: with Divisor 1024, 2048 becomes 2 and 1500 becomes
  // 1. The comparison is stored unchanged beside it.
  RQ->ReqNR[Kind] = (int)(V / Divisor);
}

int KReqRResFromString(kjob_t *J, kreq_t *RQ, char *Text, KRMTypeEnum RMType, kbool_t IsPref)
{
  KLOG(5, fSTRUCT, klTRACE2, "%s(%s,RQ,%d,%s,%s)\n", __func__, (J != nullptr) ? J->Name : "NULL",
       (int)RMType, (Text != nullptr) ? Text : "NULL", (IsPref == TRUE) ? "TRUE" : "FALSE");
  if (J == nullptr || RQ == nullptr || Text == nullptr)
    return FAILURE;
  // A constraint call starts from nothing, so it replaces the earlier minimums, features, system
  // and architecture. A preference call must not clear them, as it may follow a constraint call on
  // the same requirement.
  if (IsPref != TRUE) {
    bmclear(&RQ->ReqFBM);
    for (int K = 0; K < KMAX_REQNR; K++) {
      RQ->ReqNR[K] = 0;
      RQ->ReqNRC[K] = kcmpGE;
    }
    RQ->Opsys = 0;
    RQ->Arch = 0;
  }
  char *TokPtr = nullptr;
  for (char *Tok = KUStrTok(Text, "&|", &TokPtr); Tok != nullptr;
       Tok = KUStrTok(nullptr, "&|", &TokPtr)) {
    char Name[KMAX_NAME + 1] = "";
    char Value[KMAX_LINE] = "";
    KCompEnum Cmp = kcmpNONE;
    if (KUParseComp(Tok, Name, &Cmp, Value, sizeof(Value), FALSE, nullptr) == FAILURE ||
        Name[0] == '\0') {
      KLOGEVENT(KWM_CANNOT_PARSE_REQ_LINE, J->Name);
      continue;
    }
    const __RResKey Key = __KeyOf(Name);
    if (Key == __rrNONE) {
      int F = KNodeFeatureGetIndex(Name, kVerify);
      // Only an index above 0 counts as a known feature; kVerify asks for a lookup, while the
      // FEATURE key below uses kAdd.
      if (F > 0) {
        bmset(&RQ->ReqFBM, (unsigned int)F);
        KLOG(5, fSTRUCT, klTRACE1, "feature request %s added to job %s resource requirements\n",
             Name, J->Name);
      } else {
        KLOGEVENT(KWM_UNKNOWN_RESOURCE_TYPE, Name, J->Name);
      }
      continue;
    }
    // Cmp indexes KComp in the log lines, so a value outside the table is shown as kcmpNONE.
    const int CI = (Cmp >= kcmpNONE && Cmp < kcmpLAST) ? Cmp : kcmpNONE;
    if (IsPref == TRUE) {
      KLOG(7, fSTRUCT, klTRACE2, "job %s requests resource preference %s %s %s\n", J->Name, Name,
           KComp[CI], Value);
      // Preferences have no notion of more or less: a term without an equality sign or without a
      // value is passed over, and so are the kinds other than feature and variable.
      if (!__IsEq(Cmp) || Value[0] == '\0')
        continue;
      if (Key == __rrFeature) {
        if (__Pref(RQ) == nullptr)
          return FAILURE;
        KNodeFeatureGetIndex(Value, kAdd, &RQ->Pref->FeatureBM);
      } else if (Key == __rrVariable) {
        if (__Pref(RQ) == nullptr)
          return FAILURE;
        if (KULLAdd(&RQ->Pref->Variables, Value, nullptr, nullptr, nullptr) == FAILURE) {
          KLOGEVENT(KWM_SET_JOB_VARIABLE);
          return FAILURE;
        }
      }
      continue;
    }
    KLOG(7, fSTRUCT, klTRACE2, "job %s requests resource constraints %s %s %s\n", J->Name, Name,
         KComp[CI], Value);
    // "MEM>=512" ends as ReqNR[krMem] = 512 with ReqNRC[krMem] = kcmpGE.
    switch (Key) {
      case __rrMem:
        __SetMin(J, RQ, krMem, Cmp, Value, 1);
        break;
      case __rrProc:
        __SetMin(J, RQ, krProc, Cmp, Value, 1);
        break;
      case __rrSwap:
        __SetMin(J, RQ, krSwap, Cmp, Value, 1);
        break;
      case __rrDisk:
        // The manager gives disk in KB; the per-node disk minimum is in MB.
        __SetMin(J, RQ, krDisk, Cmp, Value, 1024);
        break;
      case __rrFeature:
        if (__IsEq(Cmp) && Value[0] != '\0')
          KNodeFeatureGetIndex(Value, kAdd, &RQ->ReqFBM);
        break;
      case __rrVariable:
        KLOGEVENT(KWM_UNSUPPORTED_REQ, Name);
        break;
      default:
        break;
    }
  }
  return SUCCESS;
}
