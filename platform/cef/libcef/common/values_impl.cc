/*
 * Implements the public value handles over shared storage. Binary, dictionary and list handles
 * each hold a shared_ptr to a storage, and the generic value holds a Datum. Handles on one storage
 * see each other's changes, and IsSame compares storage pointers. Containers keep each child in a
 * Slot filled through Put, which receives the container. DepthOf, owned() and the loop check in
 * Adopt follow the resulting parent chain. A container that arrived encoded stays as bytes until
 * OpenList or OpenDict parses it, and copying it copies the bytes. Setters pass through Adopt,
 * which copies any storage that already belongs elsewhere, is read-only or would create a loop.
 */
#include "libcef/common/values_impl.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace cef_internal {

namespace {

bool IsContainer(cef_value_type_t t) {
  return t == VTYPE_DICTIONARY || t == VTYPE_LIST;
}

// Every item access passes through these, so reading a container's items opens an encoded one
// first.
std::shared_ptr<ListStorage> AsList(const Datum& d) { return OpenList(d); }
std::shared_ptr<DictStorage> AsDict(const Datum& d) { return OpenDict(d); }
std::shared_ptr<BinaryStorage> AsBinary(const Datum& d) {
  // Binary storage is never in encoded form, so no opening is needed; any other type gives null.
  return d.type == VTYPE_BINARY
             ? std::static_pointer_cast<BinaryStorage>(d.ref)
             : nullptr;
}

// Containers from the root down to |s|, |s| included.
int DepthOf(const Storage* s) {
  // Example: a root container gives 1 and its direct child 2.
  int depth = 0;
  for (; s; s = s->parent) ++depth;
  return depth;
}

// True when |candidate| is |s| or one of the containers above it, which is how Adopt detects that
// a set would put a container inside itself.
bool IsSelfOrAncestor(const Storage* candidate, const Storage* s) {
  for (; s; s = s->parent) {
    if (s == candidate) return true;
  }
  return false;
}

// Prepares |d| to go into a slot of |container|: a complex value that
// belongs elsewhere, is read-only, or would make a loop is replaced by a
// copy; otherwise it is attached as it is. False when the result would nest
// too deep.
bool Adopt(Storage* container, Datum& d) {
  // Scalars are stored by value and need no checks. The depth test adds the container's depth to
  // the value's height. Example: a list of height 2 set into a root dictionary at depth 1 gives 3.
  // Height opens encoded containers along the way.
  if (!d.complex()) return true;
  if (DepthOf(container) + Height(d) > kMaxValueDepth) return false;
  // A storage that already has a parent, is read-only, or is the target container or one of its
  // ancestors is copied. Example: setting a dictionary into its own child gets a copy instead of a
  // loop.
  if (d.ref->owned() || d.ref->read_only ||
      IsSelfOrAncestor(d.ref.get(), container)) {
    d = CopyDatum(d);
  }
  return true;
}

bool IsEmptyContainer(const Datum& d) {
  if (auto l = AsList(d)) return l->items.empty();
  if (auto m = AsDict(d)) return m->items.empty();
  return false;
}

// Copy that drops empty dictionaries and lists; null datum type INVALID
// marks "leave out".
Datum CopyPruned(const Datum& d) {
  // Children are pruned before the emptiness test. A dictionary whose only member is an empty list
  // therefore becomes empty and is dropped as well.
  Datum c = CopyDatum(d, true);
  if (IsEmptyContainer(c)) c.type = VTYPE_INVALID;
  return c;
}

// A missing item reports INVALID, and the getters below give false, 0, 0.0 or an empty string.
CefValueType TypeOf(const Datum* d) { return d ? d->type : VTYPE_INVALID; }
bool BoolOf(const Datum* d) { return d && d->type == VTYPE_BOOL && d->b; }
int IntOf(const Datum* d) { return d && d->type == VTYPE_INT ? d->i : 0; }
double DoubleOf(const Datum* d) {
  if (!d) return 0.0;
  if (d->type == VTYPE_DOUBLE) return d->d;
  // An int widens to double; any other type gives 0.0.
  if (d->type == VTYPE_INT) return static_cast<double>(d->i);
  return 0.0;
}
CefString StringOf(const Datum* d) {
  return d && d->type == VTYPE_STRING ? CefString(d->str) : CefString();
}

// Views of a value held in a container: simple values are copied, complex
// ones share the container's storage.
CefRefPtr<CefValue> ValueOf(const Datum* d) {
  if (!d) return nullptr;
  // A returned container handle shares its storage, so edits to its contents appear in the
  // container. Replacing the value through the returned handle changes only that handle.
  return MakeValue(d->complex() ? *d : CopyDatum(*d));
}

// A storage of |type| whose items are |bytes| in the binary form.
std::shared_ptr<Storage> EncodedStorage(cef_value_type_t type, std::string bytes) {
  // Anything other than LIST becomes a dictionary. Only |encoded| is filled; the items stay empty
  // until OpenContents parses them.
  std::shared_ptr<Storage> s;
  if (type == VTYPE_LIST)
    s = std::make_shared<ListStorage>();
  else
    s = std::make_shared<DictStorage>();
  s->encoded = std::move(bytes);
  return s;
}

}  // namespace

