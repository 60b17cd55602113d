// Resource vectors (kcres_t): arithmetic clipped to configured amounts, comparison, task
// counts, offers and the text forms. Plain functions on caller-owned records; the text
// writers without a caller buffer use a shared static buffer and stay on the main thread.
#pragma once

#include <string>

#include "kuvo-node.h"

struct kreq_t;

int KCResClear(kcres_t *Res);                        // amounts 0, counts cleared; GResSpecified kept
int KCResCopy(kcres_t *Dst, const kcres_t *Src);     // amounts and counts, not GResSpecified
// KCResCopy, then Procs -1 becomes Configured's processors.
int KCResCopyBResAndAdjust(kcres_t *Dst, const kcres_t *Src, const kcres_t *Configured);

bool KCResCmp(const kcres_t *R1, const kcres_t *R2); // equal amounts and counts
bool KCResIsEmpty(const kcres_t *Res);               // no positive amount, no counts
bool KCResHasOverlap(const kcres_t *Res1, const kcres_t *Res2);
// True when R holds a negative amount; *RIndex (may be null) the reason. Negative counts of
// generic resources that DRes (may be null) does not use are ignored.
bool KCResIsNeg(const kcres_t *R, KAllocRejEnum *RIndex, const kcres_t *DRes);
// SUCCESS when ResAvailable covers ResNeeded; EMsg (may be null, 1024 bytes) says which base
// resource falls short, as "4 CPU required but only 2 available".
int KCResCanOffer(const kcres_t *ResAvailable, const kcres_t *ResNeeded, kbool_t ResIsVM,
                  char *EMsg);
// Tasks of Req that fit into Mult x Cfg into *TCP (999999 when nothing is requested). FAILURE
// when one base amount does not fit even once.
int KCResGetTC(const kcres_t *Cfg, int Mult, const kcres_t *Req, int *TCP);

int KCResPlus(kcres_t *A, const kcres_t *B);
int KCResMinus(kcres_t *A, const kcres_t *B);
int KCResTimes(kcres_t *C, int F);
int KCResGetMin(kcres_t *R, const kcres_t *Res1, const kcres_t *Res2);
int KCResGetMax(kcres_t *R, const kcres_t *Res1, const kcres_t *Res2);
int KCResLowerBound(kcres_t *A, const kcres_t *B);
int KCResSumGRes(const ksnl_t *GRes1, int TC1, const ksnl_t *GRes2, int TC2, ksnl_t *DGRes);
int KCResAddDefTimesTC(kcres_t *Res, const kcres_t *Def, int TC);
// Rescales a per-task request (R, *TC) to one processor per task.
int KCResNormalize(kcres_t *R, int *TC);

// Adds Cnt tasks of per-task request Req to R, clipped to Cfg (-1 in Req means all of Cfg);
// with Enforce each base amount of R is then cut to Cfg. Spec (KResourceTypeEnum bits)
// selects the kinds in the Spec forms.
int KCResAdd(kcres_t *R, const kcres_t *Cfg, const kcres_t *Req, int Cnt, kbool_t Enforce);
int KCResAddSpec(kcres_t *R, const kcres_t *Cfg, const kcres_t *Req, int Cnt, kbool_t Enforce,
                 const kbitmap_t *Spec);
// The reverse; with Enforce base amounts are floored at 0 (generic counts are not).
int KCResRemove(kcres_t *R, const kcres_t *Cfg, const kcres_t *Req, int Cnt, kbool_t Enforce);
int KCResRemoveSpec(kcres_t *R, const kcres_t *Cfg, const kcres_t *Req, int Cnt,
                    kbool_t Enforce, const kbitmap_t *Spec);

// "PROCS: 4  MEM: 2048M  gpu: 2" (display) or "PROCS=4;MEM=2048;gres=gpu:2" (kfmAVP);
// "[NONE]" when empty. Into Buf (1024 bytes) or, when Buf is null, a static 65536-byte buffer
// the next call overwrites (main thread only). Null for a null R.
char *KCResToString(const kcres_t *R, long WallTime, KFormatModeEnum DisplayMode, char *Buf);
int KCResToString(const kcres_t *R, long WallTime, KFormatModeEnum DisplayMode, std::string *Buf);
// Reads "procs=2,mem=512,gres=gpu:1" and the kfmAVP form into R (cleared first). FAILURE for
// null arguments, an unregistrable resource name or a number out of range; what was read
// before stays in R.
int KCResFromString(kcres_t *R, const char *Resources);
// "Procs: 2/8 (25.00%)  ..." into a static 1024-byte buffer (main thread only).
char *KCResRatioToString(const kcres_t *DRes, const kcres_t *BRes, const kcres_t *CRes, int RC);
// Appends "name: count" for every resource configured in ConfigR, two blanks between items.
int KCResToStringShowZero(const kcres_t *R, const kcres_t *ConfigR, std::string *ResStr);

// The two below read a node and live in the node library (KCResNode.cpp).
// BCRes = CRes, with processors, memory, swap and disk replaced by N's base amount
// (KNodeGetBaseValue) for each kind that has an overcommit factor. FAILURE on a null pointer.
int KCResGetBase(const knode_t *N, const kcres_t *CRes, kcres_t *BCRes);
// Widens R, a copy of the per-task request OrigR, to the NUMA layout of node N (its CRes
// socket, NUMA-node, core and thread counts); RQ (may be null) gives the UseCores flag and
// the node-access policy. Never divides by a zero socket or NUMA-node count.
void KCResAdjustForNUMA(kcres_t *R, const kcres_t *OrigR, const knode_t *N, const kreq_t *RQ);
