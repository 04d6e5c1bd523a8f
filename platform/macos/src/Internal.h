// Shared between the library's sources; not installed.
#pragma once

#include <string>

namespace macos_internal {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool IsValidUTF8(const char* bytes, size_t length);

// The running executable as /proc/self/exe names it.
std::string ExecutablePath();

// Reset hooks of each registry, for macos_test::ResetAll().
void ResetScreenRegistry();
void ResetMainBundle();
void ResetLocaleOverrides();
void ResetWorkspaceRecord();
void ResetLogRecord();

}  // namespace macos_internal