std::shared_ptr<ListStorage> OpenList(const Datum& d) {
  if (d.type != VTYPE_LIST) return nullptr;
  // Opens in place, so every holder of this storage sees the parsed items.
  OpenContents(*d.ref);
  return std::static_pointer_cast<ListStorage>(d.ref);
}

std::shared_ptr<DictStorage> OpenDict(const Datum& d) {
  if (d.type != VTYPE_DICTIONARY) return nullptr;
  OpenContents(*d.ref);
  return std::static_pointer_cast<DictStorage>(d.ref);
}

// With |exclude_empty_children| set, an encoded container cannot be copied as bytes. It falls
// through and is opened by AsDict or AsList so that its children can be pruned.
Datum CopyDatum(const Datum& d, bool exclude_empty_children) {
  // Still in the binary form: the copy is the same bytes.
  if (d.ref && !d.ref->encoded.empty() && !exclude_empty_children)
    return Datum::Ref(d.type, EncodedStorage(d.type, d.ref->encoded));
  switch (d.type) {
    case VTYPE_BINARY: {
      auto c = std::make_shared<BinaryStorage>();
      c->bytes = AsBinary(d)->bytes;
      return Datum::Ref(VTYPE_BINARY, std::move(c));
    }
    case VTYPE_DICTIONARY:
      return Datum::Ref(VTYPE_DICTIONARY,
                        CopyDict(*AsDict(d), exclude_empty_children));
    case VTYPE_LIST: {
      if (!exclude_empty_children) {
        return Datum::Ref(VTYPE_LIST, CopyList(*AsList(d)));
      }
      auto c = std::make_shared<ListStorage>();
      for (const Slot& item : AsList(d)->items) {
        Datum e = CopyPruned(item.get());
        if (e.type != VTYPE_INVALID) AppendFresh(*c, std::move(e));
      }
      return Datum::Ref(VTYPE_LIST, std::move(c));
    }
    default: {
      Datum c = d;
      // Scalars keep their value in the Datum itself, so the copy carries no storage.
      c.ref.reset();
      return c;
    }
  }
}

std::shared_ptr<ListStorage> CopyList(const ListStorage& s) {
  auto c = std::make_shared<ListStorage>();
  c->items.reserve(s.items.size());
  for (const Slot& item : s.items) AppendFresh(*c, CopyDatum(item.get()));
  return c;
}

std::shared_ptr<DictStorage> CopyDict(const DictStorage& s,
                                      bool exclude_empty_children) {
  auto c = std::make_shared<DictStorage>();
  for (const auto& kv : s.items) {
    Datum e = exclude_empty_children ? CopyPruned(kv.second.get())
                                     : CopyDatum(kv.second.get());
    if (e.type != VTYPE_INVALID) SetFresh(*c, kv.first, std::move(e));
  }
  return c;
}

