// Bytes that come from another process: the pipe's frames, and the binary
// form of lists, values and process messages they carry. Whatever the bytes,
// reading ends cleanly, and whatever is accepted writes back to a form that
// reads again to the very same value.
#include <string>

#include "fuzz_support.h"
#include "libcef/common/ipc_channel.h"
#include "libcef/common/value_serialization.h"

namespace {

using cef_internal::DeserializeListValue;
using cef_internal::DeserializeProcessMessage;
using cef_internal::DeserializeValue;
using cef_internal::SerializeListValue;
using cef_internal::SerializeProcessMessage;
using cef_internal::SerializeValue;

// |bytes| read as a value; anything accepted comes back from its own
// writing unchanged, and its writing is the input itself unless the input
// held a dictionary written member by member (which reads into key order).
void Value(const std::string& bytes) {
  CefRefPtr<CefValue> value = DeserializeValue(bytes.data(), bytes.size());
  if (!value) return;
  const std::string written = SerializeValue(value);
  CefRefPtr<CefValue> again = DeserializeValue(written.data(), written.size());
  FUZZ_CHECK(again, "a written value does not read back");
  FUZZ_CHECK(SerializeValue(again) == written, "writing is not stable");
  FUZZ_CHECK(written == bytes ||
                 bytes.find(static_cast<char>(cef_internal::kDictionaryAnyOrder)) !=
                     std::string::npos,
             "a value in the exact form reads to another value");
}

void List(const std::string& bytes) {
  CefRefPtr<CefListValue> list = DeserializeListValue(bytes.data(), bytes.size());
  if (!list) return;
  const std::string written = SerializeListValue(list);
  CefRefPtr<CefListValue> again = DeserializeListValue(written.data(), written.size());
  FUZZ_CHECK(again && SerializeListValue(again) == written, "a list does not read back");
  // The list decoder of the pipe is the same reading.
  CefRefPtr<CefListValue> piped = cef_ipc::DecodeList(bytes);
  FUZZ_CHECK(piped && SerializeListValue(piped) == written, "the pipe reads lists otherwise");
}

void Message(const std::string& bytes) {
  CefRefPtr<CefProcessMessage> message = DeserializeProcessMessage(bytes.data(), bytes.size());
  if (!message) return;
  FUZZ_CHECK(message->IsReadOnly(), "a received message is writable");
  const std::string written = SerializeProcessMessage(message);
  CefRefPtr<CefProcessMessage> again = DeserializeProcessMessage(written.data(), written.size());
  FUZZ_CHECK(again, "a written message does not read back");
  FUZZ_CHECK(again->GetName() == message->GetName(), "the name changed");
  FUZZ_CHECK(SerializeProcessMessage(again) == written, "writing a message is not stable");
}

// The bytes as they arrive on a socket, in pieces of a chosen size.
void Frames(fuzz::Bytes& in) {
  const size_t piece = 1 + in.Below(64);
  const std::string stream = in.Rest();
  cef_ipc::FrameReader reader;
  size_t fed = 0;
  for (;;) {
    cef_ipc::Record record;
    const cef_ipc::FrameReader::Status status = reader.Next(&record);
    if (status == cef_ipc::FrameReader::kBad) return;
    if (status == cef_ipc::FrameReader::kFrame) {
      FUZZ_CHECK(record.payload.size() <= cef_ipc::kMaxFramePayload, "an oversized frame");
      if (record.kind == cef_ipc::kProcessMessage)
        Message(record.payload);
      else
        List(record.payload);
      // A frame written afresh reads as the same frame.
      cef_ipc::FrameReader again;
      const std::string frame = cef_ipc::EncodeFrame(record);
      again.Append(frame.data(), frame.size());
      cef_ipc::Record copy;
      FUZZ_CHECK(again.Next(&copy) == cef_ipc::FrameReader::kFrame && copy.kind == record.kind &&
                     copy.browser_id == record.browser_id && copy.payload == record.payload,
                 "a frame does not read back");
      continue;
    }
    if (fed >= stream.size()) return;
    const size_t n = std::min(piece, stream.size() - fed);
    reader.Append(stream.data() + fed, n);
    fed += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  switch (in.Below(4)) {
    case 0:
      Frames(in);
      break;
    case 1:
      Value(in.Rest());
      break;
    case 2:
      List(in.Rest());
      break;
    default:
      Message(in.Rest());
      break;
  }
  return 0;
}
