// bridge_bench: what the page bridge costs, each figure against a baseline
// measured in the same run.
//
//   1. CefJSConversion::V8ValueToList on a large nested page object against
//      JSON.stringify of the same object in the same context.
//   2. The command round trip with the renderer in a sub-process started
//      from this program (the shell's renderer application plus a raw echo
//      delegate): a page command answered by a delegate registered through
//      the facade, and the real command "Window" "GetWindowPos", each one at
//      a time and as a burst, against the raw echo of the same messages
//      between the same two processes.
//   3. The same commands with the renderer in the shipped helper
//      OrvantaRender, against the echo figures of 2.
//   4. The client:// round trip (a page's synchronous request answered by a
//      native service) against the same request answered by a bare handler.
//
// This program is also its own renderer: the engine starts it again with
// "--type=renderer".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_stats.h"
#include "conversion_bench.h"
#include "echo_renderer.h"
#include "korvel/FileUtil.h"
#include "round_trip_bench.h"
#include "scheme_bench.h"

namespace {

struct Options {
  bool quick = false;
  bool withHelper = true;
  bool roundTrips = true;
  int records = 2000;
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
    std::printf("  %-52s %12s\n", "    per command", bench::FormatMicros(burst.Median() / count).c_str());
}

void PrintRoundTrip(const bench::RoundTripResult& r, const bench::RoundTripResult& baseline,
                    int burstCount, bool ownBaseline) {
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
  if (ownBaseline) PrintBurst(r.echoBurst, burstCount);
  PrintBurst(r.commandBurst, burstCount);
  if (ownBaseline) PrintBurst(r.windowEchoBurst, burstCount);
  PrintBurst(r.windowBurst, burstCount);
  if (r.badReplies) std::printf("  WARNING: %d replies were not [0, result]\n", r.badReplies);
  std::printf("  ratios of medians%s:\n", ownBaseline ? "" : " (baselines of the run above)");
  const char* goal = "goal <= 3x";
  bench::PrintRatio("command / echo, one at a time", r.commandSequence, baseline.echoSequence, goal);
  bench::PrintRatio("command / echo, burst", r.commandBurst, baseline.echoBurst, goal);
  bench::PrintRatio("GetWindowPos / echo, one at a time", r.windowSequence,
                    baseline.windowEchoSequence, goal);
  bench::PrintRatio("GetWindowPos / echo, burst", r.windowBurst, baseline.windowEchoBurst, goal);
}

void Name(bench::RoundTripResult& r, int burstCount) {
  const std::string n = std::to_string(burstCount);
  r.echoSequence.name = "echo, one at a time (per round trip)";
  r.commandSequence.name = "command, one at a time (per round trip)";
  r.windowEchoSequence.name = "echo as GetWindowPos, one at a time";
  r.windowSequence.name = "GetWindowPos, one at a time (per round trip)";
  r.echoBurst.name = "echo, burst of " + n;
  r.commandBurst.name = "command, burst of " + n;
  r.windowEchoBurst.name = "echo as GetWindowPos, burst of " + n;
  r.windowBurst.name = "GetWindowPos, burst of " + n;
}

}  // namespace

int main(int argc, char** argv) {
  const int subprocessExit = bench::RunEchoRenderer(argc, argv);
  if (subprocessExit >= 0) return subprocessExit;

  Options options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s [--quick] [--no-helper] [--conversion-only] [--records N]\n", argv[0]);
    return 2;
  }
  bench::RoundTripOptions roundTrip;
  if (options.quick) {
    roundTrip.batches = 40;
    roundTrip.rounds = 2;
    roundTrip.bursts = 2;
  }
  bool failed = false;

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
  Name(own, roundTrip.burstCount);
  PrintRoundTrip(own, own, roundTrip.burstCount, true);
  failed = failed || !own.error.empty();
  std::fflush(stdout);

  if (options.withHelper) {
    std::printf("\n3. Command round trip, renderer sub-process OrvantaRender (the shipped helper)\n");
    std::fflush(stdout);
    bench::RoundTripOptions helper = roundTrip;
    helper.helper = FileUtil::GetFrameworkPath() + "/OrvantaRender.app/Contents/MacOS/OrvantaRender";
    bench::RoundTripResult shipped = bench::RunRoundTripBench(helper);
    Name(shipped, roundTrip.burstCount);
    PrintRoundTrip(shipped, own, roundTrip.burstCount, false);
    failed = failed || !shipped.error.empty();
  }

  std::printf("\n4. client:// round trip, renderer sub-process OrvantaRender\n");
  std::fflush(stdout);
  failed = !bench::RunSchemeBench(FileUtil::GetFrameworkPath() +
                                      "/OrvantaRender.app/Contents/MacOS/OrvantaRender",
                                  options.quick) || failed;
  return failed ? 1 : 0;
}
