// The main of every test binary.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers report leaks and races from exit handlers: leave through them.
  return rc;
#else
  // Leave without running the destructors of the global tables: they walk megabytes of
  // records that the test never touched, and that walk cost more than most tests.
  fflush(nullptr);
  _exit(rc);
#endif
}
