// One location sweep of the torus fit search: tests one candidate fit at a list of
// locations, spread in chunks over the client thread pool when at least two workers are
// idle, and keeps the cheapest fitting location. Lives on the caller's stack for one
// FitShape call; every chunk has ended before it is destroyed.
#pragma once

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "TorusReqFit.h"

class Cray3DTorusNodeAlloc;

class ShapeFitter {
 public:
  using TorusLocations = std::vector<TorusLocation>;

  // The argument of one thread-pool request; owned by the request.
  struct ThreadData {
    ShapeFitter *fitter;
    size_t iter; // first location of the chunk
    int count;   // locations in the chunk
  };

  ShapeFitter(const Cray3DTorusNodeAlloc *NodeAlloc, const TorusJob *Job, const TorusState &State,
              const TorusReqFit &ReqFit, const TorusLocations &Locations);
  ShapeFitter(const ShapeFitter &) = delete;
  ShapeFitter &operator=(const ShapeFitter &) = delete;

  // Tests every location and returns the best fit (no location when none fits). Main thread.
  TorusReqFit FitShape();
  // Tests Count locations from First and merges the chunk's best into bestFit.
  void TestLocations(size_t First, int Count);
  // Thread-pool entry: runs the chunk of a ThreadData and frees it.
  static void *TestLocations(void *Data);
  // A queued chunk the pool dropped unrun: remembered for the caller to test.
  void Discarded(size_t First, int Count);


 private:
  const Cray3DTorusNodeAlloc *nodeAlloc;
  const TorusJob *job;
  const TorusState &state;
  const TorusReqFit &reqFit;
  const TorusLocations &locations;
  TorusReqFit bestFit;
  size_t bestIter;            // sweep position of bestFit's location; ties go to the earlier
  int activeThreads = 0;
  std::mutex bestFitMutex;
  std::mutex activeThreadsMutex;
  std::condition_variable threadsFinished;
  std::vector<std::pair<size_t, int>> discarded; // chunks dropped unrun; activeThreadsMutex
};
