// Canonical JSON: the number and ordering examples of RFC 8785, the string
// escapes, and node's JSON.stringify as an independent writer on a few
// hundred generated documents.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "sync_core/jcs.h"
#include "sync_core/tests/oracle.h"

namespace tavrin_sync_core {
namespace {

using Json = jcs::Json;

// Checks the canonical writer and the reader of jcs from three sides: fixed texts for numbers,
// strings and key order, limits that must end in an error, and random documents compared with what
// node writes. The tests with fixed texts go through canonical(), which turns a failed write into
// a test failure and an empty string. Generator builds the random documents from one seeded
// engine, and the last test sends them to node in one batch and compares the texts pairwise.
std::string canonical(const Json& value) {
  auto text = jcs::canonicalize(value);
  EXPECT_TRUE(text) << (text ? "" : text.error().display());
  // EXPECT_TRUE does not return, so a failed write still gets here; the empty string avoids
  // reading a missing value and equals no JSON text.
  return text ? *text : std::string();
}

TEST(Jcs, NumbersFollowRfc8785) {
  // RFC 8785, appendix B: IEEE 754 bit patterns and their texts.
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0x0000000000000000, "0"},
      {0x8000000000000000, "0"},
      {0x0000000000000001, "5e-324"},
      {0x8000000000000001, "-5e-324"},
      {0x7fefffffffffffff, "1.7976931348623157e+308"},
      {0xffefffffffffffff, "-1.7976931348623157e+308"},
      {0x4340000000000000, "9007199254740992"},
      {0xc340000000000000, "-9007199254740992"},
      {0x4430000000000000, "295147905179352830000"},
      {0x44b52d02c7e14af5, "9.999999999999997e+22"},
      {0x44b52d02c7e14af6, "1e+23"},
      {0x44b52d02c7e14af7, "1.0000000000000001e+23"},
      {0x444b1ae4d6e2ef4e, "999999999999999700000"},
      {0x444b1ae4d6e2ef4f, "999999999999999900000"},
      {0x444b1ae4d6e2ef50, "1e+21"},
      {0x3eb0c6f7a0b5ed8c, "9.999999999999997e-7"},
      {0x3eb0c6f7a0b5ed8d, "0.000001"},
      {0x41b3de4355555553, "333333333.3333332"},
      {0x41b3de4355555554, "333333333.33333325"},
      {0x41b3de4355555555, "333333333.3333333"},
      {0x41b3de4355555556, "333333333.3333334"},
      {0x41b3de4355555557, "333333333.33333343"},
      {0xbecbf647612f3696, "-0.0000033333333333333333"},
      {0x43143ff3c1cb0959, "1424953923781206.2"},
  };
  // The doubles are built from their bits, so the parsing of decimal literals plays no part; the
  // bits are printed in hex to find the failing row.
  for (const auto& [bits, text] : cases)
    EXPECT_EQ(canonical(Json(std::bit_cast<double>(bits))), text) << std::hex << bits;
  EXPECT_EQ(canonical(Json::parse("1.5")), "1.5");
  // A double without a fraction loses its ".0", unlike in an ordinary dump.
  EXPECT_EQ(canonical(Json::parse("1.0")), "1");
  EXPECT_EQ(canonical(Json::parse("1e21")), "1e+21");
  EXPECT_EQ(canonical(Json::parse("1E-7")), "1e-7");
  // Integers of the 64-bit ranges stay exact.
  EXPECT_EQ(canonical(Json::parse("18446744073709551615")), "18446744073709551615");
  // Taken through a double, these digits would come out as -9223372036854776000.
  EXPECT_EQ(canonical(Json::parse("-9223372036854775808")), "-9223372036854775808");
}

TEST(Jcs, NonFiniteNumbersHaveNoForm) {
  struct Case {
    double value;
    const char* message;
  };
  for (auto [value, message] : std::vector<Case>{
           {std::numeric_limits<double>::infinity(), "unexpected server data: number inf has no JSON form"},
           {-std::numeric_limits<double>::infinity(), "unexpected server data: number -inf has no JSON form"},
           {std::nan(""), "unexpected server data: number NaN has no JSON form"}}) {
    // The number sits in an array inside an object, so the error has to travel up through both
    // levels of the writer.
    auto text = jcs::canonicalize(Json{{"a", {1, value}}});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().display(), message);
  }
}

