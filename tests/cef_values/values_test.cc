/*
 * Specifies the behavior of CefValue, CefListValue, CefDictionaryValue and CefBinaryValue: typed
 * getters, list resizing, dictionary key order, and the ownership rules that decide whether
 * setting a container attaches it or stores a copy. An unowned list or dictionary is attached in
 * place, so writes through either handle are seen by both. One that is already owned, or one that
 * would form a cycle, is copied instead. Removed, replaced, cleared or truncated children become
 * independent again. The last tests cover reference counting and hand-off across threads and the
 * UTF-8/UTF-16 conversion of CefString.
 */
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "include/cef_values.h"

namespace {

// One list holding one value of every type, in the order of the type enum.
CefRefPtr<CefListValue> EveryType() {
  auto list = CefListValue::Create();
  list->SetNull(0);
  list->SetBool(1, true);
  list->SetInt(2, 7);
  list->SetDouble(3, 2.5);
  list->SetString(4, "s");
  const char bytes[] = {1, 2, 3};
  list->SetBinary(5, CefBinaryValue::Create(bytes, sizeof(bytes)));
  auto dict = CefDictionaryValue::Create();
  dict->SetInt("k", 1);
  list->SetDictionary(6, dict);
  auto inner = CefListValue::Create();
  inner->SetInt(0, 1);
  list->SetList(7, inner);
  return list;
}

// Expected result of each getter at one index: the typed getters return false, 0, 0.0 or "" when
// the stored type does not match, and the pointer getters return non-null only for their own type.
struct GetterCase {
  size_t index;
  cef_value_type_t type;
  bool b;
  int i;
  double d;
  const char* s;
  bool has_binary, has_dict, has_list;
};

const GetterCase kGetterCases[] = {
    {0, VTYPE_NULL, false, 0, 0.0, "", false, false, false},
    {1, VTYPE_BOOL, true, 0, 0.0, "", false, false, false},
    // An INT reads as a double too, but never the other way round.
    {2, VTYPE_INT, false, 7, 7.0, "", false, false, false},
    {3, VTYPE_DOUBLE, false, 0, 2.5, "", false, false, false},
    {4, VTYPE_STRING, false, 0, 0.0, "s", false, false, false},
    {5, VTYPE_BINARY, false, 0, 0.0, "", true, false, false},
    {6, VTYPE_DICTIONARY, false, 0, 0.0, "", false, true, false},
    {7, VTYPE_LIST, false, 0, 0.0, "", false, false, true},
    {8, VTYPE_INVALID, false, 0, 0.0, "", false, false, false},  // missing
};

TEST(ListValue, GettersAnswerDefaultsOnMismatch) {
  auto list = EveryType();
  for (const auto& c : kGetterCases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(c.type, list->GetType(c.index));
    EXPECT_EQ(c.b, list->GetBool(c.index));
    EXPECT_EQ(c.i, list->GetInt(c.index));
    EXPECT_EQ(c.d, list->GetDouble(c.index));
    EXPECT_EQ(c.s, list->GetString(c.index).ToString());
    EXPECT_EQ(c.has_binary, list->GetBinary(c.index) != nullptr);
    EXPECT_EQ(c.has_dict, list->GetDictionary(c.index) != nullptr);
    EXPECT_EQ(c.has_list, list->GetList(c.index) != nullptr);
    // GetValue returns null only for the missing index, so even a stored null comes back as a box.
    EXPECT_EQ(c.type != VTYPE_INVALID, list->GetValue(c.index) != nullptr);
  }
}

TEST(DictionaryValue, GettersAnswerDefaultsOnMismatch) {
  auto list = EveryType();
  auto dict = CefDictionaryValue::Create();
  // Storing each entry under the keys "0" to "7" lets the same table test key lookups, with "8" as
  // the absent key.
  for (size_t i = 0; i < list->GetSize(); ++i)
    dict->SetValue(std::to_string(i), list->GetValue(i));
  for (const auto& c : kGetterCases) {
    SCOPED_TRACE(c.index);
    const CefString key(std::to_string(c.index));
    EXPECT_EQ(c.type, dict->GetType(key));
    EXPECT_EQ(c.b, dict->GetBool(key));
    EXPECT_EQ(c.i, dict->GetInt(key));
    EXPECT_EQ(c.d, dict->GetDouble(key));
    EXPECT_EQ(c.s, dict->GetString(key).ToString());
    EXPECT_EQ(c.has_binary, dict->GetBinary(key) != nullptr);
    EXPECT_EQ(c.has_dict, dict->GetDictionary(key) != nullptr);
    EXPECT_EQ(c.has_list, dict->GetList(key) != nullptr);
    EXPECT_EQ(c.type != VTYPE_INVALID, dict->GetValue(key) != nullptr);
  }
}

TEST(Value, GettersAnswerDefaultsOnMismatch) {
  auto list = EveryType();
  for (const auto& c : kGetterCases) {
    // A missing index has no value to fetch, so that row is skipped here.
    if (c.type == VTYPE_INVALID) continue;
    SCOPED_TRACE(c.index);
    auto v = list->GetValue(c.index);
    EXPECT_EQ(c.type, v->GetType());
    EXPECT_EQ(c.b, v->GetBool());
    EXPECT_EQ(c.i, v->GetInt());
    EXPECT_EQ(c.d, v->GetDouble());
    EXPECT_EQ(c.s, v->GetString().ToString());
    EXPECT_EQ(c.has_binary, v->GetBinary() != nullptr);
    EXPECT_EQ(c.has_dict, v->GetDictionary() != nullptr);
    EXPECT_EQ(c.has_list, v->GetList() != nullptr);
  }
  // A newly created value is VTYPE_NULL, not VTYPE_INVALID.
  EXPECT_EQ(VTYPE_NULL, CefValue::Create()->GetType());
}

TEST(Value, IntAndDoubleStayDistinct) {
  auto list = CefListValue::Create();
  list->SetDouble(0, 2.0);
  list->SetInt(1, 2);
  EXPECT_EQ(VTYPE_DOUBLE, list->GetType(0));
  // GetInt on a double returns 0 rather than converting, while GetDouble on an int converts;
  // IsEqual treats int 2 and double 2.0 as different.
  EXPECT_EQ(0, list->GetInt(0));
  EXPECT_EQ(2.0, list->GetDouble(1));
  EXPECT_FALSE(list->GetValue(0)->IsEqual(list->GetValue(1)));
}

TEST(ListValue, SettingPastTheEndPadsWithNull) {
  auto list = CefListValue::Create();
  // Setting index 3 in an empty list grows it to four items, with nulls at 0 to 2.
  EXPECT_TRUE(list->SetInt(3, 9));
  ASSERT_EQ(4u, list->GetSize());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(VTYPE_NULL, list->GetType(i));
  EXPECT_EQ(9, list->GetInt(3));

  EXPECT_TRUE(list->SetSize(6));
  EXPECT_EQ(VTYPE_NULL, list->GetType(5));
  // Shrinking drops the tail, so index 3 now reads as VTYPE_INVALID.
  EXPECT_TRUE(list->SetSize(2));
  EXPECT_EQ(2u, list->GetSize());
  EXPECT_EQ(VTYPE_INVALID, list->GetType(3));
}

TEST(ListValue, AbsurdSizesFailWithoutChange) {
  auto list = CefListValue::Create();
  list->SetInt(0, 1);
  const size_t huge = std::numeric_limits<size_t>::max();
  // Sizes and indexes at the top of the size_t range are refused with false, and the one existing
  // item is left as it was.
  EXPECT_FALSE(list->SetSize(huge));
  EXPECT_FALSE(list->SetInt(huge, 2));
  EXPECT_FALSE(list->SetList(huge - 1, CefListValue::Create()));
  ASSERT_EQ(1u, list->GetSize());
  EXPECT_EQ(1, list->GetInt(0));
}

TEST(ListValue, RemoveShiftsAndRejectsOutOfRange) {
  auto list = CefListValue::Create();
  for (int i = 0; i < 3; ++i) list->SetInt(i, i * 10);
  // Index 3 equals the size, so it is out of range. Removing index 1 moves the 20 down into its
  // place.
  EXPECT_FALSE(list->Remove(3));
  EXPECT_TRUE(list->Remove(1));
  ASSERT_EQ(2u, list->GetSize());
  EXPECT_EQ(0, list->GetInt(0));
  EXPECT_EQ(20, list->GetInt(1));
  EXPECT_TRUE(list->Clear());
  EXPECT_EQ(0u, list->GetSize());
  EXPECT_FALSE(list->Remove(0));
}

TEST(DictionaryValue, KeysAreSortedByUtf8Bytes) {
  auto dict = CefDictionaryValue::Create();
  // U+FFFF sorts before U+10000 in UTF-8, after it in UTF-16.
  const CefString high(std::u16string(u"\U00010000"));
  const CefString bmp(std::u16string(u"\uFFFF"));
  for (const CefString& k : {CefString("b"), high, CefString("a.b"), bmp,
                             CefString("B"), CefString(""), CefString("a")})
    dict->SetBool(k, true);
  // GetKeys appends rather than replacing, so the pre-filled "kept" stays first and the sorted
  // keys follow it.
  CefDictionaryValue::KeyList keys{CefString("kept")};
  EXPECT_TRUE(dict->GetKeys(keys));
  // Sorting by UTF-8 bytes puts "" first, puts uppercase 'B' before lowercase letters, and puts
  // "a" before "a.b".
  const std::vector<CefString> expected = {"kept", "", "B", "a", "a.b", "b",
                                           bmp, high};
  EXPECT_EQ(expected, keys);
  // Dots are plain characters, not paths.
  EXPECT_TRUE(dict->HasKey("a.b"));
  EXPECT_FALSE(dict->HasKey("a.c"));
  EXPECT_TRUE(dict->Remove("a.b"));
  EXPECT_FALSE(dict->Remove("a.b"));
  // Seven keys were set and one removed, leaving six.
  EXPECT_EQ(6u, dict->GetSize());
}

TEST(Containment, UnownedValueIsAttachedByReference) {
  auto parent = CefDictionaryValue::Create();
  auto child = CefListValue::Create();
  EXPECT_FALSE(child->IsOwned());
  // child was unowned, so the dictionary takes the same object; IsSame holds, and writes through
  // either handle are seen by the other.
  ASSERT_TRUE(parent->SetList("c", child));
  EXPECT_TRUE(child->IsOwned());
  EXPECT_TRUE(child->IsSame(parent->GetList("c")));

  child->SetInt(0, 5);  // through the original handle
  EXPECT_EQ(5, parent->GetList("c")->GetInt(0));
  parent->GetList("c")->SetString(1, "x");  // through a view
  EXPECT_EQ("x", child->GetString(1).ToString());
}

TEST(Containment, OwnedValueIsCopied) {
  auto first = CefListValue::Create();
  auto second = CefListValue::Create();
  auto child = CefDictionaryValue::Create();
  first->SetDictionary(0, child);
  second->SetDictionary(0, child);  // already owned by |first|

  // second holds an equal but separate copy, so a later write through child reaches only first.
  EXPECT_FALSE(child->IsSame(second->GetDictionary(0)));
  EXPECT_TRUE(child->IsEqual(second->GetDictionary(0)));
  child->SetInt("n", 1);
  EXPECT_FALSE(second->GetDictionary(0)->HasKey("n"));
  EXPECT_TRUE(first->GetDictionary(0)->HasKey("n"));
}

TEST(Containment, SettingAChildBackIntoItsPlaceKeepsIt) {
  auto parent = CefListValue::Create();
  auto child = CefListValue::Create();
  parent->SetList(0, child);
  // Setting the child back into its own slot keeps the attachment, and writes through child still
  // reach parent.
  EXPECT_TRUE(parent->SetList(0, parent->GetList(0)));
  child->SetInt(0, 1);
  EXPECT_EQ(1, parent->GetList(0)->GetInt(0));
}

TEST(Containment, NestedViewsWriteThrough) {
  auto root = CefDictionaryValue::Create();
  auto mid = CefListValue::Create();
  auto leaf = CefDictionaryValue::Create();
  mid->SetDictionary(2, leaf);
  root->SetList("mid", mid);
  // A chain of views two levels deep writes into the original leaf object.
  root->GetList("mid")->GetDictionary(2)->SetString("k", "v");
  EXPECT_EQ("v", leaf->GetString("k").ToString());
  EXPECT_EQ("v", mid->GetDictionary(2)->GetString("k").ToString());
}

TEST(Containment, RemovedOrReplacedChildBecomesIndependent) {
  auto parent = CefListValue::Create();
  parent->SetList(0, CefListValue::Create());
  parent->SetList(1, CefListValue::Create());
  auto removed = parent->GetList(0);
  auto replaced = parent->GetList(1);
  removed->SetInt(0, 1);
  replaced->SetInt(0, 2);

  ASSERT_TRUE(parent->Remove(0));  // old index 1 moves to 0
  ASSERT_TRUE(parent->SetInt(0, 3));

  // Both former children stay valid, report not owned and accept writes, keeping their earlier
  // contents of 1 and 2.
  for (auto& v : {removed, replaced}) {
    EXPECT_TRUE(v->IsValid());
    EXPECT_FALSE(v->IsOwned());
    EXPECT_TRUE(v->SetInt(1, 4));
  }
  EXPECT_EQ(1, removed->GetInt(0));
  EXPECT_EQ(2, replaced->GetInt(0));
  ASSERT_EQ(1u, parent->GetSize());
  EXPECT_EQ(3, parent->GetInt(0));

  // A detached value is free to be attached again.
  auto other = CefDictionaryValue::Create();
  other->SetList("r", removed);
  // IsSame shows that removed was attached, not copied.
  EXPECT_TRUE(removed->IsSame(other->GetList("r")));
}

TEST(Containment, ClearAndTruncateDetachChildren) {
  auto dict = CefDictionaryValue::Create();
  dict->SetList("l", CefListValue::Create());
  auto from_dict = dict->GetList("l");
  // Clear on a dictionary and shrinking SetSize on a list detach children the same way Remove
  // does, and the detached dictionary still accepts writes.
  dict->Clear();
  EXPECT_FALSE(from_dict->IsOwned());

  auto list = CefListValue::Create();
  list->SetDictionary(3, CefDictionaryValue::Create());
  auto from_list = list->GetDictionary(3);
  list->SetSize(1);
  EXPECT_FALSE(from_list->IsOwned());
  EXPECT_TRUE(from_list->SetInt("still", 1));
}

TEST(Containment, ViewsOutliveTheirParent) {
  CefRefPtr<CefListValue> grandchild;
  CefRefPtr<CefDictionaryValue> child;
  {
    auto root = CefListValue::Create();
    auto c = CefDictionaryValue::Create();
    auto g = CefListValue::Create();
    g->SetString(0, "deep");
    c->SetList("g", g);
    root->SetDictionary(0, c);
    child = root->GetDictionary(0);
    grandchild = root->GetDictionary(0)->GetList("g");
  }  // every other handle to the root is gone
  EXPECT_TRUE(child->IsValid());
  // child is out of the root but still owns grandchild. Releasing child then detaches grandchild,
  // which keeps its data and accepts writes.
  EXPECT_FALSE(child->IsOwned());
  EXPECT_TRUE(grandchild->IsOwned());  // still inside |child|
  EXPECT_EQ("deep", grandchild->GetString(0).ToString());
  child = nullptr;
  EXPECT_FALSE(grandchild->IsOwned());
  EXPECT_EQ("deep", grandchild->GetString(0).ToString());
  EXPECT_TRUE(grandchild->SetInt(1, 1));
}

TEST(Containment, InsertingIntoItselfCopiesInsteadOfLooping) {
  auto list = CefListValue::Create();
  list->SetInt(0, 1);
  // Inserting a list into itself stores a copy taken before the insert, so the inner list has one
  // item and no loop forms; the outer list stays unowned.
  ASSERT_TRUE(list->SetList(1, list));
  EXPECT_FALSE(list->IsOwned());
  auto inner = list->GetList(1);
  EXPECT_EQ(1u, inner->GetSize());  // the list as it was before
  EXPECT_FALSE(inner->IsSame(list));

  // An ancestor inserted below its own descendant is copied too.
  auto root = CefDictionaryValue::Create();
  auto kid = CefDictionaryValue::Create();
  root->SetDictionary("kid", kid);
  // Inserting root under its own child also copies: the copy holds kid as it was before, without a
  // "root" key, so the tree stays finite.
  ASSERT_TRUE(kid->SetDictionary("root", root));
  EXPECT_FALSE(root->IsOwned());
  EXPECT_TRUE(kid->GetDictionary("root")->HasKey("kid"));
  EXPECT_FALSE(kid->GetDictionary("root")->GetDictionary("kid")->HasKey("root"));
}

TEST(Containment, NestingIsLimited) {
  auto outer = CefListValue::Create();
  auto tip = outer;
  // 255 wraps around the initial list give 256 levels, with tip as the innermost list.
  for (int depth = 1; depth < 256; ++depth) {
    auto wrapper = CefListValue::Create();
    ASSERT_TRUE(wrapper->SetList(0, outer)) << depth;
    outer = wrapper;
  }
  // 256 levels now: nothing more may go below the tip or above the top.
  EXPECT_TRUE(tip->SetInt(0, 1));
  // A scalar may still go into the deepest list, but another list may not, and the failed SetList
  // leaves its size at 1.
  EXPECT_FALSE(tip->SetList(1, CefListValue::Create()));
  EXPECT_EQ(1u, tip->GetSize());
  auto wrapper = CefDictionaryValue::Create();
  // Placing the whole 256-level tree inside a dictionary would make 257 levels, so it fails and
  // outer stays unowned; copying a tree at the limit still works.
  EXPECT_FALSE(wrapper->SetList("x", outer));
  EXPECT_FALSE(outer->IsOwned());
  EXPECT_TRUE(outer->Copy()->IsEqual(outer));
}

TEST(Value, BoxReferencesWithoutTakingOwnership) {
  auto list = CefListValue::Create();
  auto box = CefValue::Create();
  // A box holding a list does not take ownership; the list stays unowned, and the box sees writes
  // made through list.
  ASSERT_TRUE(box->SetList(list));
  EXPECT_FALSE(list->IsOwned());
  EXPECT_TRUE(box->GetList()->IsSame(list));
  list->SetInt(0, 4);
  EXPECT_EQ(4, box->GetList()->GetInt(0));

  // Putting the box into a container attaches the unowned list it holds.
  auto dict = CefDictionaryValue::Create();
  ASSERT_TRUE(dict->SetValue("l", box));
  EXPECT_TRUE(list->IsOwned());
  EXPECT_TRUE(box->IsOwned());
  // After the insert, the dictionary's list is the original list and its value is the box object
  // itself.
  EXPECT_TRUE(dict->GetList("l")->IsSame(list));
  EXPECT_TRUE(box->IsSame(dict->GetValue("l")));

  // Once owned, a second container gets a copy.
  auto other = CefListValue::Create();
  other->SetValue(0, box);
  EXPECT_FALSE(other->GetList(0)->IsSame(list));
}

TEST(Value, GetValueCopiesSimpleAndViewsComplex) {
  auto list = CefListValue::Create();
  list->SetInt(0, 1);
  list->SetList(1, CefListValue::Create());
  // GetValue copies a simple value, so SetInt on the result leaves the stored 1 in place, while a
  // list entry comes back as an owned view whose writes reach the container.
  auto simple = list->GetValue(0);
  simple->SetInt(2);
  EXPECT_EQ(1, list->GetInt(0));
  auto complex = list->GetValue(1);
  EXPECT_TRUE(complex->IsOwned());
  complex->GetList()->SetBool(0, true);
  EXPECT_TRUE(list->GetList(1)->GetBool(0));
  // Re-pointing the box leaves the container alone.
  complex->SetNull();
  EXPECT_EQ(VTYPE_LIST, list->GetType(1));
}

TEST(Value, EqualityIsDeepAndSamenessIsIdentity) {
  auto a = EveryType();
  // Copy makes an equal but distinct tree. Editing the copy's nested containers breaks equality
  // until undone, a SetSize that adds a trailing null counts as a difference, and comparing with
  // nullptr is false.
  auto b = a->Copy();
  EXPECT_TRUE(a->IsEqual(b));
  EXPECT_FALSE(a->IsSame(b));
  EXPECT_TRUE(a->IsSame(a));
  b->GetDictionary(6)->SetInt("k", 2);
  EXPECT_FALSE(a->IsEqual(b));
  b->GetDictionary(6)->SetInt("k", 1);
  EXPECT_TRUE(a->IsEqual(b));
  b->GetList(7)->SetSize(2);
  EXPECT_FALSE(a->IsEqual(b));
  EXPECT_FALSE(a->IsEqual(nullptr));
}

TEST(DictionaryValue, CopyCanLeaveOutEmptyChildren) {
  auto dict = CefDictionaryValue::Create();
  dict->SetDictionary("a", CefDictionaryValue::Create());
  dict->SetList("b", CefListValue::Create());
  auto c = CefDictionaryValue::Create();
  c->SetList("d", CefListValue::Create());
  dict->SetDictionary("c", c);  // empty once its own child is dropped
  dict->SetInt("e", 1);
  auto g = CefListValue::Create();
  g->SetInt(0, 1);
  g->SetList(1, CefListValue::Create());
  dict->SetList("g", g);
  dict->SetBinary("h", CefBinaryValue::Create(nullptr, 0));

  // Copy(true) leaves out empty dictionaries and lists, nested ones too. "c" goes once its empty
  // child is dropped, and "g" loses its empty inner list. Scalars and the empty binary "h" are
  // kept.
  auto pruned = dict->Copy(true);
  CefDictionaryValue::KeyList keys;
  pruned->GetKeys(keys);
  EXPECT_EQ((std::vector<CefString>{"e", "g", "h"}), keys);
  EXPECT_EQ(1u, pruned->GetList("g")->GetSize());

  // Copy(false) keeps everything, returns an unowned root, and copies nested containers instead of
  // sharing them.
  auto full = dict->Copy(false);
  EXPECT_TRUE(full->IsEqual(dict));
  EXPECT_FALSE(full->IsOwned());
  EXPECT_FALSE(full->GetDictionary("c")->IsSame(c));
}

TEST(BinaryValue, ReadsFromAnOffset) {
  const unsigned char bytes[] = {10, 11, 12, 13, 14};
  auto bin = CefBinaryValue::Create(bytes, sizeof(bytes));
  EXPECT_EQ(5u, bin->GetSize());
  unsigned char out[8] = {};
  // GetData copies at most buffer_size bytes starting at data_offset. From offset 2 only three of
  // the five bytes remain, a two-byte buffer gets two, an offset equal to the size gives zero, and
  // a null buffer gives zero.
  EXPECT_EQ(3u, bin->GetData(out, sizeof(out), 2));
  EXPECT_EQ(12, out[0]);
  EXPECT_EQ(14, out[2]);
  EXPECT_EQ(2u, bin->GetData(out, 2, 0));
  EXPECT_EQ(0u, bin->GetData(out, sizeof(out), 5));
  EXPECT_EQ(0u, bin->GetData(nullptr, 4, 0));
  // Create refuses a null pointer paired with a nonzero size, unlike the null-and-zero case used
  // elsewhere.
  EXPECT_EQ(nullptr, CefBinaryValue::Create(nullptr, 3));
  EXPECT_TRUE(bin->IsEqual(bin->Copy()));
  EXPECT_FALSE(bin->IsSame(bin->Copy()));
}

TEST(Value, ReferenceCountsSurviveConcurrentHandles) {
  auto list = CefListValue::Create();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads copy and release the handle 20000 times each; after they join, only the test's
    // own reference may remain.
    threads.emplace_back([list] {
      for (int i = 0; i < 20000; ++i) {
        CefRefPtr<CefListValue> copy = list;
        (void)copy;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(list->HasOneRef());
}

TEST(Value, HandedToAnotherThread) {
  auto dict = CefDictionaryValue::Create();
  dict->SetString("from", "main");
  // The worker's write is read only after join, which orders the two accesses to the dictionary.
  std::thread([dict] { dict->SetString("to", "worker"); }).join();
  EXPECT_EQ("worker", dict->GetString("to").ToString());
}

}  // namespace

TEST(CefStringText, Utf8RoundTripsThroughUtf16) {
  struct Case {
    std::string in;
    std::u16string wide;
    std::string back;  // invalid input comes back with U+FFFD
  };
  // Embedded NULs survive because the length is given explicitly. An invalid byte, and a sequence
  // cut off at the end, each become one U+FFFD, which converts back to UTF-8 as that replacement
  // character.
  const Case cases[] = {
      {"", u"", ""},
      {"plain ascii", u"plain ascii", "plain ascii"},
      {std::string("nul\0inside", 10), std::u16string(u"nul\0inside", 10),
       std::string("nul\0inside", 10)},
      {"caf\xC3\xA9 ok", u"caf\u00E9 ok", "caf\xC3\xA9 ok"},
      {"\xF0\x9F\x98\x80" "a", u"\U0001F600a", "\xF0\x9F\x98\x80" "a"},
      {"a\xFF" "b", u"a\uFFFDb", "a\xEF\xBF\xBD" "b"},
      {"x\xC3", u"x\uFFFD", "x\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    const CefString s(c.in);
    EXPECT_EQ(c.wide, s.ToString16()) << c.in;
    EXPECT_EQ(c.back, s.ToString()) << c.in;
  }
}
