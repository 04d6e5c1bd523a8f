// The test host on the sample page, as `./setup.sh run` starts it: the page
// drives its second window, prints what it got, and ends the run itself.
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace dispatch_test {
namespace {

TEST(SampleRunTest, TheSamplePageQuitsTheHostAfterPrintingWhatItGot) {
  // The host's own time limit bounds the run; the page should quit first.
  // The bound only ever fails the test, so it leaves room for a sanitizer
  // build on a loaded machine (renderers there take seconds to start).
  const std::string command = std::string(PONTIS_TEST_APP_DIR) +
                              "/Contents/MacOS/Orvanta --time-limit 90 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  std::vector<std::string> lines;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << ::testing::PrintToString(lines);
  EXPECT_EQ(0, WEXITSTATUS(status));

  std::vector<std::string> console;
  for (const std::string& line : lines)
    if (line.rfind("console: ", 0) == 0) console.push_back(line.substr(9));
  // The second page reports ready in its own time, and the quit's answer
  // may not arrive before the page closes; everything else is fixed.
  const std::string quitReply = "sample: App Quit -> [0]";
  if (!console.empty() && console.back() == quitReply) console.pop_back();
  ASSERT_EQ(9u, console.size()) << ::testing::PrintToString(lines);
  EXPECT_EQ("sample: start", console[0]);
  EXPECT_EQ("sample: Window Open -> [0]", console[1]);
  const std::vector<std::string> middle(console.begin() + 2, console.begin() + 6);
  for (const char* line : {"sample: Window Move -> [0]", "sample: second window is ready",
                           "sample: Window sendWindowsMsg -> [0]"})
    EXPECT_NE(middle.end(), std::find(middle.begin(), middle.end(), line)) << line;
  // Right after the move, the frame read back from the window service: 400
  // by 300 at 200,150 from the top of the 900-point screen, in Cocoa's
  // coordinates.
  auto moved = std::find(middle.begin(), middle.end(), "sample: Window Move -> [0]");
  ASSERT_NE(middle.end(), moved);
  ASSERT_NE(middle.end(), moved + 1);
  EXPECT_EQ("sample: second window frame: {\"x\":200,\"y\":450,\"width\":400,\"height\":300}",
            *(moved + 1));
  // Sized to 480 by 360 on the page's request.
  EXPECT_EQ("sample: second window size: [480,360] -> [0]", console[6]);
  EXPECT_EQ("sample: App setUserData -> [0]", console[7]);
  EXPECT_EQ("sample: quitting", console[8]);
  EXPECT_EQ("host: the shell quit cleanly", lines.back());
  for (const std::string& line : lines)
    EXPECT_EQ(std::string::npos, line.find("time limit")) << line;
}

}  // namespace
}  // namespace dispatch_test
