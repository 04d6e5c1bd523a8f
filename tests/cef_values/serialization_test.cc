/*
 * Tests the binary encoding that carries process messages, lists and single values.
 * MessageWithEveryType builds a message whose arguments cover every value type plus awkward
 * contents. DecodeExact feeds bytes from an exactly sized buffer. The tests check that encoding
 * round-trips bit for bit, that decoded messages are read-only, and that truncated, randomly
 * corrupted or hand-forged input is refused. Forged inputs are built from Varint, MessageWithList
 * and the type tags so that each breaks a single rule.
 */
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/cef_process_message.h"
#include "libcef/common/value_serialization.h"

namespace {

// The array holds an embedded NUL and a surrogate pair. The length comes from sizeof minus the
// terminator, so the text does not stop at the NUL.
const char16_t kTricky[] = u"nul\0and \U0001F600 <";
const std::u16string kTrickyText(kTricky,
                                 sizeof(kTricky) / sizeof(char16_t) - 1);

using cef_internal::DeserializeListValue;
using cef_internal::DeserializeProcessMessage;
using cef_internal::DeserializeValue;
using cef_internal::SerializeListValue;
using cef_internal::SerializeProcessMessage;
using cef_internal::SerializeValue;

// Positions follow insertion order: a null and two bools at 0 to 2, eight ints at 3 to 10, six
// doubles at 11 to 16, strings at 17 and 18, binaries at 19 and 20, the dictionary at 21 and the
// empty list at 22. Later tests index these positions directly.
CefRefPtr<CefProcessMessage> MessageWithEveryType() {
  auto msg = CefProcessMessage::Create("JSCommond");
  auto a = msg->GetArgumentList();
  size_t i = 0;
  a->SetNull(i++);
  a->SetBool(i++, true);
  a->SetBool(i++, false);
  for (int n : {0, -1, 1, 63, -64, 64, INT_MIN, INT_MAX}) a->SetInt(i++, n);
  // The round-trip test compares doubles by bit pattern, so NaN, -0.0, infinity and the smallest
  // subnormal must come back exactly.
  for (double d : {2.0, -0.0, 0.1, std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity(), 5e-324})
    a->SetDouble(i++, d);
  a->SetString(i++, "");
  a->SetString(i++, kTrickyText);
  std::string bytes;
  // Every byte value 0 to 255 goes into one binary, followed by an empty binary created from a
  // null pointer and size 0.
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  a->SetBinary(i++, CefBinaryValue::Create(bytes.data(), bytes.size()));
  a->SetBinary(i++, CefBinaryValue::Create(nullptr, 0));
  auto dict = CefDictionaryValue::Create();
  dict->SetInt("", 1);
  dict->SetString("key", "value");
  dict->SetDictionary("empty", CefDictionaryValue::Create());
  auto inner = CefListValue::Create();
  inner->SetDouble(0, 1.5);
  inner->SetList(1, CefListValue::Create());
  dict->SetList("list", inner);
  a->SetDictionary(i++, dict);
  a->SetList(i++, CefListValue::Create());
  return msg;
}

// Decoding from a buffer of exactly |n| bytes, so that any read past the
// end is caught by the address sanitizer.
CefRefPtr<CefProcessMessage> DecodeExact(const std::string& bytes, size_t n) {
  std::vector<unsigned char> buf(bytes.begin(), bytes.begin() + n);
  // For n of 0 the decoder receives nullptr and 0, which the empty forged case and the zero-length
  // truncation must see refused.
  return DeserializeProcessMessage(buf.empty() ? nullptr : buf.data(), n);
}

TEST(Serialization, MessageRoundTripsEveryType) {
  auto msg = MessageWithEveryType();
  const std::string bytes = SerializeProcessMessage(msg);
  auto back = DecodeExact(bytes, bytes.size());
  ASSERT_TRUE(back);
  EXPECT_EQ("JSCommond", back->GetName().ToString());
  // Re-encoding the decoded message must give identical bytes, which is stricter than comparing
  // values.
  EXPECT_EQ(bytes, SerializeProcessMessage(back));

  auto a = msg->GetArgumentList();
  auto b = back->GetArgumentList();
  ASSERT_EQ(a->GetSize(), b->GetSize());
  for (size_t i = 0; i < a->GetSize(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(a->GetType(i), b->GetType(i));
    if (a->GetType(i) == VTYPE_DOUBLE) {
      const double x = a->GetDouble(i), y = b->GetDouble(i);
      EXPECT_EQ(0, std::memcmp(&x, &y, sizeof(x)));  // NaN and -0.0 too
    } else {
      EXPECT_TRUE(a->GetValue(i)->IsEqual(b->GetValue(i)));
    }
  }
  EXPECT_EQ(kTrickyText, b->GetString(18).ToString16());
  EXPECT_EQ(256u, b->GetBinary(19)->GetSize());
  EXPECT_TRUE(a->GetDictionary(21)->IsEqual(b->GetDictionary(21)));
}

TEST(Serialization, ReceivedMessageIsReadOnly) {
  const std::string bytes = SerializeProcessMessage(MessageWithEveryType());
  auto back = DecodeExact(bytes, bytes.size());
  ASSERT_TRUE(back);
  // A message built by the decoder is read-only down to nested containers, as the dictionary at
  // index 21 shows.
  EXPECT_TRUE(back->IsReadOnly());
  EXPECT_FALSE(back->GetArgumentList()->SetInt(0, 1));
  EXPECT_FALSE(back->GetArgumentList()->GetDictionary(21)->SetInt("x", 1));
}

TEST(Serialization, IntAndDoubleStayDistinct) {
  auto list = CefListValue::Create();
  list->SetInt(0, 2);
  list->SetDouble(1, 2.0);
  const std::string bytes = SerializeListValue(list);
  // A list decoded on its own stays writable, unlike the arguments of a decoded message.
  auto back = DeserializeListValue(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(VTYPE_INT, back->GetType(0));
  EXPECT_EQ(VTYPE_DOUBLE, back->GetType(1));
  EXPECT_FALSE(back->IsReadOnly());
}

TEST(Serialization, ValueRoundTrips) {
  auto v = CefValue::Create();
  v->SetString("s");
  std::string bytes = SerializeValue(v);
  auto back = DeserializeValue(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->IsEqual(v));
  // A value that is not a list is not a list.
  EXPECT_EQ(nullptr, DeserializeListValue(bytes.data(), bytes.size()));
  // A null value serializes to an empty string.
  EXPECT_EQ("", SerializeValue(nullptr));
}

TEST(Serialization, EveryTruncationIsRejected) {
  const std::string bytes = SerializeProcessMessage(MessageWithEveryType());
  // Every proper prefix, from zero bytes up to one byte short, must be refused.
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(nullptr, DecodeExact(bytes, n)) << n;
  // So is anything trailing.
  EXPECT_EQ(nullptr, DecodeExact(bytes + '\0', bytes.size() + 1));
}

TEST(Serialization, RandomCorruptionIsHandled) {
  const std::string good = SerializeProcessMessage(MessageWithEveryType());
  // The fixed seed makes the 3000 rounds of one to three byte flips the same on every run.
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = good;
    const int flips = 1 + static_cast<int>(rng() % 3);
    for (int f = 0; f < flips; ++f)
      bytes[rng() % bytes.size()] ^= static_cast<char>(1 + rng() % 255);
    auto msg = DecodeExact(bytes, bytes.size());
    // Whatever decodes must be canonical: it encodes back to the same bytes.
    if (msg) {
      // A corrupted input that still decodes must re-encode to itself, so no two byte strings
      // decode to the same message.
      EXPECT_EQ(bytes, SerializeProcessMessage(msg)) << round;
    }
  }
}

// Base-128, least significant group first: each byte carries seven bits, and the high bit is set
// on every byte except the last. For example, 300 becomes 0xAC 0x02, and UINT64_MAX takes ten
// bytes.
std::string Varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}

// A message named "m" whose argument list is given raw.
std::string MessageWithList(const std::string& list) {
  // The bad-version case alters only the first of these three bytes, and the bad-UTF-8-name case
  // alters only the third, which holds the name.
  return std::string("\x01\x01m", 3) + list;
}

// The tags are the cef_value_type_t values cast to char, so forged encodings can be spelled out
// byte by byte.
const char kList = VTYPE_LIST, kDict = VTYPE_DICTIONARY, kStr = VTYPE_STRING,
           kInt = VTYPE_INT, kBool = VTYPE_BOOL, kBin = VTYPE_BINARY;

struct ForgedCase {
  const char* what;
  std::string bytes;
};

TEST(Serialization, ForgedInputIsRejected) {
  // 256 nested lists pass; 257 do not.
  std::string deep_ok;
  // Each level is a list tag with count 1 holding the next level, and the innermost has count 0,
  // for 256 lists in all; deep_bad wraps one more to make 257.
  for (int i = 0; i < 255; ++i) deep_ok += std::string{kList, 1};
  deep_ok += std::string{kList, 0};
  const std::string deep_bad = std::string{kList, 1} + deep_ok;
  ASSERT_TRUE(DecodeExact(MessageWithList(deep_ok),
                          MessageWithList(deep_ok).size()));

  // Each row breaks one rule. Counts or lengths claim more than the input holds. Varints are
  // longer than needed or run past ten bytes. An int needs 33 bits, or a bool is neither 0 nor 1.
  // A tag is unknown or zero, or the root is not a list. UTF-8 is invalid or encodes a surrogate.
  // Dictionary keys are out of order or repeated. Nesting goes past 256.
  const ForgedCase cases[] = {
      {"empty", ""},
      {"bad version", std::string("\x02\x01m", 3) + std::string{kList, 0}},
      {"huge list count", MessageWithList(kList + Varint(1ull << 40))},
      {"huge string", MessageWithList(std::string{kList, 1, kStr} +
                                      Varint(UINT64_MAX))},
      {"huge binary", MessageWithList(std::string{kList, 1, kBin} +
                                      Varint(1u << 30) + "ab")},
      {"huge dictionary", MessageWithList(std::string{kList, 1, kDict} +
                                          Varint(1u << 30))},
      {"varint too long", MessageWithList(kList + std::string(11, '\xFF'))},
      {"overlong varint", MessageWithList(std::string{kList, '\x80', 0})},
      {"int beyond 32 bits", MessageWithList(std::string{kList, 1, kInt} +
                                             Varint(1ull << 32))},
      {"bool not 0 or 1", MessageWithList(std::string{kList, 1, kBool, 2})},
      {"unknown tag", MessageWithList(std::string{kList, 1, 9})},
      {"invalid tag", MessageWithList(std::string{kList, 1, 0})},
      {"root is not a list", MessageWithList(std::string{kInt, 0})},
      {"bad UTF-8", MessageWithList(std::string{kList, 1, kStr, 2, '\xC0', '\x80'})},
      {"surrogate in UTF-8",
       MessageWithList(std::string{kList, 1, kStr, 3, '\xED', '\xA0', '\x80'})},
      {"bad UTF-8 name", std::string("\x01\x01\xFF", 3) + std::string{kList, 0}},
      {"keys out of order", MessageWithList(std::string{kList, 1, kDict, 2, 1, 'b',
                                                        0x01, 1, 'a', 0x01})},
      {"duplicate keys", MessageWithList(std::string{kList, 1, kDict, 2, 1, 'a',
                                                     0x01, 1, 'a', 0x01})},
      {"too deep", MessageWithList(deep_bad)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nullptr, DecodeExact(c.bytes, c.bytes.size())) << c.what;
  }
}

}  // namespace
