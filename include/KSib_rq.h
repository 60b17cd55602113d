// sibling stand-in
#pragma once

int KClusterClearUsage();
int KClusterUpdateNodeState();
