// Lines of the CSV configuration report (csv_line.h).
#include "server/files/csv_line.h"

namespace qlx::server {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Characters that give a line its kind when they come first.
bool marks_line_kind(char c) {
  return c == '[' || c == '!' || c == '@' || c == '#' || c == '"';
}

// True when the text ends with the start of a longer separator: written before a separator, the
// two would read as a separator found earlier.
bool ends_like_separator(std::string_view text, std::string_view separator) {
  for (size_t n = 1; n < separator.size(); ++n) {
    if (text.ends_with(separator.substr(0, n))) return true;
  }
  return false;
}

}  // namespace

bool UsableCsvSeparator(std::string_view separator) {
  return !separator.empty() && separator.find_first_of("\"\r\n") == std::string_view::npos;
}

std::string QuoteCsvField(std::string_view text, std::string_view separator, bool first) {
  const bool quote = text.find(separator) != std::string_view::npos ||
                     ends_like_separator(text, separator) ||
                     text.find_first_of("\"\r\n") != std::string_view::npos ||
                     (first && !text.empty() && (marks_line_kind(text[0]) || is_blank(text[0])));
  if (!quote) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field.push_back('"');
    field.push_back(c);
  }
  field.push_back('"');
  return field;
}

void JoinCsvFields(std::string* line, const std::vector<std::string>& fields,
                   std::string_view separator, bool prefixed) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (prefixed || i != 0) line->append(separator);
    // An empty field that ends a line after a separator, or begins one before a separator, is
    // quoted: the reader removes separators at the end of a line, and blanks at its start.
    const bool ends = i + 1 == fields.size() && (prefixed || i != 0);
    const bool begins = i == 0 && !prefixed && fields.size() > 1;
    if (fields[i].empty() && (ends || begins)) {
      line->append("\"\"");
    } else {
      line->append(QuoteCsvField(fields[i], separator, !prefixed && i == 0));
    }
  }
  line->append("\r\n");
}

std::vector<std::string> SplitCsvLine(std::string_view line, std::string_view separator) {
  std::vector<std::string> fields;
  if (separator.empty()) {
    fields.emplace_back(line);
    return fields;
  }
  while (line.ends_with(separator)) line.remove_suffix(separator.size());
  size_t i = 0;
  for (;;) {
    std::string field;
    if (i < line.size() && line[i] == '"') {
      for (++i; i < line.size(); ++i) {
        if (line[i] != '"') {
          field.push_back(line[i]);
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          ++i;
          break;
        }
      }
    }
    const size_t next = line.find(separator, i);
    field.append(
        line.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i));
    fields.push_back(std::move(field));
    if (next == std::string_view::npos) break;
    i = next + separator.size();
  }
  return fields;
}

bool CsvLineReader::Next(CsvLine* line) {
  if (position_ >= text_.size()) return false;
  line->number = ++physical_;
  size_t start = position_;
  while (start < text_.size() && is_blank(text_[start])) ++start;
  size_t i = start;
  bool field_start = true;
  bool quoted = false;
  while (i < text_.size()) {
    const char c = text_[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text_.size() && text_[i + 1] == '"') {
          i += 2;
          continue;
        }
        quoted = false;
      } else if (c == '\n') {
        ++physical_;
      }
      ++i;
      continue;
    }
    if (c == '\n') break;
    if (!separator_.empty() && text_.substr(i).starts_with(separator_)) {
      field_start = true;
      i += separator_.size();
      continue;
    }
    if (field_start && c == '"') quoted = true;
    field_start = false;
    ++i;
  }
  position_ = i < text_.size() ? i + 1 : text_.size();
  std::string_view text = text_.substr(start, i - start);
  if (text.ends_with('\r')) text.remove_suffix(1);
  line->text = text;
  line->open_quote = quoted;
  return true;
}

}  // namespace qlx::server
