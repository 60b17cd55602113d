// The requirement transition record ktransreq_t (kuvo.h): the snapshot of one requirement of
// a job that its job transition record holds (include/KJobTrans.h). Built on the main
// thread; read by the cache thread and the query handlers under the cache's locks.
#pragma once

#include <string>

#include "kuvo.h"

// *RQP becomes a new record: zeroed, empty node list, the clock initialised with no policy
// and the value -1. FAILURE for a null RQP.
int KReqTransitionAllocate(ktransreq_t **RQP);

// Frees *RQP with everything it owns and sets it to null. FAILURE for a null RQP; SUCCESS
// for a null *RQP.
int KReqTransitionFree(ktransreq_t **RQP);

// D becomes a deep copy of S: D's earlier parts are released, and the two records share
// nothing afterwards, so each is freed on its own. FAILURE for a null S or D.
int KReqTransitionCopy(const ktransreq_t *S, ktransreq_t *D);

// Fills RQT from requirement RQ of job J. With Limited, unless the scheduler's store is
// ODBC, only the job id, index, allocated nodes, partition, swap in use and minimum node and
// task counts are filled. SUCCESS; FAILURE for a null argument.
int KReqToTransitionStruct(const kjob_t *J, const kreq_t *RQ, ktransreq_t *RQT, bool Limited);

// Out becomes the text of requirement attribute A of RQT (empty where it has no value).
// FAILURE only for a null RQT.
int __KReqTransitionAToString(const ktransreq_t *RQT, KReqAttrEnum A, std::string &Out);

// *EP becomes a new "req" element with the attributes of AList (KReqAttrEnum values ended by
// 0; null = Index, GRes, NCReqMin, NodeAccess, ReqPartition, ReqProcPerTask, cpuclock,
// TCReqMin) that have text; "ReqAttr" adds a copy of the requested-attribute element.
// FAILURE for a null RQT or EP or when the element cannot be made.
int KReqTransitionToXML(const ktransreq_t *RQT, kxml_t **EP, const int *AList);
