// Error objects: made through ICreateErrorInfo, one per thread, taken by GetErrorInfo.
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/bstr_holder.h"
#include "platform/com/com_ptr.h"
#include "platform/com/error_info.h"

namespace qlx::com {
namespace {

// The values go in through ICreateErrorInfo and are read back through IErrorInfo, which is queried
// from the same object. The help file is the one field left unset, so the test also fixes the
// answer for a missing text.
TEST(ErrorInfo, CreatedObjectAnswersWhatWasSet) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  const GUID guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  std::u16string source = u"Kelvrad.QLXDrv";
  std::u16string text = u"The property is read-only.";
  EXPECT_EQ(create->SetGUID(guid), S_OK);
  EXPECT_EQ(create->SetSource(source.data()), S_OK);
  EXPECT_EQ(create->SetDescription(text.data()), S_OK);
  EXPECT_EQ(create->SetHelpContext(7), S_OK);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(create.query(IID_IErrorInfo, &info), S_OK);
  GUID read{};
  Bstr s;
  Bstr d;
  Bstr h;
  uint32_t context = 0;
  EXPECT_EQ(info->GetGUID(&read), S_OK);
  EXPECT_EQ(info->GetSource(s.put()), S_OK);
  EXPECT_EQ(info->GetDescription(d.put()), S_OK);
  EXPECT_EQ(info->GetHelpFile(h.put()), S_OK);
  EXPECT_EQ(info->GetHelpContext(&context), S_OK);
  EXPECT_EQ(read, guid);
  EXPECT_EQ(s.utf8(), "Kelvrad.QLXDrv");
  EXPECT_EQ(d.utf8(), "The property is read-only.");
  // GetHelpFile still answers S_OK for the field that was never set and hands back a null BSTR, so
  // callers must not read S_OK as a promise of text.
  EXPECT_EQ(h.get(), nullptr);
  EXPECT_EQ(context, 7u);
}

TEST(ErrorInfo, EachThreadHasItsOwnAndTakingClearsIt) {
  ASSERT_EQ(set_error_info(GUID_NULL, "here", "this thread"), S_OK);
  // The other thread asks while this thread's error is still pending. S_FALSE and a null pointer
  // there show that the slot is not shared, and the join completes that check before this thread
  // takes its own object.
  std::thread other([] {
    ComPtr<IErrorInfo> none;
    EXPECT_EQ(GetErrorInfo(0, none.put()), S_FALSE);
    EXPECT_EQ(none.get(), nullptr);
  });
  other.join();
  ComPtr<IErrorInfo> mine;
  ASSERT_EQ(GetErrorInfo(0, mine.put()), S_OK);
  Bstr d;
  mine->GetDescription(d.put());
  EXPECT_EQ(d.utf8(), "this thread");
  ComPtr<IErrorInfo> again;
  // The first successful take emptied the slot, so a second one finds nothing. An error can
  // therefore be read once per time it is set.
  EXPECT_EQ(GetErrorInfo(0, again.put()), S_FALSE);
  // SetErrorInfo with null clears; a reserved value other than 0 is refused.
  SetErrorInfo(0, mine.get());
  EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
  EXPECT_EQ(GetErrorInfo(0, again.put()), S_FALSE);
  EXPECT_EQ(SetErrorInfo(1, mine.get()), E_INVALIDARG);
}

}  // namespace
}  // namespace qlx::com