bool DatumEquals(const Datum& a, const Datum& b) {
  // Types must match exactly, so an int and a double with the same number are unequal. Doubles
  // compare with ==, so NaN never equals itself and 0.0 equals -0.0.
  if (a.type != b.type) return false;
  switch (a.type) {
    case VTYPE_NULL:
    case VTYPE_INVALID:
      return true;
    case VTYPE_BOOL:
      return a.b == b.b;
    case VTYPE_INT:
      return a.i == b.i;
    case VTYPE_DOUBLE:
      return a.d == b.d;
    case VTYPE_STRING:
      return a.str == b.str;
    case VTYPE_BINARY:
      return a.ref == b.ref || AsBinary(a)->bytes == AsBinary(b)->bytes;
    case VTYPE_DICTIONARY: {
      // Same storage is equal without opening it. Otherwise the keys iterate in sorted order,
      // which the decoder's rbegin check also relies on, so equal dictionaries line up pair by
      // pair.
      if (a.ref == b.ref) return true;
      const auto& x = AsDict(a)->items;
      const auto& y = AsDict(b)->items;
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !DatumEquals(i->second.get(), j->second.get()))
          return false;
      }
      return true;
    }
    case VTYPE_LIST: {
      if (a.ref == b.ref) return true;
      const auto& x = AsList(a)->items;
      const auto& y = AsList(b)->items;
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!DatumEquals(x[i].get(), y[i].get())) return false;
      }
      return true;
    }
  }
  return false;
}

int Height(const Datum& d) {
  // Scalars have height 0 and each container adds 1. Example: a list holding a dictionary that
  // holds an int has height 2; an empty list has height 1.
  int below = 0;
  if (auto l = AsList(d)) {
    for (const Slot& item : l->items) below = std::max(below, Height(item.get()));
    return below + 1;
  }
  if (auto m = AsDict(d)) {
    for (const auto& kv : m->items)
      below = std::max(below, Height(kv.second.get()));
    return below + 1;
  }
  return 0;
}

void MarkReadOnly(Storage& s) {
  // Only children already parsed are marked here. An encoded child receives the mark from
  // OpenContents when it is opened.
  s.read_only = true;
  if (auto* l = dynamic_cast<ListStorage*>(&s)) {
    for (const Slot& item : l->items)
      if (item.get().ref) MarkReadOnly(*item.get().ref);
  } else if (auto* m = dynamic_cast<DictStorage*>(&s)) {
    for (const auto& kv : m->items)
      if (kv.second.get().ref) MarkReadOnly(*kv.second.get().ref);
  }
}

void AppendFresh(ListStorage& list, Datum d) {
  // Skips Adopt's copy and depth checks. It is used by the decoder and the copy functions, whose
  // values are freshly built.
  list.items.emplace_back();
  list.items.back().Put(&list, std::move(d));
}

void SetFresh(DictStorage& dict, std::string key, Datum d) {
  // operator[] replaces an existing key's value.
  dict.items[std::move(key)].Put(&dict, std::move(d));
}

// ---------------------------------------------------------------------------
// Handles.

namespace {

class BinaryValueImpl : public CefBinaryValue {
 public:
  explicit BinaryValueImpl(std::shared_ptr<BinaryStorage> s)
      : s_(std::move(s)) {}

  const std::shared_ptr<BinaryStorage>& storage() const { return s_; }

  bool IsValid() override { return true; }
  bool IsOwned() override { return s_->owned(); }
  bool IsSame(CefRefPtr<CefBinaryValue> that) override {
    return that && StorageOf(that.get()) == s_;
  }
  bool IsEqual(CefRefPtr<CefBinaryValue> that) override {
    auto o = StorageOf(that.get());
    return o && o->bytes == s_->bytes;
  }
  CefRefPtr<CefBinaryValue> Copy() override {
    auto c = std::make_shared<BinaryStorage>();
    c->bytes = s_->bytes;
    return MakeBinary(std::move(c));
  }
  size_t GetSize() override { return s_->bytes.size(); }
  size_t GetData(void* buffer, size_t buffer_size,
                 size_t data_offset) override {
    // An offset at or past the end, an empty binary or a null buffer gives 0. Example: with 10
    // bytes, offset 8 and a buffer of 5, the copy is 2 bytes.
    if (!buffer || data_offset >= s_->bytes.size()) return 0;
    size_t n = std::min(buffer_size, s_->bytes.size() - data_offset);
    if (n) std::memcpy(buffer, s_->bytes.data() + data_offset, n);
    return n;
  }

 private:
  std::shared_ptr<BinaryStorage> s_;
  IMPLEMENT_REFCOUNTING(BinaryValueImpl);
};

class DictionaryValueImpl : public CefDictionaryValue {
 public:
  explicit DictionaryValueImpl(std::shared_ptr<DictStorage> s)
      : s_(std::move(s)) {}

