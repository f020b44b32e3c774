#pragma once
// The NIO library in a test: a registry and a common memory of the test's own (the test plays
// the server's part in the store), and a fake server object that the library connects to.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/event_log_writer.h"
#include "nio/nio_process.h"
#include "nio/qlx_stsr_exports.h"
#include "nio/tests/fake_driver.h"
#include "platform/com/apartment.h"
#include "platform/memory30/common_memory.h"
#include "platform/os/clock.h"
#include "platform/os/event_log_sink.h"
#include "platform/os/tests/named_object_env.h"
#include "platform/os/tests/temp_registry.h"
#include "platform/os/win_error.h"

namespace qlx::nio::testing {

// One host point: the address record with its two parts.
struct HostPoint {
  NioDriverPart driver{};
  NioTextPart text{};
  NioAddressRecord rec{0, &driver, &text};

  HostPoint() = default;
  HostPoint(const HostPoint&) = delete;
  HostPoint& operator=(const HostPoint&) = delete;
};

struct BlockSpec {
  uint32_t owner;
  uint32_t area;  // IOTypeCode
  uint16_t start;
  uint32_t elements;
  BlockTypeCode type;
  BlockStatusWord status = kBlockStatusGood;
};

inline NioModeRecord Mode(uint8_t kind, float low = 0, float span = 0) {
  NioModeRecord mode{};
  mode.kind = kind;
  mode.scaled.low = low;
  mode.scaled.span = span;
  return mode;
}

// The "R" memory area.
inline constexpr uint32_t kRegisterArea = 4;

// A new run's store (made by `next_run`) with the block of "R0" under a new owner and number,
// its first register holding `value`; the fake server resolves "R0" to it.
inline void move_r0_to_new_run(CCommonMemory& next_run, uint32_t owner, uint8_t value,
                               FakeDriver& server) {
  ASSERT_EQ(next_run.CreateStore(), ERROR_SUCCESS);
  uint16_t renumbered = 0;
  ASSERT_EQ(next_run.CreateDataBlock(&renumbered, kDataBlockSize, owner), ERROR_SUCCESS);
  ASSERT_EQ(next_run.SetInternalAddress(renumbered, MakeInternalAddress(kRegisterArea, 0), 0),
            ERROR_SUCCESS);
  ASSERT_EQ(next_run.SetBytesInUse(renumbered, 16), ERROR_SUCCESS);
  const uint8_t image[4] = {0, 0, 0, value};
  ASSERT_EQ(next_run.SetDataBlock(renumbered, 4, image, 0), ERROR_SUCCESS);
  ASSERT_EQ(next_run.SetDataBlockStatus(renumbered, 0xC0), ERROR_SUCCESS);
  FakeAddress moved;
  moved.packed = static_cast<int32_t>(PackedAddress::Make(kRegisterArea, 0, 0).value);
  moved.handle = owner;
  moved.number = renumbered;
  server.add("R0", moved);
}

class NioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_store_.CreateStore(), ERROR_SUCCESS);
    fake_ = qlx::com::make_object<FakeDriver>();
    auto events = std::make_unique<qlx::os::MemoryEventLogSink>();
    events_ = events.get();
    NioProcess::get().set_event_log_for_testing(
        std::make_unique<CEventLogWriter>("QLX", std::move(events)));
    install(0);
  }
  void TearDown() override {
    NioProcess::get().reset_for_testing(nullptr, 0);
    NioProcess::get().set_event_log_for_testing(nullptr);
  }

  // A fresh library state with the given SimulationMode and the test's clock for the pace of
  // connections, connecting to the fake (the one that fake_ holds at the time: a test may put a
  // new server in its place). As the runtime's activation, it refuses a thread that is in no
  // apartment.
  void install(uint32_t simulation) {
    NioProcess::get().reset_for_testing(
        [this](IQLXDriver** out) {
          if (qlx::com::current_apartment_kind() == qlx::com::ApartmentKind::None) {
            return CO_E_NOTINITIALIZED;
          }
          fake_->AddRef();
          *out = fake_.get();
          return S_OK;
        },
        simulation, &clock_);
  }

  // A block in the store with its image bytes; the fake resolves `text` to element `element`
  // (bit `bit`) of it.
  uint16_t add_block(const BlockSpec& spec, const std::vector<uint8_t>& bytes = {}) {
    uint16_t number = 0;
    EXPECT_EQ(server_store_.CreateDataBlock(&number, kDataBlockSize, spec.owner), ERROR_SUCCESS);
    EXPECT_EQ(
        server_store_.SetInternalAddress(number, MakeInternalAddress(spec.area, spec.start), 0),
        ERROR_SUCCESS);
    EXPECT_EQ(server_store_.SetBytesInUse(number, DataImageBytesInUse(spec.area, spec.elements)),
              ERROR_SUCCESS);
    if (!bytes.empty()) {
      EXPECT_EQ(
          server_store_.SetDataBlock(number, static_cast<uint32_t>(bytes.size()), bytes.data(), 0),
          ERROR_SUCCESS);
    }
    const auto type = static_cast<uint16_t>(spec.type);
    EXPECT_EQ(server_store_.SetDataBlock(number, 2, &type, kImageTypeCodeOffset), ERROR_SUCCESS);
    const FILETIME stamp{0x11223344u, 0x01D00000u};
    EXPECT_EQ(server_store_.SetDataBlock(number, 8, &stamp, kImageTimeStampOffset), ERROR_SUCCESS);
    EXPECT_EQ(server_store_.SetDataBlockStatus(number, spec.status), ERROR_SUCCESS);
    return number;
  }

  void resolve_to(const std::string& text, const BlockSpec& spec, uint16_t number, uint16_t element,
                  uint32_t bit = 0, int32_t kind = 0) {
    FakeAddress a;
    a.packed = static_cast<int32_t>(PackedAddress::Make(spec.area, element, bit).value);
    a.kind = kind;
    a.handle = static_cast<int32_t>(spec.owner);
    a.number = number;
    a.device = 77;
    fake_->add(text, a);
  }

  // nio_paddr of `text` into `point`; the status.
  uint16_t parse(HostPoint& point, const std::string& text, const NioModeRecord& mode) {
    NioStatusRecord status{0xFFFF, 0};
    nio_paddr(&status, &point.rec, &mode, text.c_str());
    return status.status;
  }

  qlx::os::testing::NamedObjectEnv names_;
  qlx::os::testing::TempLocalRegistry registry_;
  qlx::os::FakeClock clock_{1000};  // the pace of connections after a failure
  CCommonMemory server_store_{15, "QLX"};
  qlx::com::ComPtr<FakeDriver> fake_;
  qlx::os::MemoryEventLogSink* events_ = nullptr;  // owned by the library's event log
};

}  // namespace qlx::nio::testing
