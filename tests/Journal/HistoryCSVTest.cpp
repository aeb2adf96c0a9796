/*
 * Tests HistoryCSV::string, which turns journal entries into CSV with a fixed twelve-column
 * header, one line per entry. The output is checked against exact text and also read back through
 * readCSV, a separate RFC 4180 reader. The tests cover quoting of commas, quotes and line breaks,
 * guarding of text a spreadsheet would evaluate, and the rounding and clamping of active_seconds.
 * A date formatter can be passed in, so the guard is also tested on formatted dates.
 */
#include "Journal/HistoryCSV.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "Journal/EntryBuilder.h"

namespace quelvaris {
namespace {

using testing::makeEntry;
using Record = std::vector<std::string>;

// An RFC 4180 reader, written apart from the exporter so the two cannot share a mistake. Records end at a line feed
// (or CR LF) outside quotes; a quoted field may hold anything, with quotes doubled. Nullopt for malformed text.
std::optional<std::vector<Record>> readCSV(std::string_view text) {
  std::vector<Record> records;
  Record record;
  std::string field;
  bool inQuotes = false;
  bool wasQuoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Inside quotes every character is data, including commas and line breaks, until a quote that
    // is not doubled.
    if (inQuotes) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        inQuotes = false;
      }
      continue;
    }
    if (c == '"') {
      // A quote may only open an empty field that has not already been quoted, as in "ab" but not
      // a"b.
      if (!field.empty() || wasQuoted) return std::nullopt;  // a quote inside an unquoted field
      inQuotes = wasQuoted = true;
    } else if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
      wasQuoted = false;
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      record.push_back(std::move(field));
      records.push_back(std::move(record));
      field.clear();
      record.clear();
      wasQuoted = false;
    } else {
      if (wasQuoted) return std::nullopt;  // text after a closing quote
      field += c;
    }
  }
  // The text must end with a complete record.
  if (inQuotes || !field.empty() || !record.empty()) return std::nullopt;
  return records;
}

// What a field must read back as: the text with an apostrophe in front when a spreadsheet would run it.
std::string guarded(const std::string& text) {
  // Leading =, +, -, @, tab or CR make spreadsheets treat a cell as a formula; a leading space or
  // apostrophe does not.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    return "'" + text;
  }
  return text;
}

const Record kHeader{"process",         "bundle_id",   "kind",        "type",           "summary",   "action",
                     "safety_tier", "judged_by_model", "detected_at", "resolved_at", "active_seconds", "resolution"};

TEST(HistoryCSVTest, AnEmptyListIsTheHeaderLineAlone) {
  EXPECT_EQ(Record(HistoryCSV::header.begin(), HistoryCSV::header.end()), kHeader);
  // Even with no entries the output is the header followed by a line feed.
  EXPECT_EQ(HistoryCSV::string({}),
            "process,bundle_id,kind,type,summary,action,safety_tier,judged_by_model,detected_at,resolved_at,"
            "active_seconds,resolution\n");
}

TEST(HistoryCSVTest, WritesOneLinePerEntryInTheGivenOrder) {
  auto finder = makeEntry(1, "Finder", "rss_leak", AnomalyResolution::snoozed, 0, 90.5);
  finder.summary = "Memory grew";
  finder.action = "Restart Finder";
  finder.safetyTier = 4;
  finder.judgedByModel = true;
  auto node = makeEntry(2, "node", "future_kind_x", AnomalyResolution::acknowledged, 100, 40, "org.nodejs");
  node.summary = "Unknown";
  node.action = "None";
  node.safetyTier = -3;
  const std::vector<JournalEntry> entries{finder, node};
  // rss_leak gets the type label "Memory climbing", and an unknown kind repeats itself. A safety
  // tier of -3 is guarded as '-3, 90.5 seconds rounds to 91, and resolved before detected gives 0.
  EXPECT_EQ(HistoryCSV::string(entries),
            "process,bundle_id,kind,type,summary,action,safety_tier,judged_by_model,detected_at,resolved_at,"
            "active_seconds,resolution\n"
            "Finder,,rss_leak,Memory climbing,Memory grew,Restart Finder,4,true,2001-01-01T00:00:00Z,"
            "2001-01-01T00:01:30Z,91,snoozed\n"
            "node,org.nodejs,future_kind_x,future_kind_x,Unknown,None,'-3,false,2001-01-01T00:01:40Z,"
            "2001-01-01T00:00:40Z,0,acknowledged\n");
}

