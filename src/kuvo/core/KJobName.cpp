// The forms of a job's id (include/KJobName.h).
#include "KJobName.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KLog.h"
#include "KRM.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The resource manager KJobGetName uses when the caller names none; chosen once.
static krm_t *__DefaultRM = nullptr;

#define KJOBNAME_STATIC_SIZE KMAX_BUFFER

static bool __IsInternal(const krm_t *R)
{
  return R != nullptr && bmisset(&R->IFlags, krmifLocalQueue) == TRUE;
}

// The first slot, below the configured table size, that is empty or holds a real compute
// manager other than the internal queue; the last slot when none is.
static krm_t *__ChooseDefaultRM()
{
  int Size = KSched.M[kxoRM];
  if (Size > KMAX_RM)
    Size = KMAX_RM;
  if (Size <= 0)
    return &KRM[0];
  for (int I = 0; I < Size; I++) {
    krm_t *R = &KRM[I];
    if (R->Name[0] == '\0')
      return R;
    if (KRMIsReal(R) == TRUE && !__IsInternal(R) && bmisset(&R->RTypes, krmrtCompute) == TRUE)
      return R;
  }
  return &KRM[Size - 1];
}

static const char *__RMTypeName(KRMTypeEnum T)
{
  static const char *Names[] = {"NONE", "OTHER", "PBS", "SSS", "WIKI", "NATIVE", "KUVO", "RAVLEN", "KWS"};
  static_assert(sizeof(Names) / sizeof(Names[0]) == krmtLAST, "one name per manager type");
  return (T >= 0 && T < krmtLAST) ? Names[T] : "NONE";
}

// A job pointer names a live record: neither null nor 1, and a printable first name byte.
static bool __JobIsValid(const kjob_t *J)
{
  return J != nullptr && J != reinterpret_cast<const kjob_t *>(1) &&
         isprint(static_cast<unsigned char>(J->Name[0]));
}

// Fills R's empty default domain and queue-manager host from configuration.
static void __FillDefaults(krm_t *R, KRMTypeEnum RMType)
{
  if (R->DefaultQMDomain[0] == '\0') {
    KLOG(5, fSTRUCT, klTRACE2,
         "default QM domain not specified for RM '%s' (Type: %s) - attempting to determine domain\n",
         R->Name, __RMTypeName(RMType));
    if (KSched.DefaultDomain[0] != '\0') {
      // Stored with or without its leading dot: only a dot is dropped.
      const char *D = (KSched.DefaultDomain[0] == '.') ? KSched.DefaultDomain + 1
                                                        : KSched.DefaultDomain;
      KUStrCpy(R->DefaultQMDomain, D, sizeof(R->DefaultQMDomain));
      KLOG(5, fSTRUCT, klTRACE2,
           "setting default QM domain for RM '%s' to '%s' - using scheduler default domain\n",
           R->Name, R->DefaultQMDomain);
    }
  }

  if (R->DefaultQMHost[0] != '\0')
    return;
  KLOG(5, fSTRUCT, klTRACE2,
       "default QM host not specified for RM '%s' (Type: %s) - attempting to determine QM host\n",
       R->Name, __RMTypeName(RMType));
  if (KSched.DefaultQMHost[0] != '\0') {
    KUStrCpy(R->DefaultQMHost, KSched.DefaultQMHost, sizeof(R->DefaultQMHost));
    KLOG(5, fSTRUCT, klTRACE2,
         "setting default QM host for RM '%s' to '%s' - using scheduler default QM host\n",
         R->Name, R->DefaultQMHost);
  } else if (RMType == krmtPBS && KSched.ServerHost[0] != '\0') {
    // Never the host part of a job id: ids come from users and peers.
    KUStrCpy(R->DefaultQMHost, KSched.ServerHost, sizeof(R->DefaultQMHost));
    KLOG(5, fSTRUCT, klTRACE2,
         "setting default QM host for RM '%s' to '%s' - using scheduler server host\n", R->Name,
         R->DefaultQMHost);
  }
}

