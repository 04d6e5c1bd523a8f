#include "korvel/ZipUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <set>

#include "PathUtil.h"
#include "UniqueFd.h"
#include "korvel/FileUtil.h"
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

struct Entry {
  zip_uint64_t index;
  std::string name;
  bool is_folder;
  uint32_t mode;
};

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

// Opens (making it if needed) the folder `parts[0..count)` below `root`,
// refusing to pass through links.
UniqueFd OpenFolderBelow(int root, const std::vector<std::string>& parts, size_t count) {
  UniqueFd current(::dup(root));
  for (size_t i = 0; i < count && current.valid(); ++i) {
    const char* part = parts[i].c_str();
    if (::mkdirat(current.get(), part, 0777) != 0 && errno != EEXIST) return UniqueFd();
    current = UniqueFd(
        ::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

bool ExtractFile(zip_t* za, const Entry& entry, int folder, const std::string& leaf) {
  UniqueFd out(::openat(folder, leaf.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.valid()) return false;
  zip_file_t* in = zip_fopen_index(za, entry.index, 0);
  if (!in) return false;
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    zip_int64_t n = zip_fread(in, buf.data(), buf.size());
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (korvel::WriteAll(out.get(), buf.data(), static_cast<size_t>(n)) != 0) {
      ok = false;
      break;
    }
  }
  // Closing reports a checksum mismatch.
  if (zip_fclose(in) != 0) ok = false;
  if (ok && (entry.mode & 0777) != 0 && ::fchmod(out.get(), entry.mode & 0777) != 0) ok = false;
  if (out.Close() != 0) ok = false;
  return ok;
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

bool ZipUtil::UnZipFile(const std::string& archive, const std::string& folder,
                        std::vector<std::string>& entries) {
  entries.clear();
  if (archive.empty() || folder.empty()) return false;
  int error = 0;
  ZipPtr za(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!za) return false;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return false;

  // Check every entry before writing anything.
  std::vector<Entry> plan;
  plan.reserve(static_cast<size_t>(count));
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(za.get(), i, 0);
    if (!raw) return false;
    std::string name = raw;
    if (IsUnsafeName(name)) return false;
    uint32_t mode = UnixMode(za.get(), i);
    uint32_t type = mode & S_IFMT;
    if (type != 0 && type != S_IFREG && type != S_IFDIR) return false;  // links, devices...
    bool is_folder = name.back() == '/' || type == S_IFDIR;
    if (Components(name).empty() && !is_folder) return false;
    plan.push_back({i, std::move(name), is_folder, mode});
  }

  if (korvel::MakeFolders(folder) != 0) return false;
  UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return false;

  for (const Entry& entry : plan) {
    std::vector<std::string> parts = Components(entry.name);
    if (entry.is_folder) {
      if (!OpenFolderBelow(root.get(), parts, parts.size()).valid()) return false;
    } else {
      UniqueFd parent = OpenFolderBelow(root.get(), parts, parts.size() - 1);
      if (!parent.valid() || !ExtractFile(za.get(), entry, parent.get(), parts.back())) {
        return false;
      }
    }
    entries.push_back(entry.name);
  }
  return true;
}
