// Change stamps of node reservation events: every place that changes a node's reservation
// events (or its reservation map) notes the node here, so that results saved from a node's
// reservations can tell whether they still hold without reading the events again. Main
// thread only.
#pragma once

#include <cstddef>
#include <vector>

struct knode_t;

// Notes that N's reservation events changed: N's stamp moves to a value no node had before.
// Nothing for a null N.
void KNodeRENoteChange(const knode_t *N);

// N's stamp: equal to a saved value only while N's events have not changed since that value
// was read. 0 for a null N; a node never noted reads the same stamp as every node of its
// table slot never noted.
unsigned long KNodeREStampOf(const knode_t *N);

// The stamp of the node in node-table slot Slot (the node whose Index is Slot), read without
// the node: KNodeREStampOf of that node. 0 for a slot never noted or out of range.
unsigned long KNodeREStampAt(int Slot);
// The stamps by slot for a walk over the table that notes nothing meanwhile: entry I is
// KNodeREStampAt(I) for I below *Count (every later slot reads 0). The pointer holds until the
// next note (may be null when *Count is 0).
const unsigned long *KNodeREStampTable(size_t *Count);

// The change list: every note appends its node's table slot (-1 for a node outside the table).
// A reader keeps a position (KNodeREChangeEnd) and later reads the slots noted since then.
// The list keeps a bounded tail: KNodeREChangesSince is FALSE when entries past Pos were
// dropped (the reader must then look at every node); otherwise it appends the slots noted
// since Pos to Out (repeats possible) and sets Pos to the end.
size_t KNodeREChangeEnd();
bool KNodeREChangesSince(size_t *Pos, std::vector<int> *Out);

// Forgets every stamp (tests).
void KNodeREStampReset();
