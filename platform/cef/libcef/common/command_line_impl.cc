/*
 * Implements CefCommandLine over a shared CommandLineData: argv with the program first, a map of
 * switches keyed by name without its prefix, and begin_args marking where plain arguments start.
 * Copy and CreateCommandLine give handles with their own data. The global handles share one
 * instance for the life of the process, and the read-only one ignores every change. InitFromArgv
 * and InitFromString reset the data and parse again, reading switches up to a lone "--", which
 * stays in argv and is dropped only when arguments are listed.
 */
#include "libcef/common/command_line_impl.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace cef_internal {
namespace {

const char kSwitchTerminator[] = "--";

std::string TrimBlanks(const std::string& s) {
  // Only these six ASCII blanks are trimmed, and an all-blank string becomes empty.
  const char* blanks = " \t\n\v\f\r";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

size_t SwitchPrefixLength(const std::string& s) {
  // A single dash counts as a switch prefix too.
  if (s.compare(0, 2, "--") == 0) return 2;
  if (s.compare(0, 1, "-") == 0) return 1;
  return 0;
}

// Splits "--name=value" into "--name" and "value". False when |arg| is not
// a switch (no prefix, or nothing but the prefix).
bool SplitSwitch(const std::string& arg, std::string& name,
                 std::string& value) {
  name.clear();
  value.clear();
  size_t prefix = SwitchPrefixLength(arg);
  // A lone "-" or "--" is not a switch.
  if (prefix == 0 || prefix == arg.size()) return false;
  // Only the first '=' splits, and the name keeps its prefix. For example, "--a=b=c" gives "--a"
  // and "b=c".
  size_t eq = arg.find('=');
  name = arg.substr(0, eq);
  if (eq != std::string::npos) value = arg.substr(eq + 1);
  return true;
}

// argv[0] is the program; switches sit before |begin_args|, plain
// arguments from there on.
struct CommandLineData {
  // argv is never empty: argv[0] is the program, and switch texts fill positions 1 up to
  // begin_args.
  std::vector<std::string> argv{std::string()};
  std::map<std::string, std::string> switches;
  size_t begin_args = 1;

  void Reset() {
    argv.assign(1, std::string());
    switches.clear();
    begin_args = 1;
  }

  void AppendSwitch(const std::string& name, const std::string& value) {
    size_t prefix = SwitchPrefixLength(name);
    // The map key drops the prefix, so "--lang", "-lang" and "lang" share the key "lang". A
    // repeated switch overwrites the map value but still adds a new argv entry.
    switches[name.substr(prefix)] = value;
    // Keep the prefix as written; add one when there is none.
    std::string text = prefix ? name : kSwitchTerminator + name;
    if (!value.empty()) text += "=" + value;
    // Inserting at begin_args puts the switch ahead of any arguments added earlier, and the
    // post-increment widens the switch section.
    argv.insert(argv.begin() + static_cast<std::ptrdiff_t>(begin_args++),
                std::move(text));
  }

  void AppendArgument(const std::string& arg) { argv.push_back(arg); }

  // Everything after the program, parsed as switches up to a lone "--".
  void AppendSwitchesAndArguments(const std::vector<std::string>& args) {
    bool parse_switches = true;
    for (const std::string& raw : args) {
      std::string arg = TrimBlanks(raw);
      std::string name, value;
      // Once a "--" is seen, parse_switches stays false, and that "--" and everything after it go
      // in as arguments. For example, {"-a", "--", "-b"} gives switch a and arguments "--", "-b".
      parse_switches = parse_switches && arg != kSwitchTerminator;
      if (parse_switches && SplitSwitch(arg, name, value)) {
        AppendSwitch(name, value);
      } else {
        // An element that is all blanks trims to an empty argument.
        AppendArgument(arg);
      }
    }
  }

  void Init(const std::vector<std::string>& all) {
    Reset();
    // Empty input leaves only an empty program.
    if (all.empty()) return;
    argv[0] = TrimBlanks(all[0]);
    // Because switches are inserted at begin_args, {"prog", "x", "--y"} becomes argv prog, --y, x.
    AppendSwitchesAndArguments(
        std::vector<std::string>(all.begin() + 1, all.end()));
  }

  // Plain arguments; the first "--" is a separator, not an argument.
  std::vector<std::string> Arguments() const {
    std::vector<std::string> args(
        argv.begin() + static_cast<std::ptrdiff_t>(begin_args), argv.end());
    // Only the first "--" is removed; any later "--" stays as an argument.
    for (auto it = args.begin(); it != args.end(); ++it) {
      if (*it == kSwitchTerminator) {
        args.erase(it);
        break;
      }
    }
    return args;
  }

  // Elements are joined with single spaces and no quoting is added.
  std::string Text() const {
    std::string out = argv[0];
    bool parse_switches = true;
    for (size_t i = 1; i < argv.size(); ++i) {
      const std::string& arg = argv[i];
      std::string name, value;
      parse_switches = parse_switches && arg != kSwitchTerminator;
      out.push_back(' ');
      // A switch is rewritten from its name and value, so "--a=" comes out as "--a".
      if (parse_switches && SplitSwitch(arg, name, value)) {
        out += name;
        if (!value.empty()) out += "=" + value;
      } else {
        out += arg;
      }
    }
    return out;
  }
};

// Splits a command text at blanks. Quotes group ('...' literally, "..."
// with backslash escapes); a backslash outside quotes escapes the next
// character.
std::vector<std::string> SplitCommandText(const std::string& text) {
  // Quotes may join parts of one token: ab"c d" gives "abc d", and "" alone gives an empty token
  // because in_token is already set.
  std::vector<std::string> out;
  std::string cur;
  bool in_token = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_token) out.push_back(std::move(cur));
      cur.clear();
      in_token = false;
      continue;
    }
    in_token = true;
    // A backslash as the last character has nothing to escape and is kept as itself.
    if (c == '\\' && i + 1 < text.size()) {
      cur.push_back(text[++i]);
    } else if (c == '\'') {
      size_t end = text.find('\'', i + 1);
      // An unclosed single quote takes the rest of the text.
      if (end == std::string::npos) end = text.size();
      cur.append(text, i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      // Inside double quotes, a backslash makes the next character literal, quotes included. The
      // loop stops on the closing quote, and the outer ++i steps past it.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        cur.push_back(text[i]);
      }
    } else {
      cur.push_back(c);
    }
  }
  if (in_token) out.push_back(std::move(cur));
  return out;
}

