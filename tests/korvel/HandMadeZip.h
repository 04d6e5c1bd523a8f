// Archives written byte by byte, so that their headers can say what their
// data does not hold: sizes that lie. libzip refuses to write such things.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvel_test {

struct HandEntry {
  std::string name;
  std::string content;  // the entry's data, then
  uint64_t zeros = 0;   // this many zero bytes, deflated as they are made
  // What the headers claim the unpacked size is; the true size when unset.
  std::optional<uint32_t> declaredSize;
  uint32_t unix_mode = 0100644;
};

namespace hand_zip_detail {

inline void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Header fields shared by the local and the central header, from "version
// needed" to the name length.
inline std::string Common(uint32_t crc, uint32_t compressed, uint32_t size, size_t nameLength) {
  std::string out;
  Put16(out, 20);      // version needed
  Put16(out, 0x0800);  // UTF-8 names
  Put16(out, 8);       // deflate
  Put16(out, 0);       // time
  Put16(out, 0x21);    // 1980-01-01
  Put32(out, crc);
  Put32(out, compressed);
  Put32(out, size);
  Put16(out, static_cast<uint32_t>(nameLength));
  Put16(out, 0);  // extra field length
  return out;
}

}  // namespace hand_zip_detail

// Writes the entries, each deflated, with a true checksum and whatever size
// its headers are told to claim. False when the file cannot be written.
inline bool MakeHandArchive(const std::filesystem::path& path,
                            const std::vector<HandEntry>& entries) {
  using namespace hand_zip_detail;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  std::string central;
  bool ok = true;
  for (const HandEntry& entry : entries) {
    const long start = std::ftell(file);
    // Room for the local header, written once the sizes are known.
    const std::string placeholder(30 + entry.name.size(), '\0');
    ok = ok && std::fwrite(placeholder.data(), 1, placeholder.size(), file) == placeholder.size();

    z_stream z{};
    ok = ok && deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    uLong crc = crc32(0, nullptr, 0);
    uint64_t compressed = 0;
    std::vector<unsigned char> out(1 << 16);
    const std::vector<unsigned char> zeros(1 << 20, 0);
    auto feed = [&](const unsigned char* data, size_t size, int flush) {
      z.next_in = const_cast<unsigned char*>(data);
      z.avail_in = static_cast<uInt>(size);
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        const size_t made = out.size() - z.avail_out;
        ok = ok && std::fwrite(out.data(), 1, made, file) == made;
        compressed += made;
      } while (z.avail_out == 0);
    };
    const auto* content = reinterpret_cast<const unsigned char*>(entry.content.data());
    crc = crc32(crc, content, static_cast<uInt>(entry.content.size()));
    feed(content, entry.content.size(), Z_NO_FLUSH);
    for (uint64_t left = entry.zeros; left > 0;) {
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
      crc = crc32(crc, zeros.data(), static_cast<uInt>(chunk));
      feed(zeros.data(), chunk, Z_NO_FLUSH);
      left -= chunk;
    }
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&z);

    const uint32_t size =
        entry.declaredSize ? *entry.declaredSize
                           : static_cast<uint32_t>(entry.content.size() + entry.zeros);
    const std::string common =
        Common(static_cast<uint32_t>(crc), static_cast<uint32_t>(compressed), size,
               entry.name.size());
    std::string local;
    Put32(local, 0x04034b50);
    local += common + entry.name;
    const long end = std::ftell(file);
    ok = ok && std::fseek(file, start, SEEK_SET) == 0 &&
         std::fwrite(local.data(), 1, local.size(), file) == local.size() &&
         std::fseek(file, end, SEEK_SET) == 0;

    Put32(central, 0x02014b50);
    Put16(central, (3 << 8) | 20);  // made on unix
    central += common;
    Put16(central, 0);  // comment length
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, entry.unix_mode << 16);
    Put32(central, static_cast<uint32_t>(start));
    central += entry.name;
  }
  const long centralStart = std::ftell(file);
  std::string tail = central;
  Put32(tail, 0x06054b50);
  Put16(tail, 0);
  Put16(tail, 0);
  Put16(tail, static_cast<uint32_t>(entries.size()));
  Put16(tail, static_cast<uint32_t>(entries.size()));
  Put32(tail, static_cast<uint32_t>(central.size()));
  Put32(tail, static_cast<uint32_t>(centralStart));
  Put16(tail, 0);
  ok = ok && std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace korvel_test
