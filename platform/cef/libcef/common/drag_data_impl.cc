// Drag data and byte streams.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_drag_data.h"
#include "include/cef_stream.h"
#include "libcef/common/drag_data_impl.h"

namespace cef_runtime {
namespace {

// All state lives in data_ under mutex_. Each getter copies under that lock, and each setter does
// nothing once read_only_ is set.
class DragDataImpl : public CefDragData {
 public:
  // Only data_ is copied, so the clone keeps the default read_only_ of false.
  CefRefPtr<CefDragData> Clone() override {
    CefRefPtr<DragDataImpl> copy = new DragDataImpl();
    std::lock_guard<std::mutex> lock(mutex_);
    copy->data_ = data_;
    return copy.get();
  }
  bool IsReadOnly() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return read_only_;
  }
  // The kinds exclude one another by priority: link, then fragment, then file. Data with both a
  // link URL and file names counts as a link only.
  bool IsLink() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return !data_.link_url.empty();
  }
  bool IsFragment() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.link_url.empty() &&
           (!data_.fragment_text.empty() || !data_.fragment_html.empty());
  }
  bool IsFile() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.link_url.empty() && data_.fragment_text.empty() &&
           data_.fragment_html.empty() &&
           (!data_.file_names.empty() || !data_.file_contents.empty());
  }
  CefString GetLinkURL() override { return Get(&Data::link_url); }
  CefString GetLinkTitle() override { return Get(&Data::link_title); }
  CefString GetLinkMetadata() override { return Get(&Data::link_metadata); }
  CefString GetFragmentText() override { return Get(&Data::fragment_text); }
  CefString GetFragmentHtml() override { return Get(&Data::fragment_html); }
  CefString GetFragmentBaseURL() override { return Get(&Data::fragment_base_url); }
  CefString GetFileName() override { return Get(&Data::file_name); }
  // The bytes are copied under the lock and written without it, so a slow writer does not block
  // other calls. A null writer just reports the size.
  size_t GetFileContents(CefRefPtr<CefStreamWriter> writer) override {
    std::string contents;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      contents = data_.file_contents;
    }
    if (!writer) return contents.size();
    // In pieces, as the contents would stream out of the page; a writer
    // that takes less than a piece ends the copy.
    constexpr size_t kPiece = 64 * 1024;
    size_t written = 0;
    while (written < contents.size()) {
      // For 150 KiB of contents, this writes pieces of 64, 64 and 22 KiB.
      const size_t piece = std::min(kPiece, contents.size() - written);
      const size_t took = writer->Write(contents.data() + written, 1, piece);
      // Capped at |piece| so that a writer reporting more than it was given cannot push |written|
      // past the contents.
      written += std::min(took, piece);
      if (took < piece) break;
    }
    return written;
  }
  // This is not part of the public interface; it is reached only through SetDragFileContents.
  void SetFileContents(const CefString& name, std::string contents) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (read_only_) return;
    data_.file_name = name;
    data_.file_contents = std::move(contents);
  }
  // |names| is left untouched when there are no files. The display names are not returned.
  bool GetFileNames(std::vector<CefString>& names) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (data_.file_names.empty()) return false;
    names = data_.file_names;
    return true;
  }
  void SetLinkURL(const CefString& url) override { Set(&Data::link_url, url); }
  void SetLinkTitle(const CefString& title) override {
    Set(&Data::link_title, title);
  }
  void SetLinkMetadata(const CefString& data) override {
    Set(&Data::link_metadata, data);
  }
  void SetFragmentText(const CefString& text) override {
    Set(&Data::fragment_text, text);
  }
  void SetFragmentHtml(const CefString& html) override {
    Set(&Data::fragment_html, html);
  }
  void SetFragmentBaseURL(const CefString& base_url) override {
    Set(&Data::fragment_base_url, base_url);
  }
  // The name is cleared together with the contents, so neither outlives the other.
  void ResetFileContents() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (read_only_) return;
    data_.file_contents.clear();
    data_.file_name.clear();
  }
  // file_names and display_names always grow together, so each index pairs a path with its display
  // name.
  void AddFile(const CefString& path, const CefString& display_name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (read_only_) return;
    data_.file_names.push_back(path);
    data_.display_names.push_back(display_name);
  }

 private:
  struct Data {
    CefString link_url, link_title, link_metadata;
    CefString fragment_text, fragment_html, fragment_base_url;
    CefString file_name;
    std::string file_contents;
    std::vector<CefString> file_names;
    std::vector<CefString> display_names;
  };
  // A pointer to member lets one locked helper serve every string field.
  CefString Get(CefString Data::*field) {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.*field;
  }
  void Set(CefString Data::*field, const CefString& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read_only_) data_.*field = value;
  }

  std::mutex mutex_;
  bool read_only_ = false;
  Data data_;
  IMPLEMENT_REFCOUNTING(DragDataImpl);
};

// Streams over a FILE*.
class FileReader : public CefStreamReader {
 public:
  // Takes ownership of |f|, which the factories pass only when fopen succeeded.
  explicit FileReader(std::FILE* f) : file_(f) {}
  ~FileReader() override { std::fclose(file_); }
  size_t Read(void* ptr, size_t size, size_t n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::fread(ptr, size, n, file_);
  }
  int Seek(int64 offset, int whence) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::fseek(file_, static_cast<long>(offset), whence);
  }
  int64 Tell() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::ftell(file_);
  }
  // Standard feof: non-zero only after a read has hit the end.
  int Eof() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::feof(file_);
  }
  bool MayBlock() override { return true; }

 private:
  std::mutex mutex_;
  std::FILE* file_;  // owned; closed by the destructor
  IMPLEMENT_REFCOUNTING(FileReader);
};

