// Spool files written relative to a held descriptor of their directory, so that each file's
// operations walk only the file's own name (include/KCPSpool.h holds the promises of the
// spool files themselves).
//
// N.B. One holder per thread: a kcpspooldir_t is not shared.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// A held directory descriptor.
struct kcpspooldir_t {
  std::string Path; // the directory the descriptor was opened for; empty: none held
  int FD = -1;      // owned (O_DIRECTORY, O_CLOEXEC); -1: none held
  dev_t Dev = 0;    // device and inode of the directory the descriptor names
  ino_t Ino = 0;

  kcpspooldir_t() = default;
  kcpspooldir_t(const kcpspooldir_t &) = delete;
  kcpspooldir_t &operator=(const kcpspooldir_t &) = delete;
  ~kcpspooldir_t();
};

// The directory part of Path ("." for a bare name, "/" at the root) and the final name.
std::string_view KCPSpoolDirOf(std::string_view Path);
const char *KCPSpoolBaseOf(const char *Path);

// The descriptor of directory Dir, held in D: the held one while Dir still names the
// directory it was opened on (checked with stat each call, so a directory replaced or
// renamed under the same name is opened again), else Dir opened anew. -1 when Dir cannot be
// opened (D holds none then): the caller goes by full paths, whose failures it reports.
int KCPSpoolDirFD(kcpspooldir_t *D, std::string_view Dir);

// Closes what D holds.
void KCPSpoolDirRelease(kcpspooldir_t *D);

// Creates a new file "<Name>.XXXXXX" (six random letters and digits) in DirFD (AT_FDCWD: Name
// is a path), exclusive, mode 0600, not through a link; the name made is in Tmp. The open
// descriptor (O_CLOEXEC), or -1 with errno.
int KCPSpoolTempAt(int DirFD, const char *Name, std::string &Tmp);
