// One loaded plug-in library (include/PluginBase.h).
#include "PluginBase.h"

#include "PluginManager.h"

// The string a data symbol (a `const char *` variable) holds.
static std::string __PBString(void *Handle, const char *Symbol)
{
  // A data symbol resolves to the address of the plug-in's pointer variable, not to the text, so
  // one dereference is needed; LoadSymbol has already thrown if the symbol is absent.
  const char *const *Var = static_cast<const char *const *>(PluginManager::LoadSymbol(Handle, Symbol));
  if (*Var == nullptr)
    throw PluginException(std::string("could not find required symbol '") + Symbol + "'");
  return *Var;
}

PluginBase::PluginBase(const std::string &AbsFilePath, const std::string &Type)
    : mFileName(AbsFilePath), mPluginType(Type)
{
  libHandle = PluginManager::LoadLibrary(AbsFilePath);
  try {
    mPluginName = __PBString(libHandle, "PLUGIN_NAME");
    mPluginApiVersion = __PBString(libHandle, "PLUGIN_VERSION");
    if (mPluginApiVersion != "1.0")
      throw PluginException("plugin version \"" + mPluginApiVersion +
                            "' does not match Kuvo-supported plugin version '1.0'");
    const std::string Found = __PBString(libHandle, "PLUGIN_TYPE");
    if (Found != mPluginType)
      throw PluginException("plugin type '" + Found + "' does not match expected plugin type '" +
                            mPluginType + "'");
  } catch (...) {
    // A constructor that throws does not get its destructor run, so the library is unloaded here.
    // The inner catch keeps an unload failure from replacing the error being rethrown.
    try {
      PluginManager::UnloadLibrary(libHandle);
    } catch (...) {
    }
    libHandle = nullptr;
    throw;
  }
}

// Runs after the derived class's destructor, so the library's code is still mapped while
// PluginNodeAllocate calls finish.
PluginBase::~PluginBase()
{
  try {
    PluginManager::UnloadLibrary(libHandle);
  } catch (...) {
  }
}
