/*
 * Converts values and process messages to and from the tagged varint layout described in the
 * header. Encoding walks a Datum tree recursively through PutDatum, and a container still holding
 * unread encoded bytes is appended as those bytes. Decoding runs through Reader, which checks each
 * length against the input left, takes only canonical varints and valid UTF-8, and bounds nesting
 * before it builds storages. OpenContents is the lazy path: a container that holds encoded bytes
 * is parsed into items the first time something needs them. ValueWriter writes one container
 * straight into bytes, counting the values each open container still expects, and hands the result
 * over through SetEncoded.
 */
#include "libcef/common/value_serialization.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "libcef/common/process_message_impl.h"
#include "libcef/common/utf8.h"
#include "libcef/common/values_impl.h"

namespace cef_internal {
namespace {

// First byte of a serialized message; DeserializeProcessMessage refuses any other value.
constexpr unsigned char kMessageVersion = 1;

// ---------------------------------------------------------------------------
// Encoding.

void PutVarint(std::string& out, uint64_t v) {
  // Seven bits per byte, lowest group first, with the high bit set on every byte except the last.
  // Example: 300 becomes 0xAC 0x02.
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Length-prefixed bytes, used for strings, dictionary keys and the message name.
void PutBytes(std::string& out, const std::string& bytes) {
  PutVarint(out, bytes.size());
  out.append(bytes);
}

// Containers write their count and then each child by recursion. Dictionary members come out in
// the storage's iteration order, which the decoder requires to be strictly ascending under the
// plain dictionary tag.
void PutDatum(std::string& out, const Datum& d) {
  // Made straight in the binary form and not read since: the bytes as
  // they are.
  if (d.ref && !d.ref->encoded.empty()) {
    out.append(d.ref->encoded);
    return;
  }
  out.push_back(static_cast<char>(d.type));
  switch (d.type) {
    case VTYPE_BOOL:
      out.push_back(d.b ? 1 : 0);
      break;
    case VTYPE_INT: {
      uint32_t u = static_cast<uint32_t>(d.i);
      // Zigzag, so small magnitudes of either sign give short varints: 0 to 0, -1 to 1, 1 to 2, -2
      // to 3.
      PutVarint(out, (u << 1) ^ (d.i < 0 ? 0xFFFFFFFFu : 0u));
      break;
    }
    case VTYPE_DOUBLE: {
      uint64_t bits;
      std::memcpy(&bits, &d.d, sizeof(bits));
      // Written low byte first whatever the host order, so every bit pattern, NaN payloads
      // included, comes back unchanged.
      for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>(bits >> (8 * k)));
      break;
    }
    case VTYPE_STRING:
      PutBytes(out, d.str);
      break;
    case VTYPE_BINARY: {
      // Relies on a BINARY datum always referring to a BinaryStorage; the cast does not check
      // this.
      const auto& bytes = std::static_pointer_cast<BinaryStorage>(d.ref)->bytes;
      PutVarint(out, bytes.size());
      out.append(bytes.begin(), bytes.end());
      break;
    }
    case VTYPE_DICTIONARY: {
      const auto& items = std::static_pointer_cast<DictStorage>(d.ref)->items;
      PutVarint(out, items.size());
      for (const auto& kv : items) {
        PutBytes(out, kv.first);
        // A child that is still encoded takes the early branch above and is copied as its bytes.
        PutDatum(out, kv.second.get());
      }
      break;
    }
    case VTYPE_LIST: {
      const auto& items = std::static_pointer_cast<ListStorage>(d.ref)->items;
      PutVarint(out, items.size());
      for (const Slot& item : items) PutDatum(out, item.get());
      break;
    }
    // Tag only, with no payload.
    case VTYPE_NULL:
    case VTYPE_INVALID:
      break;
  }
}

// ---------------------------------------------------------------------------
// Decoding.

bool IsValidUTF8(const unsigned char* p, size_t n) {
  // Rejects stray continuation bytes, truncated sequences, overlong forms (through |min|),
  // surrogates and values past U+10FFFF. Example: C0 80 decodes to 0, which is below 0x80, so it
  // fails.
  size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t c, min;
    if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; min = 0x10000; }
    else return false;
    // Checked before any continuation byte is read, so a sequence cut off at the end never reads
    // past |n|.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Cursor over a byte range. Every read checks against |end_| and fails rather than reading past
// it. After a failure the position may be partly advanced, so callers drop the reader.
class Reader {
 public:
  // A null pointer gives an empty range whatever |size| says.
  Reader(const void* data, size_t size)
      : p_(static_cast<const unsigned char*>(data)),
        end_(p_ ? p_ + size : p_) {}

