/*
 * Answers the SystemService methods from a fixed table. Each entry names a method, the fewest
 * arguments it needs and a function that fills the result, and processMessage runs the first entry
 * whose name matches.
 */
#include "service/SystemService.h"

#include "CefClient.h"
#include "CommandErrorCode.h"
#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"
#include "utils/Environment.h"

namespace pontis {

namespace {

using Args = std::vector<std::wstring>;

struct Method {
  const wchar_t* name;
  size_t arguments;  // fewer answer UnknownMethod, as an unknown method does
  void (*run)(SystemService& service, const Args& args, std::wstring& result);
};

const Method kMethods[] = {
    {L"getCountryCode", 0,
     [](SystemService&, const Args&, std::wstring& r) { Environment::getCountryCode(r); }},
    {L"getSystemLang", 0,
     [](SystemService&, const Args&, std::wstring& r) { Environment::getSysCurrentLang(r); }},
    {L"getCommandLine", 0,
     [](SystemService&, const Args&, std::wstring& r) {
       r = CefClient::GetInstance()->getCommandLine();
     }},
    {L"getTimeZone", 0,
     [](SystemService&, const Args&, std::wstring& r) { Environment::getTimeZone(r); }},
    {L"getAppVersion", 0,
     [](SystemService&, const Args&, std::wstring& r) { Environment::getAppVersion(r); }},
    {L"getUserDocumentPath", 0,
     [](SystemService&, const Args&, std::wstring& r) { r = FileUtil::GetDocumentPath(); }},
    // The text as the query produced it; without an address it stays as it
    // was (empty for a page's request).
    {L"getEthernetMAC", 0,
     [](SystemService&, const Args&, std::wstring& r) { Environment::GetEthernetMAC(r); }},
    {L"Install", 2,
     [](SystemService& s, const Args& a, std::wstring&) {
       // Install's outcome is not passed back: the call answers NoError and leaves the result as
       // it was, whether or not anything was installed.
       s.Install(a[0], StringUtil::ToUTF8Str(a[1]));
     }},
};

}  // namespace

int SystemService::processMessage(const std::wstring& method, const Args& args,
                                  std::wstring& result) {
  for (const Method& m : kMethods) {
    if (method != m.name) continue;
    // Extra arguments are ignored; "Install" with one argument answers UnknownMethod and runs
    // nothing.
    if (args.size() < m.arguments) return UnknownMethod;
    m.run(*this, args, result);
    return NoError;
  }
  // An unknown name, like a too-short argument list, leaves the result untouched.
  return UnknownMethod;
}

}  // namespace pontis