  const std::shared_ptr<DictStorage>& storage() const { return s_; }

  bool IsValid() override { return true; }
  bool IsOwned() override { return s_->owned(); }
  bool IsReadOnly() override { return s_->read_only; }
  bool IsSame(CefRefPtr<CefDictionaryValue> that) override {
    return that && StorageOf(that.get()) == s_;
  }
  bool IsEqual(CefRefPtr<CefDictionaryValue> that) override {
    auto o = StorageOf(that.get());
    return o && DatumEquals(Datum::Ref(VTYPE_DICTIONARY, s_),
                            Datum::Ref(VTYPE_DICTIONARY, o));
  }
  CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children) override {
    return MakeDictionary(CopyDict(*s_, exclude_empty_children));
  }

  size_t GetSize() override { return s_->items.size(); }
  bool Clear() override {
    if (s_->read_only) return false;
    s_->items.clear();
    return true;
  }
  bool HasKey(const CefString& key) override { return Find(key) != nullptr; }
  bool GetKeys(KeyList& keys) override {
    // Appends to |keys| without clearing it first.
    for (const auto& kv : s_->items) keys.push_back(CefString(kv.first));
    return true;
  }
  bool Remove(const CefString& key) override {
    if (s_->read_only) return false;
    return s_->items.erase(key.ToString()) > 0;
  }

  CefValueType GetType(const CefString& key) override {
    return TypeOf(Find(key));
  }
  CefRefPtr<CefValue> GetValue(const CefString& key) override {
    return ValueOf(Find(key));
  }
  bool GetBool(const CefString& key) override { return BoolOf(Find(key)); }
  int GetInt(const CefString& key) override { return IntOf(Find(key)); }
  double GetDouble(const CefString& key) override {
    return DoubleOf(Find(key));
  }
  CefString GetString(const CefString& key) override {
    return StringOf(Find(key));
  }
  CefRefPtr<CefBinaryValue> GetBinary(const CefString& key) override {
    const Datum* d = Find(key);
    // A wrong type gives null, because AsBinary returns null and MakeBinary turns that into a null
    // handle.
    return d ? MakeBinary(AsBinary(*d)) : nullptr;
  }
  CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) override {
    const Datum* d = Find(key);
    // Opens an encoded dictionary. The handle shares the storage, so edits through it appear here.
    return d ? MakeDictionary(AsDict(*d)) : nullptr;
  }
  CefRefPtr<CefListValue> GetList(const CefString& key) override {
    const Datum* d = Find(key);
    return d ? MakeList(AsList(*d)) : nullptr;
  }

  bool SetValue(const CefString& key, CefRefPtr<CefValue> value) override {
    Datum d;
    if (!DatumOf(value.get(), d)) return false;
    return Set(key, std::move(d));
  }
  bool SetNull(const CefString& key) override { return Set(key, Datum()); }
  bool SetBool(const CefString& key, bool value) override {
    return Set(key, Datum::Bool(value));
  }
  bool SetInt(const CefString& key, int value) override {
    return Set(key, Datum::Int(value));
  }
  bool SetDouble(const CefString& key, double value) override {
    return Set(key, Datum::Double(value));
  }
  bool SetString(const CefString& key, const CefString& value) override {
    return Set(key, Datum::String(value.ToString()));
  }
  bool SetBinary(const CefString& key,
                 CefRefPtr<CefBinaryValue> value) override {
    auto s = StorageOf(value.get());
    return s && Set(key, Datum::Ref(VTYPE_BINARY, s));
  }
  bool SetDictionary(const CefString& key,
                     CefRefPtr<CefDictionaryValue> value) override {
    auto s = StorageOf(value.get());
    return s && Set(key, Datum::Ref(VTYPE_DICTIONARY, s));
  }
  bool SetList(const CefString& key, CefRefPtr<CefListValue> value) override {
    auto s = StorageOf(value.get());
    return s && Set(key, Datum::Ref(VTYPE_LIST, s));
  }

  bool SetEncoded(const std::string& key, cef_value_type_t type,
                  std::string bytes, int height) {
    // The storage stays encoded, so the depth is checked against the writer's recorded height
    // rather than Height, which would parse it.
    if (s_->read_only || DepthOf(s_.get()) + height > kMaxValueDepth)
      return false;
    s_->items[key].Put(s_.get(),
                       Datum::Ref(type, EncodedStorage(type, std::move(bytes))));
    return true;
  }

 private:
  const Datum* Find(const CefString& key) const {
    auto it = s_->items.find(key.ToString());
    return it == s_->items.end() ? nullptr : &it->second.get();
  }

  bool Set(const CefString& key, Datum d) {
    if (s_->read_only) return false;
    std::string k = key.ToString();
    auto it = s_->items.find(k);
    // Setting a child back into its own place changes nothing.
    if (it != s_->items.end() && d.ref && it->second.get().ref == d.ref)
      return true;
    // Runs before the slot is touched, so a failed depth check leaves the old value in place.
    if (!Adopt(s_.get(), d)) return false;
    s_->items[std::move(k)].Put(s_.get(), std::move(d));
    return true;
  }

  std::shared_ptr<DictStorage> s_;
  IMPLEMENT_REFCOUNTING(DictionaryValueImpl);
};

