// A benchmark's scratch directory: made once per run, removed with its files at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

// Makes Dir from Template (mkdtemp's form, e.g. "/dev/shm/kuvo-bm-XXXXXX") on the first call
// and returns it; every directory made this way is removed with its files when the run ends.
inline const char *BMRunDir(std::string &Dir, const char *Template)
{
  if (Dir.empty()) {
    std::string Made = Template;
    if (mkdtemp(Made.data()) == nullptr)
      std::abort();
    Dir = Made;
    static std::vector<std::string *> Dirs;
    if (Dirs.empty())
      std::atexit([] {
        for (std::string *D : Dirs) {
          std::error_code EC;
          std::filesystem::remove_all(*D, EC);
        }
      });
    Dirs.push_back(&Dir);
  }
  return Dir.c_str();
}
