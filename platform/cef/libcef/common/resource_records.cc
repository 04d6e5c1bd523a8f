/*
 * Turns the three page-request records into positional value lists and back, with EncodeList and
 * DecodeList doing the string conversion. Each decoder first checks that the list has exactly the
 * expected number of slots and the expected type in each, then reads the slots by position. Any
 * mismatch, odd-length header list or non-binary body gives nullopt rather than a partial record.
 */
#include "libcef/common/resource_records.h"

#include "include/cef_values.h"
#include "libcef/common/ipc_channel.h"

namespace cef_ipc {

namespace {

// Flattens pairs in order: {{"A","1"},{"B","2"}} becomes ["A","1","B","2"]. No headers gives an
// empty list.
CefRefPtr<CefListValue> HeadersToList(const HeaderList& headers) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  size_t i = 0;
  for (const auto& h : headers) {
    list->SetString(i++, h.first);
    list->SetString(i++, h.second);
  }
  return list;
}

// An odd length or any non-text slot fails the whole list. Pairs are appended to whatever
// |headers| already holds.
bool ListToHeaders(CefRefPtr<CefListValue> list, HeaderList& headers) {
  if (!list || list->GetSize() % 2 != 0) return false;
  for (size_t i = 0; i < list->GetSize(); i += 2) {
    if (list->GetType(i) != VTYPE_STRING || list->GetType(i + 1) != VTYPE_STRING) return false;
    headers.emplace_back(list->GetString(i).ToString(), list->GetString(i + 1).ToString());
  }
  return true;
}

void SetBody(CefRefPtr<CefListValue> list, size_t index, const std::string& body) {
  if (body.empty()) {
    list->SetNull(index);
  } else {
    list->SetBinary(index, CefBinaryValue::Create(body.data(), body.size()));
  }
}

// A null slot means an empty body and leaves |body| untouched. The GetData call is skipped for a
// zero-size binary.
bool GetBody(CefRefPtr<CefListValue> list, size_t index, std::string& body) {
  if (list->GetType(index) == VTYPE_NULL) return true;
  if (list->GetType(index) != VTYPE_BINARY) return false;
  CefRefPtr<CefBinaryValue> binary = list->GetBinary(index);
  body.resize(binary->GetSize());
  if (!body.empty()) binary->GetData(&body[0], body.size(), 0);
  return true;
}

// VTYPE_INVALID in |types| accepts any type in that slot. A null list, or a length that differs
// from |types|, fails.
bool Types(CefRefPtr<CefListValue> list, std::initializer_list<cef_value_type_t> types) {
  if (!list || list->GetSize() != types.size()) return false;
  size_t i = 0;
  for (cef_value_type_t t : types) {
    const cef_value_type_t got = list->GetType(i++);
    // Bodies are checked by GetBody.
    if (t != VTYPE_INVALID && got != t) return false;
  }
  return true;
}

}  // namespace

std::string EncodeResourceRequest(const ResourceRequest& request) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, request.id);
  // The frame id travels as a double, and FrameIdFromValue turns it back on decoding.
  list->SetDouble(1, static_cast<double>(request.frame_id));
  list->SetString(2, request.method);
  list->SetString(3, request.url);
  list->SetList(4, HeadersToList(request.headers));
  SetBody(list, 5, request.body);
  return EncodeList(list);
}

std::optional<ResourceRequest> DecodeResourceRequest(const std::string& payload) {
  CefRefPtr<CefListValue> list = DecodeList(payload);
  if (!Types(list, {VTYPE_INT, VTYPE_DOUBLE, VTYPE_STRING, VTYPE_STRING, VTYPE_LIST,
                    VTYPE_INVALID}))
    return std::nullopt;
  ResourceRequest r;
  r.id = list->GetInt(0);
  r.frame_id = FrameIdFromValue(list->GetDouble(1));
  r.method = list->GetString(2).ToString();
  r.url = list->GetString(3).ToString();
  if (!ListToHeaders(list->GetList(4), r.headers) || !GetBody(list, 5, r.body))
    return std::nullopt;
  return r;
}

std::string EncodeResourceCancel(int id) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, id);
  return EncodeList(list);
}

std::optional<int> DecodeResourceCancel(const std::string& payload) {
  CefRefPtr<CefListValue> list = DecodeList(payload);
  if (!Types(list, {VTYPE_INT})) return std::nullopt;
  return list->GetInt(0);
}

std::string EncodeResourceResponse(const ResourceResponse& response) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, response.id);
  list->SetInt(1, response.error);
  list->SetInt(2, response.status);
  list->SetString(3, response.status_text);
  list->SetString(4, response.mime_type);
  list->SetList(5, HeadersToList(response.headers));
  SetBody(list, 6, response.body);
  // The URL goes after the body, in slot 7, matching the index DecodeResourceResponse reads.
  list->SetString(7, response.url);
  return EncodeList(list);
}

std::optional<ResourceResponse> DecodeResourceResponse(const std::string& payload) {
  CefRefPtr<CefListValue> list = DecodeList(payload);
  if (!Types(list, {VTYPE_INT, VTYPE_INT, VTYPE_INT, VTYPE_STRING, VTYPE_STRING, VTYPE_LIST,
                    VTYPE_INVALID, VTYPE_STRING}))
    return std::nullopt;
  ResourceResponse r;
  r.id = list->GetInt(0);
  r.error = list->GetInt(1);
  r.status = list->GetInt(2);
  r.status_text = list->GetString(3).ToString();
  r.mime_type = list->GetString(4).ToString();
  r.url = list->GetString(7).ToString();
  if (!ListToHeaders(list->GetList(5), r.headers) || !GetBody(list, 6, r.body))
    return std::nullopt;
  return r;
}

}  // namespace cef_ipc
