// Services the show, resource-manager control, statistics and peer handlers call that other
// libraries still have to provide (src/kuvo/ui/KUIShowPending.cpp). Each gives the least
// behaviour its callers need until its owner lands. Main thread unless a line says otherwise.
#pragma once

#include "kuvo.h"

struct kxml_t;

// -- accounting manager

// Asks the accounting server for its version. Stand-in: FAILURE (no answer); SC (may be null)
// set to kscNoError.
int KAMPing(KStatusCodeEnum *SC);
// Refreshes users' accounts from the accounting manager. Stand-in: FAILURE with a message.
int KAMUpdateCredentials(char *EMsg);
// Refreshes KAM.AccountBalanceCache. Stand-in: FAILURE with a message.
int KAMUpdateAccountBalanceCache(char *EMsg);

// -- scheduler statistics

// The scheduler's statistics: with kwpXML and OutputIsXML, Buf is a kxml_t * (cast) to which
// the statistics element is appended; otherwise Buf is a text buffer of BufSize bytes.
// Stand-in: an empty "stats" element (XML) or an empty text. 0 for a null S or Buf, else 1.
int KSchedStatToString(const ksched_t *S, KWireProtocolEnum Mode, char *Buf, int BufSize,
                       bool OutputIsXML);
// The elastic processor-seconds report. Stand-in: 1, nothing built (as without dynamic
// nodes); 0 for a null EP.
int KSchedElasticStatToXML(kxml_t **EP);

// -- job templates

// True when template TJ fully describes a generic (data-staging) system job. Stand-in: false.
bool KJobTemplateIsValidGenSysJob(const kjob_t *TJ);
bool KJobTemplateIsValidDataStagingSysJob(const kjob_t *TJ);

// -- node transition records

// Adds the class attributes a peer sees to the node element *NEP. Stand-in: nothing added;
// FAILURE only for absent inputs.
int KNodeTransitionToExportXML(const ktransnode_t *N, const KNodeAttrEnum *SAList, kxml_t **NEP,
                               krm_t *PeerRM);
