#pragma once

#include <string>
#include <vector>

#include "korvel/Export.h"

// Zip archives. Paths are UTF-8. Thread-safe for different archives.
class KORVEL_EXPORT ZipUtil {
 public:
  // Writes a new archive (replacing an existing one) holding the given files
  // (full paths), each stored under its base name with its unix permission
  // bits. Fails, leaving no new archive, when a file is missing, is not a
  // regular file, or two files share a base name. An empty list gives an
  // empty archive.
  static bool ZipFile(const std::string& archive, const std::vector<std::string>& files);

  // Unpacks the archive below `folder` (made if missing). `entries` is cleared
  // and then receives the entry names, relative to `folder`, in archive order;
  // explicit folder entries appear as "dir/", folders that are only implied by
  // file names do not appear.
  //
  // The whole archive is refused (false, nothing written) when any entry name
  // is empty or absolute, has a ".." component (with '/' or '\' as separator),
  // or is marked as a link or other special file in its unix attributes.
  // Intermediate folders are made as needed; links already present below
  // `folder` are never followed. Regular files keep their unix permission
  // bits (rwx for user, group, other) when the archive has them.
  //
  // On a failure while writing, files written so far stay and `entries` lists
  // them.
  static bool UnZipFile(const std::string& archive, const std::string& folder,
                        std::vector<std::string>& entries);
};
