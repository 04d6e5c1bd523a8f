/*
 * Exercises the JSON writer and parser behind CefWriteJSON and CefParseJSON with table-driven
 * gtest cases. Str and Dbl each put a string or double into a fresh CefValue, and Write turns a
 * value into std::string, so writer tests compare exact output text. Parser tests read text and
 * check value types, decoded content and error codes. Several tests chain the two: written text is
 * parsed again and must give an equal value, which ties the writer's output to what the RFC-mode
 * parser accepts. A failed write shows up as an empty string.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "include/cef_parser.h"

namespace {

CefRefPtr<CefValue> Str(const CefString& s) {
  auto v = CefValue::Create();
  v->SetString(s);
  return v;
}

CefRefPtr<CefValue> Dbl(double d) {
  auto v = CefValue::Create();
  v->SetDouble(d);
  return v;
}

// Converting the CefString result to UTF-8 lets escaped output and raw non-ASCII output be
// compared byte for byte; every failure case below expects "".
std::string Write(CefRefPtr<CefValue> v,
                  cef_json_writer_options_t options = JSON_WRITER_DEFAULT) {
  return CefWriteJSON(v, options).ToString();
}

// in is the UTF-16 text stored in the value, and out is the exact UTF-8 JSON expected, surrounding
// quotes included.
struct StringCase {
  std::u16string in;
  std::string out;
};

TEST(WriteJSON, EscapesHostileText) {
  const StringCase cases[] = {
      {u"plain", "\"plain\""},
      {u"\"", "\"\\\"\""},
      {u"\\", "\"\\\\\""},
      {u"/", "\"/\""},
      {u"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {u"<", "\"\\u003C\""},
      {u"</script><!--", "\"\\u003C/script>\\u003C!--\""},
      {u"a\u2028b\u2029c", "\"a\\u2028b\\u2029c\""},
      {u"\u007f", "\"\x7f\""},
      {u"caf\u00e9", "\"caf\xC3\xA9\""},
      {u"\U0001F600", "\"\xF0\x9F\x98\x80\""},
      // A lone surrogate cannot be UTF-8; it becomes U+FFFD.
      {std::u16string(1, char16_t(0xD800)) + u"x", "\"\xEF\xBF\xBDx\""},
      {u"x" + std::u16string(1, char16_t(0xDC00)), "\"x\xEF\xBF\xBD\""},
      {std::u16string(1, u'\0'), "\"\\u0000\""},
  };
  for (const auto& c : cases) {
    // Labels each failing row with its expected output, since the UTF-16 input is the harder side
    // to identify.
    SCOPED_TRACE(c.out);
    EXPECT_EQ(c.out, Write(Str(c.in)));
  }
}

TEST(WriteJSON, EscapesEveryControlCharacter) {
  for (char16_t c = 0; c < 0x20; ++c) {
    std::string expected;
    switch (c) {
      case '\b': expected = "\\b"; break;
      case '\f': expected = "\\f"; break;
      case '\n': expected = "\\n"; break;
      case '\r': expected = "\\r"; break;
      case '\t': expected = "\\t"; break;
      default: {
        char buf[8];
        // The eight-byte buffer holds the six characters of the escape plus the terminator.
        std::snprintf(buf, sizeof(buf), "\\u%04X", static_cast<unsigned>(c));
        expected = buf;
      }
    }
    // Streams the code point as a number so a failure names the control character that went wrong.
    EXPECT_EQ("\"" + expected + "\"", Write(Str(std::u16string(1, c))))
        << static_cast<int>(c);
  }
}

struct DoubleCase {
  double in;
  const char* out;
};

TEST(WriteJSON, WritesDoublesShortestAndMarkedAsDouble) {
  // Integral values written in fixed form keep a trailing '.0'. Exponent form carries a sign and
  // at least two exponent digits, as in 1e+06 and 1e-05. The digits are the fewest that read back
  // to the same double, so 0.1 stays short while 0.30000000000000004 needs all seventeen.
  const DoubleCase cases[] = {
      {2.0, "2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {1.25, "1.25"},
      {100.0, "100.0"},
      {123456789.0, "123456789.0"},
      {1335450000.0, "1335450000.0"},
      {1e6, "1e+06"},
      {1.33518e12, "1.33518e+12"},
      {1e21, "1e+21"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e-7, "1e-07"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(c.out, Write(Dbl(c.in)));
    // And the text reads back as the same double.
    auto back = CefParseJSON(c.out, JSON_PARSER_RFC);
    ASSERT_TRUE(back);
    EXPECT_EQ(VTYPE_DOUBLE, back->GetType());
    EXPECT_EQ(c.in, back->GetDouble());
    // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign bit is compared separately to cover the
    // -0.0 row.
    EXPECT_EQ(std::signbit(c.in), std::signbit(back->GetDouble()));
  }
}

TEST(WriteJSON, NonFiniteDoublesFail) {
  // NaN and both infinities have no JSON form. Writing one fails the whole document, giving ""
  // even when it sits beside a valid int inside a list, rather than producing partial text.
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ("", Write(Dbl(d)));
    auto list = CefListValue::Create();
    list->SetInt(0, 1);
    list->SetDouble(1, d);
    auto v = CefValue::Create();
    v->SetList(list);
    EXPECT_EQ("", Write(v));
  }
}

TEST(WriteJSON, CanDropTheDoubleMarker) {
  // With this option an integral double loses its '.0' and so would read back as an int;
  // non-integral and exponent forms are written as before.
  EXPECT_EQ("2", Write(Dbl(2.0), JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION));
  EXPECT_EQ("-3", Write(Dbl(-3.0), JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION));
  EXPECT_EQ("2.5", Write(Dbl(2.5), JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION));
  EXPECT_EQ("1e+21", Write(Dbl(1e21), JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION));
}

TEST(WriteJSON, WritesNestedValuesCompactWithSortedKeys) {
  // Default output is compact with no spaces. Keys are sorted whatever the input order, with the
  // empty key first and nested dictionaries sorted too. INT_MIN comes back out as an int.
  auto v = CefParseJSON(
      "{ \"b\": {\"z\": 1, \"a\": [true, null, false, -2147483648]},"
      "  \"a\": \"x\", \"\": {}, \"c\": [] }",
      JSON_PARSER_RFC);
  ASSERT_TRUE(v);
  EXPECT_EQ(
      "{\"\":{},\"a\":\"x\",\"b\":{\"a\":[true,null,false,-2147483648],"
      "\"z\":1},\"c\":[]}",
      Write(v));
}

TEST(WriteJSON, EscapesKeys) {
  auto dict = CefDictionaryValue::Create();
  // Keys go through the same escaping as string values, so both the '<' and the newline are
  // escaped inside the key.
  dict->SetInt("</a>\n", 1);
  auto v = CefValue::Create();
  v->SetDictionary(dict);
  EXPECT_EQ("{\"\\u003C/a>\\n\":1}", Write(v));
}

TEST(WriteJSON, BinaryFailsUnlessOmitted) {
  auto list = CefListValue::Create();
  list->SetInt(0, 1);
  list->SetBinary(1, CefBinaryValue::Create("ab", 2));
  list->SetInt(2, 3);
  auto dict = CefDictionaryValue::Create();
  dict->SetBinary("a", CefBinaryValue::Create("ab", 2));
  dict->SetList("l", list);
  auto v = CefValue::Create();
  v->SetDictionary(dict);

  // Any binary value in the tree makes the default write fail. With JSON_WRITER_OMIT_BINARY_VALUES
  // the dictionary entry is dropped and the list element is removed, so the remaining items close
  // up to [1,3]; a bare binary root fails the same way.
  EXPECT_EQ("", Write(v));
  EXPECT_EQ("{\"l\":[1,3]}", Write(v, JSON_WRITER_OMIT_BINARY_VALUES));
  auto bin = CefValue::Create();
  bin->SetBinary(CefBinaryValue::Create("ab", 2));
  EXPECT_EQ("", Write(bin));
}

TEST(WriteJSON, PrettyPrints) {
  auto v = CefParseJSON("{\"a\":1,\"b\":[1,2],\"c\":{\"d\":null}}",
                        JSON_PARSER_RFC);
  // Pretty output indents three spaces per level and puts a space after each colon. This list of
  // ints stays on one line inside padded brackets, and the text ends with a newline.
  EXPECT_EQ(
      "{\n"
      "   \"a\": 1,\n"
      "   \"b\": [ 1, 2 ],\n"
      "   \"c\": {\n"
      "      \"d\": null\n"
      "   }\n"
      "}\n",
      Write(v, JSON_WRITER_PRETTY_PRINT));
}

TEST(WriteJSON, NullNodeWritesNothing) {
  // A null CefRefPtr writes as an empty string, while a freshly created value is VTYPE_NULL and
  // writes as 'null'.
  EXPECT_EQ("", Write(nullptr));
  EXPECT_EQ("null", Write(CefValue::Create()));
}

// value is compared through GetDouble, which also reads ints, so one field serves both result
// types.
struct NumberCase {
  const char* text;
  cef_value_type_t type;
  double value;
};

TEST(ParseJSON, NumbersBecomeIntOrDouble) {
  // Integer text becomes VTYPE_INT only when it fits in 32 bits; one past either end, such as
  // 2147483648, becomes a double. A decimal point or exponent gives a double even for '1.0'. '-0'
  // is the int 0, while '-0.0' is a double. '1e-400' underflows to 0.0 instead of failing.
  const NumberCase cases[] = {
      {"0", VTYPE_INT, 0},
      {"-0", VTYPE_INT, 0},
      {"2147483647", VTYPE_INT, 2147483647.0},
      {"-2147483648", VTYPE_INT, -2147483648.0},
      {"2147483648", VTYPE_DOUBLE, 2147483648.0},
      {"-2147483649", VTYPE_DOUBLE, -2147483649.0},
      {"1.0", VTYPE_DOUBLE, 1.0},
      {"1e2", VTYPE_DOUBLE, 100.0},
      {"1E-2", VTYPE_DOUBLE, 0.01},
      {"-0.0", VTYPE_DOUBLE, -0.0},
      {"12345678901234567890", VTYPE_DOUBLE, 12345678901234567890.0},
      {"1e-400", VTYPE_DOUBLE, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = CefParseJSON(c.text, JSON_PARSER_RFC);
    ASSERT_TRUE(v);
    EXPECT_EQ(c.type, v->GetType());
    EXPECT_EQ(c.value, v->GetDouble());
  }
}

TEST(ParseJSON, DecodesStrings) {
  auto v = CefParseJSON(
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\\uDE00\\u0000\xC3\xA9\"",
      JSON_PARSER_RFC);
  ASSERT_TRUE(v);
  std::u16string expected = u"\"\\/\b\f\n\r\t\u00e9\U0001F600";
  // The NUL is appended separately because building the string from a u"" literal would stop at
  // it.
  expected.push_back(0);
  expected += u"\u00e9";
  EXPECT_EQ(expected, v->GetString().ToString16());
}

TEST(ParseJSON, RoundTripsThroughTheWriter) {
  // Each text is already in the writer's form: sorted compact keys, '<' and U+2028 escaped, and
  // doubles such as 1e+21. Parsing then writing must reproduce it exactly, and parsing the written
  // text must give an equal value.
  const char* texts[] = {
      "{\"a\":[1,2.5,\"\\u003C\",true,false,null,{}],\"b\":{\"c\":[[]]}}",
      "[-1,0.1,1e+21,\"\xF0\x9F\x98\x80\"]",
      "\"\\u2028\"",
      "true",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto v = CefParseJSON(text, JSON_PARSER_RFC);
    ASSERT_TRUE(v);
    EXPECT_EQ(text, Write(v));
    auto again = CefParseJSON(Write(v), JSON_PARSER_RFC);
    EXPECT_TRUE(again->IsEqual(v));
  }
}

TEST(ParseJSON, KeepsTheLastOfDuplicateKeysAndSkipsAByteOrderMark) {
  // A UTF-8 byte order mark and whitespace before the root are skipped. A repeated key replaces
  // the earlier entry, leaving one key.
  auto v = CefParseJSON("\xEF\xBB\xBF {\"a\":1,\"a\":2}", JSON_PARSER_RFC);
  ASSERT_TRUE(v);
  EXPECT_EQ(2, v->GetDictionary()->GetInt("a"));
  EXPECT_EQ(1u, v->GetDictionary()->GetSize());
}

// options is a plain int so a row can hold any combination of parser flags; it is cast back at the
// call.
struct ErrorCase {
  const char* text;
  int options;
  cef_json_parser_error_t error;
};

TEST(ParseJSON, ReportsErrors) {
  // A trailing comma is JSON_TRAILING_COMMA unless trailing commas are allowed, and even then a
  // missing element before the comma is refused. Text that stops early or lacks a separator is
  // JSON_SYNTAX_ERROR. Text that cannot form a value, including the out-of-range 1e400, is
  // JSON_UNEXPECTED_TOKEN. Lone or unpaired surrogate escapes are JSON_INVALID_ESCAPE. '01' parses
  // the 0 and then finds data after the root.
  const ErrorCase cases[] = {
      {"", 0, JSON_UNEXPECTED_TOKEN},
      {"   ", 0, JSON_UNEXPECTED_TOKEN},
      {"[1,]", 0, JSON_TRAILING_COMMA},
      {"{\"a\":1,}", 0, JSON_TRAILING_COMMA},
      {"[1,]", JSON_PARSER_ALLOW_TRAILING_COMMAS, JSON_NO_ERROR},
      {"{\"a\":1 , }", JSON_PARSER_ALLOW_TRAILING_COMMAS, JSON_NO_ERROR},
      {"[,]", JSON_PARSER_ALLOW_TRAILING_COMMAS, JSON_UNEXPECTED_TOKEN},
      {"[1,,]", JSON_PARSER_ALLOW_TRAILING_COMMAS, JSON_UNEXPECTED_TOKEN},
      {"{,}", JSON_PARSER_ALLOW_TRAILING_COMMAS, JSON_UNQUOTED_DICTIONARY_KEY},
      {"{a:1}", 0, JSON_UNQUOTED_DICTIONARY_KEY},
      {"{\"a\" 1}", 0, JSON_SYNTAX_ERROR},
      {"{\"a\":1", 0, JSON_SYNTAX_ERROR},
      {"[1 2]", 0, JSON_SYNTAX_ERROR},
      {"[1", 0, JSON_SYNTAX_ERROR},
      {"\"abc", 0, JSON_SYNTAX_ERROR},
      {"\"a\nb\"", 0, JSON_SYNTAX_ERROR},
      {"tru", 0, JSON_SYNTAX_ERROR},
      {"nul", 0, JSON_SYNTAX_ERROR},
      {"1.", 0, JSON_SYNTAX_ERROR},
      {"-", 0, JSON_SYNTAX_ERROR},
      {"1e", 0, JSON_SYNTAX_ERROR},
      {"+1", 0, JSON_UNEXPECTED_TOKEN},
      {".5", 0, JSON_UNEXPECTED_TOKEN},
      {"NaN", 0, JSON_UNEXPECTED_TOKEN},
      {"1e400", 0, JSON_UNEXPECTED_TOKEN},
      {"'a'", 0, JSON_UNEXPECTED_TOKEN},
      {"// note\n1", 0, JSON_UNEXPECTED_TOKEN},
      {"01", 0, JSON_UNEXPECTED_DATA_AFTER_ROOT},
      {"[1] x", 0, JSON_UNEXPECTED_DATA_AFTER_ROOT},
      {"1 2", 0, JSON_UNEXPECTED_DATA_AFTER_ROOT},
      {"\"\\x41\"", 0, JSON_INVALID_ESCAPE},
      {"\"\\u12\"", 0, JSON_INVALID_ESCAPE},
      {"\"\\uD800\"", 0, JSON_INVALID_ESCAPE},
      {"\"\\uD800\\u0041\"", 0, JSON_INVALID_ESCAPE},
      {"\"\\uDC00\"", 0, JSON_INVALID_ESCAPE},
      {"\"\\", 0, JSON_INVALID_ESCAPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Seeding code and message with values no row expects shows that the call writes both. Success
    // must set JSON_NO_ERROR and leave the message empty.
    cef_json_parser_error_t code = JSON_PARSE_ERROR_COUNT;
    CefString message = "stale";
    auto v = CefParseJSONAndReturnError(
        c.text, static_cast<cef_json_parser_options_t>(c.options), code,
        message);
    EXPECT_EQ(c.error, code);
    EXPECT_EQ(c.error == JSON_NO_ERROR, v != nullptr);
    EXPECT_EQ(c.error == JSON_NO_ERROR, message.empty());
    // The plain CefParseJSON must agree with the error-returning call on whether the text parses.
    EXPECT_EQ(v != nullptr,
              CefParseJSON(c.text, static_cast<cef_json_parser_options_t>(
                                       c.options)) != nullptr);
  }
}

TEST(ParseJSON, ErrorMessageNamesLineAndColumn) {
  cef_json_parser_error_t code;
  CefString message;
  // Lines and columns count from 1: the x sits on the second line after two spaces, hence column
  // 3.
  EXPECT_FALSE(CefParseJSONAndReturnError("[1,\n  x]", JSON_PARSER_RFC, code,
                                          message));
  EXPECT_EQ("Line: 2, column: 3, Unexpected token.", message.ToString());
}

TEST(ParseJSON, RefusesDeepNestingWithoutRecursingAway) {
  // Builds depth opening brackets around a 1, adding a '"k":' key after each '{' so the dictionary
  // form is valid, then appends the same number of closers.
  auto nested = [](int depth, char open, char close) {
    std::string s;
    for (int i = 0; i < depth; ++i) {
      s += open;
      if (open == '{') s += "\"k\":";
    }
    s += "1";
    s.append(static_cast<size_t>(depth), close);
    return s;
  };
  cef_json_parser_error_t code;
  CefString message;
  for (char open : {'[', '{'}) {
    char close = open == '[' ? ']' : '}';
    SCOPED_TRACE(open);
    // 200 levels parse; 201 fail with JSON_TOO_MUCH_NESTING, for arrays and dictionaries alike.
    EXPECT_TRUE(CefParseJSON(nested(200, open, close), JSON_PARSER_RFC));
    EXPECT_FALSE(CefParseJSONAndReturnError(nested(201, open, close),
                                            JSON_PARSER_RFC, code, message));
    EXPECT_EQ(JSON_TOO_MUCH_NESTING, code);
    // Far beyond the limit, unterminated: still a clean refusal.
    std::string unterminated;
    // 200000 unclosed levels show that the depth check stops the parse before the end of input is
    // reached, since the code is nesting rather than a syntax error.
    for (int i = 0; i < 200000; ++i) unterminated += open == '[' ? "[" : "{\"k\":";
    EXPECT_FALSE(CefParseJSONAndReturnError(unterminated, JSON_PARSER_RFC,
                                            code, message));
    EXPECT_EQ(JSON_TOO_MUCH_NESTING, code);
  }
}

}  // namespace
