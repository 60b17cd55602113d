// Node features: the growing feature table KFeatures (entry 0 "[NONE]" is never a feature;
// a feature's index is its bit in every feature bitmap), feature lines read into bitmaps and
// written back, and the feature strings that resource managers, configuration and clients
// give a node. Feature headers (KSched.*FeatureHeader) let a token also set processor
// speed, node type, partition, rack or slot. Main thread only.
#pragma once

#include <string>

#include "kuvo-global.h"
#include "kuvo.h"

// KNodeFeatureGetIndex, the lookup of one name in the table: include/kuvo-global.h, beside
// the table, so the libraries below this one reach it too.

// Reads a feature line (up to the first ";", "#" or newline; tokens split at " :[]\t|")
// into Map (cleared first). SUCCESS for a null line (nothing done); FAILURE for a null map
// or a token that names entry 0 (Map then holds the tokens before it).
int KNodeFeaturesFromString(const char *Line, KObjectSetModeEnum Mode, kbitmap_t *Map);

// The features of Map in index order: joined by Delim, or "[name]" each when Delim is 0.
// Buffer form: at most 1,024 bytes with the terminator, null for a null Buffer or Map.
char *KNodeFeaturesToString(char Delim, const kbitmap_t *Map, char *Buffer);
int KNodeFeaturesToString(char Delim, const kbitmap_t *Map, std::string &String);

// Feature strings of a node by source. Resource managers: tokens split at ":,\t\n", set in
// RMFBM too. Configuration: split at ":, \t\n", set in CFGFBM too. Clients (split at ","):
// kSet replaces the previous custom features, kAdd adds, kDecr removes; UIFBM follows;
// the node's transition record is refreshed in every case. FAILURE only for a null node.
int KNodeProcessRMFeatureString(knode_t *N, const char *FString);
int KNodeProcessCfgFeatureString(knode_t *N, const char *FString);
int KNodeProcessCustomFeatureString(knode_t *N, const char *FString, KObjectSetModeEnum Mode);

// Drops every feature the node's resource managers reported from RMFBM and FeatureBM.
int KNodeClearRMFeatures(knode_t *N);
