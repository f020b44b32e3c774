#pragma once
// Process class and thread priority in the platform's terms, mapped onto the Linux nice value of
// the calling thread (setpriority on its thread id; Linux nice values are per thread).
//
// nice = class base - 2 * thread priority, clamped to -20..19, where the class base is
// IDLE 10, NORMAL 0, HIGH -10; THREAD_PRIORITY_IDLE always gives 19 and
// THREAD_PRIORITY_TIME_CRITICAL always -20. So:
//   IDLE:   -15 -> 19, -2 -> 14, -1 -> 12, 0 -> 10, +1 -> 8, +2 -> 6
//   NORMAL: -15 -> 19, -2 -> 4,  -1 -> 2,  0 -> 0,  +1 -> -2, +2 -> -4
//   HIGH:   -15 -> 19, -2 -> -6, -1 -> -8, 0 -> -10, +1 -> -12, +2 -> -14
// The class is one process-wide value; setting it re-applies the calling thread's priority at
// once, other threads take it up when they next set their priority. Raising priority (lowering
// nice) needs CAP_SYS_NICE: refusal for lack of privilege is not an error (true is returned).
#include <cstdint>

namespace qlx::os {

enum class ProcessClass : uint32_t { IDLE, NORMAL, HIGH };

inline constexpr int32_t THREAD_PRIORITY_IDLE = -15;
inline constexpr int32_t THREAD_PRIORITY_LOWEST = -2;
inline constexpr int32_t THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int32_t THREAD_PRIORITY_NORMAL = 0;
inline constexpr int32_t THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int32_t THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int32_t THREAD_PRIORITY_TIME_CRITICAL = 15;

// The nice value for a class and thread priority; false for a priority outside the values above.
bool nice_value_for(ProcessClass process_class, int32_t thread_priority, int32_t* nice);

class PrioritySetter {
 public:
  virtual ~PrioritySetter() = default;
  virtual bool set_process_class(ProcessClass process_class) = 0;
  // The calling thread's priority: one of the THREAD_PRIORITY_* values (else false).
  virtual bool set_thread_priority(int32_t priority) = 0;
};

PrioritySetter& system_priority_setter();

}  // namespace qlx::os