  bool AtEnd() const { return p_ == end_; }
  size_t Remaining() const { return static_cast<size_t>(end_ - p_); }

  bool Byte(unsigned char& out) {
    if (AtEnd()) return false;
    out = *p_++;
    return true;
  }

  // Canonical varint of at most 64 bits.
  bool Varint(uint64_t& out) {
    // Canonical means shortest form: a last byte of 0 is refused unless it is the only byte, so
    // 0x80 0x00 fails for 0. At shift 63 only one bit still fits in 64, so a byte above 1 fails.
    out = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      unsigned char b;
      if (!Byte(b)) return false;
      if (shift == 63 && b > 1) return false;
      out |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return b != 0 || shift == 0;
    }
    return false;
  }

  // A length that the rest of the input can hold, |unit| bytes per item.
  bool Count(size_t& out, size_t unit) {
    uint64_t v;
    // Dividing the bytes left by |unit| avoids overflowing a multiplication. |unit| is the fewest
    // bytes one item can take. Example: with 10 bytes left and unit 2, a count of 6 fails. This
    // bound also limits the reserve in ListItems.
    if (!Varint(v) || v > Remaining() / unit) return false;
    out = static_cast<size_t>(v);
    return true;
  }

  bool Bytes(size_t n, const unsigned char*& out) {
    if (n > Remaining()) return false;
    out = p_;
    p_ += n;
    return true;
  }

  bool Text(std::string& out) {
    size_t n;
    const unsigned char* bytes;
    // Strings and keys must be valid UTF-8, and the bytes are copied out of the input.
    if (!Count(n, 1) || !Bytes(n, bytes) || !IsValidUTF8(bytes, n)) return false;
    out.assign(reinterpret_cast<const char*>(bytes), n);
    return true;
  }

  // |depth| counts the containers that enclose the value.
  bool Value(Datum& out, int depth) {
    // Scalars ignore |depth|. Containers pass it to ListItems or DictionaryItems, which refuse
    // once it reaches kMaxValueDepth.
    unsigned char tag;
    if (!Byte(tag)) return false;
    switch (tag) {
      case VTYPE_NULL:
        out = Datum();
        return true;
      case VTYPE_BOOL: {
        unsigned char b;
        if (!Byte(b) || b > 1) return false;
        out = Datum::Bool(b == 1);
        return true;
      }
      case VTYPE_INT: {
        uint64_t z;
        // Anything wider than 32 bits is refused. The inverse zigzag then turns 3 into 1 ^
        // 0xFFFFFFFF, which is -2.
        if (!Varint(z) || z > 0xFFFFFFFFu) return false;
        uint32_t u = static_cast<uint32_t>(z);
        uint32_t bits = (u >> 1) ^ (0u - (u & 1));
        int32_t i;
        std::memcpy(&i, &bits, sizeof(i));
        out = Datum::Int(i);
        return true;
      }
      case VTYPE_DOUBLE: {
        const unsigned char* b;
        if (!Bytes(8, b)) return false;
        uint64_t bits = 0;
        for (int k = 0; k < 8; ++k) bits |= static_cast<uint64_t>(b[k]) << (8 * k);
        double d;
        std::memcpy(&d, &bits, sizeof(d));
        out = Datum::Double(d);
        return true;
      }
      case VTYPE_STRING: {
        std::string s;
        if (!Text(s)) return false;
        out = Datum::String(std::move(s));
        return true;
      }
      case VTYPE_BINARY: {
        size_t n;
        const unsigned char* b;
        if (!Count(n, 1) || !Bytes(n, b)) return false;
        auto s = std::make_shared<BinaryStorage>();
        s->bytes.assign(b, b + n);
        out = Datum::Ref(VTYPE_BINARY, std::move(s));
        return true;
      }
      case VTYPE_DICTIONARY:
      // Both tags yield an ordinary dictionary. Only the any-order tag allows unsorted or repeated
      // keys.
      case kDictionaryAnyOrder: {
        auto s = std::make_shared<DictStorage>();
        if (!DictionaryItems(*s, tag == kDictionaryAnyOrder, depth)) return false;
        out = Datum::Ref(VTYPE_DICTIONARY, std::move(s));
        return true;
      }
      case VTYPE_LIST: {
        auto s = std::make_shared<ListStorage>();
        if (!ListItems(*s, depth)) return false;
        out = Datum::Ref(VTYPE_LIST, std::move(s));
        return true;
      }
      default:
        return false;
    }
  }

