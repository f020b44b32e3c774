/*
 * Completes an abbreviated word to the first list entry that begins with it; the caller's string
 * is trimmed and upper-cased in place even when the answer is false.
 */
#include "server/engine/control_word.h"

#include <algorithm>

#include "platform/os/ascii_case.h"

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

bool MatchControlWord(std::string& word, std::string_view word_list, int minimum_length,
                      int* index) {
  const auto first = std::find_if_not(word.begin(), word.end(), is_space);
  word.erase(word.begin(), first);
  word = qlx::os::ascii_upper(word);
  if (static_cast<long long>(word.size()) < minimum_length) return false;

  const std::string upper_list = qlx::os::ascii_upper(word_list);
  // The leading blank ties the match to the start of an entry.
  const std::size_t at = upper_list.find(" " + word);
  if (at == std::string::npos) return false;

  const std::size_t start = at + 1;
  const std::size_t end = word_list.find(' ', start);
  word = std::string(word_list.substr(start, end == std::string_view::npos ? end : end - start));
  // For "!p" in " !Switch !Poll", start is 9 and two blanks precede it, so the index is 2.
  if (index != nullptr) {
    *index = static_cast<int>(std::count(word_list.begin(), word_list.begin() + start, ' '));
  }
  return true;
}
