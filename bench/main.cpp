// bridge_bench: what the page bridge costs, each figure against a baseline
// measured in the same run.
//
//   0. The machine's limit: two processes (a plain fork) exchange 64-byte
//      messages over a socketpair, one at a time and in pipelined bursts of
//      1,000, 10,000 and 100,000; the round trips of 2 and 3 are also given
//      as ratios to these.
//   1. CefJSConversion::V8ValueToList on a large nested page object against
//      JSON.stringify of the same object in the same context.
//   2. The command round trip with the renderer in a sub-process started
//      from this program (the shell's renderer application plus a raw echo
//      delegate): a page command answered by a delegate registered through
//      the facade, and the real command "Window" "GetWindowPos", each one at
//      a time and in bursts of 1,000, 10,000 and 100,000, against the raw echo of the same messages
//      between the same two processes.
//   3. The same commands with the renderer in the shipped helper
//      OrvantaRender, against the echo figures of 2.
//   4. The client:// round trip (a page's synchronous request answered by a
//      native service) against the same request answered by a bare handler.
//   5. Only with --window-messages SECONDS (and that alone): a page's
//      renderer (OrvantaRender) receiving 1,000 window messages a second,
//      each of a different text (--same-text: all the same), its resident
//      size over the run. --eval SECONDS and --new-function SECONDS: the
//      same for a page that compiles and runs 1,000 distinct snippets a
//      second through eval, or through new Function.
//
// This program is also its own renderer: the engine starts it again with
// "--type=renderer".
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "conversion_bench.h"
#include "echo_renderer.h"
#include "korvel/FileUtil.h"
#include "raw_socket_bench.h"
#include "round_trip_bench.h"
#include "scheme_bench.h"
#include "renderer_size_bench.h"

