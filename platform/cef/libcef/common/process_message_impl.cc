/*
 * Implements process messages as a name plus a shared argument-list storage, with a read-only
 * switch that the runtime flips through MakeProcessMessageReadOnly. The message marks its storage
 * as held for as long as it lives. CreateProcessMessage refuses storage that already reports
 * itself owned.
 */
#include "libcef/common/process_message_impl.h"

#include <memory>
#include <utility>

#include "libcef/common/values_impl.h"

namespace cef_internal {
namespace {

class ProcessMessageImpl : public CefProcessMessage {
 public:
  ProcessMessageImpl(CefString name, std::shared_ptr<ListStorage> args)
      : name_(std::move(name)), args_(std::move(args)) {
    // The message owns its list: setting it into a container copies it.
    args_->held = true;
  }
  ~ProcessMessageImpl() override {
    // Views that outlive the message keep the list as an unowned value.
    args_->held = false;
  }

  bool IsValid() override { return true; }
  bool IsReadOnly() override { return read_only_; }
  CefRefPtr<CefProcessMessage> Copy() override {
    // The copy starts writable, because read_only_ is not carried over. It gets its storage from
    // CopyList.
    return new ProcessMessageImpl(name_, CopyList(*args_));
  }
  CefString GetName() override { return name_; }
  CefRefPtr<CefListValue> GetArgumentList() override {
    return MakeList(args_);
  }

  void MakeReadOnly() {
    read_only_ = true;
    MarkReadOnly(*args_);
  }

 private:
  const CefString name_;
  const std::shared_ptr<ListStorage> args_;
  bool read_only_ = false;
  IMPLEMENT_REFCOUNTING(ProcessMessageImpl);
};

}  // namespace

void MakeProcessMessageReadOnly(CefRefPtr<CefProcessMessage> message) {
  if (auto* impl = dynamic_cast<ProcessMessageImpl*>(message.get()))
    impl->MakeReadOnly();
}

CefRefPtr<CefProcessMessage> CreateProcessMessage(
    const CefString& name, std::shared_ptr<ListStorage> args) {
  // Null storage yields a null message rather than one with no arguments.
  if (!args || args->owned()) return nullptr;
  return new ProcessMessageImpl(name, std::move(args));
}

}  // namespace cef_internal

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return cef_internal::CreateProcessMessage(
      name, std::make_shared<cef_internal::ListStorage>());
}
