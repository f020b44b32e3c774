/*
 * Turns a process class and a thread priority into a nice value and applies it to the calling
 * thread. Both setters go through apply, which combines the shared atomic class with a priority
 * and calls setpriority. The class is shared by the process, while the remembered priority belongs
 * to each thread.
 */
#include "platform/os/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace qlx::os {

bool nice_value_for(ProcessClass process_class, int32_t thread_priority, int32_t* nice) {
  if (thread_priority == THREAD_PRIORITY_IDLE) {
    *nice = 19;
    return true;
  }
  if (thread_priority == THREAD_PRIORITY_TIME_CRITICAL) {
    *nice = -20;
    return true;
  }
  // The two extremes, -15 and 15, lie outside this range and so must be handled first; they also
  // ignore the class.
  if (thread_priority < THREAD_PRIORITY_LOWEST || thread_priority > THREAD_PRIORITY_HIGHEST) {
    return false;
  }
  int32_t base = 0;
  switch (process_class) {
    case ProcessClass::IDLE:
      base = 10;
      break;
    case ProcessClass::NORMAL:
      base = 0;
      break;
    case ProcessClass::HIGH:
      base = -10;
      break;
    default:
      return false;
  }
  *nice = std::clamp(base - 2 * thread_priority, -20, 19);
  return true;
}

namespace {

class SystemPrioritySetter : public PrioritySetter {
 public:
  bool set_process_class(ProcessClass process_class) override {
    int32_t unused = 0;
    // NORMAL is valid for each known class, so a failure here means an unknown class, refused
    // before it is stored.
    if (!nice_value_for(process_class, THREAD_PRIORITY_NORMAL, &unused)) return false;
    process_class_.store(process_class);
    return apply(thread_priority_);
  }

  bool set_thread_priority(int32_t priority) override {
    // Remembered only once accepted, so a rejected value cannot be re-applied by a later class
    // change.
    if (!apply(priority)) return false;
    thread_priority_ = priority;
    return true;
  }

 private:
  bool apply(int32_t priority) {
    int32_t nice = 0;
    if (!nice_value_for(process_class_.load(), priority, &nice)) return false;
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    if (setpriority(PRIO_PROCESS, tid, nice) == 0) return true;
    // Without CAP_SYS_NICE a thread may not raise its priority: the thread keeps running at
    // its present priority, which is not a failure.
    return errno == EACCES || errno == EPERM;
  }

  std::atomic<ProcessClass> process_class_{ProcessClass::NORMAL};
  static thread_local int32_t thread_priority_;
};

thread_local int32_t SystemPrioritySetter::thread_priority_ = THREAD_PRIORITY_NORMAL;

}  // namespace

PrioritySetter& system_priority_setter() {
  static SystemPrioritySetter setter;
  return setter;
}

}  // namespace qlx::os
