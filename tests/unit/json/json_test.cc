/*
 * Table-driven tests for the json library's decoder, encoder and streaming Writer. Decode returns
 * a Result<Value>. Failures are compared against exact error text, and successes are checked
 * through Value accessors or by re-encoding with Encode, which writes object keys sorted by byte
 * value. Encode, AppendString and AppendNumber must agree on every case, and each finite number
 * case must also decode back to the same double. The Writer tests check method chaining, comma
 * placement and that keys stay in call order.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace wf::json {
namespace {

// An input paired with the exact error text Decode must give for it.
struct ErrorCase {
  std::string input;
  std::string error;
};

// Input that is empty or only whitespace gives "EOF", while input cut off inside a value gives
// "unexpected EOF". Every other message quotes the offending byte and names what the parser
// expected at that point. Control bytes and 0x7f are quoted with escapes. A byte at or above 0x80
// is shown as the code point of that value, so 0xc3 appears as U+00C3 written in UTF-8 (c3 83).
TEST(DecodeTest, ErrorTexts) {
  const ErrorCase cases[] = {
      {"", "EOF"},
      {" \n\t\r ", "EOF"},
      {"{", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {"{\"a\":1", "unexpected EOF"},
      {"{\"a\"", "unexpected EOF"},
      {"\"abc", "unexpected EOF"},
      {"\"ab\\", "unexpected EOF"},
      {"\"\\u12", "unexpected EOF"},
      {"tru", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"1.", "unexpected EOF"},
      {"1e", "unexpected EOF"},
      {"1e+", "unexpected EOF"},
      {"[1 ", "unexpected EOF"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"  }", "invalid character '}' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\":}", "invalid character '}' looking for beginning of value"},
      {"'a'", R"(invalid character '\'' looking for beginning of value)"},
      {"\\", R"(invalid character '\\' looking for beginning of value)"},
      {"\x7f", R"(invalid character '\x7f' looking for beginning of value)"},
      {"\x01", R"(invalid character '\x01' looking for beginning of value)"},
      {"\v", R"(invalid character '\v' looking for beginning of value)"},
      // The offending byte is quoted as the code point of the same value.
      {"\xc3\xa9", "invalid character '\xc3\x83' looking for beginning of value"},
      {"\x85", R"(invalid character '\u0085' looking for beginning of value)"},
      {"\xad", R"(invalid character '\u00ad' looking for beginning of value)"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\"\"b\"}", R"(invalid character '"' after object key)"},
      {"{\"a\":1 2}", "invalid character '2' after object key:value pair"},
      {"{\"a\":\"b\"]", "invalid character ']' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"[true}", "invalid character '}' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{'a':1}", R"(invalid character '\'' looking for beginning of object key string)"},
      {"\"a\x01\"", R"(invalid character '\x01' in string literal)"},
      {"\"a\nb\"", R"(invalid character '\n' in string literal)"},
      {"\"a\tb\"", R"(invalid character '\t' in string literal)"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\'\"", R"(invalid character '\'' in string escape code)"},
      {"\"\\u12g4\"", R"(invalid character 'g' in \u hexadecimal character escape)"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"[-]", "invalid character ']' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"[1.5e+]", "invalid character ']' in exponent of numeric literal"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')"},
      {"[fals0]", "invalid character '0' in literal false (expecting 'e')"},
      {"nUll", "invalid character 'U' in literal null (expecting 'u')"},
      {"nulL", "invalid character 'L' in literal null (expecting 'l')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Result<Value> r = Decode(c.input);
    // ASSERT_FALSE returns from the whole test, so one input that decodes successfully skips every
    // later case; this also keeps error() from being called on a success.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.error);
  }
}

// Decode stops after the first complete value and ignores whatever follows it. For "0123", a
// leading zero ends the number, so the result is 0. In contrast, "[01]" above is an error, because
// inside an array the byte after an element must be ',' or ']'.
TEST(DecodeTest, ReadsOnlyTheFirstValue) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"a\":1}{", R"({"a":1})"},
      {"[1] garbage", "[1]"},
      {"123abc", "123"},
      {"0123", "0"},
      {"1-2", "1"},
      {"truex", "true"},
      {"\"s\"\"t\"", "\"s\""},
      {"  null,", "null"},
      {"-0.5e1}", "-5"},
  };
  for (const auto& [input, encoded] : cases) {
    SCOPED_TRACE(input);
    Result<Value> r = Decode(input);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(Encode(*r), encoded);
  }
}

// Every number decodes as a float, even the integer 1. Encode then writes the keys in byte order
// (a, a2, b, c), prints 1.0 as 1 and prints -2.5e-3 as -0.0025.
TEST(DecodeTest, GenericModel) {
  Result<Value> r = Decode(R"( {"b":1,"a":[true,null,"x",{}],"c":{"d":-2.5e-3},"a2":[]} )");
  ASSERT_TRUE(r.ok()) << r.error().text();
  const Value& v = *r;
  ASSERT_TRUE(v.is_object());
  EXPECT_TRUE(v["b"].is_number_float());
  EXPECT_EQ(v["b"].get<double>(), 1.0);
  ASSERT_TRUE(v["a"].is_array());
  ASSERT_EQ(v["a"].size(), 4u);
  // These lines compare a Value directly with a bool and with a string literal.
  EXPECT_EQ(v["a"][0], true);
  EXPECT_TRUE(v["a"][1].is_null());
  EXPECT_EQ(v["a"][2], "x");
  EXPECT_TRUE(v["a"][3].is_object());
  EXPECT_EQ(v["c"]["d"].get<double>(), -2.5e-3);
  EXPECT_TRUE(v["a2"].is_array());
  EXPECT_EQ(Encode(v), R"({"a":[true,null,"x",{}],"a2":[],"b":1,"c":{"d":-0.0025}})");
}

// The later "a" replaces the earlier value completely. Its position in the output comes from key
// order, not from where it appeared in the input.
TEST(DecodeTest, DuplicateKeysLastWins) {
  Result<Value> r = Decode(R"({"a":1,"b":2,"a":{"x":[1]}})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Encode(*r), R"({"a":{"x":[1]},"b":2})");
}

TEST(DecodeTest, Strings) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u0041")", "\xc3\xa9" "A"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      // Lone or mismatched surrogates become U+FFFD.
      {R"("\ud83d")", "\xef\xbf\xbd"},
      {R"("\ud83dx")", "\xef\xbf\xbdx"},
      {R"("\ude00")", "\xef\xbf\xbd"},
      {R"("\ud83d\u0041")", "\xef\xbf\xbd" "A"},
      {R"("\ud83d\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      // Valid UTF-8 passes; each invalid byte becomes one U+FFFD.
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\"\xff\x41\"", "\xef\xbf\xbd" "A"},
      {"\"\xc3\"", "\xef\xbf\xbd"},
      {"\"\xe2\x82x\"", "\xef\xbf\xbd\xef\xbf\xbdx"},
      {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
      {"\"\xc0\xaf\"", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\"\xf4\x90\x80\x80\"", std::string(12, ' ')},                // above U+10FFFF
  };
  // The loop binds by value so that want can be rewritten below.
  for (auto [input, want] : cases) {
    SCOPED_TRACE(input);
    // When want is twelve spaces, it is replaced with four U+FFFD sequences. This makes the case
    // above U+10FFFF expect one replacement per input byte.
    if (want == std::string(12, ' ')) {
      want.clear();
      for (int i = 0; i < 4; ++i) want += "\xef\xbf\xbd";
    }
    Result<Value> r = Decode(input);
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_TRUE(r->is_string());
    EXPECT_EQ(r->get<std::string>(), want);
  }
}

// Results that underflow become zero but keep their sign, so -1e-400 gives -0.0. An integer with
// too many digits rounds to the nearest double.
TEST(DecodeTest, Numbers) {
  const std::pair<std::string, double> cases[] = {
      {"0", 0.0},          {"-0", -0.0},          {"12", 12.0},
      {"-1.5", -1.5},      {"1E2", 100.0},        {"1e-2", 0.01},
      {"2.5e+3", 2500.0},  {"1e-400", 0.0},       {"-1e-400", -0.0},
      {"0.000000000000000000000000000000000000000000000000000000000001e-300", 0.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    Result<Value> r = Decode(input);
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_TRUE(r->is_number_float());
    EXPECT_EQ(r->get<double>(), want);
    // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign is checked separately.
    EXPECT_EQ(std::signbit(r->get<double>()), std::signbit(want));
  }
}

// A number that overflows a double is an error. The message quotes the literal exactly as written
// and reports only the first such number. Decoding still scans to the end, so a later syntax error
// or a truncated input takes precedence over the overflow.
TEST(DecodeTest, NumberBeyondDoubleIsAnError) {
  const ErrorCase cases[] = {
      {"1e400", "json: cannot unmarshal number 1e400 into value of type float64"},
      {"[1, -2E999]", "json: cannot unmarshal number -2E999 into value of type float64"},
      {"[1e999, 2e999]", "json: cannot unmarshal number 1e999 into value of type float64"},
      // A syntax error anywhere wins.
      {"[1e400, x]", "invalid character 'x' looking for beginning of value"},
      {"[1e400", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Result<Value> r = Decode(c.input);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.error);
  }
}

// Ten thousand nested arrays decode and re-encode unchanged. One more level fails, and the error
// names the '{' that opened that level.
TEST(DecodeTest, NestingLimit) {
  const int kLimit = 10000;
  std::string ok = std::string(kLimit, '[') + std::string(kLimit, ']');
  Result<Value> r = Decode(ok);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(Encode(*r), ok);

  std::string deep = std::string(kLimit, '[') + "{" + std::string(kLimit, ']');
  r = Decode(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "invalid character '{' exceeded max depth");
}

TEST(EncodeTest, Strings) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash/", R"("back\\slash/")"},
      {"\n\r\t\b\f\x01\x1f", R"("\n\r\t\u0008\u000c\u0001\u001f")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x7f", "\"\x7f\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      // Each invalid byte becomes U+FFFD, written as UTF-8.
      {"\xff\x41", "\"\xef\xbf\xbd" "A\""},
      {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"x\xc0\x80y", "\"x\xef\xbf\xbd\xef\xbf\xbdy\""},
      {"\xed\xb0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf0\x9f\x98", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(Encode(Value(input)), want);
    // Starting from a non-empty string shows that AppendString appends to what is already there
    // rather than overwriting it.
    std::string out = "prefix";
    AppendString(out, input);
    EXPECT_EQ(out, "prefix" + want);
  }
}

// Numbers print as the shortest digits that read back as the same double. Plain decimal is used
// from 1e-6 up to, but not including, 1e21. Outside that range the exponent form is used, with an
// explicit sign such as e+21 or e-7. NaN and both infinities print as null. The literal
// -9007199254740993.0 is already ...992 as a double, which is why that is the expected text.
TEST(EncodeTest, Numbers) {
  const std::pair<double, std::string> cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {3.0, "3"},
      {12345.678, "12345.678"},
      {1e6, "1000000"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {-9007199254740993.0, "-9007199254740992"},
      {1e21, "1e+21"},
      {-1.5e21, "-1.5e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e-6, "0.000001"},
      {1.25e-6, "0.00000125"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1.2345e-10, "1.2345e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(want);
    std::string out;
    AppendNumber(out, input);
    EXPECT_EQ(out, want);
    EXPECT_EQ(Encode(Value(input)), want);
    // Only finite values are decoded again, because null does not read back as a number.
    if (std::isfinite(input)) {
      // Shortest form still reads back as the same double.
      Result<Value> back = Decode(want);
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(back->get<double>(), input);
    }
  }
}

// Values built from int64_t or uint64_t print as integers, even at the uint64 maximum. Keys sort
// by raw bytes: "B" (0x42) comes before "a", "a" before "a<", and "b" before "é" (0xc3). Keys are
// escaped in the same way as string values.
TEST(EncodeTest, ValuesKeysInByteOrderIntegersAsIntegers) {
  Value v = Value::object();
  v["b"] = 1;
  v["a"] = Value::array({int64_t{-5}, uint64_t{18446744073709551615u}, 2.5, nullptr, false});
  v["B"] = Value::object();
  v["\xc3\xa9"] = "e";
  v["a<"] = Value::array();
  EXPECT_EQ(Encode(v),
            "{\"B\":{},\"a\":[-5,18446744073709551615,2.5,null,false],\"a\\u003c\":[],\"b\":1,"
            "\"\xc3\xa9\":\"e\"}");
}

// The Writer emits keys in the order they are called, unlike Encode. Write embeds a Value, and
// that Value's own keys come out sorted. Raw inserts its text unchanged as one element, and a
// comma is still placed before it. String applies the same escaping as Encode.
TEST(WriterTest, KeepsDeclaredOrderAndPlacesCommas) {
  Value data = Value::object();
  data["z"] = 1;
  data["a"] = "x";
  Writer w;
  w.BeginObject()
      .Key("code").Int(200)
      .Key("data").Write(data)
      .Key("list").BeginArray().Uint(1).Double(0.5).Bool(true).Null().BeginArray().EndArray()
      .Raw(R"({"k":1})").EndArray()
      .Key("empty").BeginObject().EndObject()
      .Key("message").String("<ok>")
      .EndObject();
  EXPECT_EQ(w.str(),
            R"({"code":200,"data":{"a":"x","z":1},"list":[1,0.5,true,null,[],{"k":1}],)"
            R"("empty":{},"message":"\u003cok\u003e"})");
  // Take hands back the finished text; here only its final byte is checked.
  std::string taken = w.Take();
  EXPECT_EQ(taken.back(), '}');
}

// A Writer can emit a single top-level scalar. Inside an array it places a comma between
// consecutive objects, and Int writes zero and negative values as plain integers.
TEST(WriterTest, TopLevelScalarAndArrayOfObjects) {
  Writer scalar;
  scalar.String("a&b");
  EXPECT_EQ(scalar.str(), R"("a\u0026b")");

  Writer w;
  w.BeginArray();
  for (int i = 0; i < 3; ++i) w.BeginObject().Key("n").Int(i).Key("neg").Int(-i).EndObject();
  w.EndArray();
  EXPECT_EQ(w.str(), R"([{"n":0,"neg":0},{"n":1,"neg":-1},{"n":2,"neg":-2}])");
}

}  // namespace
}  // namespace wf::json
