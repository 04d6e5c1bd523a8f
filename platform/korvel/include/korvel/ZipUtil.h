#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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
  // is marked as a device or other special file in its unix attributes, is a
  // link whose target LinkTargetInArchive refuses, or lies below a link entry
  // (it would be written through the link).
  // Intermediate folders are made as needed; links already present below
  // `folder` are never followed. Regular files keep their unix permission
  // bits (rwx for user, group, other) when the archive has them; link
  // entries become links with the target they hold.
  //
  // An entry whose data is longer or shorter than the size the archive
  // declares for it fails the unpacking; no more than one byte past the
  // declared size is written. On a failure while writing, files written so
  // far stay and `entries` lists them.
  static bool UnZipFile(const std::string& archive, const std::string& folder,
                        std::vector<std::string>& entries);

  struct Unpacked {
    std::string name;
    uint32_t unixMode = 0;  // type and permission bits; 0 when the archive has none
  };
  // The same, also refusing the whole archive when the sizes its entries
  // declare add up to more than `maxUnpackedBytes`; with the declared sizes
  // held, nothing more than that is written.
  static bool UnZipFile(const std::string& archive, const std::string& folder,
                        uint64_t maxUnpackedBytes, std::vector<Unpacked>& entries);

  // One entry of an archive as ForEachEntry hands it out.
  struct Entry {
    enum class Kind { kFile, kFolder, kLink };
    std::string name;
    std::vector<std::string> parts;  // of the name, split at '/', without empty or "." parts
    Kind kind = Kind::kFile;
    uint32_t unixMode = 0;   // type and permission bits; 0 when the archive has none
    std::string linkTarget;  // what a link points to, as the archive holds it
  };
  // Writes the data of the file entry being visited to the descriptor `fd`.
  // False when it cannot, or when the data is not the size the archive
  // declares; no more than one byte past the declared size is written.
  using WriteData = std::function<bool(int fd)>;
  using EntryVisitor = std::function<bool(const Entry& entry, const WriteData& writeData)>;

  // The archive held in the `size` bytes at `bytes` (which must stay as
  // they are until this returns), checked whole as UnZipFile checks an
  // archive, with the cap on the declared sizes, before anything is handed
  // out; then each entry, in archive order, to `visit`, which writes a
  // file's data where it chooses. Nothing is read from any path. False when
  // the archive is refused, or `visit` answers false, which ends the walk.
  static bool ForEachEntry(const void* bytes, size_t size, uint64_t maxUnpackedBytes,
                           const EntryVisitor& visit);
  // The same for the archive in the first `size` bytes of the file open
  // at `fd` (read through a descriptor of its own; `fd` stays open).
  static bool ForEachEntry(int fd, uint64_t size, uint64_t maxUnpackedBytes,
                           const EntryVisitor& visit);

  // Where a link entry named `entry` whose target is `target` points,
  // relative to the archive's root ("" for the root itself); nullopt when
  // the target is empty or absolute, holds a '\', climbs above the root, or
  // has a ".." after a name (the name could itself be a link, and the
  // system would climb from where that points).
  static std::optional<std::string> LinkTargetInArchive(const std::string& entry,
                                                        const std::string& target);
};
