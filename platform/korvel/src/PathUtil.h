#pragma once

#include <string>

namespace korvel {

// $HOME, else the password database's home folder; empty when neither is known.
std::string HomeFolder();

// Removes trailing '/' characters, keeping a lone "/".
std::string StripTrailingSlashes(std::string path);

// Folds "." and ".." components and repeated '/' as text; links are not
// looked at. Absolute paths stay absolute ("/.." is "/").
std::string NormalizeLexically(const std::string& path);

// The path without its last component ("/a/b" → "/a", "/a" → "/").
std::string ParentOf(const std::string& path);

// The last component ("/a/b" → "b").
std::string BaseNameOf(const std::string& path);

// Writes all bytes, retrying short writes; 0 or an errno value.
int WriteAll(int fd, const char* data, size_t size);

// mkdir -p; 0 when the folder exists afterwards, else an errno value.
int MakeFolders(const std::string& path);

}  // namespace korvel
