// Script extensions: registration, and installation into new contexts.
//
// The engine has no "native function" declarations of its own, so each one
// is rewritten into an ordinary (hoisted) function declaration that forwards
// its name, receiver and arguments to a hidden global entry point; that entry
// point calls the extension's handler.

#include <string>

#include "libcef/renderer/v8/v8_context_impl.h"
#include "libcef/renderer/v8/v8_value_impl.h"

namespace cefv8 {

namespace {

thread_local ExtensionRegistry* t_current_registry = nullptr;

// Any code unit at or above 0x80 counts as an identifier character, so non-ASCII letters (and any
// other non-ASCII character) only ever extend a word.
bool IsIdStart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$' ||
         c >= 0x80;
}
bool IsIdPart(char16_t c) {
  return IsIdStart(c) || (c >= u'0' && c <= u'9');
}
bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' ||
         c == 0xA0 || c == 0xFEFF || c == 0x2028 || c == 0x2029;
}
bool IsLineBreak(char16_t c) {
  return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

// Keywords after which a slash starts a regular expression.
bool WordAllowsRegex(const std::u16string& word) {
  // A slash after one of these words starts a pattern, as in "return /x/g"; after any other word,
  // such as "a / b", it is a division.
  static const char16_t* const kWords[] = {u"return", u"typeof", u"case",       u"do",
                                           u"else",   u"in",     u"instanceof", u"new",
                                           u"delete", u"void",   u"throw",      u"yield",
                                           u"await"};
  for (const char16_t* w : kWords) {
    if (word == w) return true;
  }
  return false;
}

// Scans extension code with just enough lexical state (comments, strings, templates, regular
// expressions, substitution braces) that the word "native" is only rewritten where it appears as
// code, never inside text.
class Rewriter {
 public:
  Rewriter(const std::u16string& code, const std::u16string& dispatcher)
      : s_(code), dispatcher_(dispatcher) {}

  std::u16string Run() {
    out_.reserve(s_.size() + 64);
    while (i_ < s_.size()) Step();
    return out_;
  }

 private:
  char16_t At(size_t k) const { return k < s_.size() ? s_[k] : 0; }

  void Copy(size_t end) {
    out_.append(s_, i_, end - i_);
    i_ = end;
  }

  // Every branch ends with SetLast, so that a following slash can be told apart as division or
  // pattern: 'a' stands for a word, '0' for a number, '"' for a string or template, ')' for a
  // closing token or a pattern, '{' for an opened substitution.
  void Step() {
    const char16_t c = s_[i_];
    if (c == u'/' && At(i_ + 1) == u'/') {
      size_t e = i_ + 2;
      while (e < s_.size() && !IsLineBreak(s_[e])) ++e;
      Copy(e);
      return;
    }
    if (c == u'/' && At(i_ + 1) == u'*') {
      size_t e = s_.find(u"*/", i_ + 2);
      Copy(e == std::u16string::npos ? s_.size() : e + 2);
      return;
    }
    // An unterminated string stops at the line break; a backslash skips the next character, so an
    // escaped quote does not end the string.
    if (c == u'\'' || c == u'"') {
      size_t e = i_ + 1;
      while (e < s_.size() && s_[e] != c && !IsLineBreak(s_[e])) e += (s_[e] == u'\\') ? 2 : 1;
      Copy(std::min(e + 1, s_.size()));
      SetLast(u'"', false);
      return;
    }
    if (c == u'`') {
      ++i_;
      out_.push_back(c);
      TemplateBody();
      return;
    }
    // The pattern body runs to the first slash outside a [...] class, then its flag letters are
    // taken; for "/a[/]b/gi" the copy is all nine characters.
    if (c == u'/' && RegexAllowed()) {
      size_t e = i_ + 1;
      bool in_class = false;
      while (e < s_.size() && !IsLineBreak(s_[e])) {
        if (s_[e] == u'\\') {
          e += 2;
          continue;
        }
        if (s_[e] == u'[') in_class = true;
        else if (s_[e] == u']') in_class = false;
        else if (s_[e] == u'/' && !in_class) break;
        ++e;
      }
      ++e;
      while (e < s_.size() && IsIdPart(s_[e])) ++e;
      Copy(std::min(e, s_.size()));
      SetLast(u')', false);
      return;
    }
    // braces_ counts the braces opened inside each pending substitution, so in "${ {a:1}.a }" the
    // inner pair counts up to 1 and back, and only the last brace, seen at count 0, ends the
    // substitution.
    if (c == u'{' && !braces_.empty()) ++braces_.back();
    if (c == u'}' && !braces_.empty()) {
      if (braces_.back() == 0) {
        // End of a ${...} substitution: back into the template's text.
        braces_.pop_back();
        ++i_;
        out_.push_back(c);
        TemplateBody();
        return;
      }
      --braces_.back();
    }
    if (IsIdStart(c)) {
      size_t e = i_;
      while (e < s_.size() && IsIdPart(s_[e])) ++e;
      std::u16string word = s_.substr(i_, e - i_);
      // When TryNative declines, i_ is still at the word, so "native" is copied as an ordinary
      // identifier below.
      if (word == u"native" && TryNative(e)) return;
      Copy(e);
      last_word_ = word;
      SetLast(u'a', true);
      return;
    }
    if (c >= u'0' && c <= u'9') {
      size_t e = i_;
      while (e < s_.size() && (IsIdPart(s_[e]) || s_[e] == u'.')) ++e;
      Copy(e);
      SetLast(u'0', false);
      return;
    }
    // Any other character is copied alone; white space leaves the previous token as the one that
    // decides how a slash reads.
    Copy(i_ + 1);
    if (!IsSpace(c)) SetLast(c, false);
  }

  // Copies template text up to and including the closing backquote, or up
  // to a "${" (then scanning continues as code inside the substitution).
  void TemplateBody() {
    size_t e = i_;
    while (e < s_.size()) {
      if (s_[e] == u'\\') {
        e += 2;
        continue;
      }
      if (s_[e] == u'`') {
        Copy(e + 1);
        SetLast(u'"', false);
        return;
      }
      if (s_[e] == u'$' && At(e + 1) == u'{') {
        Copy(e + 2);
        braces_.push_back(0);
        SetLast(u'{', false);
        return;
      }
      ++e;
    }
    // An unterminated template takes the rest of the code.
    Copy(s_.size());
  }

  void SetLast(char16_t c, bool word) {
    last_ = c;
    last_is_word_ = word;
  }

  bool RegexAllowed() const {
    if (last_ == 0) return true;
    if (last_is_word_) return WordAllowsRegex(last_word_);
    return !(last_ == u')' || last_ == u']' || last_ == u'0' || last_ == u'"');
  }

  size_t SkipSpaces(size_t k, bool allow_newlines) const {
    while (k < s_.size() && IsSpace(s_[k]) && (allow_newlines || !IsLineBreak(s_[k]))) ++k;
    return k;
  }

  // "native" has been read up to |k|; matches "function NAME(ARGS);" and
  // emits the rewritten declaration.
  bool TryNative(size_t k) {
    // Only "native" and "function" must share a line; the remaining parts may be split over
    // several lines.
    k = SkipSpaces(k, false);
    if (s_.compare(k, 8, u"function") != 0 || IsIdPart(At(k + 8))) return false;
    k = SkipSpaces(k + 8, true);
    if (!IsIdStart(At(k))) return false;
    size_t name_start = k;
    while (k < s_.size() && IsIdPart(s_[k])) ++k;
    std::u16string name = s_.substr(name_start, k - name_start);
    k = SkipSpaces(k, true);
    if (At(k) != u'(') return false;
    size_t close = s_.find(u')', k);
    if (close == std::u16string::npos) return false;
    std::u16string params = s_.substr(k + 1, close - k - 1);
    // Only plain parameter lists of names, spaces and commas are accepted; defaults or
    // destructuring make the whole match fail, leaving the text as it was.
    for (char16_t c : params) {
      if (!(IsIdPart(c) || IsSpace(c) || c == u',')) return false;
    }
    k = SkipSpaces(close + 1, true);
    if (At(k) == u';') ++k;

    std::u16string flat_params;
    for (char16_t c : params) flat_params.push_back(IsLineBreak(c) ? u' ' : c);
    // For example "native function foo(a, b);" becomes "function foo(a, b) { return
    // __cefNativeDispatch0(\"foo\", this, arguments); }", with the extension's own dispatcher
    // name.
    out_ += u"function " + name + u"(" + flat_params + u") { return " + dispatcher_ +
            u"(\"" + name + u"\", this, arguments); }";
    // Keep the line count, so that later lines keep their numbers.
    for (size_t m = i_; m < k; ++m) {
      if (s_[m] == u'\n') out_.push_back(u'\n');
    }
    // The optional semicolon is consumed, and the declaration's end counts as '}', after which a
    // slash starts a pattern.
    i_ = k;
    SetLast(u'}', false);
    return true;
  }

  const std::u16string& s_;
  const std::u16string& dispatcher_;
  std::u16string out_;
  size_t i_ = 0;
  char16_t last_ = 0;
  bool last_is_word_ = false;
  std::u16string last_word_;
  // Open braces inside each pending ${...} substitution.
  std::vector<int> braces_;
};

}  // namespace