class DataReader : public CefStreamReader {
 public:
  // Null data gives a size of 0, so every read returns 0 and Eof is true at once. The bytes are
  // not copied and must outlive the reader.
  DataReader(const void* data, size_t size)
      : data_(static_cast<const char*>(data)), size_(data ? size : 0) {}
  size_t Read(void* ptr, size_t size, size_t n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (size == 0) return 0;
    // Only whole items are read. With size 4, 10 bytes left and n 5, it reads 2 items (8 bytes),
    // and the last 2 bytes cannot be read at that item size.
    const size_t items = std::min(n, (size_ - pos_) / size);
    std::memcpy(ptr, data_ + pos_, items * size);
    pos_ += items * size;
    return items;
  }
  int Seek(int64 offset, int whence) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Any |whence| other than SEEK_CUR or SEEK_END is treated as SEEK_SET.
    int64 base = whence == SEEK_CUR ? static_cast<int64>(pos_)
                 : whence == SEEK_END ? static_cast<int64>(size_)
                                      : 0;
    const int64 target = base + offset;
    // Seeking exactly to the end is allowed, and Eof is then true.
    if (target < 0 || target > static_cast<int64>(size_)) return -1;
    pos_ = static_cast<size_t>(target);
    return 0;
  }
  int64 Tell() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int64>(pos_);
  }
  int Eof() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return pos_ >= size_ ? 1 : 0;
  }
  bool MayBlock() override { return false; }

 private:
  std::mutex mutex_;
  const char* data_;  // not owned
  size_t size_;
  size_t pos_ = 0;
  IMPLEMENT_REFCOUNTING(DataReader);
};

class HandlerReader : public CefStreamReader {
 public:
  // Calls go straight to the handler without a lock, so the handler's own threading rules apply.
  // The factory rejects a null handler.
  explicit HandlerReader(CefRefPtr<CefReadHandler> h) : h_(h) {}
  size_t Read(void* ptr, size_t size, size_t n) override {
    return h_->Read(ptr, size, n);
  }
  int Seek(int64 offset, int whence) override { return h_->Seek(offset, whence); }
  int64 Tell() override { return h_->Tell(); }
  int Eof() override { return h_->Eof(); }
  bool MayBlock() override { return h_->MayBlock(); }

 private:
  CefRefPtr<CefReadHandler> h_;
  IMPLEMENT_REFCOUNTING(HandlerReader);
};

class FileWriter : public CefStreamWriter {
 public:
  explicit FileWriter(std::FILE* f) : file_(f) {}
  ~FileWriter() override { std::fclose(file_); }
  // Standard fwrite: returns the number of whole items written.
  size_t Write(const void* ptr, size_t size, size_t n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::fwrite(ptr, size, n, file_);
  }
  int Seek(int64 offset, int whence) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::fseek(file_, static_cast<long>(offset), whence);
  }
  int64 Tell() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::ftell(file_);
  }
  int Flush() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::fflush(file_);
  }
  bool MayBlock() override { return true; }

 private:
  std::mutex mutex_;
  std::FILE* file_;  // owned; closed by the destructor
  IMPLEMENT_REFCOUNTING(FileWriter);
};

class HandlerWriter : public CefStreamWriter {
 public:
  // Calls go straight to the handler, as in HandlerReader. The factory rejects a null handler.
  explicit HandlerWriter(CefRefPtr<CefWriteHandler> h) : h_(h) {}
  size_t Write(const void* ptr, size_t size, size_t n) override {
    return h_->Write(ptr, size, n);
  }
  int Seek(int64 offset, int whence) override { return h_->Seek(offset, whence); }
  int64 Tell() override { return h_->Tell(); }
  int Flush() override { return h_->Flush(); }
  bool MayBlock() override { return h_->MayBlock(); }

 private:
  CefRefPtr<CefWriteHandler> h_;
  IMPLEMENT_REFCOUNTING(HandlerWriter);
};

}  // namespace
}  // namespace cef_runtime

void cef_runtime::SetDragFileContents(CefRefPtr<CefDragData> data, const CefString& file_name,
                                      std::string contents) {
  // Does nothing when |data| is null or is some other CefDragData implementation.
  if (auto* impl = dynamic_cast<DragDataImpl*>(data.get()))
    impl->SetFileContents(file_name, std::move(contents));
}

CefRefPtr<CefDragData> CefDragData::Create() {
  return new cef_runtime::DragDataImpl();
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForFile(
    const CefString& fileName) {
  // Opened in binary mode; returns null when the file cannot be opened.
  std::FILE* f = std::fopen(fileName.ToString().c_str(), "rb");
  if (!f) return nullptr;
  return new cef_runtime::FileReader(f);
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForData(void* data,
                                                          size_t size) {
  return new cef_runtime::DataReader(data, size);
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForHandler(
    CefRefPtr<CefReadHandler> handler) {
  if (!handler) return nullptr;
  return new cef_runtime::HandlerReader(handler);
}

CefRefPtr<CefStreamWriter> CefStreamWriter::CreateForFile(
    const CefString& fileName) {
  // "wb" creates the file or truncates an existing one.
  std::FILE* f = std::fopen(fileName.ToString().c_str(), "wb");
  if (!f) return nullptr;
  return new cef_runtime::FileWriter(f);
}

CefRefPtr<CefStreamWriter> CefStreamWriter::CreateForHandler(
    CefRefPtr<CefWriteHandler> handler) {
  if (!handler) return nullptr;
  return new cef_runtime::HandlerWriter(handler);
}
