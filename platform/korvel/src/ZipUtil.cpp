#include "korvel/ZipUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <set>

#include "PathUtil.h"
#include "korvel/FileUtil.h"
#include "korvel/FolderAt.h"
#include "korvel/UniqueFd.h"
#include "korvel/StringUtil.h"

namespace {

using korvel::UniqueFd;

struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

// Unix mode stored in an entry's external attributes; 0 when there is none.
uint32_t UnixMode(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return 0;
  return opsys == ZIP_OPSYS_UNIX ? (attributes >> 16) : 0;
}

// A name that could reach outside the target folder, or nothing at all.
bool IsUnsafeName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// An entry once checked, with what is needed to write it.
struct Planned {
  zip_uint64_t index;
  std::string name;
  bool is_folder;
  bool is_link;
  uint32_t mode;
  zip_uint64_t size;  // as the archive declares it
  std::string link_target;
};

// The longest link target taken, with its terminating zero.
constexpr zip_uint64_t kMaxLinkTarget = 4096;

// Splits at '/', dropping empty and "." parts.
std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// Reads the entry's data into |sink|, failing when it holds more or less
// than the archive declares: a lying size field must not fill the disk.
template <typename Sink>
bool ReadEntry(zip_t* za, const Planned& entry, Sink&& sink) {
  zip_file_t* in = zip_fopen_index(za, entry.index, 0);
  if (!in) return false;
  std::vector<char> buf(1 << 16);
  zip_uint64_t total = 0;
  bool ok = true;
  for (;;) {
    // One byte past the declared size is enough to know it lies.
    const zip_uint64_t wanted =
        std::min<zip_uint64_t>(buf.size(), entry.size - total + 1);
    zip_int64_t n = zip_fread(in, buf.data(), wanted);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    total += static_cast<zip_uint64_t>(n);
    if (total > entry.size || !sink(buf.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  if (total != entry.size) ok = false;
  // Closing reports a checksum mismatch.
  if (zip_fclose(in) != 0) ok = false;
  return ok;
}

// Writes the entry's data to |fd|.
bool WriteEntry(zip_t* za, const Planned& entry, int fd) {
  return ReadEntry(za, entry, [fd](const char* data, size_t size) {
    return korvel::WriteAll(fd, data, size) == 0;
  });
}

bool ExtractFile(zip_t* za, const Planned& entry, int folder, const std::string& leaf) {
  UniqueFd out(::openat(folder, leaf.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.valid()) return false;
  bool ok = WriteEntry(za, entry, out.get());
  if (ok && (entry.mode & 0777) != 0 && ::fchmod(out.get(), entry.mode & 0777) != 0) ok = false;
  if (out.Close() != 0) ok = false;
  return ok;
}

std::optional<std::string> ReadLinkTarget(zip_t* za, const Planned& entry) {
  if (entry.size >= kMaxLinkTarget) return std::nullopt;
  std::string target;
  if (!ReadEntry(za, entry, [&target](const char* data, size_t size) {
        target.append(data, size);
        return true;
      })) {
    return std::nullopt;
  }
  if (target.find('\0') != std::string::npos) return std::nullopt;
  return target;
}

// True when a proper leading part of |parts| is one of |links|: the entry
// would be written through a link.
bool PassesThroughLink(const std::vector<std::string>& parts,
                       const std::set<std::vector<std::string>>& links) {
  if (links.empty()) return false;
  std::vector<std::string> prefix;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    prefix.push_back(parts[i]);
    if (links.count(prefix)) return true;
  }
  return false;
}

// Checks every entry of the archive before anything is written, and
// gives what writing them needs; false when the archive is refused.
bool PlanEntries(zip_t* za, uint64_t maxUnpackedBytes, std::vector<Planned>& plan) {
  zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) return false;
  plan.reserve(static_cast<size_t>(count));
  std::set<std::vector<std::string>> links;
  uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(za, i, 0);
    if (!raw) return false;
    std::string name = raw;
    if (IsUnsafeName(name)) return false;
    uint32_t mode = UnixMode(za, i);
    uint32_t type = mode & S_IFMT;
    if (type != 0 && type != S_IFREG && type != S_IFDIR && type != S_IFLNK) return false;
    const bool is_link = type == S_IFLNK;
    bool is_folder = !is_link && (name.back() == '/' || type == S_IFDIR);
    if (Components(name).empty() && !is_folder) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
    const zip_uint64_t size = is_folder ? 0 : st.size;
    if (size > maxUnpackedBytes - total) return false;
    total += size;
    Planned entry{i, std::move(name), is_folder, is_link, mode, size, std::string()};
    if (is_link) {
      std::optional<std::string> target = ReadLinkTarget(za, entry);
      if (!target || !ZipUtil::LinkTargetInArchive(entry.name, *target)) return false;
      entry.link_target = std::move(*target);
      links.insert(Components(entry.name));
    }
    plan.push_back(std::move(entry));
  }
  for (const Planned& entry : plan)
    if (PassesThroughLink(Components(entry.name), links)) return false;
  return true;
}

}  // namespace

bool ZipUtil::ZipFile(const std::string& archive, const std::vector<std::string>& files) {
  if (archive.empty()) return false;
  std::set<std::string> names;
  std::vector<std::pair<std::string, mode_t>> sources;
  for (const std::string& file : files) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::string name = korvel::BaseNameOf(file);
    if (name.empty() || name == "/" || !names.insert(name).second) return false;
    sources.emplace_back(file, st.st_mode);
  }
  if (files.empty()) {
    // libzip writes nothing for an archive without entries; an end record is
    // all an empty archive has.
    static const char kEmptyArchive[22] = {'P', 'K', 5, 6};
    return FileUtil::SaveFile(StringUtil::FromUTF8Str(archive),
                              std::string(kEmptyArchive, sizeof(kEmptyArchive))) == 0;
  }

