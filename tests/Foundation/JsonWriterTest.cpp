/*
 * Checks JsonWriter and the free string writers against json::dump, the reference text. Numbers,
 * integers and strings must match it byte for byte, as must whole random documents fed through the
 * writer member by member. writeJsonString and jsonStringLength must agree with the writer's
 * output. The writer must throw JsonError on non-finite numbers and on strings or keys that are
 * not valid UTF-8.
 */
#include "Foundation/JsonWriter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "Foundation/Json.h"

namespace quelvaris {
namespace {

// Writes one number into a fresh writer and takes its text out.
std::string written(double value) {
  JsonWriter writer;
  writer.number(value);
  return writer.take();
}

// Writes `document` through the writer, member by member, so its text can be compared with json::dump's.
void writeDocument(JsonWriter& writer, const OrderedJson& document) {
  // Each OrderedJson kind maps to the writer call of the same kind, recursing between the begin
  // and end calls of arrays and objects; the default branch writes null.
  switch (document.type()) {
    case OrderedJson::value_t::object:
      writer.beginObject();
      for (const auto& [key, value] : document.items()) {
        writer.key(key);
        writeDocument(writer, value);
      }
      writer.endObject();
      break;
    case OrderedJson::value_t::array:
      writer.beginArray();
      for (const auto& value : document) writeDocument(writer, value);
      writer.endArray();
      break;
    case OrderedJson::value_t::string: writer.string(document.get_ref<const std::string&>()); break;
    case OrderedJson::value_t::number_float: writer.number(document.get<double>()); break;
    // Signed and unsigned integers are kept apart, so a uint64 above the int64 range is written
    // with its own digits.
    case OrderedJson::value_t::number_integer: writer.integer(document.get<std::int64_t>()); break;
    case OrderedJson::value_t::number_unsigned: writer.integer(document.get<std::uint64_t>()); break;
    case OrderedJson::value_t::boolean: writer.boolean(document.get<bool>()); break;
    default: writer.null(); break;
  }
}

TEST(JsonWriterTest, NumbersAreWrittenAsJsonDumpWritesThem) {
  // Powers of ten, negative zero, the smallest subnormal, the largest finite doubles and values
  // with no short decimal form such as 1.0 / 3.0.
  const double awkward[] = {0.1, 1e21, 1e-7, -0.0, 0.0, 5e-324, 1.7976931348623157e308, -1.7976931348623157e308,
                            1.0, 100.0, 1e15, 1e16, 123456789012345680000.0, 9007199254740993.0, 1e-4, 1e-5,
                            0.001, 2.2250738585072014e-308, 4.35, 1.0 / 3.0, -2.5e-5, 754086415.25};
  for (const double value : awkward) {
    SCOPED_TRACE(json::dump(OrderedJson(value)));
    EXPECT_EQ(written(value), json::dump(OrderedJson(value)));
  }
  // A fixed seed makes any failure repeat. Each random 64-bit pattern is read as a double,
  // spreading the test over all exponents, and NaN and infinities are skipped because the writer
  // refuses them. ASSERT_EQ stops at the first mismatch and prints the value's bits.
  std::mt19937_64 random(17);
  for (int i = 0; i < 200000; ++i) {
    const double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    ASSERT_EQ(written(value), json::dump(OrderedJson(value))) << std::bit_cast<std::uint64_t>(value);
  }
  for (const std::int64_t value : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max()}) {
    JsonWriter writer;
    writer.integer(value);
    EXPECT_EQ(writer.text(), json::dump(OrderedJson(value)));
  }
  JsonWriter writer;
  // The largest uint64 has no int64 form, so its expected text is given outright.
  writer.integer(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(writer.text(), "18446744073709551615");
}

TEST(JsonWriterTest, StringsAreEscapedAsJsonDumpEscapesThem) {
  std::string every;
  // every holds each byte from 1 to 0x7F once; the NUL byte is covered by the string built with
  // length 10, which keeps the bytes after it.
  for (int c = 1; c < 0x80; ++c) every.push_back(static_cast<char>(c));
  for (const std::string& text : {std::string("plain"), std::string("t\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8"),
                                 std::string("nul\0inside", 10), every, std::string()}) {
    JsonWriter writer;
    writer.string(text);
    EXPECT_EQ(writer.text(), json::dump(OrderedJson(text)));
    // Measured and written in place alike.
    EXPECT_EQ(jsonStringLength(text), writer.text().size());
    // inPlace is one byte longer than the text, and its trailing '#' past limit must survive; this
    // shows writeJsonString writes exactly up to limit and returns where it stopped.
    std::string inPlace(writer.text().size() + 1, '#');
    const char* limit = inPlace.data() + writer.text().size();
    EXPECT_EQ(writeJsonString(inPlace.data(), limit, text), limit);
    EXPECT_EQ(inPlace, writer.text() + "#");
    // One byte short: nothing is written at the limit.
    std::string tooShort(writer.text().size(), '#');
    // A buffer one byte too small makes writeJsonString return nullptr.
    EXPECT_EQ(writeJsonString(tooShort.data(), tooShort.data() + tooShort.size() - 1, text), nullptr);
    EXPECT_EQ(tooShort.back(), '#');
  }
}

// Strings are passed over several bytes at a time: a byte to escape, or one beyond ASCII, is found wherever it stands
// among them, the bytes next to the ones escaped included.
TEST(JsonWriterTest, EveryByteIsSeenWhereverItStands) {
  const std::string plain(19, 'a');
  // One insertion at each position of nineteen plain bytes puts the byte under test at every
  // offset of the run, first and last included.
  for (std::size_t at = 0; at < plain.size(); ++at) {
    for (const std::string inserted : {"\x01", "\x1F", " ", "!", "\"", "#", "[", "\\", "]", "\x7F", "\xC3\xA9"}) {
      const std::string text = plain.substr(0, at) + inserted + plain.substr(at);
      JsonWriter writer;
      writer.string(text);
      EXPECT_EQ(writer.text(), json::dump(OrderedJson(text))) << at;
      EXPECT_EQ(jsonStringLength(text), writer.text().size()) << at;
    }
    // Each of these bytes is refused by string wherever it is placed.
    for (const char* notUtf8 : {"\x80", "\xA2", "\xDC", "\xFF"}) {
      JsonWriter writer;
      EXPECT_THROW(writer.string(plain.substr(0, at) + notUtf8 + plain.substr(at)), JsonError) << at;
    }
  }
}

TEST(JsonWriterTest, RandomDocumentsMatchJsonDumpByteForByte) {
  std::mt19937_64 random(23);
  const char* texts[] = {"a", "k\"ey", "t\xC3\xA9", "\x01", "", "x/y"};
  std::function<OrderedJson(int)> make = [&](int depth) -> OrderedJson {
    // Beyond depth 4 only the six scalar cases can be drawn, so containers stop at depth 4 and
    // their children are scalars.
    switch (depth > 4 ? random() % 6 : random() % 8) {
      // The sign is drawn separately and multiplied in.
      case 0: return std::bit_cast<double>((random() >> 2) | 0x3000000000000000ULL) * (random() % 2 ? 1 : -1);
      case 1: return static_cast<std::int64_t>(random());
      case 2: return random();
      case 3: return texts[random() % std::size(texts)];
      case 4: return random() % 2 == 0;
      case 5: return nullptr;
      case 6: {
        OrderedJson array = OrderedJson::array();
        for (auto n = random() % 5; n > 0; --n) array.push_back(make(depth + 1));
        return array;
      }
      default: {
        OrderedJson object = OrderedJson::object();
        // Each key ends with n, which falls by one per member, so no two keys in one object
        // collide and no member is overwritten.
        for (auto n = random() % 5; n > 0; --n) object[std::string(texts[random() % std::size(texts)]) + std::to_string(n)] = make(depth + 1);
        return object;
      }
    }
  };
  for (int i = 0; i < 500; ++i) {
    const OrderedJson document = make(0);
    JsonWriter writer;
    writeDocument(writer, document);
    // ASSERT_EQ ends the loop at the first document whose text differs.
    ASSERT_EQ(writer.text(), json::dump(document));
  }
}

TEST(JsonWriterTest, RefusesWhatJsonCannotHold) {
  // NaN and both infinities have no JSON form.
  for (const double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
    JsonWriter writer;
    EXPECT_THROW(writer.number(value), JsonError);
  }
  for (const char* text : {"\xFF", "a\xC3", "\xED\xA0\x80", "\xC0\xAF"}) {
    JsonWriter writer;
    EXPECT_THROW(writer.string(text), JsonError);
    // beginObject comes first, so key is called where a key belongs, and the same text is refused
    // as a key as well as a value.
    writer.beginObject();
    EXPECT_THROW(writer.key(text), JsonError);
  }
}

}  // namespace
}  // namespace quelvaris
