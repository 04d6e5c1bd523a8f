// A process command line: the program, switches ("--name" or
// "--name=value", "-" also starts a switch) and plain arguments. A lone "--"
// ends the switches; everything after it is an argument. Switch names are
// case-sensitive.
#ifndef CEF_INCLUDE_CEF_COMMAND_LINE_H_
#define CEF_INCLUDE_CEF_COMMAND_LINE_H_

#include <map>
#include <vector>

#include "include/cef_base.h"

class CefCommandLine : public virtual CefBaseRefCounted {
 public:
  typedef std::vector<CefString> ArgumentList;
  typedef std::map<CefString, CefString> SwitchMap;

  // A new, empty, writable command line.
  static CefRefPtr<CefCommandLine> CreateCommandLine();
  // The command line this process was started with. Read-only.
  static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

  virtual bool IsValid() = 0;
  virtual bool IsReadOnly() = 0;
  // A writable copy.
  virtual CefRefPtr<CefCommandLine> Copy() = 0;

  // Replaces the contents with |argv|; argv[0] is the program.
  virtual void InitFromArgv(int argc, const char* const* argv) = 0;
  // Replaces the contents with a command text split at blanks; double and
  // single quotes group, and a backslash escapes the next character.
  virtual void InitFromString(const CefString& command_line) = 0;
  // Removes everything, the program included.
  virtual void Reset() = 0;

  // Appends the program, the switches as written and the arguments to
  // |argv|.
  virtual void GetArgv(std::vector<CefString>& argv) = 0;
  // Every element of the command line joined by blanks.
  virtual CefString GetCommandLineString() = 0;

  virtual CefString GetProgram() = 0;
  virtual void SetProgram(const CefString& program) = 0;

  virtual bool HasSwitches() = 0;
  // |name| is given without its "--" or "-".
  virtual bool HasSwitch(const CefString& name) = 0;
  // Empty when the switch is absent or has no value.
  virtual CefString GetSwitchValue(const CefString& name) = 0;
  // Adds every switch, by name without prefix, to |switches|.
  virtual void GetSwitches(SwitchMap& switches) = 0;
  // A name without a prefix gets "--" in the argument vector; appending a
  // switch that exists replaces its value.
  virtual void AppendSwitch(const CefString& name) = 0;
  virtual void AppendSwitchWithValue(const CefString& name,
                                     const CefString& value) = 0;

  virtual bool HasArguments() = 0;
  // Appends the plain arguments, in order, to |arguments|.
  virtual void GetArguments(ArgumentList& arguments) = 0;
  virtual void AppendArgument(const CefString& argument) = 0;

  // Puts a launcher (split at blanks) in front of the program, as in
  // "gdb --args".
  virtual void PrependWrapper(const CefString& wrapper) = 0;
};

#endif  // CEF_INCLUDE_CEF_COMMAND_LINE_H_
