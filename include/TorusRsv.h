// Reservation events that the torus allocator replays into future states, and the record
// of where and when it last placed a reserved job.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "TorusGeometry.h"
#include "kuvo-node.h"

struct krsv_t;

// One edge of a reservation.
struct TorusRsvEvent {
  unsigned long time = 0;          // StartTime for a start event, EndTime for an end event
  KREEnum type = kreNONE;          // kreStart or kreEnd
  const krsv_t *kuvoRsv = nullptr; // borrowed: the scheduler reservation

  // Name, " starts" or " ends", " at " and the time.
  std::string ToString() const;
};
using TorusRsvEvents = std::vector<TorusRsvEvent>;

// By time; at equal times ends before starts; otherwise by the reservations' creation time.
struct CompareRsvEvents {
  bool operator()(const TorusRsvEvent &A, const TorusRsvEvent &B) const;
};

// One recorded reservation placement.
struct TorusRsvInfo {
  std::vector<TorusPlacedShape> shapes; // one box per requirement, in order
  time_t startTime = 2140000000;
  time_t endTime = 2140000000;          // start + the job's requested time

  // The boxes as shape "@" location joined by "+"; the times are not shown.
  std::string ToString() const;
};
using TorusRsvCache = std::map<std::string, TorusRsvInfo>;
