// The torus machine the torus benchmarks share: a configured allocator over an X by 2*YG by
// Z node torus (TORUSDIMENSIONS=XxYGxZ, Y in Gemini routers), every position an idle
// scheduler node named nidNNNNN in x, y, z order, the present state built. Made once per
// program; later calls return the same allocator.
#pragma once

#include <vector>

class Cray3DTorusNodeAlloc;
struct knode_t;

// Nodes, when given, receives the scheduler nodes in name order on the first call.
Cray3DTorusNodeAlloc *BMTorusMachine(int X, int YG, int Z, std::vector<knode_t *> *Nodes = nullptr);
