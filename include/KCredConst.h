// The credential and class attribute names, kept in the configuration library so the line
// reader links no higher library (KCredConst.cpp). The credential and class attribute
// setters are reached through include/KCredDir.h.
#pragma once

// Attribute names of credentials (by KCredAttrEnum) and classes (by KClassAttrEnum),
// null-terminated.
extern const char *KCredAttr[];
extern const char *KClassAttr[];
