/*
 * Replaces the C allocation functions with versions that add one to a shared counter before
 * passing the call to glibc, so failed requests count too.
 */
#include "BMAllocCount.h"

#include <atomic>
#include <cstddef>

static std::atomic<long> __Allocs{0};

// The glibc entry points behind the replaced names; calling malloc from its own replacement would
// recurse.
extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *__libc_realloc(void *, std::size_t);

extern "C" void *malloc(std::size_t Size) noexcept
{
  __Allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(Size);
}

extern "C" void *calloc(std::size_t N, std::size_t Size) noexcept
{
  __Allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(N, Size);
}

extern "C" void *realloc(void *P, std::size_t Size) noexcept
{
  __Allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(P, Size);
}

long BMAllocCount()
{
  return __Allocs.load(std::memory_order_relaxed);
}
