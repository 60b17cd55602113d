// sibling stand-in
#pragma once

struct knode_t;

int KNodeUpdatePowerUsage(knode_t *SN);
