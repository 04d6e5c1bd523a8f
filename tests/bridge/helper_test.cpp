// The helper program as the engine, or a person, starts it.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

const std::string kHelper = std::string(PONTIS_TEST_APP_DIR) +
                            "/Contents/Frameworks/OrvantaRender.app/Contents/MacOS/OrvantaRender";

// Runs |command| and answers its exit status; its output goes to |output|.
int RunCommand(const std::string& command, std::string& output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HelperTest, StartedByHandItLeavesWithZero) {
  std::string output;
  EXPECT_EQ(0, RunCommand("'" + kHelper + "'", output));
  EXPECT_NE(std::string::npos, output.find("OrvantaRender Leave")) << output;
}

// Started by the engine for a sub-process, it serves that and ends with the
// engine's status, 0 here: it never falls back to the facade.
TEST(HelperTest, StartedForASubProcessItEndsWithTheEnginesStatus) {
  for (const char* type : {"gpu-process", "utility", "renderer"}) {
    std::string output;
    EXPECT_EQ(0, RunCommand("'" + kHelper + "' --type=" + type, output)) << type;
    EXPECT_EQ(std::string::npos, output.find("OrvantaRender Leave")) << type << ": " << output;
  }
}

}  // namespace
