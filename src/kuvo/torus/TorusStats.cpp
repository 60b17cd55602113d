// Torus allocator statistics (include/TorusStats.h).
#include "TorusStats.h"

#include <ctime>

TorusStats::Histogram::Histogram(int64_t N)
{
  for (int I = 0; I < 62 && ((int64_t)1 << I) < 2 * N - 1; I++)
    bin.push_back(0);
}

void TorusStats::Histogram::Add(int64_t Value, int64_t Increment)
{
  if (bin.empty())
    return;
  size_t I = 0;
  while (I + 1 < bin.size() && ((int64_t)1 << I) < Value)
    I++;
  bin[I] += Increment;
}

TorusStats::TorusStats(const TorusShape &S)
{
  int64_t N = (S == TorusShape::None()) ? 0 : S.Volume();
  histJobs = Histogram(N);
  histNodeSecAlloc = Histogram(N);
  histNodeSecIntFrag = Histogram(N);
}

int64_t GetCpuTime()
{
  struct timespec TS;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &TS) != 0)
    return 0;
  return (int64_t)TS.tv_sec * 1000000 + TS.tv_nsec / 1000;
}
