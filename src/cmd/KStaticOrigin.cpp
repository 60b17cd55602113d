// Start-up of a statically linked client program (each of src/cmd): the C library's start
// code asks for the program's own directory (a readlink of /proc/self/exe, one of the dearer
// calls of a short run) only to expand $ORIGIN in the paths of libraries loaded later. Such a
// program loads none, so the directory is given as unknown, which the C library already
// handles.
// Linked only into a static program (src/cmd/CMakeLists.txt), and only where the C library
// takes this definition in place of its own.
extern "C" const char *_dl_get_origin(void)
{
  return reinterpret_cast<const char *>(-1);
}
