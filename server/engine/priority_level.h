#pragma once
// Priority levels 1 to 15 of the server's threads, mapped onto a process class and a thread
// priority. Level 8 (normal class, above normal) is the default of the channel threads.
#include "platform/os/thread_priority.h"

namespace qlx::server {

struct PriorityMapping {
  qlx::os::ProcessClass process_class;
  int32_t thread_priority;
};

// The mapping of a level 1..15; false for any other level.
bool priority_mapping(int level, PriorityMapping* mapping);

}  // namespace qlx::server

// Sets the process class, then the calling thread's priority, for `level`. Answers nonzero when
// both were set; 0 for a level outside 1..15 (nothing is changed) or when the class could not be
// set (the thread's priority is then left alone).
int SetPriorityLevel(int level);
int SetPriorityLevel(int level, qlx::os::PrioritySetter& setter);
