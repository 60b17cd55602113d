// A node's extended-load record: its generic-metric values, made on first use. The node
// owns the record (knode_t::XLoad). Main thread only.
#pragma once

struct knode_t;
struct kxload_t;

// Gives N a zeroed record with one metric record per generic-metric slot, each holding no
// value, unless it has one (kept as it is). SUCCESS; FAILURE for null N or no memory (N then
// keeps no record).
int KNodeInitXLoad(knode_t *N);

// Frees the record at *XLP with its metrics and sets *XLP to null. Null XLP or *XLP: nothing.
// SUCCESS.
int KXLoadDestroy(kxload_t **XLP);

// Replaces the record at *Dst (destroyed first when present) by a copy of Src: the resource
// managers that set metrics, and every metric's value (no value where Src has no record).
// FAILURE for null arguments or no memory (*Dst then null).
int KXLoadCopy(const kxload_t *Src, kxload_t **Dst);

// Marks metric slot G of X as set by a resource manager. Every writer of RMSetBM goes
// through here: the first mark of a record puts it in the count of reporting records.
// Null X: nothing.
void KXLoadSetRMBit(kxload_t *X, unsigned G);

// Live records that carry a resource manager's mark (each counted once, dropped when
// destroyed). 0 means no node has a reported metric.
long KXLoadReportingRecords();

// Node records destroyed so far: grows by one for each record made by KNodeInitXLoad or
// KXLoadCopy that KXLoadDestroy frees.
unsigned long KXLoadDestroyed();
