/*
 * Checks how a CefProcessMessage holds its argument list. The message creates one list, repeated
 * GetArgumentList calls return that same list, and the list counts as owned by the message.
 * MakeProcessMessageReadOnly freezes the list and every container nested in it, including handles
 * taken earlier. Ownership decides copying: an owned list put into another container is stored as
 * a snapshot, and handles taken from a message stay usable after the message is released. Copy
 * gives a deep, writable duplicate.
 */
#include <gtest/gtest.h>

#include "include/cef_process_message.h"
#include "libcef/common/process_message_impl.h"

namespace {

using cef_internal::MakeProcessMessageReadOnly;

TEST(ProcessMessage, OwnsOneArgumentList) {
  auto msg = CefProcessMessage::Create("JSCommond");
  EXPECT_TRUE(msg->IsValid());
  EXPECT_FALSE(msg->IsReadOnly());
  EXPECT_EQ("JSCommond", msg->GetName().ToString());
  auto args = msg->GetArgumentList();
  // IsSame compares identity, so both calls return the same underlying list rather than copies.
  EXPECT_TRUE(args->IsSame(msg->GetArgumentList()));
  EXPECT_TRUE(args->IsOwned());
  args->SetInt(0, 42);
  EXPECT_EQ(42, msg->GetArgumentList()->GetInt(0));

  // Belonging to the message, the list is copied into other containers.
  auto other = CefListValue::Create();
  // args is owned by the message, so SetList stores a snapshot. The later SetInt(1, ...) grows
  // args to two items, but the stored copy keeps one.
  other->SetList(0, args);
  EXPECT_FALSE(other->GetList(0)->IsSame(args));
  args->SetInt(1, 1);
  EXPECT_EQ(1u, other->GetList(0)->GetSize());
}

TEST(ProcessMessage, ReadOnlyFreezesEveryHandle) {
  auto msg = CefProcessMessage::Create("InvokeCallback");
  auto args = msg->GetArgumentList();
  args->SetInt(0, 1);
  auto inner = CefDictionaryValue::Create();
  inner->SetList("l", CefListValue::Create());
  args->SetDictionary(1, inner);
  auto deep = inner->GetList("l");

  // Freezing reaches handles taken before the call, including deep, which is two containers down.
  MakeProcessMessageReadOnly(msg);
  EXPECT_TRUE(msg->IsReadOnly());
  for (auto list : {args, msg->GetArgumentList(), deep}) {
    EXPECT_TRUE(list->IsReadOnly());
    // Each mutator reports failure with false and changes nothing, as the checks on args and deep
    // afterwards confirm.
    EXPECT_FALSE(list->SetInt(0, 2));
    EXPECT_FALSE(list->SetSize(0));
    EXPECT_FALSE(list->Clear());
  }
  EXPECT_TRUE(inner->IsReadOnly());
  EXPECT_FALSE(inner->SetBool("b", true));
  EXPECT_FALSE(inner->Remove("l"));
  EXPECT_FALSE(args->Remove(0));
  EXPECT_EQ(1, args->GetInt(0));
  EXPECT_EQ(0u, deep->GetSize());
  // The box returned for a dictionary entry shares the frozen dictionary, so the box is read-only
  // too and cannot be re-pointed to an int.
  auto box = args->GetValue(1);
  EXPECT_TRUE(box->IsReadOnly());
  EXPECT_FALSE(box->SetInt(3));
  EXPECT_EQ(VTYPE_DICTIONARY, box->GetType());
  // A simple value comes out as a writable copy.
  EXPECT_TRUE(args->GetValue(0)->SetInt(5));

  // Copies are writable, and a read-only value set elsewhere is copied.
  auto copy = msg->Copy();
  EXPECT_FALSE(copy->IsReadOnly());
  EXPECT_TRUE(copy->GetArgumentList()->SetInt(0, 9));
  EXPECT_EQ(1, args->GetInt(0));
  auto writable = CefListValue::Create();
  // deep is owned and read-only, so SetList stores a writable copy instead of attaching it.
  writable->SetList(0, deep);
  EXPECT_FALSE(writable->GetList(0)->IsReadOnly());
  EXPECT_TRUE(writable->GetList(0)->SetInt(0, 1));
}

TEST(ProcessMessage, ArgumentsOutliveTheMessage) {
  CefRefPtr<CefListValue> args;
  CefRefPtr<CefListValue> nested;
  {
    auto msg = CefProcessMessage::Create("m");
    msg->GetArgumentList()->SetList(0, CefListValue::Create());
    msg->GetArgumentList()->GetList(0)->SetString(0, "kept");
    args = msg->GetArgumentList();
    nested = args->GetList(0);
  }
  // Once the message is gone, the list is no longer owned, yet its contents and the nested list
  // stay reachable through the held handles. Dropping args then detaches nested as well, which
  // keeps its data.
  EXPECT_FALSE(args->IsOwned());
  EXPECT_EQ("kept", nested->GetString(0).ToString());
  args = nullptr;
  EXPECT_FALSE(nested->IsOwned());
  EXPECT_EQ("kept", nested->GetString(0).ToString());
}

TEST(ProcessMessage, CopyIsDeep) {
  auto msg = CefProcessMessage::Create("m");
  msg->GetArgumentList()->SetList(0, CefListValue::Create());
  auto copy = msg->Copy();
  EXPECT_EQ("m", copy->GetName().ToString());
  EXPECT_TRUE(copy->GetArgumentList()->IsEqual(msg->GetArgumentList()));
  // Writing into the copy's nested list leaves the original's nested list empty, so the copy
  // reaches below the top level.
  copy->GetArgumentList()->GetList(0)->SetInt(0, 1);
  EXPECT_EQ(0u, msg->GetArgumentList()->GetList(0)->GetSize());
}

}  // namespace
