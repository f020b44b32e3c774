/*
 * Answers platform questions from an installed object or a built-in default, switched through one
 * atomic pointer.
 */
#include "platform/os/platform_facts.h"

#include <atomic>

#include "platform/os/service_records.h"

namespace qlx::os {
namespace {

std::atomic<const PlatformFacts*> installed_facts{nullptr};

}  // namespace

bool LinuxPlatformFacts::service_installed(std::string_view service_name) const {
  return service_exists(service_name);
}

const PlatformFacts& platform_facts() {
  static const LinuxPlatformFacts linux_facts;
  // Acquire pairs with the release in set_platform_facts, so a thread that sees the new pointer
  // also sees the object's earlier contents.
  const PlatformFacts* facts = installed_facts.load(std::memory_order_acquire);
  return facts != nullptr ? *facts : linux_facts;
}

void set_platform_facts(const PlatformFacts* facts) {
  installed_facts.store(facts, std::memory_order_release);
}

}  // namespace qlx::os
