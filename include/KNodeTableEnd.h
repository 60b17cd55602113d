// Where a walk over the node table may stop: one past the highest filled slot. The node table
// keeps it (KNodeTable.cpp); the lower libraries reach it through the node directory
// (KNodeDir.cpp), where the table registers it. Main thread only, like the table.
#pragma once

// One past the highest filled slot of the node table (0 for an empty table): every slot from it
// on is free.
int KNodeTableEnd();

// Registers the table's end (null: none). KNodeDirSet drops it, so a table registered without
// it is walked to the end of its slots.
void KNodeDirSetEnd(int (*End)());
// Where a walk over Slots slots of the registered table may stop: the registered end when below
// Slots, else Slots.
int KNodeDirEnd(int Slots);
