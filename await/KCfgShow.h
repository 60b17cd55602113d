// awaiting
#pragma once
struct kcfg_t { int Dummy; };
// The array has one element, so only index 0 is valid.
extern kcfg_t KCfg[1];
extern const char *KParam[1];
int KUBuildPList(const kcfg_t *Cfg, const char **PList);
