#pragma once
// The server's one COM object in the test process with a configuration tree (a driver on a
// common memory of the test's own, its channels run no threads) and a document that records the
// modified flag.
#include <gtest/gtest.h>

#include <memory>

#include "common/interfaces/server_hresults.h"
#include "platform/os/tests/named_object_env.h"
#include "server/automation/server_document.h"
#include "server/automation/tests/driver_app_fixture.h"
#include "server/automation/tests/property_list_arrays.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"

namespace qlx::server::testing {

class RecordingDocument final : public IServerDocument {
 public:
  bool IsModified() const override { return modified; }
  void SetModified(bool value) override { modified = value; }
  bool modified = false;
};

class ServerTreeTest : public DriverAppTest {
 protected:
  void SetUp() override {
    DriverAppTest::SetUp();
    document_ = &document_flag_;
    make_server(true);
    DriverServices services;
    services.log = log_.get();
    services.run_channel_threads = false;
    ASSERT_TRUE(server()->SetDriver(std::make_unique<CDriver>(services)));
    driver_ = create<IQLXDriver>(IID_IQLXDriver);
    ASSERT_TRUE(driver_);
  }
  void TearDown() override {
    driver_.reset();
    DriverAppTest::TearDown();
  }

  CDriverApp* server() const { return interfaces_->ServerObject(); }
  CDriver& tree() const { return *server()->Driver(); }
  bool modified() const { return document_flag_.modified; }
  void clear_modified() { document_flag_.modified = false; }

  // Adds an object of that name (0: the add failed) through the automation methods.
  int32_t add_channel(const char* name) {
    return add(0, name, [&](VARIANT n, VARIANT v, VARIANT* e, int32_t* h) {
      return driver_->AddChannel(n, v, e, h);
    });
  }
  int32_t add_device(int32_t channel, const char* name) {
    return add(channel, name, [&](VARIANT n, VARIANT v, VARIANT* e, int32_t* h) {
      return driver_->AddDevice(channel, n, v, e, h);
    });
  }
  // A block of registers (IOType 4) start..start+length-1.
  int32_t add_block(int32_t device, const char* name, int32_t start, int32_t length) {
    const Variant names = variant_array(texts({"Name", "IOType", "StartAddress", "Length"}));
    const Variant values = variant_array(
        {Variant(name), Variant(int16_t{4}), Variant(std::to_string(start)), Variant(length)});
    Variant errors;
    int32_t handle = 0;
    EXPECT_EQ(driver_->AddDataBlock(device, names.ref(), values.ref(), errors.get(), &handle), S_OK)
        << name;
    return handle;
  }

  // One property read in single mode; the value (VT_EMPTY when the read failed).
  Variant property(int32_t handle, const char* name) {
    Variant value;
    Variant errors;
    EXPECT_EQ(driver_->GetPropertyData(handle, Variant(name).ref(), value.get(), errors.get()),
              S_OK)
        << name;
    return value;
  }

  qlx::os::testing::NamedObjectEnv shared_names_;
  RecordingDocument document_flag_;
  qlx::com::ComPtr<IQLXDriver> driver_;

 private:
  template <class Add>
  int32_t add(int32_t parent, const char* name, Add&& call) {
    const Variant names = variant_array(texts({"Name"}));
    const Variant values = variant_array(texts({name}));
    Variant errors;
    int32_t handle = 0;
    EXPECT_EQ(call(names.ref(), values.ref(), errors.get(), &handle), S_OK) << name << parent;
    return handle;
  }
};

}  // namespace qlx::server::testing
