// The AppID permission payload: its codec, which callers it admits, and the access check taking
// it from the registry store.
#include "platform/com/app_security.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/com/call_context.h"
#include "platform/os/tests/temp_registry.h"

namespace qlx::com {
namespace {

// Builds one permission set, packs it into bytes and back, damages those bytes, and asks who is
// let in. The first tests work on plain values from sample(); the last one writes payloads under
// an AppID key in the registry store, loads them and checks callers against the result. The loaded
// permission is held outside the calls that use it, so a test that loads one has to clear it
// again.
constexpr CLSID kAppId = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// User 4321 is listed with no rights, so that being named and being admitted can be told apart.
AppPermissions sample() {
  return {1000,
          1000,
          {{AppPrincipal::kSystem, 0, 1},
           {AppPrincipal::kInteractive, 0, 1},
           {AppPrincipal::kUser, 1234, 1},
           {AppPrincipal::kGroup, 77, 1},
           {AppPrincipal::kProductGroup, 0, 1},
           {AppPrincipal::kUser, 4321, 0}}};
}

TEST(AppPermissions, RoundTripsThroughThePayload) {
  const auto bytes = encode_app_permissions(sample());
  // A 16-byte header and 12 bytes for each of the six entries make 88 bytes.
  ASSERT_EQ(bytes.size(), 16u + 12u * 6u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QSD1");
  EXPECT_EQ(decode_app_permissions(bytes), sample());
}

TEST(AppPermissions, MalformedPayloadsAreRefused) {
  const auto good = encode_app_permissions(sample());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Changes one byte of a fresh copy, so each case differs from a good payload in that byte alone.
  // Offset 12 lies in the entry count and offset 16 in the first entry's kind; a count of 7 would
  // need 100 bytes, but only 88 are there.
  auto with = [&](size_t at, uint8_t byte) {
    auto b = good;
    b[at] = byte;
    return b;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 16)},
      {"short by one", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"one byte too many",
       [&] {
         auto b = good;
         b.push_back(0);
         return b;
       }()},
      {"wrong magic", with(3, '2')},
      {"count zero", with(12, 0)},
      {"count beyond the limit", with(12, 65)},
      {"count larger than the bytes", with(12, 7)},
      {"unknown kind", with(16, 9)},
      {"kind zero", with(16, 0)},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_app_permissions(c.bytes)) << c.what;
  // No entries encode to no bytes, in step with the decoder, which refuses a count of zero.
  EXPECT_TRUE(encode_app_permissions({}).empty());
}

TEST(AppPermissions, AdmitsTheNamedPrincipalsWithTheExecuteRight) {
  struct Case {
    uint32_t uid;
    uint32_t gid;
    std::vector<uint32_t> groups;
    bool admitted;
  };
  const uint32_t server_uid = 500;
  const uint32_t product_gid = 900;
  const std::vector<Case> cases = {
      {0, 0, {}, true},             // system
      {500, 500, {}, true},         // the server's own (interactive) user
      {1234, 1234, {}, true},       // the named user
      {4321, 4321, {}, false},      // named without the execute right
      {2000, 77, {}, true},         // the named group as primary group
      {2000, 2000, {5, 77}, true},  // the named group as supplementary group
      {2000, 2000, {900}, true},    // the product group
      {2000, 2000, {5, 6}, false},  // nobody named
  };
  for (const auto& c : cases) {
    CallerCredentials caller;
    caller.uid = c.uid;
    caller.gid = c.gid;
    caller.groups = c.groups;
    EXPECT_EQ(app_permissions_allow(sample(), caller, server_uid, product_gid), c.admitted)
        << "uid " << c.uid;
  }
  // Group 900 admitted uid 2000 above; with no product group given, the same membership counts for
  // nothing.
  CallerCredentials member;
  member.uid = 2000;
  member.groups = {900};
  EXPECT_FALSE(app_permissions_allow(sample(), member, server_uid, std::nullopt))
      << "without a group qlx nobody is admitted as its member";
}

TEST(AppPermissions, TheAccessCheckTakesTheAppIdValue) {
  qlx::os::testing::TempLocalRegistry registry;
  auto& store = qlx::os::local_registry();
  const std::string key = "AppID\\" + guid_to_string(kAppId);
  EXPECT_EQ(use_app_id_access_permission(kAppId), REGDB_E_KEYMISSING);
  ASSERT_EQ(store.create_key(qlx::os::Hive::ClassesRoot, key), 0u);
  // Three bytes cannot even hold the 16-byte header, so loading fails and leaves no permission in
  // force.
  const uint8_t junk[3] = {1, 2, 3};
  ASSERT_EQ(store.set_value(qlx::os::Hive::ClassesRoot, key, "AccessPermission", REG_BINARY, junk),
            0u);
  EXPECT_EQ(use_app_id_access_permission(kAppId), E_INVALIDARG);
  EXPECT_FALSE(app_id_access_permission());

  // Only a named user: the built-in rule (root and the own user) no longer applies.
  const AppPermissions only_user{0, 0, {{AppPrincipal::kUser, 4242, COM_RIGHTS_EXECUTE}}};
  ASSERT_EQ(store.set_value(qlx::os::Hive::ClassesRoot, key, "AccessPermission", REG_BINARY,
                            encode_app_permissions(only_user)),
            0u);
  ASSERT_EQ(use_app_id_access_permission(kAppId), S_OK);
  CallerCredentials caller;
  caller.uid = 4242;
  EXPECT_TRUE(is_allowed_caller(caller));
  caller.uid = geteuid();
  EXPECT_FALSE(is_allowed_caller(caller));
  // The caller just refused is admitted again, so the refusal came from the loaded permission.
  // Without this call it would also stay in force for later tests.
  clear_app_id_access_permission();
  EXPECT_TRUE(is_allowed_caller(caller));
}

}  // namespace
}  // namespace qlx::com
