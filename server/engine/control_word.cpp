#include "server/engine/control_word.h"

#include <algorithm>

namespace {

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

bool MatchControlWord(std::string& word, std::string_view word_list, int minimum_length,
                      int* index) {
  const auto first = std::find_if_not(word.begin(), word.end(), is_space);
  word.erase(word.begin(), first);
  std::transform(word.begin(), word.end(), word.begin(), upper);
  if (static_cast<long long>(word.size()) < minimum_length) return false;

  std::string upper_list(word_list);
  std::transform(upper_list.begin(), upper_list.end(), upper_list.begin(), upper);
  const std::size_t at = upper_list.find(" " + word);
  if (at == std::string::npos) return false;

  const std::size_t start = at + 1;
  const std::size_t end = word_list.find(' ', start);
  word = std::string(word_list.substr(start, end == std::string_view::npos ? end : end - start));
  if (index != nullptr) {
    *index = static_cast<int>(std::count(word_list.begin(), word_list.begin() + start, ' '));
  }
  return true;
}
