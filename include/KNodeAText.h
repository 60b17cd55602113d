// Node attribute text: one attribute of a node record as text, the one way a node value
// becomes text for XML, checkpoints, configuration displays and reports. Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

// Empties String, then writes the text of attribute AIndex of N under the display modes
// DModeBM (KCModeEnum bits, may be null: no modes; kcmVerbose shows values that are
// otherwise left out, kcmXML and kcmUser pick other forms). An attribute whose value is not
// set, or that has no text form, leaves String empty. FAILURE only for a null N.
int KNodeAToString(knode_t *N, KNodeAttrEnum AIndex, std::string &String, kbitmap_t *DModeBM);
