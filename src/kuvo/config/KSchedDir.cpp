// The registered scheduler and partition functions (see include/KSchedDir.h).
#include "KSchedDir.h"

#include <atomic>
#include <cstdio>

#include "kuvo-par.h"

namespace {
// Written at start-up before other threads run; atomic so that a registration in a test is
// seen whole by each call.
std::atomic<const kscheddir_t *> __SchedDir{nullptr};

// The registered member F of the table, or null.
template <typename Member> auto __Fn(Member kscheddir_t::*F) -> Member
{
  const kscheddir_t *D = __SchedDir.load();
  return (D != nullptr) ? D->*F : nullptr;
}

int __NoPar(kpar_t **PP)
{
  if (PP != nullptr)
    *PP = nullptr;
  return FAILURE;
}
} // namespace

void KSchedDirSet(const kscheddir_t *D) { __SchedDir.store(D); }

const kscheddir_t *KSchedDirGet() { return __SchedDir.load(); }

int KSchedDirParFind(const char *PName, kpar_t **PP)
{
  auto F = __Fn(&kscheddir_t::ParFind);
  return (F != nullptr) ? F(PName, PP) : __NoPar(PP);
}

int KSchedDirParAdd(const char *PName, kpar_t **PP)
{
  auto F = __Fn(&kscheddir_t::ParAdd);
  return (F != nullptr) ? F(PName, PP) : __NoPar(PP);
}

int KSchedDirParFromXML(kpar_t *P, const kxml_t *E)
{
  auto F = __Fn(&kscheddir_t::ParFromXML);
  return (F != nullptr) ? F(P, E) : FAILURE;
}

int KSchedDirParLoadConfig(kpar_t *P, const char *Buf)
{
  auto F = __Fn(&kscheddir_t::ParLoadConfig);
  return (F != nullptr) ? F(P, Buf) : FAILURE;
}

int KSchedDirParLoadNetworkCfg(char *Buf)
{
  auto F = __Fn(&kscheddir_t::ParLoadNetworkCfg);
  return (F != nullptr) ? F(Buf) : FAILURE;
}

int KSchedDirParProcessOConfig(kpar_t *P, KCfgParamEnum PIndex, int IVal, double DVal,
                               char *SVal, char **SArray)
{
  auto F = __Fn(&kscheddir_t::ParProcessOConfig);
  return (F != nullptr) ? F(P, PIndex, IVal, DVal, SVal, SArray) : FAILURE;
}

bool KSchedDirParPluginIsSafe(const char *PluginName, char *Why)
{
  auto F = __Fn(&kscheddir_t::ParPluginIsSafe);
  if (F != nullptr)
    return F(PluginName, Why);
  if (Why != nullptr)
    snprintf(Why, KMAX_LINE, "no partition policies are available");
  return false;
}

int KSchedDirGetAttr(KSchedAttrEnum Attr, KDataFormatEnum Format, void **Dest, int DestSize)
{
  auto F = __Fn(&kscheddir_t::GetAttr);
  return (F != nullptr) ? F(Attr, Format, Dest, DestSize) : FAILURE;
}

int KSchedDirSetAttr(ksched_t *S, KSchedAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                     KObjectSetModeEnum Mode)
{
  auto F = __Fn(&kscheddir_t::SetAttr);
  return (F != nullptr) ? F(S, AIndex, Value, Format, Mode) : FAILURE;
}

int KSchedDirAToString(const ksched_t *S, KSchedAttrEnum AIndex, std::string &Out,
                       KFormatModeEnum Format)
{
  auto F = __Fn(&kscheddir_t::AToString);
  if (F != nullptr)
    return F(S, AIndex, Out, Format);
  Out.clear();
  return FAILURE;
}

int KSchedDirAddAdmin(const char *Name, KRoleEnum Role)
{
  auto F = __Fn(&kscheddir_t::AddAdmin);
  return (F != nullptr) ? F(Name, Role) : FAILURE;
}

int KSchedDirAdminLevels(const char *Auth, kbitmap_t *Levels)
{
  auto F = __Fn(&kscheddir_t::AdminLevels);
  return (F != nullptr) ? F(Auth, Levels) : FAILURE;
}

int KSchedDirLoadConfig(char *Buf, bool LimitedLoad)
{
  auto F = __Fn(&kscheddir_t::LoadConfig);
  return (F != nullptr) ? F(Buf, LimitedLoad) : FAILURE;
}

int KSchedDirProcessOConfig(ksched_t *S, KCfgParamEnum PIndex, int IVal, double DVal,
                            char *SVal, char **SArray, const char *IndexName)
{
  auto F = __Fn(&kscheddir_t::ProcessOConfig);
  return (F != nullptr) ? F(S, PIndex, IVal, DVal, SVal, SArray, IndexName) : FAILURE;
}