  // The items of a list or dictionary whose tag was read, into |s|.
  bool ListItems(ListStorage& s, int depth) {
    size_t n;
    // Depth is checked before the count is read. The count is already bounded by the bytes left,
    // so the reserve cannot exceed what the input could fill.
    if (depth >= kMaxValueDepth || !Count(n, 1)) return false;
    s.items.reserve(n);
    for (size_t k = 0; k < n; ++k) {
      Datum v;
      if (!Value(v, depth + 1)) return false;
      AppendFresh(s, std::move(v));
    }
    return true;
  }
  bool DictionaryItems(DictStorage& s, bool any_order, int depth) {
    size_t n;
    if (depth >= kMaxValueDepth || !Count(n, 2)) return false;
    for (size_t k = 0; k < n; ++k) {
      std::string key;
      Datum v;
      if (!Text(key)) return false;
      // Under the plain tag, a duplicate key fails just as a descending key does. Under the
      // any-order tag, SetFresh overwrites an earlier key, so the dictionary can end up with fewer
      // than |n| members.
      if (!any_order && !s.items.empty() && !(s.items.rbegin()->first < key))
        return false;
      if (!Value(v, depth + 1)) return false;
      SetFresh(s, std::move(key), std::move(v));
    }
    return true;
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace

void OpenContents(Storage& s) {
  // The bytes are moved out before parsing, so a container is parsed at most once and |encoded| is
  // empty while its items are filled. A malformed body leaves an empty container.
  if (s.encoded.empty()) return;
  std::string bytes;
  bytes.swap(s.encoded);
  Reader r(bytes.data(), bytes.size());
  unsigned char tag = 0;
  bool ok = r.Byte(tag);
  // The storage's own kind picks the parser, and the tag must agree with it.
  if (auto* list = dynamic_cast<ListStorage*>(&s)) {
    ok = ok && tag == VTYPE_LIST && r.ListItems(*list, 0);
    if (!ok) list->items.clear();
  } else if (auto* dict = dynamic_cast<DictStorage*>(&s)) {
    ok = ok && (tag == VTYPE_DICTIONARY || tag == kDictionaryAnyOrder) &&
         r.DictionaryItems(*dict, tag == kDictionaryAnyOrder, 0);
    if (!ok) dict->items.clear();
  }
  // The children follow the container's read-only mark.
  if (s.read_only) MarkReadOnly(s);
}

void ValueWriter::String(const char16_t* text, size_t length) {
  // Tag, then length and text. Done counts the string as one value of the open container.
  out_.push_back(static_cast<char>(VTYPE_STRING));
  Text(text, length);
  Done();
}

void ValueWriter::Key(const char16_t* text, size_t length) {
  // Key writes no tag and calls no Done, so a key and its value together count once against the
  // dictionary.
  Text(text, length);
}

void ValueWriter::Text(const char16_t* text, size_t length) {
  // Short texts (almost all) take their length byte first and are moved
  // only when their UTF-8 form turns out longer.
  const size_t at = out_.size();
  // Placeholder for the length; AppendUTF8 writes the text after it.
  out_.push_back(0);
  AppendUTF8(out_, text, length);
  const size_t bytes = out_.size() - at - 1;
  if (bytes < 0x80) {
    out_[at] = static_cast<char>(bytes);
  } else {
    std::string length_form;
    PutVarint(length_form, bytes);
    out_.replace(at, 1, length_form);
  }
}

void ValueWriter::Int(int32_t value) {
  out_.push_back(static_cast<char>(VTYPE_INT));
  uint32_t u = static_cast<uint32_t>(value);
  PutVarint(out_, (u << 1) ^ (value < 0 ? 0xFFFFFFFFu : 0u));
  Done();
}

void ValueWriter::Double(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  char b[9];
  b[0] = static_cast<char>(VTYPE_DOUBLE);
  for (int k = 0; k < 8; ++k) b[k + 1] = static_cast<char>(bits >> (8 * k));
  out_.append(b, sizeof(b));
  Done();
}

void ValueWriter::Begin(unsigned char tag, size_t count) {
  out_.push_back(static_cast<char>(tag));
  PutVarint(out_, count);
  // |height_| keeps the deepest nesting seen, so SetEncoded can check depth without parsing the
  // bytes.
  const int level = static_cast<int>(open_.size()) + 1;
  if (level > height_) height_ = level;
  // An empty container is complete at once, so it counts straight away as one value of its parent.
  if (count == 0) {
    Done();
  } else {
    open_.push_back(count);
  }
}

void ValueWriter::Done() {
  // Decrements the innermost count. When that count reaches zero, the container is closed and
  // counts as one value of the next one out, hence the loop. Example: after BeginList(1) and
  // BeginList(1), one Int closes both.
  while (!open_.empty()) {
    if (--open_.back() != 0) return;
    open_.pop_back();
  }
}

bool ValueWriter::Finished(cef_value_type_t& type) const {
  // Needs something written, every container closed, and a list or dictionary at the top. A lone
  // scalar does not qualify.
  if (out_.empty() || !open_.empty()) return false;
  const auto tag = static_cast<unsigned char>(out_[0]);
  if (tag == VTYPE_LIST) {
    type = VTYPE_LIST;
  } else if (tag == VTYPE_DICTIONARY || tag == kDictionaryAnyOrder) {
    type = VTYPE_DICTIONARY;
  } else {
    return false;
  }
  return true;
}

bool ValueWriter::SetInto(CefRefPtr<CefListValue> list, size_t index) {
  cef_value_type_t type;
  if (!list || !Finished(type)) return false;
  const bool ok = SetEncoded(list.get(), index, type, std::move(out_), height_);
  // Runs on failure too, so the writer is always empty afterwards.
  Reset();
  return ok;
}

bool ValueWriter::SetInto(CefRefPtr<CefDictionaryValue> dict, const CefString& key) {
  cef_value_type_t type;
  if (!dict || !Finished(type)) return false;
  const bool ok =
      SetEncoded(dict.get(), key.ToString(), type, std::move(out_), height_);
  Reset();
  return ok;
}

void ValueWriter::Reset() {
  out_.clear();
  open_.clear();
  height_ = 0;
}

std::string SerializeValue(CefRefPtr<CefValue> value) {
  Datum d;
  std::string out;
  // A CefValue from another implementation gives an empty string.
  if (DatumOf(value.get(), d)) PutDatum(out, d);
  return out;
}

CefRefPtr<CefValue> DeserializeValue(const void* data, size_t size) {
  Reader r(data, size);
  Datum d;
  // Bytes left over after the value reject the whole input.
  if (!r.Value(d, 0) || !r.AtEnd()) return nullptr;
  return MakeValue(std::move(d));
}

std::string SerializeListValue(CefRefPtr<CefListValue> list) {
  auto s = StorageOf(list.get());
  std::string out;
  if (s) PutDatum(out, Datum::Ref(VTYPE_LIST, s));
  return out;
}

CefRefPtr<CefListValue> DeserializeListValue(const void* data, size_t size) {
  Reader r(data, size);
  Datum d;
  if (!r.Value(d, 0) || !r.AtEnd() || d.type != VTYPE_LIST) return nullptr;
  // The type is checked only after the whole input has decoded.
  return MakeList(std::static_pointer_cast<ListStorage>(d.ref));
}

std::string SerializeProcessMessage(CefRefPtr<CefProcessMessage> message) {
  std::string out;
  if (!message) return out;
  out.push_back(static_cast<char>(kMessageVersion));
  PutBytes(out, message->GetName().ToString());
  auto args = StorageOf(message->GetArgumentList().get());
  // The arguments are written as a LIST datum over the message's argument storage.
  PutDatum(out, Datum::Ref(VTYPE_LIST, args));
  return out;
}

CefRefPtr<CefProcessMessage> DeserializeProcessMessage(const void* data,
                                                       size_t size) {
  Reader r(data, size);
  unsigned char version;
  std::string name;
  Datum args;
  if (!r.Byte(version) || version != kMessageVersion || !r.Text(name) ||
      !r.Value(args, 0) || !r.AtEnd() || args.type != VTYPE_LIST) {
    return nullptr;
  }
  CefRefPtr<CefProcessMessage> message = CreateProcessMessage(
      name, std::static_pointer_cast<ListStorage>(args.ref));
  // Makes the received message read-only, so handlers cannot modify it.
  MakeProcessMessageReadOnly(message);
  return message;
}

}  // namespace cef_internal
