// The krmctl handler: lists, pings, clears, reconfigures and changes resource managers, the
// accounting manager, identity managers and partitions' configuration files.
#pragma once

struct kbitmap_t;
struct ksocket_t;

// Sub-commands of krmctl (names: KRMCtlCmds, looked up in any case).
enum KRMCtlCmdEnum {
  krmcmNONE = 0, krmcmClear, krmcmCreate, krmcmDestroy, krmcmFailure, krmcmInit, krmcmKill,
  krmcmList, krmcmModify, krmcmPing, krmcmQuery, krmcmReconfig, krmcmResume, krmcmStop,
  krmcmStart, krmcmReduce, krmcmLAST
};
extern const char *KRMCtlCmds[]; // by KRMCtlCmdEnum ("[NONE]", "clear", ...), null-ended

// Handler of krmctl (form of KUIRequestFunc). Answers in text; FAILURE with the refusal text.
// Main thread.
int KUIRMCtl(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);
