/*
 * Splits a line in one pass, collecting characters into a word, words into a command and commands
 * into the result. `in_word` is kept apart from the word's text, so that "" still yields an empty
 * word.
 */
#include "platform/host/script_words.h"

namespace qlx::host {

bool split_script_line(std::string_view line, std::vector<ScriptCommand>* commands,
                       std::string* error) {
  commands->clear();
  if (line.size() > kMaxScriptLine) {
    *error = "line longer than " + std::to_string(kMaxScriptLine) + " characters";
    return false;
  }
  ScriptCommand command;
  std::string word;
  bool in_word = false;
  auto end_word = [&] {
    if (in_word) command.push_back(std::move(word));
    // A moved-from string has no specified content, so it is cleared before reuse.
    word.clear();
    in_word = false;
  };
  auto end_command = [&] {
    end_word();
    if (!command.empty()) commands->push_back(std::move(command));
    command.clear();
  };
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      // A quote need not start a word: a"b c"d gives the single word ab cd.
      in_word = true;
      bool closed = false;
      for (++i; i < line.size(); ++i) {
        if (line[i] == '"') {
          closed = true;
          break;
        }
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
          ++i;
        }
        word += line[i];
      }
      if (!closed) {
        *error = "unterminated quote";
        // Commands already split off before the bad quote are dropped too.
        commands->clear();
        return false;
      }
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      end_word();
    } else if (c == ';') {
      end_command();
    } else if (c == '#') {
      break;
    } else {
      word += c;
      in_word = true;
    }
  }
  end_command();
  return true;
}

}  // namespace qlx::host
