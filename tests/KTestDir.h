// Temporary directories for tests: removal of a whole tree, and a fresh directory under /tmp
// that goes with everything in it when the object goes.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// Removes D and everything below it; symbolic links are removed, never followed.
inline void KTestRemoveTree(const std::string &D)
{
  DIR *DP = opendir(D.c_str());
  if (DP == nullptr)
    return;
  while (struct dirent *E = readdir(DP)) {
    std::string Name = E->d_name;
    if (Name == "." || Name == "..")
      continue;
    std::string Full = D + "/" + Name;
    struct stat St;
    if (lstat(Full.c_str(), &St) == 0 && S_ISDIR(St.st_mode))
      KTestRemoveTree(Full);
    else
      unlink(Full.c_str());
  }
  closedir(DP);
  rmdir(D.c_str());
}

// A fresh directory under /tmp named after Prefix; Path is empty when it could not be made.
class KTestTempDir {
 public:
  explicit KTestTempDir(const char *Prefix = "kuvo-test")
  {
    std::string Tmpl = std::string("/tmp/") + Prefix + "-XXXXXX";
    if (mkdtemp(Tmpl.data()) != nullptr)
      Path = Tmpl;
  }
  ~KTestTempDir()
  {
    if (!Path.empty())
      KTestRemoveTree(Path);
  }
  KTestTempDir(const KTestTempDir &) = delete;
  KTestTempDir &operator=(const KTestTempDir &) = delete;

  std::string Path;
};
