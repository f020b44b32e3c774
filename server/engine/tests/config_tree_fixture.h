#pragma once
// A configuration tree on a registry database and a common memory of the test's own: a driver
// with a fake clock, helpers to build channels, devices and blocks, to read and write their
// properties and to fill the registry templates.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/interfaces/server_hresults.h"
#include "common/registry.h"
#include "common/registry_keys.h"
#include "platform/com/variant_holder.h"
#include "platform/os/clock.h"
#include "platform/os/tests/named_object_env.h"
#include "platform/os/tests/temp_registry.h"
#include "platform/os/win_error.h"
#include "server/engine/channel.h"
#include "server/engine/data_block.h"
#include "server/engine/device.h"
#include "server/engine/driver.h"

namespace qlx::server::testing {

using qlx::com::Variant;

// 2024-03-05 10:20:31.5 UTC as a FILETIME count.
inline constexpr uint64_t kTestTime = 133541076315000000ull;

class ConfigTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { make_driver(); }
  void TearDown() override { driver_.reset(); }

  void make_driver() {
    driver_.reset();
    DriverServices services;
    services.clock = &clock_;
    driver_ = std::make_unique<CDriver>(services);
    ASSERT_NE(driver_->CommonMemory(), nullptr);
  }

  // Writes a template value under the driver key's subkey.
  void write_template(const char* subkey, const char* name, const char* text) {
    CRegistry registry;
    const std::string key = std::string(kDriverRegistryKey) + "\\" + subkey;
    ASSERT_EQ(registry.OpenKey(key.c_str(), "", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(registry.WriteValue(name, text), ERROR_SUCCESS);
  }
  void write_template(const char* subkey, const char* name, uint32_t number) {
    CRegistry registry;
    const std::string key = std::string(kDriverRegistryKey) + "\\" + subkey;
    ASSERT_EQ(registry.OpenKey(key.c_str(), "", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(registry.WriteValue(name, number), ERROR_SUCCESS);
  }

  // A channel linked to the driver, named `name` unless empty.
  CChannel* add_channel(std::string_view name = {}) {
    auto channel = std::make_unique<CChannel>(*driver_);
    CChannel* raw = channel.get();
    if (!name.empty()) {
      EXPECT_EQ(set(*raw, "Name", Variant(name)), QLX_S_ITEM_OK);
    }
    EXPECT_EQ(driver_->AddChannel(std::move(channel), false), S_OK);
    return raw;
  }
  CDevice* add_device(CChannel& channel, std::string_view name = {}) {
    auto device = std::make_unique<CDevice>(*driver_);
    CDevice* raw = device.get();
    if (!name.empty()) {
      EXPECT_EQ(set(*raw, "Name", Variant(name)), QLX_S_ITEM_OK);
    }
    EXPECT_EQ(channel.AddDevice(std::move(device), false), S_OK);
    return raw;
  }
  // A block of `io_type` with the range start..start+length-1, linked to the device.
  CDataBlock* add_block(CDevice& device, int16_t io_type, uint32_t start, int32_t length,
                        std::string_view name = {}) {
    auto block = std::make_unique<CDataBlock>(*driver_);
    CDataBlock* raw = block.get();
    if (!name.empty()) {
      EXPECT_EQ(set(*raw, "Name", Variant(name)), QLX_S_ITEM_OK);
    }
    EXPECT_EQ(set(*raw, "IOType", Variant(io_type)), QLX_S_ITEM_OK);
    EXPECT_EQ(set(*raw, "StartAddress", Variant(std::to_string(start))), QLX_S_ITEM_OK);
    EXPECT_EQ(set(*raw, "Length", Variant(length)), QLX_S_ITEM_OK);
    EXPECT_EQ(device.AddDataBlock(std::move(block), false), S_OK);
    return raw;
  }

  // Writes one property; answers the item code (S_FALSE results carry it, failures are it).
  template <class Object>
  int32_t set(Object& object, std::string_view name, const Variant& value) {
    Variant error;
    HRESULT hr;
    if constexpr (std::is_same_v<Object, CDataBlock>) {
      hr = object.SetPropertyData(name, value.ref(), error.get());
    } else {
      hr = object.SetProperty(name, value.ref(), error.get());
    }
    EXPECT_EQ(error.vt(), VT_ERROR) << name;
    if (FAILED(hr)) {
      EXPECT_EQ(error.ref().scode, hr) << name;
      return hr;
    }
    EXPECT_EQ(hr == S_OK, error.ref().scode == QLX_S_ITEM_OK) << name;
    return error.ref().scode;
  }

  // Reads one property into *value; answers the result and the item code in *error.
  template <class Object>
  static HRESULT read(Object& object, std::string_view name, Variant* value, Variant* error) {
    if constexpr (std::is_same_v<Object, CDataBlock>) {
      return object.GetPropertyData(name, value->get(), error->get());
    } else {
      return object.GetProperty(name, value->get(), error->get());
    }
  }

  // Reads one property; fails the test unless it is read.
  template <class Object>
  Variant get(Object& object, std::string_view name) {
    Variant value;
    Variant error;
    EXPECT_EQ(read(object, name, &value, &error), S_OK) << name;
    EXPECT_EQ(error.vt(), VT_ERROR) << name;
    EXPECT_EQ(error.ref().scode, QLX_S_ITEM_OK) << name;
    return value;
  }
  // The item code of a read.
  template <class Object>
  int32_t get_code(Object& object, std::string_view name) {
    Variant value;
    Variant error;
    const HRESULT hr = read(object, name, &value, &error);
    return FAILED(hr) ? hr : error.ref().scode;
  }

  template <class Object>
  std::string get_text(Object& object, std::string_view name) {
    Variant value = get(object, name);
    EXPECT_EQ(value.vt(), VT_BSTR) << name;
    return value.vt() == VT_BSTR ? qlx::com::to_utf8(value.ref().bstrVal) : std::string();
  }
  template <class Object>
  int32_t get_i4(Object& object, std::string_view name) {
    Variant value = get(object, name);
    EXPECT_EQ(value.vt(), VT_I4) << name;
    return value.ref().lVal;
  }
  template <class Object>
  int16_t get_i2(Object& object, std::string_view name) {
    Variant value = get(object, name);
    EXPECT_EQ(value.vt(), VT_I2) << name;
    return value.ref().iVal;
  }

  qlx::os::testing::NamedObjectEnv names_;
  qlx::os::testing::TempLocalRegistry registry_;
  qlx::os::FakeClock clock_{5000, kTestTime};
  std::unique_ptr<CDriver> driver_;
};

}  // namespace qlx::server::testing
