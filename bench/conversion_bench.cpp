// Converting a large nested page object for a message, against the script
// engine serialising the same object: V8ValueToList and JSON.stringify on
// one value, in one context, alternately, so both see the same heap.
#include "conversion_bench.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CefJSConversion.h"
#include "include/cef_v8.h"
#include "include/cef_values.h"
#include "libcef/renderer/page/page_script_host.h"
#include "libcef/renderer/v8/v8_context_impl.h"

namespace bench {

namespace {

// A meeting-like record set: numbers (integers and fractions), strings,
// booleans, nulls, nested objects and arrays at several depths.
const char kMakeData[] = R"JS(
function makeData(records) {
  var out = {
    meta: { version: 3, source: "bench", flags: [true, false, null],
            window: { x: 10, y: 20, width: 640.5, height: 480 } },
    items: []
  };
  for (var i = 0; i < records; ++i) {
    out.items.push({
      id: i,
      name: "participant-" + i,
      score: i * 1.5,
      active: i % 2 === 0,
      tags: ["audio", "video", "tag-" + (i % 7)],
      position: { x: i, y: -i, z: i / 3 },
      history: [ { t: i, v: [1, 2, 3] }, { t: i + 1, v: [4.5, 5.5] } ],
      note: null
    });
  }
  return out;
}
var benchData = makeData(RECORDS);
var benchJson = JSON.stringify(benchData);
)JS";

std::string MakeDataScript(int records) {
  std::string code = kMakeData;
  const std::string placeholder = "RECORDS";
  code.replace(code.find(placeholder), placeholder.size(), std::to_string(records));
  return code;
}

// Members and elements in a converted value, to show the object's size.
size_t CountValues(CefRefPtr<CefValue> value);
size_t CountList(CefRefPtr<CefListValue> list) {
  size_t n = 0;
  for (size_t i = 0; i < list->GetSize(); ++i) n += CountValues(list->GetValue(i));
  return n;
}
size_t CountValues(CefRefPtr<CefValue> value) {
  if (value->GetType() == VTYPE_LIST) return 1 + CountList(value->GetList());
  if (value->GetType() == VTYPE_DICTIONARY) {
    CefRefPtr<CefDictionaryValue> dict = value->GetDictionary();
    std::vector<CefString> keys;
    dict->GetKeys(keys);
    size_t n = 1;
    for (const CefString& key : keys) n += CountValues(dict->GetValue(key));
    return n;
  }
  return 1;
}

// One size: its own page, both sides measured alternately.
ConversionResult MeasureOneSize(int records, int samples) {
  ConversionResult result;
  result.toList.name = "V8ValueToList (whole object)";
  result.stringify.name = "JSON.stringify (same object, same context)";

  cefv8::ExtensionRegistry registry;  // no extensions: a plain page
  cefv8::ScopedExtensionRegistry scope(&registry);
  page::PageScriptHost::Options options;
  options.console = [](const page::ConsoleMessage& m) {
    std::fprintf(stderr, "conversion page: %s\n", m.message.c_str());
  };
  page::PageScriptHost host("about:blank", options);
  if (!host.Load() || !host.ExecuteJavaScript(MakeDataScript(records), "bench://data.js", 1)) {
    result.error = "the page did not build its data";
    return result;
  }
  CefRefPtr<CefV8Context> context = host.Context();
  if (!context->Enter()) {
    result.error = "cannot enter the page's context";
    return result;
  }
  CefRefPtr<CefV8Value> global = context->GetGlobal();
  CefRefPtr<CefV8Value> data = global->GetValue("benchData");
  CefRefPtr<CefV8Value> json = global->GetValue("JSON");
  CefRefPtr<CefV8Value> stringify = json ? json->GetValue("stringify") : nullptr;
  CefRefPtr<CefV8Value> text = global->GetValue("benchJson");
  if (!data || !data->IsObject() || !stringify || !stringify->IsFunction() || !text) {
    context->Exit();
    result.error = "the page's data or JSON.stringify is missing";
    return result;
  }
  result.jsonBytes = text->GetStringValue().ToString().size();

  const CefV8ValueList arguments{data};
  auto convertOnce = [&]() -> bool {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    const Clock::time_point start = Clock::now();
    const bool ok = pontis::CefJSConversion::V8ValueToList(data, 0, list);
    result.toList.micros.push_back(MicrosBetween(start, Clock::now()));
    if (ok && result.values == 0) result.values = CountValues(list->GetValue(0));
    return ok;
  };
  auto stringifyOnce = [&]() -> bool {
    const Clock::time_point start = Clock::now();
    CefRefPtr<CefV8Value> out = stringify->ExecuteFunction(json, arguments);
    result.stringify.micros.push_back(MicrosBetween(start, Clock::now()));
    return out && out->IsString();
  };

  // Warm-up, then alternate so that neither side gets a quieter heap.
  for (int i = 0; i < 3; ++i) {
    if (!convertOnce() || !stringifyOnce()) {
      context->Exit();
      result.error = "a conversion failed";
      return result;
    }
  }
  result.toList.micros.clear();
  result.stringify.micros.clear();
  for (int i = 0; i < samples; ++i) {
    convertOnce();
    stringifyOnce();
  }
  context->Exit();
  host.Release();
  return result;
}

// The sizes measured in every run, so that one run shows the ratio at a
// small, a middling and a large object.
constexpr int kSizes[] = {200, 2000, 20000};

}  // namespace

ConversionResult RunConversionBench(int records, int samples) {
  std::vector<int> sizes(std::begin(kSizes), std::end(kSizes));
  if (std::find(sizes.begin(), sizes.end(), records) == sizes.end()) sizes.push_back(records);
  ConversionResult asked;
  std::printf("  sizes of this run (goal: each ratio at most 2):\n");
  PrintHeader();
  for (int size : sizes) {
    // Large objects take long per sample: fewer of them, never fewer than 10.
    const int n = size > 2000 ? std::max(10, samples / 4) : samples;
    ConversionResult r = MeasureOneSize(size, n);
    const std::string label = std::to_string(size) + " records: ";
    if (!r.error.empty()) {
      std::printf("  %s FAILED: %s\n", label.c_str(), r.error.c_str());
    } else {
      Series toList = r.toList, stringify = r.stringify;
      toList.name = label + "V8ValueToList";
      stringify.name = label + "JSON.stringify";
      PrintSeries(toList);
      PrintSeries(stringify);
      PrintRatio(label + "ratio (" + std::to_string(r.values) + " values)", toList, stringify,
                 "goal <= 2x");
    }
    std::fflush(stdout);
    if (size == records) asked = std::move(r);
  }
  std::printf("\n");
  return asked;
}

}  // namespace bench