class ListValueImpl : public CefListValue {
 public:
  explicit ListValueImpl(std::shared_ptr<ListStorage> s) : s_(std::move(s)) {}

  const std::shared_ptr<ListStorage>& storage() const { return s_; }

  bool IsValid() override { return true; }
  bool IsOwned() override { return s_->owned(); }
  bool IsReadOnly() override { return s_->read_only; }
  bool IsSame(CefRefPtr<CefListValue> that) override {
    return that && StorageOf(that.get()) == s_;
  }
  bool IsEqual(CefRefPtr<CefListValue> that) override {
    auto o = StorageOf(that.get());
    return o && DatumEquals(Datum::Ref(VTYPE_LIST, s_),
                            Datum::Ref(VTYPE_LIST, o));
  }
  CefRefPtr<CefListValue> Copy() override { return MakeList(CopyList(*s_)); }

  bool SetSize(size_t size) override {
    if (s_->read_only) return false;
    // Growing appends default slots, and shrinking drops the trailing items.
    return Resize(size);
  }
  size_t GetSize() override { return s_->items.size(); }
  bool Clear() override {
    if (s_->read_only) return false;
    s_->items.clear();
    return true;
  }
  bool Remove(size_t index) override {
    if (s_->read_only || index >= s_->items.size()) return false;
    // Later items move down one index.
    s_->items.erase(s_->items.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
  }

  CefValueType GetType(size_t index) override { return TypeOf(At(index)); }
  CefRefPtr<CefValue> GetValue(size_t index) override {
    return ValueOf(At(index));
  }
  bool GetBool(size_t index) override { return BoolOf(At(index)); }
  int GetInt(size_t index) override { return IntOf(At(index)); }
  double GetDouble(size_t index) override { return DoubleOf(At(index)); }
  CefString GetString(size_t index) override { return StringOf(At(index)); }
  CefRefPtr<CefBinaryValue> GetBinary(size_t index) override {
    const Datum* d = At(index);
    return d ? MakeBinary(AsBinary(*d)) : nullptr;
  }
  CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) override {
    const Datum* d = At(index);
    return d ? MakeDictionary(AsDict(*d)) : nullptr;
  }
  CefRefPtr<CefListValue> GetList(size_t index) override {
    const Datum* d = At(index);
    return d ? MakeList(AsList(*d)) : nullptr;
  }