TEST(Jcs, StringsAndKeyOrder) {
  EXPECT_EQ(canonical(Json("\b\t\n\f\r\"\\\x0b\x1f\x7f/é")),
            "\"\\b\\t\\n\\f\\r\\\"\\\\\\u000b\\u001f\x7f/é\"");
  // "B" < "a" < "é" < U+1F600 by UTF-16 units.
  Json keys = Json::object();
  // Inserted in another order than the expected one, so the text is right only if the writer
  // sorts.
  for (const char* key : {"a", "B", "é", "\xF0\x9F\x98\x80"}) keys[key] = 1;
  EXPECT_EQ(canonical(keys), "{\"B\":1,\"a\":1,\"é\":1,\"\xF0\x9F\x98\x80\":1}");
  // RFC 8785, section 3.2.3: a character above U+FFFF sorts by its
  // surrogates, before U+FB33 although its UTF-8 bytes sort after.
  auto sorted =
      Json::parse(R"({"\u20ac":"Euro Sign","\r":"Carriage Return","\ufb33":"Hebrew Letter Dalet With Dagesh",
    "1":"One","\ud83d\ude00":"Emoji: Grinning Face","\u0080":"Control","\u00f6":"Latin Small Letter O With Diaeresis"})");
  // The emoji's first unit is 0xD83D, below 0xFB33, yet its first UTF-8 byte 0xF0 is above 0xEF. A
  // plain byte sort would swap the last two members.
  EXPECT_EQ(canonical(sorted),
            "{\"\\r\":\"Carriage Return\",\"1\":\"One\",\"\xC2\x80\":\"Control\",\"\xC3\xB6\":\"Latin Small "
            "Letter O "
            "With Diaeresis\",\"\xE2\x82\xAC\":\"Euro Sign\",\"\xF0\x9F\x98\x80\":\"Emoji: Grinning Face\","
            "\"\xEF\xAC\xB3\":\"Hebrew Letter Dalet With Dagesh\"}");
  // Sorting reaches objects inside arrays, while array elements keep their order.
  EXPECT_EQ(canonical(Json::parse(R"( { "b" : [ 1 , { "d" : null , "c" : true } ] , "a" : false } )")),
            R"({"a":false,"b":[1,{"c":true,"d":null}]})");
}

// Documents of every kind of value, keys and strings drawn from the ranges
// where the canonical form has rules: controls, escapes, non-ASCII, the
// characters above U+E000 and those above U+FFFF.
class Generator {
 public:
  // Every choice comes from this one engine, so with the same standard library a seed gives the
  // same documents again.
  explicit Generator(uint64_t seed) : rng_(seed) {}

  Json document() { return object(0); }

 private:
  // Draws from 0 to n - 1. n must not be 0, or the upper bound wraps round to the largest size_t.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // Encodes one code point by hand: é, U+00E9, gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
  // Surrogates are not checked for, so callers must not pass them; character() leaves out 0xD800
  // to 0xDFFF.
  void append_utf8(char32_t c, std::string& out) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  char32_t character() {
    auto in = [&](char32_t from, char32_t to) { return static_cast<char32_t>(from + below(to - from + 1)); };
    switch (below(8)) {
      case 0: return in(0, 0x1F);
      // The literal holds four characters, so below(4) never picks its terminating null.
      case 1: return U"\"\\/\x7f"[below(4)];
      case 2: return in(0x80, 0x7FF);
      case 3: return in(0x800, 0xD7FF);
      case 4: return in(0xE000, 0xFFFD);
      case 5: return in(0x10000, 0x10FFFF);
      default: return in(0x20, 0x7E);
    }
  }

  // max_length counts characters, not bytes: text(4) can be 16 bytes long. It can also be empty,
  // which makes empty keys possible.
  std::string text(size_t max_length) {
    std::string out;
    for (size_t n = below(max_length + 1); n > 0; --n) append_utf8(character(), out);
    return out;
  }

  Json number() {
    switch (below(6)) {
      case 0: {
        double value;
        // Infinities and NaN have no JSON form, so such bit patterns are drawn again.
        do value = std::bit_cast<double>(std::uniform_int_distribution<uint64_t>()(rng_));
        while (!std::isfinite(value));
        return value;
      }
      // From -2^52 to 2^52 - 1, which a double holds exactly. Larger integers could differ without
      // a fault here, because our writer keeps them exact and JavaScript rounds them.
      case 1: return static_cast<int64_t>(below(1ull << 53)) - static_cast<int64_t>(1ull << 52);
      case 2:
        return static_cast<double>(below(2000000) - 1000000) / std::pow(10.0, static_cast<double>(below(12)));
      // Exponents from -30 to 29 cross both points where the notation changes, 1e-6 and 1e21.
      case 3: return std::pow(10.0, static_cast<double>(below(60)) - 30.0) * (below(2) ? 1 : -1);
      case 4: return std::ldexp(1.0, static_cast<int>(below(200)) - 100);
      default: return below(2) ? -0.0 : 0.5;
    }
  }

