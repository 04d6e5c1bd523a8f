// Prints the main bundle's paths, one a line, and the path of the resource
// "Pontis.js" or "(nil)".
#include <cstdio>

#include "macos/Foundation.h"

int main() {
  NSBundle* bundle = NSBundle::mainBundle();
  NSPtr<NSString> script = bundle->pathForResource("Pontis", "js");
  std::printf("%s\n%s\n%s\n%s\n", bundle->bundlePath().c_str(), bundle->resourcePath().c_str(),
              bundle->executablePath().c_str(), script ? script->UTF8String() : "(nil)");
  return 0;
}
