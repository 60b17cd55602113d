// Jobs that a driver call run on another thread still works on. A call that may outlive its
// caller (a time-limited driver call left running) pins the job for as long as it runs;
// destroying a pinned job takes it out of every table at once but keeps its memory until the
// last pin goes, so the late call never touches freed memory (KJobFreeParked frees it). Pins
// count: a job pinned twice is free after two unpins. Any thread; one mutex.
#pragma once

struct kjob_t;

// Adds one pin to J (null: nothing).
void KJobPin(const kjob_t *J);
// Takes one pin off J; a job without pins is unchanged.
void KJobUnpin(const kjob_t *J);
// true when J holds at least one pin.
bool KJobIsPinned(const kjob_t *J);
// Waits until J holds no pin, at most LimitMS milliseconds; true when it holds none. Any
// thread but the one that would unpin J.
bool KJobWaitUnpinned(const kjob_t *J, long LimitMS);
// Drops every pin: tests.
void KJobPinReset();
