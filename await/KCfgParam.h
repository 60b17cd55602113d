// awaiting: parameter indexes
#pragma once
// Each index is explicit, so reordering the names changes no value.
enum KCfgParamEnum { kcoNONE = 0, kcoForceNodeReprovision = 116, kcoServerName = 335, kcoVMMigrationPolicy = 580, kcoVMMinOpDelay = 581 };