TEST(HistoryCSVTest, FieldsReadBackThroughAnIndependentParser) {
  const std::string texts[] = {
      "plain",
      "",
      "a,b",
      "say \"hi\"",
      "\"",
      ",",
      "line\nbreak",
      "carriage\rreturn",
      "windows\r\nline",
      "trailing\r\n",
      "=SUM(A1:A9)",
      "+1",
      "-1",
      "@import",
      "\tindented",
      "\rlead",
      "\r\nlead",
      "=1,\"2\"",
      "-a\nb",
      "na\u00efve \u00fcber \U0001F600",
      "'already",
      " =spaced",
  };
  std::vector<JournalEntry> entries;
  for (const auto& text : texts) {
    // The same tricky text goes in as process, kind and bundle id, and the summary and action are
    // set below.
    auto entry = makeEntry(1, text, text, AnomalyResolution::recovered, 0, 0, text);
    entry.summary = text;
    entry.action = "do " + text;
    entries.push_back(entry);
  }
  // Both times are Date{0}, so each formats as "=now()" and must come back guarded as "'=now()".
  auto formatter = [](Date date) { return date == Date{0} ? std::string("=now()") : std::string("x,\"y\""); };
  auto records = readCSV(HistoryCSV::string(entries, formatter));
  ASSERT_TRUE(records) << "the export is well-formed CSV";
  ASSERT_EQ(records->size(), std::size(texts) + 1);
  EXPECT_EQ(records->front(), kHeader);
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const std::string& text = texts[i];
    SCOPED_TRACE(::testing::PrintToString(text));
    const Record expected{guarded(text), guarded(text), guarded(text), guarded(text), guarded(text),
                          "do " + text,  "2",           "false",       "'=now()",     "'=now()",
                          "0",           "recovered"};
    EXPECT_EQ((*records)[i + 1], expected);
  }
}

TEST(HistoryCSVTest, ActiveSecondsRoundHalvesAwayFromZeroAndNeverGoNegative) {
  struct Row {
    double detectedAt, resolvedAt;
    const char* written;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Halves round up, e.g. 2.5 gives 3 and 2.4999 gives 2. Negative or NaN durations give 0, and
  // durations beyond int64 clamp to its maximum. 9223372036854775807.0 is 2^63 as a double and
  // clamps, while 9223372036854774784 is the largest double below it and is written exactly.
  const Row rows[] = {
      {10, 10.5, "1"},
      {10, 12.5, "3"},
      {10, 12.4999, "2"},
      {10, 10.4999, "0"},
      {10, 9, "0"},
      {nan, 10, "0"},
      {0, 7e5, "700000"},
      {-1e300, 1e300, "9223372036854775807"},
      {0, 9223372036854775807.0, "9223372036854775807"},
      {0, 9223372036854774784.0, "9223372036854774784"},
  };
  for (const auto& row : rows) {
    auto entry = makeEntry(1, "p", "k", AnomalyResolution::ended, row.detectedAt, row.resolvedAt);
    auto records = readCSV(HistoryCSV::string(std::vector{entry}, [](Date) { return std::string("t"); }));
    ASSERT_TRUE(records);
    // Column 10 of the first data row is active_seconds.
    EXPECT_EQ((*records)[1][10], row.written) << row.detectedAt << " -> " << row.resolvedAt;
  }
}

}  // namespace
}  // namespace quelvaris
