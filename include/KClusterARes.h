// The available-resource report: what a client could get, where and from when, for up to
// 32 requirement sets, without reserving or starting anything. Main thread only (it uses
// process-wide scratch tables and may add reservation transactions).
#pragma once

#include "kuvo-socket.h"

struct krange_t;
struct kxml_t;

// Builds one pseudo-job per requirement set of SReq (SFormat kwpXML: a request element with
// "Set" children; kwpAVP: a writable attribute-value text for set 0), searches the usable
// partitions and appends the answer below *DRsp (caller-created). RRange: one entry per set
// (KMAX_REQ_PER_JOB), the requested time range of each set is written there. Only DFormat
// kwpXML is served. EMsg: 1024 bytes, never null. SUCCESS when at least one range was
// reported, else FAILURE with a message in EMsg.
int KClusterShowARes(char *Auth, KWireProtocolEnum DFormat, kbitmap_t *SFlagBM, krange_t *RRange,
                     KWireProtocolEnum SFormat, void *SReq, void **DRsp, int BufSize, int NSIndex,
                     unsigned char *NSIsComplete, char *EMsg);

// The object-command entry point: passes everything unchanged to KClusterShowARes.
int KClusterShowAResWrapper(char *Auth, KWireProtocolEnum DFormat, kbitmap_t *SFlagBM,
                            krange_t *RRange, KWireProtocolEnum SFormat, void *SReq, void **DRsp,
                            int BufSize, int NSIndex, unsigned char *NSIsComplete, char *EMsg);