  bool SetValue(size_t index, CefRefPtr<CefValue> value) override {
    Datum d;
    if (!DatumOf(value.get(), d)) return false;
    return Set(index, std::move(d));
  }
  bool SetNull(size_t index) override { return Set(index, Datum()); }
  bool SetBool(size_t index, bool value) override {
    return Set(index, Datum::Bool(value));
  }
  bool SetInt(size_t index, int value) override {
    return Set(index, Datum::Int(value));
  }
  bool SetDouble(size_t index, double value) override {
    return Set(index, Datum::Double(value));
  }
  bool SetString(size_t index, const CefString& value) override {
    return Set(index, Datum::String(value.ToString()));
  }
  bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> value) override {
    auto s = StorageOf(value.get());
    return s && Set(index, Datum::Ref(VTYPE_BINARY, s));
  }
  bool SetDictionary(size_t index,
                     CefRefPtr<CefDictionaryValue> value) override {
    auto s = StorageOf(value.get());
    return s && Set(index, Datum::Ref(VTYPE_DICTIONARY, s));
  }
  bool SetList(size_t index, CefRefPtr<CefListValue> value) override {
    auto s = StorageOf(value.get());
    return s && Set(index, Datum::Ref(VTYPE_LIST, s));
  }

  bool SetEncoded(size_t index, cef_value_type_t type, std::string bytes,
                  int height) {
    if (s_->read_only || DepthOf(s_.get()) + height > kMaxValueDepth)
      return false;
    // Writing past the end grows the list. The max_size test comes first so that |index| + 1
    // cannot wrap around.
    if (index >= s_->items.size() &&
        (index >= s_->items.max_size() || !Resize(index + 1)))
      return false;
    s_->items[index].Put(s_.get(),
                         Datum::Ref(type, EncodedStorage(type, std::move(bytes))));
    return true;
  }

 private:
  const Datum* At(size_t index) const {
    return index < s_->items.size() ? &s_->items[index].get() : nullptr;
  }

  bool Set(size_t index, Datum d) {
    if (s_->read_only) return false;
    // Same shortcut as in the dictionary, so a child set back at its own index is not copied.
    if (index < s_->items.size() && d.ref && s_->items[index].get().ref == d.ref)
      return true;
    // Adopt runs before Resize, so a depth failure leaves the list's size unchanged.
    if (!Adopt(s_.get(), d)) return false;
    if (index >= s_->items.size() &&
        (index >= s_->items.max_size() || !Resize(index + 1)))
      return false;
    s_->items[index].Put(s_.get(), std::move(d));
    return true;
  }

  // An absurd size (a script array's length can be 2^32 - 1) fails
  // instead of taking the process down.
  bool Resize(size_t size) {
    // Checked first so that the request fails cleanly instead of resize throwing a length error.
    if (size > s_->items.max_size()) return false;
    try {
      s_->items.resize(size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  std::shared_ptr<ListStorage> s_;
  IMPLEMENT_REFCOUNTING(ListValueImpl);
};

class ValueImpl : public CefValue {
 public:
  explicit ValueImpl(Datum d) : d_(std::move(d)) {}

  const Datum& datum() const { return d_; }

  bool IsValid() override { return true; }
  // Scalars have no storage and are never owned; a complex value is owned while its storage has a
  // parent.
  bool IsOwned() override { return d_.ref && d_.ref->owned(); }
  bool IsReadOnly() override {
    // Only a container's mark counts, so a binary or scalar value is never read-only.
    return IsContainer(d_.type) && d_.ref->read_only;
  }
  bool IsSame(CefRefPtr<CefValue> that) override {
    if (!that) return false;
    if (that.get() == this) return true;
    Datum o;
    // Scalars are the same only when both handles are this object; complex values are the same
    // when they share storage.
    return DatumOf(that.get(), o) && d_.ref && o.ref == d_.ref;
  }
  bool IsEqual(CefRefPtr<CefValue> that) override {
    Datum o;
    return DatumOf(that.get(), o) && DatumEquals(d_, o);
  }
  CefRefPtr<CefValue> Copy() override { return MakeValue(CopyDatum(d_)); }

  CefValueType GetType() override { return d_.type; }
  bool GetBool() override { return BoolOf(&d_); }
  int GetInt() override { return IntOf(&d_); }
  double GetDouble() override { return DoubleOf(&d_); }
  CefString GetString() override { return StringOf(&d_); }
  CefRefPtr<CefBinaryValue> GetBinary() override {
    return MakeBinary(AsBinary(d_));
  }
  CefRefPtr<CefDictionaryValue> GetDictionary() override {
    return MakeDictionary(AsDict(d_));
  }
  CefRefPtr<CefListValue> GetList() override { return MakeList(AsList(d_)); }

  bool SetNull() override { return Set(Datum()); }
  bool SetBool(bool value) override { return Set(Datum::Bool(value)); }
  bool SetInt(int value) override { return Set(Datum::Int(value)); }
  bool SetDouble(double value) override { return Set(Datum::Double(value)); }
  bool SetString(const CefString& value) override {
    return Set(Datum::String(value.ToString()));
  }
  bool SetBinary(CefRefPtr<CefBinaryValue> value) override {
    auto s = StorageOf(value.get());
    return s && Set(Datum::Ref(VTYPE_BINARY, s));
  }
  bool SetDictionary(CefRefPtr<CefDictionaryValue> value) override {
    auto s = StorageOf(value.get());
    return s && Set(Datum::Ref(VTYPE_DICTIONARY, s));
  }
  bool SetList(CefRefPtr<CefListValue> value) override {
    auto s = StorageOf(value.get());
    return s && Set(Datum::Ref(VTYPE_LIST, s));
  }

 private:
  bool Set(Datum d) {
    // Replaces only this handle's datum. A container that held the old storage keeps it.
    if (IsReadOnly()) return false;
    d_ = std::move(d);
    return true;
  }

  Datum d_;
  IMPLEMENT_REFCOUNTING(ValueImpl);
};

}  // namespace

CefRefPtr<CefValue> MakeValue(Datum d) {
  return CefRefPtr<CefValue>(new ValueImpl(std::move(d)));
}
CefRefPtr<CefBinaryValue> MakeBinary(std::shared_ptr<BinaryStorage> s) {
  // A null storage gives a null handle, which is how getters report a missing item or wrong type.
  if (!s) return nullptr;
  return CefRefPtr<CefBinaryValue>(new BinaryValueImpl(std::move(s)));
}
CefRefPtr<CefDictionaryValue> MakeDictionary(std::shared_ptr<DictStorage> s) {
  if (!s) return nullptr;
  return CefRefPtr<CefDictionaryValue>(new DictionaryValueImpl(std::move(s)));
}
CefRefPtr<CefListValue> MakeList(std::shared_ptr<ListStorage> s) {
  if (!s) return nullptr;
  return CefRefPtr<CefListValue>(new ListValueImpl(std::move(s)));
}

std::shared_ptr<BinaryStorage> StorageOf(CefBinaryValue* v) {
  // Handles from any other implementation give null, which makes the setters that take them fail.
  auto* impl = dynamic_cast<BinaryValueImpl*>(v);
  return impl ? impl->storage() : nullptr;
}
std::shared_ptr<DictStorage> StorageOf(CefDictionaryValue* v) {
  auto* impl = dynamic_cast<DictionaryValueImpl*>(v);
  return impl ? impl->storage() : nullptr;
}
std::shared_ptr<ListStorage> StorageOf(CefListValue* v) {
  auto* impl = dynamic_cast<ListValueImpl*>(v);
  return impl ? impl->storage() : nullptr;
}
bool SetEncoded(CefListValue* list, size_t index, cef_value_type_t type,
                std::string bytes, int height) {
  auto* impl = dynamic_cast<ListValueImpl*>(list);
  // Only lists and dictionaries can be held encoded.
  if (!impl || (type != VTYPE_LIST && type != VTYPE_DICTIONARY)) return false;
  return impl->SetEncoded(index, type, std::move(bytes), height);
}
bool SetEncoded(CefDictionaryValue* dict, const std::string& key,
                cef_value_type_t type, std::string bytes, int height) {
  auto* impl = dynamic_cast<DictionaryValueImpl*>(dict);
  if (!impl || (type != VTYPE_LIST && type != VTYPE_DICTIONARY)) return false;
  return impl->SetEncoded(key, type, std::move(bytes), height);
}
bool DatumOf(CefValue* v, Datum& out) {
  auto* impl = dynamic_cast<ValueImpl*>(v);
  if (!impl) return false;
  // Copies the Datum, so a complex value shares its storage with the handle.
  out = impl->datum();
  return true;
}

}  // namespace cef_internal

// ---------------------------------------------------------------------------
// Public factories.

CefRefPtr<CefValue> CefValue::Create() {
  // Starts with the same default datum that SetNull stores.
  return cef_internal::MakeValue(cef_internal::Datum());
}

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data,
                                                 size_t data_size) {
  // Null data is refused with a nonzero size; with size 0 it gives an empty binary.
  if (!data && data_size) return nullptr;
  auto s = std::make_shared<cef_internal::BinaryStorage>();
  const auto* p = static_cast<const unsigned char*>(data);
  if (data_size) s->bytes.assign(p, p + data_size);
  return cef_internal::MakeBinary(std::move(s));
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() {
  return cef_internal::MakeDictionary(
      std::make_shared<cef_internal::DictStorage>());
}

CefRefPtr<CefListValue> CefListValue::Create() {
  return cef_internal::MakeList(std::make_shared<cef_internal::ListStorage>());
}