std::u16string RewriteNativeDeclarations(const std::u16string& code,
                                         const std::u16string& dispatcher) {
  return Rewriter(code, dispatcher).Run();
}

ExtensionRegistry& ExtensionRegistry::Default() {
  // Allocated once and never deleted, so it stays usable however late it is reached.
  static ExtensionRegistry* registry = new ExtensionRegistry();
  return *registry;
}

ExtensionRegistry& ExtensionRegistry::Current() {
  // A ScopedExtensionRegistry on this thread overrides the process-wide registry.
  return t_current_registry ? *t_current_registry : Default();
}

bool ExtensionRegistry::Register(const CefString& name,
                                 const CefString& code,
                                 CefRefPtr<CefV8Handler> handler) {
  // Empty names or code and names already registered are refused with false; the list keeps its
  // first registration.
  if (name.empty() || code.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& ext : extensions_) {
    if (ext.name == name) return false;
  }
  extensions_.push_back(ExtensionInfo{name, code, handler});
  return true;
}

std::vector<ExtensionInfo> ExtensionRegistry::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return extensions_;
}

void ExtensionRegistry::Clear() {
  // The lock is released before |gone| is destroyed, so the extensions' handlers are let go of
  // outside the lock.
  std::vector<ExtensionInfo> gone;
  std::lock_guard<std::mutex> lock(mutex_);
  gone.swap(extensions_);
}