  // From depth 3 on only the cases 0 to 4 can be drawn, all of them scalars. This ends the
  // recursion: with the root object, at most four containers lie inside each other.
  Json value(int depth) {
    switch (below(depth >= 3 ? 5 : 7)) {
      case 0: return nullptr;
      case 1: return below(2) == 1;
      case 2:
      case 3: return number();
      case 4: return text(12);
      case 5: return object(depth + 1);
      default: {
        // Made an array at once, since a default Json would stay null when no element is drawn.
        Json array = Json::array();
        for (size_t n = below(5); n > 0; --n) array.push_back(value(depth + 1));
        return array;
      }
    }
  }

  Json object(int depth) {
    Json out = Json::object();
    // A key drawn twice overwrites its value, so names stay unique and an object may end up with
    // fewer members than draws.
    for (size_t n = below(7); n > 0; --n) out[text(4)] = value(depth);
    return out;
  }

  std::mt19937_64 rng_;
};

// The reader keeps member order and the usual reading of a repeated name,
// refuses nesting past the limit that the writer also holds to, and reads a
// wide object whole.
TEST(Jcs, ReaderKeepsOrderAndRefusesDeepNesting) {
  auto read = jcs::read(R"({"b":1,"a":[true,null,"x"],"b":2,"c":{"d":1.5}})");
  ASSERT_TRUE(read);
  // The repeated "b" keeps its first place but takes the last value.
  EXPECT_EQ(read->dump(), R"({"b":2,"a":[true,null,"x"],"c":{"d":1.5}})");
  EXPECT_EQ(*read, Json::parse(R"({"b":1,"a":[true,null,"x"],"b":2,"c":{"d":1.5}})"));

  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  ASSERT_TRUE(jcs::read(nested(jcs::MAX_DEPTH)));
  EXPECT_EQ(canonical(*jcs::read(nested(jcs::MAX_DEPTH))), nested(jcs::MAX_DEPTH));
  EXPECT_EQ(jcs::read(nested(jcs::MAX_DEPTH + 1)).error(), jcs::ReadFailure::TooDeep);
  // A reader that recursed once per bracket without a limit could exhaust the stack here.
  EXPECT_EQ(jcs::read(nested(1'000'000)).error(), jcs::ReadFailure::TooDeep);
  for (const char* broken : {"", "{", "[1,]", "{} {}", "{\"a\" 1}", "\"\\x\""}) {
    EXPECT_EQ(jcs::read(broken).error(), jcs::ReadFailure::NotJson) << broken;
  }

  // Built past the limit by other means, a value is refused by the writer.
  Json deep = Json::array();
  // One empty array wrapped MAX_DEPTH times makes MAX_DEPTH + 1 levels, one more than the limit.
  for (size_t i = 0; i < jcs::MAX_DEPTH; ++i) deep = Json::array({std::move(deep)});
  auto written = jcs::canonicalize(deep);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), SyncError::unexpected_data("value is nested too deeply"));

  std::string wide = "{";
  // Names count down while values count up: k19999 is 0 and k0 is 19999. The k5 appended below
  // replaces a value and must not add a member.
  for (int i = 0; i < 20'000; ++i) wide += fmt::format("{}\"k{}\":{}", i == 0 ? "" : ",", 19'999 - i, i);
  wide += R"(,"k5":"again"})";
  auto members = jcs::read(wide);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 20'000u);
  EXPECT_EQ(members->begin().key(), "k19999");
  EXPECT_EQ((*members)["k5"], "again");
  EXPECT_EQ((*members)["k0"], 19'999);
}

TEST(Jcs, NodeWritesTheSameTextForGeneratedDocuments) {
  if (auto missing = testing::oracle_missing({"/usr/bin/node", "-e", "0"})) GTEST_SKIP() << *missing;
  // Differs on each run; a failure prints it, and putting it here repeats the documents.
  const uint64_t seed = std::random_device{}();
  Generator generator(seed);
  Json documents = Json::array();
  std::vector<std::string> ours;
  for (int i = 0; i < 400; ++i) {
    documents.push_back(generator.document());
    ours.push_back(canonical(documents.back()));
  }
  auto theirs = testing::run_oracle("/usr/bin/node", "jcs_oracle.js", documents);
  // The size is checked first because the loop below indexes both lists together.
  ASSERT_TRUE(theirs.is_array() && theirs.size() == ours.size()) << theirs.dump();
  for (size_t i = 0; i < ours.size(); ++i) {
    ASSERT_EQ(ours[i], theirs[i].get<std::string>())
        << "seed " << seed << ", document " << documents[i].dump();
  }
}

}  // namespace
}  // namespace tavrin_sync_core
