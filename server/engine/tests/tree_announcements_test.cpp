/*
 * Checks the log lines written when channels, devices and data blocks are enabled or disabled, and
 * that none appear during an import or a shutdown. The fixture gives the driver a log of its own
 * with information messages switched on. The tests set the Enabled property through the tree and
 * then read the rows of that log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/engine/tests/config_tree_fixture.h"
#include "server/log/server_msg.h"

namespace qlx::server::testing {
namespace {

// The tests read the rows themselves, so the notice of a change needs no action.
class QuietView : public CServerMsg::ViewSink {
 public:
  void rows_changed() noexcept override {}
};

// A driver whose log shows information messages.
class TreeAnnouncementsTest : public ConfigTreeTest {
 protected:
  // The log is made before the driver because the driver's services take a plain pointer to it.
  void SetUp() override {
    CServerMsg::Options options;
    options.clock = &clock_;
    log_ = std::make_unique<CServerMsg>(std::move(options));
    log_->set_setting(CServerMsg::Setting::LogInfo, 1);
    log_->attach_view(&view_);
    DriverServices services;
    services.clock = &clock_;
    services.log = log_.get();
    driver_ = std::make_unique<CDriver>(services);
  }
  void TearDown() override {
    // The driver goes first, while the log it was given still exists; the view is then detached
    // before either of them is destroyed.
    driver_.reset();
    log_->detach_view();
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const CServerMsg::Row& row : log_->rows()) {
      EXPECT_EQ(row.image, CServerMsg::kInformation);
      // The log lists the newest row first. Inserting each text at the front turns that round, so
      // the result reads in the order of the events.
      result.insert(result.begin(), row.text);
    }
    return result;
  }

  QuietView view_;
  std::unique_ptr<CServerMsg> log_;
};

TEST_F(TreeAnnouncementsTest, EnablingAndDisablingAreLogged) {
  CChannel* channel = add_channel("Line1");
  CDevice* device = add_device(*channel, "Pump1");
  CDataBlock* block = add_block(*device, 4, 0, 2, "Regs");
  ASSERT_EQ(set(*channel, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  ASSERT_EQ(set(*device, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  ASSERT_EQ(set(*block, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  ASSERT_EQ(set(*block, "Enabled", Variant(int16_t{0})), QLX_S_ITEM_OK);
  ASSERT_EQ(set(*device, "Enabled", Variant(int16_t{0})), QLX_S_ITEM_OK);
  ASSERT_EQ(set(*channel, "Enabled", Variant(int16_t{0})), QLX_S_ITEM_OK);
  // The whole list is compared, so a missing, additional or misplaced line fails the test too.
  EXPECT_EQ(texts(), (std::vector<std::string>{"Channel Line1 Enabled", "Device Pump1 Enabled",
                                               "DataBlock Regs Enabled", "DataBlock Regs Disabled",
                                               "Device Pump1 Disabled", "Channel Line1 Disabled"}));
}

TEST_F(TreeAnnouncementsTest, NothingIsAnnouncedDuringShutdownOrImport) {
  CChannel* channel = add_channel("Line1");
  CDataBlock* block = add_block(*add_device(*channel, "Pump1"), 4, 0, 2, "Regs");
  driver_->SetCsvImportRunning(true);
  ASSERT_EQ(set(*block, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  // The import flag is cleared before the shutdown flag is set, so each of the two changes is
  // silenced by one flag alone.
  driver_->SetCsvImportRunning(false);
  driver_->SetShuttingDown(true);
  ASSERT_EQ(set(*channel, "Enabled", Variant(int16_t{1})), QLX_S_ITEM_OK);
  EXPECT_TRUE(texts().empty());
  // Only the message is left out; both objects are enabled all the same.
  EXPECT_TRUE(block->Enabled());
  EXPECT_TRUE(channel->Enabled());
}

}  // namespace
}  // namespace qlx::server::testing
