// Statistics of the torus allocator: counters of its API calls, job starts and stops, CPU
// time and node-seconds, with histograms by job size. Copied and assigned as a value.
#pragma once

#include <cstdint>
#include <vector>

#include "TorusGeometry.h"

struct TorusStats {
  // Sums by job size: bin i takes values above 2^(i-1) up to 2^i (bin 0 up to 1).
  struct Histogram {
    std::vector<int64_t> bin;
    // One bin for each i >= 0 with 2^i < 2N - 1, N the number of torus nodes.
    explicit Histogram(int64_t N = 0);
    // Adds Increment to the bin of Value; a value above the last bin goes to the last.
    void Add(int64_t Value, int64_t Increment);
  };

  int64_t iterations = 0;
  int64_t countApiUpdateResourceInfo = 0, countApiFindFirstFit = 0, countApiAllocateBestFit = 0;
  int64_t countApiFindLargestFit = 0, countApiRegisterJob = 0, countApiUnregisterJob = 0;
  int64_t countRemoveIdleOverlap = 0, countGetFutureState = 0, countFitShape = 0;
  int64_t countGetPlacementCost = 0, countCheckZPencils = 0;
  int64_t timeRemoveIdleOverlap = 0, timeGetFutureState = 0, timeFitShape = 0; // CPU microseconds
  int64_t timeGetPlacementCost = 0;
  int64_t countJobCreate = 0, countJobDestroy = 0;
  int64_t countJobStart[2] = {}, countJobStop[2] = {}; // [0] present state, [1] future states
  int64_t countFindFirstFit[2] = {}, countFindFirstFitFail[2] = {}, countAllocBestFit[2] = {};
  int64_t countAllocBestFitFail = 0, countFindFitSTimeDelta = 0;
  int64_t countNodeSecondsAlloc = 0, countNodeSecondsIntFrag = 0, countGapNodeSecondsAlloc = 0;
  int64_t countNodeSecAllocCost = 0;
  Histogram histJobs, histNodeSecAlloc, histNodeSecIntFrag;

  TorusStats() = default;
  explicit TorusStats(const TorusShape &SystemShape);

  int64_t TotalTime() const { return timeRemoveIdleOverlap + timeGetFutureState + timeFitShape; }
  int64_t TotalApiCalls() const
  {
    return countApiUpdateResourceInfo + countApiFindFirstFit + countApiAllocateBestFit +
           countApiFindLargestFit + countApiRegisterJob + countApiUnregisterJob;
  }
  int64_t TotalFailures() const { return countAllocBestFitFail; }
};

// CPU time of the server process in microseconds.
int64_t GetCpuTime();
