// Prints ProcessPath, AppPath and GetFrameworkPath, one per line.
#include <cstdio>
#include <string>

#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"

int main() {
  std::wstring process;
  FileUtil::ProcessPath(process);
  std::printf("%s\n%s\n%s\n", StringUtil::ToUTF8Str(process).c_str(),
              StringUtil::ToUTF8Str(FileUtil::AppPath()).c_str(),
              FileUtil::GetFrameworkPath().c_str());
  return 0;
}