class CommandLineImpl : public CefCommandLine {
 public:
  CommandLineImpl(std::shared_ptr<CommandLineData> data, bool read_only)
      : data_(std::move(data)), read_only_(read_only) {}

  bool IsValid() override { return true; }
  bool IsReadOnly() override { return read_only_; }
  // A copy is always writable and owns a deep copy of the data, so changes to it never reach the
  // source.
  CefRefPtr<CefCommandLine> Copy() override {
    return new CommandLineImpl(std::make_shared<CommandLineData>(*data_),
                               false);
  }

  void InitFromArgv(int argc, const char* const* argv) override {
    if (read_only_) return;
    std::vector<std::string> all;
    // A null argv gives no elements, leaving only an empty program; a null entry becomes "".
    for (int i = 0; argv && i < argc; ++i)
      all.push_back(argv[i] ? argv[i] : "");
    data_->Init(all);
  }
  void InitFromString(const CefString& command_line) override {
    if (read_only_) return;
    data_->Init(SplitCommandText(command_line.ToString()));
  }
  void Reset() override {
    if (!read_only_) data_->Reset();
  }

  // Entries are appended without clearing the caller's vector; GetSwitches and GetArguments behave
  // the same way.
  void GetArgv(std::vector<CefString>& argv) override {
    for (const std::string& a : data_->argv) argv.push_back(CefString(a));
  }
  CefString GetCommandLineString() override { return data_->Text(); }

