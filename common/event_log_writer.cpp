/*
 * Gives events and error codes their texts and passes events to the platform's sink. The
 * constructor fixes the source, the sink and the catalogue; GetMessageText and Report then only
 * read these members. Both look in the catalogue first, but only GetMessageText falls back on the
 * system's texts.
 */
#include "common/event_log_writer.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "common/registry.h"
#include "platform/os/win_error.h"

namespace {

constexpr const char* kDriversKey = "Software\\Kelvrad\\Drivers\\";
constexpr const char* kDefaultMessageLibrary = "VevErr.dll";
// ErrorDll holds at most 259 characters.
constexpr uint32_t kMessageLibraryNameSize = 260;

}  // namespace

// A null source opens no sink and loads no catalogue, so Report then does nothing and returns
// success.
CEventLogWriter::CEventLogWriter(const char* source)
    : CEventLogWriter(source, source != nullptr ? qlx::os::open_event_log_sink() : nullptr) {}

CEventLogWriter::CEventLogWriter(const char* source, std::unique_ptr<qlx::os::EventLogSink> sink)
    : source_(source != nullptr ? source : ""),
      sink_(source != nullptr ? std::move(sink) : nullptr) {
  if (source != nullptr) {
    LoadMessageLibrary();
  }
}

CEventLogWriter::~CEventLogWriter() = default;

void CEventLogWriter::LoadMessageLibrary() {
  CRegistry registry;
  std::string key = kDriversKey + source_;
  if (registry.OpenKey(key.c_str(), nullptr, KEY_READ) != ERROR_SUCCESS) {
    return;
  }
  char name[kMessageLibraryNameSize] = {};
  uint32_t length = sizeof name;
  std::string setting = kDefaultMessageLibrary;
  if (registry.ReadValue("ErrorDll", name, &length) == ERROR_SUCCESS) {
    // strnlen bounds the name by the buffer, in case the value fills it without a terminator.
    setting.assign(name, strnlen(name, sizeof name));
  }
  registry.CloseKey();
  catalogue_ = qlx::os::MessageCatalogue::open(setting);
}

// The text is looked up before the buffer is checked, so an unknown identifier gives
// ERROR_MR_MID_NOT_FOUND even with a null buffer.
uint32_t CEventLogWriter::GetMessageText(uint32_t id, char* buffer, uint32_t size) {
  std::optional<std::string> text;
  if (catalogue_ != nullptr) {
    text = catalogue_->text(id);
  }
  if (!text) {
    text = qlx::os::system_message_text(id);
  }
  if (!text) {
    return ERROR_MR_MID_NOT_FOUND;
  }
  if (buffer == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  if (size == 0) {
    // No room even for the terminator.
    return ERROR_INSUFFICIENT_BUFFER;
  }
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) {
    text->pop_back();
  }
  size_t length = std::min<size_t>(text->size(), size - 1);
  // Never end the copy inside a UTF-8 sequence.
  if (length < text->size()) {
    // text[length] is the first byte left out. If it is a continuation byte (10xxxxxx), the cut
    // would split a character, so it moves back to that character's first byte: "é" (C3 A9) with
    // size 2 starts at length 1 and ends as an empty string.
    while (length > 0 && (static_cast<unsigned char>((*text)[length]) & 0xC0) == 0x80) {
      --length;
    }
  }
  std::memcpy(buffer, text->data(), length);
  buffer[length] = '\0';
  return ERROR_SUCCESS;
}

uint32_t CEventLogWriter::Report(uint32_t eventId, uint16_t type, uint32_t rawSize, const void* raw,
                                 std::initializer_list<const char*> strings) {
  return Report(eventId, type, rawSize, raw,
                std::span<const char* const>(strings.begin(), strings.size()));
}

uint32_t CEventLogWriter::Report(uint32_t eventId, uint16_t type, uint32_t rawSize, const void* raw,
                                 std::span<const char* const> strings) {
  if (sink_ == nullptr) {
    return ERROR_SUCCESS;
  }
  qlx::os::EventReport event;
  event.source = source_;
  event.type = type;
  event.event_id = eventId;
  event.category = 0;
  for (const char* text : strings) {
    if (text == nullptr || event.strings.size() == kMaxStrings) {
      break;
    }
    event.strings.emplace_back(text);
  }
  if (raw != nullptr && rawSize > 0) {
    const auto* bytes = static_cast<const uint8_t*>(raw);
    event.raw.assign(bytes, bytes + rawSize);
  }
  if (catalogue_ != nullptr) {
    // Comes after the loop above because the inserts are filled from the strings gathered there.
    // Without a catalogue text the event is still reported, with no message set here.
    if (std::optional<std::string> text = catalogue_->text(eventId)) {
      event.message = qlx::os::expand_inserts(*text, event.strings);
    }
  }
  return sink_->report(event);
}
