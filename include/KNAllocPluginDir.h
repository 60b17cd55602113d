// The partitions' way to the node-allocation plug-ins, which live above them: constructors
// registered at start-up by the plug-in library (KPluginRegister). Main thread.
#pragma once

#include <string>

class PluginNodeAllocate;

typedef PluginNodeAllocate *(*knallocplugincreate_t)(const char *Key, const char *Path);
typedef void (*knallocpluginvalidate_t)(const char *Key, const char *Path);

// Installs (or with nulls removes) the constructors.
void KNAllocPluginDirSet(knallocplugincreate_t Create, knallocpluginvalidate_t Validate);

// A new plug-in for partition Key from Path, owned by the caller. Throws PluginException on
// any failure, also when no plug-in library was registered.
PluginNodeAllocate *KNAllocPluginDirCreate(const char *Key, const char *Path);
// Returns when the library at Path is usable; throws PluginException otherwise.
void KNAllocPluginDirValidate(const char *Key, const char *Path);

// The directory node-allocation plug-in libraries load from, without trailing "/": the one
// set (tests, start-up), or the home directory followed by "/lib" when none is.
std::string KNAllocPluginDirLibDir();
// Sets the plug-in directory; "" returns to the default.
void KNAllocPluginDirSetLibDir(const std::string &Dir);