ScopedExtensionRegistry::ScopedExtensionRegistry(ExtensionRegistry* registry)
    : previous_(t_current_registry) {
  // The previous registry is kept and restored on destruction, so scopes nest.
  t_current_registry = registry;
}

ScopedExtensionRegistry::~ScopedExtensionRegistry() {
  t_current_registry = previous_;
}

void InstallExtensions(
    CefRefPtr<CefV8ContextImpl> context,
    const ExtensionRegistry& registry,
    const std::function<void(const ExtensionInfo&, CefRefPtr<CefV8Exception>)>& on_error) {
  ContextState* state = context->state();
  // A released context gets nothing installed.
  if (!state->IsValid()) return;
  // A copy is taken so that the evaluation below runs without the registry's lock held.
  const std::vector<ExtensionInfo> extensions = registry.Snapshot();
  for (size_t i = 0; i < extensions.size(); ++i) {
    const ExtensionInfo& ext = extensions[i];
    // The dispatcher name carries the extension's position in the snapshot, giving each extension
    // its own entry point in the global object.
    const std::u16string dispatcher = u"__cefNativeDispatch" + CefString(std::to_string(i)).ToString16();

    auto data = std::make_unique<ObjectData>();
    data->kind = ObjectKind::kExtensionDispatch;
    data->name = ext.name;
    data->handler = ext.handler;
    JSObjectRef fn = MakeNativeFunction(state, CefString(dispatcher), std::move(data));
    JSStringRef key = NewJSString(CefString(dispatcher));
    // The entry point is read-only, hidden from enumeration and undeletable, so page script cannot
    // replace, list or remove it.
    JSObjectSetProperty(state->ctx(), state->global(), key, fn,
                        kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum |
                            kJSPropertyAttributeDontDelete,
                        nullptr);
    JSStringRelease(key);

    CefString code(RewriteNativeDeclarations(ext.code.ToString16(), dispatcher));
    CefRefPtr<CefV8Value> retval;
    CefRefPtr<CefV8Exception> exception;
    if (!context->Eval(code, ext.name, 1, retval, exception) && on_error)
      on_error(ext, exception);
  }
}

}  // namespace cefv8

bool CefRegisterExtension(const CefString& extension_name,
                          const CefString& javascript_code,
                          CefRefPtr<CefV8Handler> handler) {
  return cefv8::ExtensionRegistry::Current().Register(extension_name, javascript_code, handler);
}