namespace {

struct Options {
  bool quick = false;
  bool withHelper = true;
  bool roundTrips = true;
  int records = 2000;
  // A renderer-size run alone (section 5), for that many seconds.
  int sizeSeconds = 0;
  bench::RendererLoad sizeLoad = bench::RendererLoad::kWindowMessages;
  bool sameText = false;
};

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      options.quick = true;
    } else if (arg == "--no-helper") {
      options.withHelper = false;
    } else if (arg == "--conversion-only") {
      options.roundTrips = false;
    } else if ((arg == "--window-messages" || arg == "--eval" || arg == "--new-function") &&
               i + 1 < argc) {
      if (options.sizeSeconds > 0) return false;
      options.sizeLoad = arg == "--eval"           ? bench::RendererLoad::kEval
                         : arg == "--new-function" ? bench::RendererLoad::kNewFunction
                                                   : bench::RendererLoad::kWindowMessages;
      options.sizeSeconds = std::atoi(argv[++i]);
      if (options.sizeSeconds <= 0) return false;
    } else if (arg == "--same-text") {
      options.sameText = true;
    } else if (arg == "--records" && i + 1 < argc) {
      options.records = std::atoi(argv[++i]);
      if (options.records <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

void PrintBurst(const bench::Series& burst, int count) {
  bench::PrintSeries(burst);
  if (!burst.empty())
    std::printf("  %-52s %12s\n", "    per message", bench::FormatMicros(burst.Median() / count).c_str());
}

const bench::Series& At(const std::map<int, bench::Series>& bursts, int count) {
  static const bench::Series none;
  auto it = bursts.find(count);
  return it == bursts.end() ? none : it->second;
}

void PrintRaw(const bench::RawResult& raw) {
  if (!raw.error.empty()) {
    std::printf("  FAILED: %s\n", raw.error.c_str());
    return;
  }
  bench::PrintHeader();
  bench::PrintSeries(raw.sequence);
  for (const auto& burst : raw.bursts) PrintBurst(burst.second, burst.first);
}

void PrintRoundTrip(const bench::RoundTripResult& r, const bench::RoundTripResult& baseline,
                    const bench::RawResult& raw, const std::vector<int>& counts,
                    bool ownBaseline) {
  if (!r.error.empty()) {
    std::printf("  FAILED: %s\n", r.error.c_str());
    return;
  }
  std::printf("  renderer: %s (pid %d); GetWindowPos answers %s\n", r.rendererExecutable.c_str(),
              r.rendererPid, r.windowPos.c_str());
  bench::PrintHeader();
  if (ownBaseline) bench::PrintSeries(r.echoSequence);
  bench::PrintSeries(r.commandSequence);
  if (ownBaseline) bench::PrintSeries(r.windowEchoSequence);
  bench::PrintSeries(r.windowSequence);
  for (int count : counts) {
    if (ownBaseline) PrintBurst(At(r.echoBursts, count), count);
    PrintBurst(At(r.commandBursts, count), count);
    if (ownBaseline) PrintBurst(At(r.windowEchoBursts, count), count);
    PrintBurst(At(r.windowBursts, count), count);
  }
  if (r.badReplies) std::printf("  WARNING: %d replies were not [0, result]\n", r.badReplies);
  std::printf("  context switches per round trip, one at a time (both processes, every thread):\n");
  if (ownBaseline) std::printf("  %-52s %8.1f\n", "echo", r.echoSwitches);
  std::printf("  %-52s %8.1f\n", "command", r.commandSwitches);

  std::printf("  ratios of medians to the raw socketpair of section 0:\n");
  bench::PrintRatio("command / raw, one at a time", r.commandSequence, raw.sequence, "goal <= 2x");
  if (ownBaseline) bench::PrintRatio("echo / raw, one at a time", r.echoSequence, raw.sequence);
  for (int count : counts) {
    const std::string n = std::to_string(count);
    bench::PrintRatio("command / raw, burst of " + n, At(r.commandBursts, count),
                      At(raw.bursts, count), count == 10000 ? "goal <= 8x" : nullptr);
    if (ownBaseline)
      bench::PrintRatio("echo / raw, burst of " + n, At(r.echoBursts, count),
                        At(raw.bursts, count));
  }
  std::printf("  growth of a burst:\n");
  for (size_t i = 1; i < counts.size(); ++i) {
    const std::string big = std::to_string(counts[i]);
    const std::string small = std::to_string(counts[i - 1]);
    const bool goal = counts[i] == 100000 && counts[i - 1] == 10000;
    bench::PrintRatio("command, burst of " + big + " / of " + small, At(r.commandBursts, counts[i]),
                      At(r.commandBursts, counts[i - 1]), goal ? "goal <= 11x" : nullptr);
    bench::PrintRatio("raw, burst of " + big + " / of " + small, At(raw.bursts, counts[i]),
                      At(raw.bursts, counts[i - 1]));
  }
  std::printf("  ratios of medians to the project's own echo%s:\n",
              ownBaseline ? "" : " (of section 2)");
  bench::PrintRatio("command / echo, one at a time", r.commandSequence, baseline.echoSequence);
  bench::PrintRatio("GetWindowPos / echo, one at a time", r.windowSequence,
                    baseline.windowEchoSequence);
  for (int count : counts) {
    const std::string n = std::to_string(count);
    bench::PrintRatio("command / echo, burst of " + n, At(r.commandBursts, count),
                      At(baseline.echoBursts, count));
    bench::PrintRatio("GetWindowPos / echo, burst of " + n, At(r.windowBursts, count),
                      At(baseline.windowEchoBursts, count));
  }
}

void Name(bench::RoundTripResult& r, const std::vector<int>& counts) {
  r.echoSequence.name = "echo, one at a time (per round trip)";
  r.commandSequence.name = "command, one at a time (per round trip)";
  r.windowEchoSequence.name = "echo as GetWindowPos, one at a time";
  r.windowSequence.name = "GetWindowPos, one at a time (per round trip)";
  for (int count : counts) {
    const std::string n = std::to_string(count);
    r.echoBursts[count].name = "echo, burst of " + n;
    r.commandBursts[count].name = "command, burst of " + n;
    r.windowEchoBursts[count].name = "echo as GetWindowPos, burst of " + n;
    r.windowBursts[count].name = "GetWindowPos, burst of " + n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int subprocessExit = bench::RunEchoRenderer(argc, argv);
  if (subprocessExit >= 0) return subprocessExit;

  Options options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s [--quick] [--no-helper] [--conversion-only] [--records N]\n"
                 "       %s --window-messages|--eval|--new-function SECONDS [--same-text]\n",
                 argv[0], argv[0]);
    return 2;
  }
  if (options.sizeSeconds > 0) {
    std::printf("5. A page's renderer under a steady load: its resident size\n");
    std::fflush(stdout);
    bench::RendererSizeOptions size;
    size.helper =
        FileUtil::GetFrameworkPath() + "/OrvantaRender.app/Contents/MacOS/OrvantaRender";
    size.load = options.sizeLoad;
    size.seconds = options.sizeSeconds;
    size.sameText = options.sameText;
    return bench::RunRendererSizeBench(size) ? 0 : 1;
  }
  bench::RoundTripOptions roundTrip;
  if (options.quick) {
    roundTrip.batches = 40;
    roundTrip.rounds = 2;
    roundTrip.bursts = 2;
  }
  bool failed = false;

  // First, while this process has no thread but its own: the peer is a
  // plain fork.
  bench::RawOptions rawOptions;
  rawOptions.perBatch = roundTrip.perBatch;
  rawOptions.batches = roundTrip.batches;
  rawOptions.bursts = roundTrip.bursts;
  rawOptions.burstCounts = roundTrip.burstCounts;
  bench::RawResult raw;
  if (options.roundTrips) {
    std::printf("0. The machine's limit: two processes exchange 64-byte messages over a\n"
                "   socketpair, no project code (%u cores online)\n",
                std::thread::hardware_concurrency());
    raw = bench::RunRawSocketBench(rawOptions);
    PrintRaw(raw);
    failed = !raw.error.empty();
    std::printf("\n");
    std::fflush(stdout);
  }

  std::printf("1. Value conversion: V8ValueToList against JSON.stringify (one page context)\n");
  const bench::ConversionResult conversion =
      bench::RunConversionBench(options.records, options.quick ? 10 : 40);
  if (!conversion.error.empty()) {
    std::printf("  FAILED: %s\n", conversion.error.c_str());
    failed = true;
  } else {
    std::printf("  object: %d records, %zu values, %zu bytes of JSON\n", options.records,
                conversion.values, conversion.jsonBytes);
    bench::PrintHeader();
    bench::PrintSeries(conversion.toList);
    bench::PrintSeries(conversion.stringify);
    bench::PrintRatio("V8ValueToList / JSON.stringify", conversion.toList, conversion.stringify);
  }
  std::fflush(stdout);
  if (!options.roundTrips) return failed ? 1 : 0;

  std::printf("\n2. Command round trip, renderer sub-process from this program\n"
              "   (the shell's renderer application plus the raw echo delegate)\n");
  std::fflush(stdout);
  bench::RoundTripResult own = bench::RunRoundTripBench(roundTrip);
  Name(own, roundTrip.burstCounts);
  PrintRoundTrip(own, own, raw, roundTrip.burstCounts, true);
  failed = failed || !own.error.empty();
  std::fflush(stdout);

  if (options.withHelper) {
    std::printf("\n3. Command round trip, renderer sub-process OrvantaRender (the shipped helper)\n");
    std::fflush(stdout);
    bench::RoundTripOptions helper = roundTrip;
    helper.helper = FileUtil::GetFrameworkPath() + "/OrvantaRender.app/Contents/MacOS/OrvantaRender";
    bench::RoundTripResult shipped = bench::RunRoundTripBench(helper);
    Name(shipped, roundTrip.burstCounts);
    PrintRoundTrip(shipped, own, raw, roundTrip.burstCounts, false);
    failed = failed || !shipped.error.empty();
  }

  std::printf("\n4. client:// round trip, renderer sub-process OrvantaRender\n");
  std::fflush(stdout);
  failed = !bench::RunSchemeBench(FileUtil::GetFrameworkPath() +
                                      "/OrvantaRender.app/Contents/MacOS/OrvantaRender",
                                  options.quick) || failed;
  return failed ? 1 : 0;
}
