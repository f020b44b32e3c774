// The CSV report's lines without a server: quoting, splitting, reading lines, the import plan,
// the values of an array and the title.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/safearray.h"
#include "platform/com/variant_holder.h"
#include "server/files/csv_line.h"
#include "server/files/csv_plan.h"
#include "server/files/csv_values.h"

namespace qlx::server::testing {
namespace {

using Fields = std::vector<std::string>;

// Quoting depends on the separator and on whether the field starts the line. A quote mark inside a
// quoted field is doubled.
TEST(CsvLine, QuotesWhatMustBeQuoted) {
  struct Case {
    std::string text;
    bool first;
    std::string written;
  };
  // The marks [ ! @ # and a leading space matter in the first field alone: there they would make
  // the line look like a title or header, or be skipped as leading white space. In "x!" the mark
  // is not at the start, so the text stays bare.
  const Case cases[] = {
      {"plain", false, "plain"},
      {"", false, ""},
      {"a,b", false, "\"a,b\""},
      {"say \"hi\"", false, "\"say \"\"hi\"\"\""},
      {"two\r\nlines", false, "\"two\r\nlines\""},
      {"bare\nLF", false, "\"bare\nLF\""},
      {"[x", false, "[x"},
      {"[x", true, "\"[x\""},
      {"!x", true, "\"!x\""},
      {"@x", true, "\"@x\""},
      {"#x", true, "\"#x\""},
      {" x", true, "\" x\""},
      {"x!", true, "x!"},
      {"a;b", false, "a;b"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteCsvField(c.text, ",", c.first), c.written) << c.text;
  // The whole separator counts.
  EXPECT_EQ(QuoteCsvField("a::b", "::", false), "\"a::b\"");
  EXPECT_EQ(QuoteCsvField("a:b", "::", false), "a:b");
  // A field that ends in part of the separator is quoted too: a: followed by :: would read a:::
  // and split after the a.
  EXPECT_EQ(QuoteCsvField("a:", "::", false), "\"a:\"");
}

TEST(CsvLine, Splits) {
  struct Case {
    std::string line;
    std::string separator;
    Fields fields;
  };
  // Trailing empty fields are dropped, so a,b,,, gives two fields, but one field is left even for
  // an empty line. A quote mark counts at the start of a field and is plain text in 5" pipe. Text
  // after the closing quote is appended, and an unclosed quote takes in the rest of the line,
  // separators included.
  const Case cases[] = {
      {"a,b,c", ",", {"a", "b", "c"}},
      {"a,,c", ",", {"a", "", "c"}},
      {"a,b,,,", ",", {"a", "b"}},
      {",,,", ",", {""}},
      {"", ",", {""}},
      {"\"a,b\",c", ",", {"a,b", "c"}},
      {"x,\"say \"\"hi\"\"\"", ",", {"x", "say \"hi\""}},
      {"\"two\r\nlines\",z", ",", {"two\r\nlines", "z"}},
      {"\"\"", ",", {""}},
      {"\"a\"tail,b", ",", {"atail", "b"}},
      {"5\" pipe,b", ",", {"5\" pipe", "b"}},
      {"\"open,b", ",", {"open,b"}},
      {"a::b::c", "::", {"a", "b", "c"}},
      {"a:b::c::::", "::", {"a:b", "c"}},
      {"\"a::b\"::c", "::", {"a::b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCsvLine(c.line, c.separator), c.fields) << c.line;
}

TEST(CsvLine, JoinAndSplitGiveTheFieldsBack) {
  // The last field is empty and must come back as a field, although Splits shows bare trailing
  // separators being dropped.
  const Fields fields = {"#first", "a,b", "q\"uote", "two\r\nlines", "", "a:", ":b", ""};
  Fields empty_first = fields;
  empty_first[0].clear();
  // With an empty first field the line starts with the separator. The tab is tried here because
  // the reader skips leading white space and must not swallow a separator with it.
  for (const std::string separator : {",", ";", "::", "\t"}) {
    std::string line;
    JoinCsvFields(&line, empty_first, separator, false);
    CsvLineReader reader(line, separator);
    CsvLine read;
    ASSERT_TRUE(reader.Next(&read));
    EXPECT_EQ(SplitCsvLine(read.text, separator), empty_first) << separator;
  }
  for (const std::string separator : {",", ";", "::"}) {
    std::string line;
    JoinCsvFields(&line, fields, separator, false);
    ASSERT_TRUE(line.ends_with("\r\n"));
    CsvLineReader reader(line, separator);
    CsvLine read;
    ASSERT_TRUE(reader.Next(&read));
    EXPECT_FALSE(read.open_quote);
    EXPECT_EQ(SplitCsvLine(read.text, separator), fields) << separator;
    // The line break inside the quoted field did not start a second line.
    EXPECT_FALSE(reader.Next(&read));
  }
  std::string prefixed = "Parent";
  // With the last argument true, the line already holds its first field: a separator goes in
  // before !a, which needs no quotes as it no longer starts the line.
  JoinCsvFields(&prefixed, {"!a", "b"}, ",", true);
  EXPECT_EQ(prefixed, "Parent,!a,b\r\n");
}

TEST(CsvLine, ReadsPhysicalLines) {
  const std::string text =
      "first\r\n"
      "  \tsecond\n"
      "\r\n"
      "x,\"spans\r\ntwo\"\r\n"
      "after\r\n"
      "a\"b,c\n"
      "\"unclosed,\r\nrest";
  CsvLineReader reader(text, ",");
  struct Expected {
    std::string text;
    uint32_t number;
    bool open_quote;
  };
  const std::vector<Expected> expected = {
      {"first", 1, false},
      {"second", 2, false},
      {"", 3, false},
      {"x,\"spans\r\ntwo\"", 4, false},
      {"after", 6, false},
      {"a\"b,c", 7, false},
      {"\"unclosed,\r\nrest", 8, true},
  };
  CsvLine line;
  for (const Expected& e : expected) {
    ASSERT_TRUE(reader.Next(&line)) << e.text;
    EXPECT_EQ(line.text, e.text);
    EXPECT_EQ(line.number, e.number) << e.text;
    EXPECT_EQ(line.open_quote, e.open_quote) << e.text;
  }
  EXPECT_FALSE(reader.Next(&line));
}

TEST(CsvPlan, PlansSectionsAndParents) {
  const std::string text =
      "[QLX I/O Driver Configuration Report, x]\r\n"
      "\r\n"
      "!Name,Description\r\n"
      "Line1,first\r\n"
      "LINE2,second\r\n"
      "\r\n"
      "@Channel,Name\r\n"
      "line2,Press\r\n"
      "Line1,Pump\r\n"
      "\r\n"
      "#Device,Name\r\n"
      "press,Block\r\n";
  const CsvImportPlan plan = PlanCsvImport(text, ",");
  ASSERT_EQ(plan.fault, CsvPlanFault::kNone);
  ASSERT_EQ(plan.objects.size(), 5u);
  ASSERT_EQ(plan.headers.size(), 3u);
  // The names leave out the parent column, Channel, just as CsvObjectValues below leaves out the
  // parent's name.
  EXPECT_EQ(plan.headers[1].names, (Fields{"Name"}));
  EXPECT_EQ(plan.objects[2].line, 8u);
  // A parent is an index into plan.objects. The objects are Line1, LINE2, Press, Pump and Block,
  // numbered from 0, so line2 finds LINE2 at 1 with case ignored, and press finds Press at 2.
  EXPECT_EQ(plan.objects[2].parent, 1u);
  EXPECT_EQ(plan.objects[3].parent, 0u);
  EXPECT_EQ(plan.objects[4].parent, 2u);
  EXPECT_EQ(CsvObjectValues(plan.objects[4], ","), (Fields{"Block"}));
  EXPECT_EQ(CsvObjectValues(plan.objects[0], ","), (Fields{"Line1", "first"}));
}

TEST(CsvPlan, StopsAtTheFirstLineThatCannotBeImported) {
  struct Case {
    std::string text;
    CsvPlanFault fault;
    uint32_t line;
    std::string missing;
  };
  // The missing name is filled in for kParentNotFound and empty otherwise. A block under A fails
  // because A is a channel and not a device. In A,x,,, the trailing separators are dropped, which
  // leaves two values for three names. An open quote is reported at the line where it begins.
  const Case cases[] = {
      {"[title]\r\n\r\nLine1,x\r\n", CsvPlanFault::kBeforeHeader, 3, ""},
      {"!Name\r\nA\r\n@Channel,Name\r\nB,Dev\r\n", CsvPlanFault::kParentNotFound, 4, "B"},
      // A device's parent must be a channel named before it.
      {"@Channel,Name\r\nA,Dev\r\n!Name\r\nA\r\n", CsvPlanFault::kParentNotFound, 2, "A"},
      // A name the name rules refuse names no parent.
      {"!Name\r\nA B\r\n@Channel,Name\r\nA B,Dev\r\n", CsvPlanFault::kParentNotFound, 4, "A B"},
      {"!Name\r\nA\r\n@Channel,Name\r\nA,D\r\n#Device,Name\r\nA,Blk\r\n",
       CsvPlanFault::kParentNotFound, 6, "A"},
      {"!Name,Description\r\nA\r\n", CsvPlanFault::kTooFewValues, 2, ""},
      {"!Name,Description,Enabled\r\nA,x,,,\r\n", CsvPlanFault::kTooFewValues, 2, ""},
      {"!Name\r\n\"A\r\n\r\nB\r\n", CsvPlanFault::kOpenQuote, 2, ""},
  };
  for (const Case& c : cases) {
    const CsvImportPlan plan = PlanCsvImport(c.text, ",");
    EXPECT_EQ(plan.fault, c.fault) << c.text;
    EXPECT_EQ(plan.fault_line, c.line) << c.text;
    EXPECT_EQ(plan.missing_parent, c.missing) << c.text;
  }
}

TEST(CsvPlan, EdgeLines) {
  // Only the title: an empty configuration. Headers without names and lines of separators give
  // one empty field each.
  EXPECT_TRUE(PlanCsvImport("[title]\r\n\r\n", ",").objects.empty());
  // The bare ! is a header with one empty name, and ,,, gives one empty value, so the counts agree
  // and an object is planned. White space before a header mark or a value is skipped.
  const CsvImportPlan plan = PlanCsvImport("!\r\n,,,\r\n   \t!Name\n\t A\n", ",");
  ASSERT_EQ(plan.fault, CsvPlanFault::kNone);
  ASSERT_EQ(plan.objects.size(), 2u);
  EXPECT_EQ(plan.headers[plan.objects[0].header].names, Fields{""});
  EXPECT_EQ(CsvObjectValues(plan.objects[0], ","), Fields{""});
  EXPECT_EQ(CsvObjectValues(plan.objects[1], ","), Fields{"A"});
  // Headers that no line follows are not kept.
  EXPECT_EQ(PlanCsvImport(std::string(1000, '!').append("\n!\n!\n"), ",").headers.size(), 1u);
}

TEST(CsvValues, JoinsTheTextsOfAnArray) {
  const std::string_view texts[] = {"a,b", "", "c"};
  const qlx::com::Variant array = CsvTextArray(texts);
  std::string line;
  ASSERT_TRUE(JoinCsvValues(&line, array.ref(), false, ","));
  EXPECT_EQ(line, "\"a,b\",,c\r\n");
  // The values are appended to what the line holds. With ; as the separator, a,b needs no quotes.
  line = "P";
  ASSERT_TRUE(JoinCsvValues(&line, array.ref(), true, ";"));
  EXPECT_EQ(line, "P;a,b;;c\r\n");
  // Numbers are converted to text; no array or no separator: nothing is written.
  SAFEARRAY* numbers = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  const int32_t first = 0;
  const int32_t second = 1;
  const qlx::com::Variant seven(int32_t{7});
  const qlx::com::Variant quarter(0.25);
  // SafeArrayPutElement stores a copy, so seven and quarter keep their own values.
  SafeArrayPutElement(numbers, &first, seven.get());
  SafeArrayPutElement(numbers, &second, quarter.get());
  VARIANT held{};
  held.vt = VT_ARRAY | VT_VARIANT;
  held.parray = numbers;
  const qlx::com::Variant number_array = qlx::com::Variant::attach(held);
  line.clear();
  ASSERT_TRUE(JoinCsvValues(&line, number_array.ref(), false, ","));
  EXPECT_EQ(line, "7,0.25\r\n");
  // A refused call must leave the line untouched, which the comparison at the end checks for all
  // three calls.
  line = "kept";
  EXPECT_FALSE(JoinCsvValues(&line, qlx::com::Variant("x").ref(), false, ","));
  EXPECT_FALSE(JoinCsvValues(&line, array.ref(), false, ""));
  // A quote mark is refused as a separator, since it could not be told from the quotes around a
  // field.
  EXPECT_FALSE(JoinCsvValues(&line, array.ref(), false, "\""));
  EXPECT_EQ(line, "kept");
}

TEST(CsvValues, Title) {
  // The year counts from 1900 and the month from 0, so 2 means March. The weekday is set by hand
  // because nothing here works it out from the date. Hour 14 is printed as 02 PM.
  std::tm when{};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 7;
  when.tm_wday = 2;
  EXPECT_EQ(CsvReportTitle("QLX", when),
            "[QLX I/O Driver Configuration Report, Tuesday March 05 2024, 02:07 PM]\r\n\r\n");
}

}  // namespace
}  // namespace qlx::server::testing
