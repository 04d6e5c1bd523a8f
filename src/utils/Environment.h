// Answers to the pages' questions about the machine and the installed
// application. Stateless: every call asks the platform afresh.
#ifndef PONTIS_SRC_UTILS_ENVIRONMENT_H_
#define PONTIS_SRC_UTILS_ENVIRONMENT_H_

#include <string>

#include "pontis_export.h"

namespace pontis {

class PONTIS_EXPORT Environment {
 public:
  Environment() = delete;

  // The main screen's frame size in points, truncated; 0 and 0 without a
  // main screen. UI thread.
  static void getSceenInfo(int& width, int& height);

  // Each replaces |result| with a JSON object of one string member:
  // {"countrycode":"DE"}, {"langcode":"en-US"} (the first preferred
  // language), {"timezone":"Europe/Berlin"}. A value the platform does not
  // have gives an empty member.
  static void getCountryCode(std::wstring& result);
  static void getSysCurrentLang(std::wstring& result);
  static void getTimeZone(std::wstring& result);

  // {"version":"2.3.0.15","versionInt":2300015} from the application's
  // Resources/config/config.xml; "0.0.0.0" and 0 for what is missing.
  static void getAppVersion(std::wstring& result);

  // The hardware address of the primary Ethernet interface's controller as
  // "00:1c:42:ab:cd:ef". False, with |result| unchanged, when no address
  // could be read.
  static bool GetEthernetMAC(std::wstring& result);
};

}  // namespace pontis

#endif  // PONTIS_SRC_UTILS_ENVIRONMENT_H_
