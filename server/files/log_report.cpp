// The message-log report (log_report.h).
#include "server/files/log_report.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace qlx::server {
namespace {

// Lays out the message log as fixed-width plain text, built up in one string. Rows are numbered
// from 1 in the order given, each with a type word picked by its image value, the message fitted
// by column(), then date and time. A single row whose image lies outside this table gives up the
// whole report.
constexpr std::array<const char*, 7> kTypeWords = {"INFO", "WARN", "ERR", "FTL",
                                                   "DBG1", "DBG2", "DBG3"};
// Keeps the dates under their heading: a row has 11 columns of number and type word, 47 of message
// and a blank, 59 in all, just as the heading has 6 columns before its 53-wide Message field.
constexpr size_t kMessageColumns = 47;

// The first `columns` characters of UTF-8 text, padded with blanks to that many characters.
std::string column(std::string_view text, size_t columns) {
  std::string out;
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx; counting only the other bytes counts
    // characters, and the cut falls between two of them.
    const bool starts_character = (static_cast<uint8_t>(text[i]) & 0xC0) != 0x80;
    // The increment also happens on the break, which leaves the count above `columns`, so no
    // padding follows a cut text.
    if (starts_character && characters++ == columns) break;
    out.push_back(text[i]);
  }
  for (; characters < columns; ++characters) out.push_back(' ');
  return out;
}

// Appends what snprintf wrote into the buffer (cut at its size).
void append_printed(std::string* out, const std::array<char, 512>& buffer, int n) {
  // snprintf returns the length it wanted, which can exceed the buffer, or a negative number on an
  // error.
  if (n > 0) out->append(buffer.data(), std::min(static_cast<size_t>(n), buffer.size() - 1));
}

}  // namespace

std::optional<std::string> FormatLogReport(std::string_view acronym,
                                           const std::vector<CServerMsg::Row>& rows,
                                           const std::tm& local_time) {
  std::array<char, 128> when{};
  std::strftime(when.data(), when.size(), "%A %B %d %Y, %I:%M %p", &local_time);
  std::string out = "\r\n\t" + std::string(acronym) + " I/O Driver Server Message Log Report, " +
                    when.data() + "\r\n\r\n";
  std::array<char, 512> buffer{};
  append_printed(&out, buffer,
                 std::snprintf(buffer.data(), buffer.size(), " %-4s %-53s%-8s %-4s\r\n", "No.",
                               "Message", "Date", "Time"));
  out += std::string(79, '-') + "\r\n";
  int number = 0;
  for (const CServerMsg::Row& row : rows) {
    if (row.image < 0 || row.image >= static_cast<int>(kTypeWords.size())) return std::nullopt;
    append_printed(&out, buffer,
                   std::snprintf(buffer.data(), buffer.size(), "%5d %-4s ", ++number,
                                 kTypeWords[static_cast<size_t>(row.image)]));
    out += column(row.text, kMessageColumns);
    append_printed(&out, buffer,
                   std::snprintf(buffer.data(), buffer.size(), " %8s %11s\r\n", row.date.c_str(),
                                 row.time.c_str()));
  }
  return out;
}

}  // namespace qlx::server