// The PBS short form of S: the part before the first dot, and of an array id ("12[]") the
// part before its brackets (leading brackets are passed over).
static void __ShortPBS(const char *S, char *Buffer, int BufLen)
{
  std::string T(S);
  size_t Dot = T.find('.');
  if (Dot != std::string::npos)
    T.resize(Dot);
  if (T.find("[]") != std::string::npos) {
    size_t B = T.find_first_not_of("[]");
    if (B == std::string::npos) {
      T.clear();
    } else {
      size_t E = T.find_first_of("[]", B);
      T = T.substr(B, (E == std::string::npos) ? std::string::npos : E - B);
    }
  }
  KUStrCpy(Buffer, T.c_str(), BufLen);
}

char *KJobGetName(const kjob_t *J, const char *SpecJobName, krm_t *SpecR, char *Buffer,
                  int BufLen, KJobNameEnum NameType)
{
  // Grown on a thread's first use: a thread-local array would be zeroed at every thread's
  // (and every program's) start.
  static thread_local std::vector<char> Static;
  if (Buffer == nullptr) {
    if (Static.empty())
      Static.resize(KJOBNAME_STATIC_SIZE);
    Buffer = Static.data();
    BufLen = KJOBNAME_STATIC_SIZE;
  }
  if (BufLen <= 0)
    return const_cast<char *>("NULL");
  Buffer[0] = '\0';

  const bool JobValid = __JobIsValid(J);
  if (SpecJobName == nullptr && !JobValid) {
    KUStrCpy(Buffer, "NULL", BufLen);
    return Buffer;
  }
  // The source name, bounded like the static buffer.
  std::string S = (SpecJobName != nullptr) ? std::string(SpecJobName, strnlen(SpecJobName,
                                                                              KJOBNAME_STATIC_SIZE - 1))
                                           : std::string(J->Name);

  if (__DefaultRM == nullptr)
    __DefaultRM = __ChooseDefaultRM();
  krm_t *R = (SpecR != nullptr) ? SpecR : __DefaultRM;

  KRMTypeEnum RMType = (R->Type == krmtNONE) ? krmtPBS : R->Type;
  if (RMType == krmtPBS && SpecJobName != nullptr && isalpha(static_cast<unsigned char>(S[0])))
    RMType = krmtS3; // a name that starts with a letter is no PBS job id

  __FillDefaults(R, RMType);

  switch (NameType) {
  case kjnShortName:
    if (RMType == krmtPBS)
      __ShortPBS(S.c_str(), Buffer, BufLen);
    else
      KUStrCpy(Buffer, S.c_str(), BufLen);
    return Buffer;

  case kjnSpecName:
    if (JobValid)
      KUStrCpy(Buffer, (J->AName != nullptr) ? J->AName : J->Name, BufLen);
    return Buffer;

  default:
    break;
  }

  if (JobValid && NameType == kjnRMName && bmisset(&J->Flags, kjfCoAlloc) == TRUE) {
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
      const kreq_t *RQ = J->Req[I];
      if (RQ->RMIndex == R->Index && RQ->ReqJID != nullptr) {
        KUStrCpy(Buffer, RQ->ReqJID, BufLen);
        return Buffer;
      }
    }
  }
  if (JobValid && J->DRMJID != nullptr && J->DRMJID[0] != '\0') {
    KUStrCpy(Buffer, J->DRMJID, BufLen);
    return Buffer;
  }
  if (R->DefaultQMHost[0] != '\0' && S.find('.') == std::string::npos)
    S.append(".").append(R->DefaultQMHost);
  KUStrCpy(Buffer, S.c_str(), BufLen);
  return Buffer;
}

void KJobNameReset()
{
  __DefaultRM = nullptr;
}

const char *KJobNameRefusal(const char *Name)
{
  if (Name == nullptr)
    return nullptr;
  for (const char *P = Name; *P != '\0'; P++) {
    if (*P == '/')
      return "job name may not hold '/'";
    if (static_cast<unsigned char>(*P) < 0x20 || *P == 0x7f)
      return "job name may not hold control characters";
  }
  return nullptr;
}
