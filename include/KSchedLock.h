// The lock of the administrator lists of the scheduler record (KSched.Admin[1..5].UName).
// The main thread changes the lists holding it exclusively; a thread other than the main
// thread reads them holding it shared. The main thread reads them without it.
#pragma once

#include <shared_mutex>

std::shared_mutex &KSchedAdminLock();
