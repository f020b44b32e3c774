#pragma once
// The lines of the CSV configuration report: fields separated by the list separator (the whole
// separator, however long), quoted as RFC 4180 does. A field holding the separator, a double
// quote, CR or LF is written between double quotes with its quotes doubled; so is a line's first
// field when it begins with a character that marks a line kind ("[", "!", "@", "#", a quote) or
// with white space, so that the line reads back as an object line with the same text. A line that
// begins with a quote is therefore always an object line.
//
// Reading takes the file's text one line at a time: a quoted field may hold line breaks, so a
// line may span several physical lines; the number of a line is that of its first physical line.
// CR before a line feed is stripped and a bare LF ends a line as well.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::server {

// True when text can separate fields: not empty, and holding no double quote, CR or LF.
bool UsableCsvSeparator(std::string_view separator);

// The field as written: quoted when it must be (above), and also when it ends with the start of
// a separator longer than one character; `first` for a line's first field.
std::string QuoteCsvField(std::string_view text, std::string_view separator, bool first);

// Appends the fields to the line and ends it with CR LF. When the line already holds its first
// field (a prefix), a separator comes before the fields; otherwise fields[0] is the first field.
// An empty field at either end of a line with more than one field is written as "", so that it
// reads back.
void JoinCsvFields(std::string* line, const std::vector<std::string>& fields,
                   std::string_view separator, bool prefixed);

// The fields of one line: separators at the end of the line are removed first (so a line of
// separators only is one empty field); a field that begins with a double quote runs to the
// closing quote, doubled quotes inside standing for one, and any text after the closing quote up
// to the next separator is kept as it stands. A quote that is never closed runs to the end.
std::vector<std::string> SplitCsvLine(std::string_view line, std::string_view separator);

struct CsvLine {
  std::string_view text;    // leading blanks removed, the final CR stripped
  uint32_t number = 0;      // the physical line on which it begins, from 1
  bool open_quote = false;  // a quoted field was still open at the end of the text
};

class CsvLineReader {
 public:
  // The separator must be usable (UsableCsvSeparator).
  CsvLineReader(std::string_view text, std::string_view separator)
      : text_(text), separator_(separator) {}
  // The next line; false at the end of the text.
  bool Next(CsvLine* line);

 private:
  std::string_view text_;
  std::string_view separator_;
  size_t position_ = 0;
  uint32_t physical_ = 0;
};

}  // namespace qlx::server
