// The node check report: the human-readable text of one node that the node-check command
// shows (identity and state, resources, resource-manager views, policies, failure
// statistics, configuration notes). Reads the node and the tables it refers to; changes
// nothing. Main thread only (shared text buffers of the resource writers).
#pragma once

#include <string>

struct kbitmap_t;
struct knode_t;

// Appends N's report to Buffer. Flags (may be null: no modes) are the client's display
// modes, of which kcmVerbose and kcmVerbose2 widen the report. The template node gets the
// short form (no state line, configured resources only, no resource-type section). FAILURE,
// nothing appended, for a null N or Buffer.
int KCheckNode(knode_t *N, kbitmap_t *Flags, std::string *Buffer);
