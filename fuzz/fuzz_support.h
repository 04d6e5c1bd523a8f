// Shared pieces of the fuzz targets: a check that stops the run with a
// message (the fuzzer keeps the input that made it fail), and a reader that
// turns the fuzzer's bytes into choices.
#ifndef PONTIS_FUZZ_FUZZ_SUPPORT_H_
#define PONTIS_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define FUZZ_CHECK(condition, ...)                                                  \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::fprintf(stderr, "" __VA_ARGS__);                                         \
      std::fprintf(stderr, "\n");                                                   \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace fuzz {

// Hands out the input's bytes front to back; past the end it answers zeros,
// so every input is a complete program.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }
  size_t left() const { return at_ < size_ ? size_ - at_ : 0; }

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // A number below |n| (n > 0).
  size_t Below(size_t n) { return Byte() % n; }
  bool Bool() { return Byte() & 1; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
    return v;
  }
  double Double() {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | Byte();
    double d;
    std::memcpy(&d, &bits, sizeof(d));
    return d;
  }
  // Up to |most| raw bytes.
  std::string Text(size_t most) {
    const size_t n = Below(most + 1);
    std::string out;
    for (size_t i = 0; i < n && !empty(); ++i) out.push_back(static_cast<char>(Byte()));
    return out;
  }
  // The rest of the input.
  std::string Rest() {
    std::string out(reinterpret_cast<const char*>(data_ + at_), left());
    at_ = size_;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace fuzz

#endif  // PONTIS_FUZZ_FUZZ_SUPPORT_H_