  CefString GetProgram() override { return data_->argv[0]; }
  void SetProgram(const CefString& program) override {
    if (!read_only_) data_->argv[0] = TrimBlanks(program.ToString());
  }

  bool HasSwitches() override { return !data_->switches.empty(); }
  bool HasSwitch(const CefString& name) override {
    // The lookup uses the name as given, while map keys have no prefix: HasSwitch("lang") can be
    // true while HasSwitch("--lang") is false.
    return data_->switches.count(name.ToString()) > 0;
  }
  CefString GetSwitchValue(const CefString& name) override {
    auto it = data_->switches.find(name.ToString());
    return it == data_->switches.end() ? CefString() : CefString(it->second);
  }
  void GetSwitches(SwitchMap& switches) override {
    for (const auto& kv : data_->switches)
      switches[CefString(kv.first)] = CefString(kv.second);
  }
  void AppendSwitch(const CefString& name) override {
    if (!read_only_) data_->AppendSwitch(name.ToString(), std::string());
  }
  void AppendSwitchWithValue(const CefString& name,
                             const CefString& value) override {
    if (!read_only_) data_->AppendSwitch(name.ToString(), value.ToString());
  }

  // Arguments() builds a new copy on every call.
  bool HasArguments() override { return !data_->Arguments().empty(); }
  void GetArguments(ArgumentList& arguments) override {
    for (const std::string& a : data_->Arguments())
      arguments.push_back(CefString(a));
  }
  void AppendArgument(const CefString& argument) override {
    if (!read_only_) data_->AppendArgument(argument.ToString());
  }

  // The wrapper is split at spaces only, with no quoting, and empty pieces are dropped. Its pieces
  // go in front of the program, and begin_args moves by their count. For example, "gdb --args" on
  // {prog, --x} gives {gdb, --args, prog, --x} and begin_args 3, so none of them are listed as
  // arguments.
  void PrependWrapper(const CefString& wrapper) override {
    if (read_only_) return;
    std::vector<std::string> pieces;
    const std::string text = wrapper.ToString();
    size_t start = 0;
    // Allowing start to equal the size makes the piece after the last space count; the loop ends
    // once start passes the end.
    while (start <= text.size()) {
      size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      std::string piece = TrimBlanks(text.substr(start, end - start));
      if (!piece.empty()) pieces.push_back(std::move(piece));
      start = end + 1;
    }
    data_->argv.insert(data_->argv.begin(), pieces.begin(), pieces.end());
    data_->begin_args += pieces.size();
  }

 private:
  const std::shared_ptr<CommandLineData> data_;
  const bool read_only_;
  IMPLEMENT_REFCOUNTING(CommandLineImpl);
};

// Created on first use (thread-safe); lives as long as the process.
std::shared_ptr<CommandLineData> GlobalData() {
  // A function-local static shared by every global handle, writable or read-only.
  static const std::shared_ptr<CommandLineData> data =
      std::make_shared<CommandLineData>();
  return data;
}

}  // namespace

void InitGlobalCommandLine(int argc, const char* const* argv) {
  CefRefPtr<CefCommandLine> writable = GetWritableGlobalCommandLine();
  writable->InitFromArgv(argc, argv);
}

CefRefPtr<CefCommandLine> GetWritableGlobalCommandLine() {
  // Each call makes a new handle object on the same shared data.
  return new CommandLineImpl(GlobalData(), false);
}

}  // namespace cef_internal

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
  // A fresh command line starts with only an empty program.
  return new cef_internal::CommandLineImpl(
      std::make_shared<cef_internal::CommandLineData>(), false);
}

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
  // This read-only view shares the data, so it reflects later changes made through the writable
  // handle.
  return new cef_internal::CommandLineImpl(cef_internal::GlobalData(), true);
}