  int error = 0;
  ZipPtr za(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!za) return false;
  for (const auto& [file, mode] : sources) {
    zip_source_t* source = zip_source_file(za.get(), file.c_str(), 0, 0);
    if (!source) return false;
    zip_int64_t index = zip_file_add(za.get(), korvel::BaseNameOf(file).c_str(), source,
                                     ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return false;
    }
    zip_uint32_t attributes = (static_cast<zip_uint32_t>(S_IFREG | (mode & 0777))) << 16;
    if (zip_file_set_external_attributes(za.get(), static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, attributes) != 0) {
      return false;
    }
  }
  // libzip writes a temporary file and renames it, so a failure leaves no
  // partial archive behind.
  if (zip_close(za.get()) != 0) return false;
  za.release();  // closed
  return true;
}

std::optional<std::string> ZipUtil::LinkTargetInArchive(const std::string& entry,
                                                        const std::string& target) {
  if (target.empty() || target[0] == '/' || target.find('\\') != std::string::npos)
    return std::nullopt;
  std::vector<std::string> place = Components(entry);
  if (place.empty()) return std::nullopt;
  place.pop_back();  // from the folder that holds the link
  bool named = false;
  for (const std::string& part : Components(target)) {
    if (part == "..") {
      // Only leading "..": after a name, the name could be a link, and the
      // system would climb from where that link points, not from here.
      if (named || place.empty()) return std::nullopt;
      place.pop_back();
    } else {
      named = true;
      place.push_back(part);
    }
  }
  std::string resolved;
  for (const std::string& part : place) resolved += (resolved.empty() ? "" : "/") + part;
  return resolved;
}

bool ZipUtil::UnZipFile(const std::string& archive, const std::string& folder,
                        std::vector<std::string>& entries) {
  entries.clear();
  std::vector<Unpacked> unpacked;
  const bool ok = UnZipFile(archive, folder, std::numeric_limits<uint64_t>::max(), unpacked);
  for (Unpacked& entry : unpacked) entries.push_back(std::move(entry.name));
  return ok;
}

bool ZipUtil::UnZipFile(const std::string& archive, const std::string& folder,
                        uint64_t maxUnpackedBytes, std::vector<Unpacked>& entries) {
  entries.clear();
  if (archive.empty() || folder.empty()) return false;
  int error = 0;
  ZipPtr za(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!za) return false;
  std::vector<Planned> plan;
  if (!PlanEntries(za.get(), maxUnpackedBytes, plan)) return false;

  if (korvel::MakeFolders(folder) != 0) return false;
  UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return false;

  for (const Planned& entry : plan) {
    std::vector<std::string> parts = Components(entry.name);
    if (entry.is_folder) {
      if (!korvel::OpenFolderBelow(root.get(), parts, parts.size(), true).valid()) return false;
    } else {
      UniqueFd parent = korvel::OpenFolderBelow(root.get(), parts, parts.size() - 1, true);
      if (!parent.valid()) return false;
      const bool written =
          entry.is_link
              ? ::symlinkat(entry.link_target.c_str(), parent.get(), parts.back().c_str()) == 0
              : ExtractFile(za.get(), entry, parent.get(), parts.back());
      if (!written) return false;
    }
    entries.push_back({entry.name, entry.mode});
  }
  return true;
}

namespace {

// ForEachEntry over the archive that |source| reads (taken over, freed
// whatever happens).
bool VisitEntries(zip_source_t* source, uint64_t maxUnpackedBytes,
                  const ZipUtil::EntryVisitor& visit) {
  using Entry = ZipUtil::Entry;
  zip_error_t error;
  zip_error_init(&error);
  ZipPtr za(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  zip_error_fini(&error);
  if (!za) {
    zip_source_free(source);
    return false;
  }
  std::vector<Planned> plan;
  if (!PlanEntries(za.get(), maxUnpackedBytes, plan)) return false;
  for (const Planned& planned : plan) {
    Entry entry;
    entry.name = planned.name;
    entry.parts = Components(planned.name);
    entry.kind = planned.is_folder ? Entry::Kind::kFolder
                                   : (planned.is_link ? Entry::Kind::kLink : Entry::Kind::kFile);
    entry.unixMode = planned.mode;
    entry.linkTarget = planned.link_target;
    const ZipUtil::WriteData writeData = [&za, &planned](int fd) {
      return !planned.is_folder && !planned.is_link && WriteEntry(za.get(), planned, fd);
    };
    if (!visit(entry, writeData)) return false;
  }
  return true;
}

}  // namespace

bool ZipUtil::ForEachEntry(const void* bytes, size_t size, uint64_t maxUnpackedBytes,
                           const EntryVisitor& visit) {
  zip_source_t* source = zip_source_buffer_create(bytes, size, 0, nullptr);
  return source && VisitEntries(source, maxUnpackedBytes, visit);
}

bool ZipUtil::ForEachEntry(int fd, uint64_t size, uint64_t maxUnpackedBytes,
                           const EntryVisitor& visit) {
  if (size > static_cast<uint64_t>(std::numeric_limits<zip_int64_t>::max())) return false;
  // A descriptor of its own, so that the caller's stays open; read from
  // its start whatever its position.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return false;
  FILE* file = ::fdopen(own, "rb");
  if (!file) {
    ::close(own);
    return false;
  }
  zip_source_t* source =
      zip_source_filep_create(file, 0, static_cast<zip_int64_t>(size), nullptr);
  if (!source) {
    std::fclose(file);
    return false;
  }
  return VisitEntries(source, maxUnpackedBytes, visit);
}
