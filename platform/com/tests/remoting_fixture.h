#pragma once
// A private bus with a test object published by a server apartment on its own thread, and a
// proxy to it in the test thread's single-threaded apartment.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/com/publishing.h"
#include "platform/com/tests/private_bus.h"
#include "platform/com/tests/sta_thread.h"
#include "platform/com/tests/test_objects.h"

namespace qlx::com::testing {

inline constexpr const char* kTestObjectPath = "/test/object";

class RemotingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok()) << bus_.error();
    bus_.use();
    server_ = std::make_unique<StaThread>();
    HRESULT published = E_FAIL;
    server_->run([&] {
      object_ = make_object<TestObject>();
      published = publish_object(object_->identity(), kTestObjectPath);
    });
    ASSERT_EQ(published, S_OK);
    server_name_ = server_->bus_name();
    ASSERT_FALSE(server_name_.empty());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    initialized_ = true;
    ASSERT_EQ(connect_object(server_name_, kTestObjectPath, IID_IMarshalTest, proxy_.put_void()),
              S_OK);
  }

  void TearDown() override {
    proxy_.reset();
    if (initialized_) CoUninitialize();
    if (server_) {
      server_->run([&] {
        if (object_) withdraw_object(object_->identity());
        object_.reset();
      });
      server_->stop();
    }
  }

  // The server object's reference count (asked on its thread).
  uint32_t server_references() {
    uint32_t count = 0;
    server_->run([&] {
      object_->AddRef();
      count = object_->Release();
    });
    return count;
  }

  PrivateBus bus_;
  std::unique_ptr<StaThread> server_;
  ComPtr<TestObject> object_;  // used on the server thread only
  std::string server_name_;
  bool initialized_ = false;
  ComPtr<IMarshalTest> proxy_;
};

}  // namespace qlx::com::testing
