// Kills saves and copies at random moments, then saves once more, and tells
// what the folder holds; run by hand:
//
//   build/tests/korvel_save_stress [--saves N] [--mib M] [--seed S] [--folder DIR] [--named]
//
// Each round writes M MiB (16 by default) into the target in a child process,
// by SaveFile and by CopyFileEX in turn, and kills the child after a random
// time between none and one and a half times what one save takes here. After
// each kill the target must hold one round's content whole. After N rounds
// (20 by default) one more save runs in this process, and the folder must
// then hold the target alone, with that content. Exit status 0 when all of
// that held. With --named the new content has its temporary name from the
// start, as on a file system that makes no files without a name (the
// program replaces openat() to refuse them, see Interposed.cpp).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Interposed.h"
#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"

namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& path) { return StringUtil::FromUTF8Str(path.string()); }

// Round r's content: every byte is r.
std::string Content(size_t size, int round) { return std::string(size, static_cast<char>(round)); }

// The round whose content the file holds whole; -1 when it holds none.
int WholeRound(const fs::path& file, size_t size) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != size || bytes.empty()) return -1;
  for (char c : bytes)
    if (c != bytes[0]) return -1;
  return static_cast<unsigned char>(bytes[0]);
}

std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  int saves = 20;
  size_t mib = 16;
  unsigned seed = static_cast<unsigned>(std::random_device()());
  fs::path base = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--named")) {
      interposed::RefuseUnnamedFiles(true);
      continue;
    }
    if (i + 1 == argc) break;
    if (!std::strcmp(argv[i], "--saves")) saves = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--mib")) mib = std::strtoul(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--seed")) seed = std::strtoul(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--folder")) base = argv[++i];
  }
  if (saves < 1 || saves > 250 || mib < 1) {
    std::fprintf(stderr, "usage: %s [--saves 1..250] [--mib M] [--seed S] [--folder DIR] [--named]\n",
                 argv[0]);
    return 2;
  }
  const size_t size = mib << 20;
  std::string made = (base / "korvel-save-stress-XXXXXX").string();
  if (!mkdtemp(made.data())) {
    std::perror("mkdtemp");
    return 2;
  }
  const fs::path root = made;
  const fs::path folder = root / "target";
  const fs::path sources = root / "sources";
  fs::create_directories(folder);
  fs::create_directories(sources);
  const fs::path target = folder / "target.bin";

  // Round 0 is the first content. The quickest of three saves in a child
  // process, from its start to its end, sets the window for the kills.
  const std::string first = Content(size, 0);
  std::chrono::microseconds saveTime = std::chrono::hours(1);
  for (int i = 0; i < 3; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) _exit(FileUtil::SaveFile(W(target), first));
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "the first save failed\n");
      return 1;
    }
    saveTime = std::min(saveTime, std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - started));
  }
  std::printf("seed %u, %zu MiB, one save in a child %.1f ms, folder %s\n", seed, mib,
              saveTime.count() / 1000.0, folder.c_str());

  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> delay(0, saveTime.count() * 3 / 2);
  int killedMidway = 0;
  int finished = 0;
  int torn = 0;
  size_t mostLeftOver = 0;
  for (int round = 1; round <= saves; ++round) {
    const bool copy = round % 2 == 0;
    const fs::path source = sources / ("round-" + std::to_string(round));
    std::string bytes = Content(size, round);
    if (copy) std::ofstream(source, std::ios::binary) << bytes;
    const pid_t child = fork();
    if (child == 0) {
      _exit(copy ? FileUtil::CopyFileEX(W(source), W(target)) : FileUtil::SaveFile(W(target), bytes));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status)) {
      ++killedMidway;
    } else {
      ++finished;
    }
    const int holds = WholeRound(target, size);
    if (holds < 0 || holds > round) ++torn;
    size_t leftOver = Listing(folder).size() - 1;
    if (leftOver > mostLeftOver) mostLeftOver = leftOver;
    std::printf("round %2d %-10s %s; target holds %s; other files in the folder: %zu\n", round,
                copy ? "CopyFileEX" : "SaveFile", WIFSIGNALED(status) ? "killed   " : "completed",
                holds < 0 ? "a torn file" : ("round " + std::to_string(holds)).c_str(), leftOver);
    fs::remove(source);
  }

  const int last = saves + 1;
  const int answer = FileUtil::SaveFile(W(target), Content(size, last));
  const std::vector<std::string> names = Listing(folder);
  const bool alone = names.size() == 1 && names[0] == "target.bin";
  const bool holdsLast = WholeRound(target, size) == last;
  std::printf("killed midway %d, completed %d, torn %d, most other files after a kill %zu\n",
              killedMidway, finished, torn, mostLeftOver);
  std::printf("after one more save (answer %d): %zu file(s) in the folder, target %s\n", answer,
              names.size(), holdsLast ? "holds the last save" : "does NOT hold the last save");
  for (const std::string& name : names) std::printf("  %s\n", name.c_str());
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return answer == 0 && alone && holdsLast && torn == 0 ? 0 : 1;
}
