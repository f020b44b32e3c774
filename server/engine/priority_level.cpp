/*
 * Turns a priority level into a process class and a thread priority and applies both through a
 * PrioritySetter. The table lookup rejects a bad level before anything is changed; the overload
 * without a setter uses the system's own.
 */
#include "server/engine/priority_level.h"

#include <array>
#include <cstddef>

namespace qlx::server {
namespace {

using os::ProcessClass;

// Level n is entry n - 1, so level 8 reads entry 7, NORMAL with ABOVE_NORMAL. Levels 9 and 10
// share one mapping; removing the repeated row would shift the levels above it.
constexpr std::array<PriorityMapping, 15> kLevels = {{
    {ProcessClass::IDLE, os::THREAD_PRIORITY_IDLE},
    {ProcessClass::IDLE, os::THREAD_PRIORITY_LOWEST},
    {ProcessClass::IDLE, os::THREAD_PRIORITY_BELOW_NORMAL},
    {ProcessClass::IDLE, os::THREAD_PRIORITY_NORMAL},
    {ProcessClass::NORMAL, os::THREAD_PRIORITY_LOWEST},
    {ProcessClass::NORMAL, os::THREAD_PRIORITY_BELOW_NORMAL},
    {ProcessClass::NORMAL, os::THREAD_PRIORITY_NORMAL},
    {ProcessClass::NORMAL, os::THREAD_PRIORITY_ABOVE_NORMAL},
    {ProcessClass::NORMAL, os::THREAD_PRIORITY_HIGHEST},
    {ProcessClass::NORMAL, os::THREAD_PRIORITY_HIGHEST},
    {ProcessClass::HIGH, os::THREAD_PRIORITY_LOWEST},
    {ProcessClass::HIGH, os::THREAD_PRIORITY_BELOW_NORMAL},
    {ProcessClass::HIGH, os::THREAD_PRIORITY_NORMAL},
    {ProcessClass::HIGH, os::THREAD_PRIORITY_ABOVE_NORMAL},
    {ProcessClass::HIGH, os::THREAD_PRIORITY_HIGHEST},
}};

}  // namespace

bool priority_mapping(int level, PriorityMapping* mapping) {
  if (level < 1 || level > static_cast<int>(kLevels.size())) return false;
  *mapping = kLevels[static_cast<std::size_t>(level - 1)];
  return true;
}

}  // namespace qlx::server

int SetPriorityLevel(int level, qlx::os::PrioritySetter& setter) {
  qlx::server::PriorityMapping mapping{};
  if (!qlx::server::priority_mapping(level, &mapping)) return 0;
  // The class affects the whole process, the priority only the calling thread. When the second
  // step fails the answer is 0, but the new class stays in place.
  if (!setter.set_process_class(mapping.process_class)) return 0;
  return setter.set_thread_priority(mapping.thread_priority) ? 1 : 0;
}

int SetPriorityLevel(int level) {
  return SetPriorityLevel(level, qlx::os::system_priority_setter());
}
