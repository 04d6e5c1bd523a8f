/*
 * Tests the command-line object. It covers parsing an argument vector into program, switches and
 * plain arguments, and switch lookup. It also covers appending switches and arguments, wrappers,
 * copying and resetting, shell-like splitting of a string, and the read-only global instance. The
 * helpers at the top turn the object's CefString outputs into std::string containers, so that
 * whole results can be compared at once. FromArgv builds a fresh object from a list of strings.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/cef_command_line.h"
#include "libcef/common/command_line_impl.h"

namespace {

std::vector<std::string> Strings(const std::vector<CefString>& in) {
  // Relies on each CefString converting to std::string.
  return std::vector<std::string>(in.begin(), in.end());
}

std::vector<std::string> Argv(CefRefPtr<CefCommandLine> cl) {
  std::vector<CefString> argv;
  cl->GetArgv(argv);
  return Strings(argv);
}

std::vector<std::string> Args(CefRefPtr<CefCommandLine> cl) {
  CefCommandLine::ArgumentList args;
  cl->GetArguments(args);
  return Strings(args);
}

// Copies the switch map into plain strings. Name and value are kept as given, and a bare switch
// maps to "".
std::map<std::string, std::string> Switches(CefRefPtr<CefCommandLine> cl) {
  CefCommandLine::SwitchMap map;
  cl->GetSwitches(map);
  std::map<std::string, std::string> out;
  for (const auto& kv : map) out[kv.first.ToString()] = kv.second.ToString();
  return out;
}

CefRefPtr<CefCommandLine> FromArgv(const std::vector<std::string>& argv) {
  std::vector<const char*> ptrs;
  // The pointers point into argv's strings, which outlive the InitFromArgv call that reads them.
  for (const auto& a : argv) ptrs.push_back(a.c_str());
  auto cl = CefCommandLine::CreateCommandLine();
  cl->InitFromArgv(static_cast<int>(ptrs.size()), ptrs.data());
  return cl;
}

struct ArgvCase {
  std::vector<std::string> in;
  std::string program;
  std::map<std::string, std::string> switches;
  std::vector<std::string> args;
  std::vector<std::string> argv;  // switches move ahead of arguments
};

TEST(CommandLine, ParsesArgv) {
  // The first "--" ends switch parsing, so "--e" after it is an argument. A switch after an
  // argument still moves ahead of it in argv. Foo and foo are different names, and for foo the
  // last value wins ("3"). Each entry is trimmed. The value keeps everything after the first "=".
  // No input at all still gives an argv of {""}.
  const ArgvCase cases[] = {
      {{"prog", "--a", "--b=1", "-c", "-d=x y", "arg1", "--", "--e", "arg2"},
       "prog",
       {{"a", ""}, {"b", "1"}, {"c", ""}, {"d", "x y"}},
       {"arg1", "--e", "arg2"},
       {"prog", "--a", "--b=1", "-c", "-d=x y", "arg1", "--", "--e", "arg2"}},
      {{"prog", "arg", "--late=v"},
       "prog",
       {{"late", "v"}},
       {"arg"},
       {"prog", "--late=v", "arg"}},
      // "-" and "--" alone are not switches; only the first "--" separates.
      {{"prog", "-", "--", "--"}, "prog", {}, {"-", "--"}, {"prog", "-", "--", "--"}},
      {{"prog", "--Foo=1", "--foo=2", "--foo=3"},
       "prog",
       {{"Foo", "1"}, {"foo", "3"}},
       {},
       {"prog", "--Foo=1", "--foo=2", "--foo=3"}},
      {{" prog ", "  --a=1 ", "\targ\n"}, "prog", {{"a", "1"}}, {"arg"},
       {"prog", "--a=1", "arg"}},
      {{"prog", "--url=http://h/?a=b"}, "prog", {{"url", "http://h/?a=b"}}, {},
       {"prog", "--url=http://h/?a=b"}},
      {{}, "", {}, {}, {""}},
  };
  for (const auto& c : cases) {
    // Labels each case with its expected program, or nothing for the empty case.
    SCOPED_TRACE(c.argv.empty() ? "" : c.argv[0] + " ...");
    auto cl = FromArgv(c.in);
    EXPECT_EQ(c.program, cl->GetProgram().ToString());
    EXPECT_EQ(c.switches, Switches(cl));
    EXPECT_EQ(!c.switches.empty(), cl->HasSwitches());
    EXPECT_EQ(c.args, Args(cl));
    EXPECT_EQ(!c.args.empty(), cl->HasArguments());
    EXPECT_EQ(c.argv, Argv(cl));
  }
}

TEST(CommandLine, SwitchLookupIsByBareNameAndCaseSensitive) {
  auto cl = FromArgv({"prog", "--Type=renderer", "-v"});
  EXPECT_TRUE(cl->HasSwitch("Type"));
  EXPECT_FALSE(cl->HasSwitch("type"));
  // Lookup uses the bare name; the dashes are not stripped from the key passed in.
  EXPECT_FALSE(cl->HasSwitch("--Type"));
  EXPECT_EQ("renderer", cl->GetSwitchValue("Type").ToString());
  EXPECT_TRUE(cl->HasSwitch("v"));
  EXPECT_EQ("", cl->GetSwitchValue("v").ToString());
  EXPECT_EQ("", cl->GetSwitchValue("missing").ToString());
}

TEST(CommandLine, AppendsSwitchesBeforeArguments) {
  auto cl = FromArgv({"/bin/prog", "page.html"});
  cl->AppendSwitch("--enable-media-stream");
  cl->AppendSwitch("no-sandbox");
  cl->AppendSwitchWithValue("lang", "en-US");
  // A switch given with one dash keeps it in argv ("-x=1") but is found under its bare name x.
  cl->AppendSwitchWithValue("-x", "1");
  // The map now holds fr, while argv keeps both lang entries, in the order they were appended.
  cl->AppendSwitchWithValue("lang", "fr");  // replaces the value
  cl->AppendArgument("last");
  EXPECT_TRUE(cl->HasSwitch("enable-media-stream"));
  EXPECT_TRUE(cl->HasSwitch("no-sandbox"));
  EXPECT_TRUE(cl->HasSwitch("x"));
  EXPECT_EQ("fr", cl->GetSwitchValue("lang").ToString());
  EXPECT_EQ((std::vector<std::string>{"/bin/prog", "--enable-media-stream",
                                      "--no-sandbox", "--lang=en-US", "-x=1",
                                      "--lang=fr", "page.html", "last"}),
            Argv(cl));
  EXPECT_EQ((std::vector<std::string>{"page.html", "last"}), Args(cl));
  EXPECT_EQ(
      "/bin/prog --enable-media-stream --no-sandbox --lang=en-US -x=1 "
      "--lang=fr page.html last",
      cl->GetCommandLineString().ToString());
}

TEST(CommandLine, GettersAppendToWhatTheyAreGiven) {
  auto cl = FromArgv({"prog", "--a=1", "x"});
  std::vector<CefString> argv{"keep"};
  cl->GetArgv(argv);
  EXPECT_EQ((std::vector<std::string>{"keep", "prog", "--a=1", "x"}),
            Strings(argv));
  CefCommandLine::ArgumentList args{"keep"};
  cl->GetArguments(args);
  EXPECT_EQ((std::vector<std::string>{"keep", "x"}), Strings(args));
  CefCommandLine::SwitchMap map{{"old", "v"}};
  cl->GetSwitches(map);
  // The old entry is kept and a is added to it, giving 2.
  EXPECT_EQ(2u, map.size());
}

TEST(CommandLine, ProgramWrapperResetAndCopy) {
  auto cl = FromArgv({"prog", "--a", "arg"});
  // The program is trimmed, as shown by the read-back below.
  cl->SetProgram("  /usr/bin/other ");
  EXPECT_EQ("/usr/bin/other", cl->GetProgram().ToString());

  auto copy = cl->Copy();
  // The wrapper is split on whitespace into gdb and --args, which go ahead of the program. The
  // arguments are unaffected.
  cl->PrependWrapper("gdb  --args");
  EXPECT_EQ((std::vector<std::string>{"gdb", "--args", "/usr/bin/other", "--a",
                                      "arg"}),
            Argv(cl));
  EXPECT_EQ((std::vector<std::string>{"arg"}), Args(cl));
  cl->AppendSwitch("b");  // still lands before the arguments
  // Index 4 comes after the two wrapper words, the program and --a, so the new switch still lands
  // ahead of arg.
  EXPECT_EQ("--b", Argv(cl)[4]);

  // The copy was taken before the wrapper was added and does not see it.
  EXPECT_EQ((std::vector<std::string>{"/usr/bin/other", "--a", "arg"}),
            Argv(copy));
  EXPECT_FALSE(copy->IsReadOnly());

  cl->Reset();
  EXPECT_EQ("", cl->GetProgram().ToString());
  EXPECT_FALSE(cl->HasSwitches());
  EXPECT_FALSE(cl->HasArguments());
  EXPECT_EQ("", cl->GetCommandLineString().ToString());
}

TEST(CommandLine, InitFromStringSplitsLikeAShell) {
  auto cl = CefCommandLine::CreateCommandLine();
  // Quotes, single quotes and backslashes group and escape the way a shell does. The trailing "--"
  // is consumed and yields no argument.
  cl->InitFromString("prog --a=\"x y\" 'b c' d\\ e \"q\\\"uote\" --");
  EXPECT_EQ("prog", cl->GetProgram().ToString());
  EXPECT_EQ("x y", cl->GetSwitchValue("a").ToString());
  EXPECT_EQ((std::vector<std::string>{"b c", "d e", "q\"uote"}), Args(cl));
  cl->InitFromString("");
  EXPECT_EQ((std::vector<std::string>{""}), Argv(cl));
}

TEST(CommandLine, GlobalIsReadOnlyAndFilledAtStartUp) {
  const char* argv[] = {"/app/OrvantaRender", "--type=renderer", "--lang=en"};
  // Fills the global instance from a start-up argument vector.
  cef_internal::InitGlobalCommandLine(3, argv);
  auto global = CefCommandLine::GetGlobalCommandLine();
  ASSERT_TRUE(global);
  EXPECT_TRUE(global->IsReadOnly());
  EXPECT_EQ("renderer", global->GetSwitchValue("type").ToString());

  // Writes through the read-only handle are ignored: the switch never appears and Reset keeps the
  // program.
  global->AppendSwitch("ignored");
  global->Reset();
  EXPECT_FALSE(global->HasSwitch("ignored"));
  EXPECT_EQ("/app/OrvantaRender", global->GetProgram().ToString());

  // Start-up code may still add switches through the writable handle.
  cef_internal::GetWritableGlobalCommandLine()->AppendSwitch("added");
  EXPECT_TRUE(CefCommandLine::GetGlobalCommandLine()->HasSwitch("added"));

  // A copy of the global is writable, and changes to it do not reach the global.
  auto copy = global->Copy();
  EXPECT_FALSE(copy->IsReadOnly());
  copy->AppendSwitch("only-in-copy");
  EXPECT_FALSE(global->HasSwitch("only-in-copy"));
}

}  // namespace
