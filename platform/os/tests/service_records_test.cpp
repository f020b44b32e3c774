/*
 * Checks service records end to end: a name exists from registration until removal, and asking
 * about it leaves no key behind. Each test first builds a TempLocalRegistry, which becomes the
 * process-wide store that the service functions and the direct key checks share.
 */
#include "platform/os/service_records.h"

#include "platform/os/registry_store.h"
#include "platform/os/tests/temp_registry.h"
#include "platform/os/win_error.h"

#include <gtest/gtest.h>

namespace qlx::os {
namespace {

TEST(ServiceRecords, ExistsOnlyWhileRegisteredAndNeverCreatesTheKey) {
  testing::TempLocalRegistry registry;
  EXPECT_FALSE(service_exists("QLXDrv"));
  // The lookup just above must not have created the key as a side effect.
  EXPECT_EQ(local_registry().key_exists(Hive::LocalMachine, service_record_key("QLXDrv")),
            ERROR_FILE_NOT_FOUND);

  ASSERT_EQ(register_service_record("QLXDrv"), ERROR_SUCCESS);
  EXPECT_TRUE(service_exists("QLXDrv"));
  // Names match without regard to case.
  EXPECT_TRUE(service_exists("qlxdrv"));
  // With a subkey present, removal has to take the whole tree.
  ASSERT_EQ(local_registry().create_key(Hive::LocalMachine,
                                        service_record_key("QLXDrv") + "\\Parameters"),
            ERROR_SUCCESS);

  EXPECT_EQ(remove_service_record("QLXDrv"), ERROR_SUCCESS);
  EXPECT_FALSE(service_exists("QLXDrv"));
  EXPECT_EQ(remove_service_record("QLXDrv"), ERROR_FILE_NOT_FOUND);
}

TEST(ServiceRecords, NamesThatReachIntoOtherKeysNeverExist) {
  testing::TempLocalRegistry registry;
  ASSERT_EQ(register_service_record("QLXDrv"), ERROR_SUCCESS);
  // This nested key really exists, so the false answer for "QLXDrv\\Sub" cannot come from a
  // missing key.
  ASSERT_EQ(local_registry().create_key(Hive::LocalMachine, service_record_key("QLXDrv\\Sub")),
            ERROR_SUCCESS);
  for (const char* name : {"", "QLXDrv\\Sub", "QLXDrv/Sub", "\\QLXDrv"}) {
    EXPECT_FALSE(service_exists(name)) << name;
    EXPECT_EQ(register_service_record(name), ERROR_INVALID_PARAMETER) << name;
    EXPECT_EQ(remove_service_record(name), ERROR_INVALID_PARAMETER) << name;
  }
  EXPECT_FALSE(service_exists(std::string(257, 's')));
}

}  // namespace
}  // namespace qlx::os
