// Held spool directory descriptors (include/KCPSpoolDir.h).
#include "KCPSpoolDir.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

kcpspooldir_t::~kcpspooldir_t()
{
  KCPSpoolDirRelease(this);
}

std::string_view KCPSpoolDirOf(std::string_view Path)
{
  const size_t Slash = Path.rfind('/');
  if (Slash == std::string_view::npos)
    return ".";
  return (Slash == 0) ? std::string_view("/") : Path.substr(0, Slash);
}

const char *KCPSpoolBaseOf(const char *Path)
{
  const char *Slash = strrchr(Path, '/');
  return (Slash == nullptr) ? Path : Slash + 1;
}

void KCPSpoolDirRelease(kcpspooldir_t *D)
{
  if (D->FD >= 0)
    close(D->FD);
  D->FD = -1;
  D->Path.clear();
  D->Dev = 0;
  D->Ino = 0;
}

int KCPSpoolDirFD(kcpspooldir_t *D, std::string_view Dir)
{
  // The path is resolved now as a full path would be: a held descriptor of a directory that
  // no longer goes by this name must not take files meant for the one that does.
  const std::string Name(Dir);
  struct stat St;
  if (stat(Name.c_str(), &St) != 0 || !S_ISDIR(St.st_mode)) {
    KCPSpoolDirRelease(D);
    return -1;
  }
  if (D->FD >= 0 && D->Path == Name && D->Dev == St.st_dev && D->Ino == St.st_ino)
    return D->FD;
  KCPSpoolDirRelease(D);
  const int FD = open(Name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FD < 0)
    return -1;
  // What was opened is what the name gave; a swap in between is caught by the next call.
  if (fstat(FD, &St) != 0) {
    close(FD);
    return -1;
  }
  D->FD = FD;
  D->Path = Name;
  D->Dev = St.st_dev;
  D->Ino = St.st_ino;
  return FD;
}

// Random bits for temporary names; a weak source is enough (O_EXCL decides), but two
// processes must not walk the same sequence.
static unsigned long long __SpoolDirRandom()
{
  static thread_local unsigned long long X = 0;
  if (X == 0) {
    if (getrandom(&X, sizeof(X), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(X)))
      X = 0;
    X ^= static_cast<unsigned long long>(getpid()) << 32 ^
         reinterpret_cast<unsigned long long>(&X) ^ 0x9e3779b97f4a7c15ULL;
    if (X == 0)
      X = 1;
  }
  // xorshift64*
  X ^= X >> 12;
  X ^= X << 25;
  X ^= X >> 27;
  return X * 0x2545f4914f6cdd1dULL;
}

int KCPSpoolTempAt(int DirFD, const char *Name, std::string &Tmp)
{
  static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const size_t Len = strlen(Name);
  Tmp.assign(Name, Len).append(".XXXXXX");
  for (int Try = 0; Try < 100; Try++) {
    unsigned long long R = __SpoolDirRandom();
    for (size_t I = 0; I < 6; I++, R /= 62)
      Tmp[Len + 1 + I] = Letters[R % 62];
    const int FD =
        openat(DirFD, Tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FD >= 0 || errno != EEXIST)
      return FD;
  }
  errno = EEXIST;
  return -1;
}
