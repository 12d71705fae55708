// The window-capture tool of the Linux desktop, run as the picture commands
// run it, on a headless desktop with real applications.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shared/SharedImages.h"

// The environment passed to the spawned tool, holding the DISPLAY and buses that the Desktop
// constructor set.
extern char** environ;

namespace orvik {
namespace {

namespace fs = std::filesystem;

// Returns the shell command's standard output; a popen failure yields an empty string, and the
// exit status is not reported.
std::string run(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  char chunk[4096];
  size_t got;
  while (pipe && (got = fread(chunk, 1, sizeof chunk, pipe.get())) > 0) output.append(chunk, got);
  return output;
}

// One desktop for the whole suite, stopped by the script (by pid) at the end.
class Desktop {
 public:
  // The directory name carries this process id, so concurrent test runs start separate desktops.
  Desktop() : dir_(fs::temp_directory_path() / ("orvik-capture-desktop-" + std::to_string(getpid()))) {
    std::string start = std::string(ORVIK_SOURCE_DIR) + "/scripts/desktop-session start --apps gtk3,mousepad --dir " +
                        dir_.string() + " >" + (dir_.string() + ".log") + " 2>&1";
    // Only the start script's exit status decides ready; its output goes to a log file beside the
    // directory.
    ready_ = std::system(start.c_str()) == 0;
    std::ifstream env(dir_ / "env.sh");
    for (std::string line; std::getline(env, line);) {
      auto eq = line.find('=');
      if (line.rfind("export ", 0) == 0 && eq != std::string::npos) {
        // 7 is the length of "export "; values are taken as they stand, unquoted.
        setenv(line.substr(7, eq - 7).c_str(), line.substr(eq + 1).c_str(), 1);
      }
    }
    // Pids are kept as strings because they are only pasted into xdotool commands.
    std::ifstream apps(dir_ / "apps");
    std::string name, pid;
    while (apps >> name >> pid) pids_[name] = pid;
  }
  ~Desktop() {
    std::string stop = std::string(ORVIK_SOURCE_DIR) + "/scripts/desktop-session stop --dir " + dir_.string() +
                       " >/dev/null 2>&1";
    // The stop script's status is ignored, and the directory and log are removed either way.
    [[maybe_unused]] int status = std::system(stop.c_str());
    fs::remove_all(dir_);
    fs::remove(dir_.string() + ".log");
  }
  bool ready() const { return ready_; }
  // The application's (client) window.
  unsigned long window(const std::string& app) const {
    auto it = pids_.find(app);
    if (it == pids_.end()) return 0;
    // Takes the first visible window xdotool lists for that pid; 0 when none is listed or the app
    // is not in the apps file.
    std::istringstream ids(run("xdotool search --onlyvisible --pid " + it->second + " 2>/dev/null"));
    unsigned long id = 0;
    ids >> id;
    return id;
  }

 private:
  fs::path dir_;
  bool ready_ = false;
  std::map<std::string, std::string> pids_;
};

// Shared by every test of the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
Desktop* desktop = nullptr;

class WindowCaptureTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop = new Desktop; }
  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }
  void SetUp() override {
    // Each test fails here, rather than crashing, when the desktop did not start.
    ASSERT_TRUE(desktop->ready()) << "the headless desktop did not start";
    // Every test of a run uses the same name; TearDown removes it, so each test starts with an
    // empty directory.
    dir_ = fs::temp_directory_path() / ("orvik-capture-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Exit status of the tool with these arguments.
  static int capture(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {X11_CAPTURE_TOOL};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The tool's standard error is discarded by opening /dev/null on descriptor 2.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // environ hands the tool this process's environment, including the desktop variables.
    int spawned = posix_spawn(&pid, X11_CAPTURE_TOOL, &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A spawn failure gives -1, which no exit status or signal mapping produces.
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A tool killed by a signal maps to 128 plus the signal number, e.g. SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  static std::vector<std::string> arguments(unsigned long window, const fs::path& path) {
    // The one command line the tool accepts: fixed flags, png, the window id joined to -l, and the
    // output path last.
    return {"-x", "-o", "-r", "-t", "png", "-l" + std::to_string(window), path.string()};
  }
  static std::optional<platform::Image> picture(unsigned long window, const fs::path& path) {
    // The file is decoded only after a zero exit status.
    if (capture(arguments(window, path)) != 0) return std::nullopt;
    return platform::SharedImages().decode(path.string());
  }
  static std::pair<int, int> size(unsigned long window) {
    std::istringstream geometry(run("xdotool getwindowgeometry " + std::to_string(window)));
    std::string word, dimensions;
    // Takes the word after "Geometry:", e.g. "640x560", which gives width 640 and height 560;
    // without it both stay 0.
    while (geometry >> word) {
      if (word == "Geometry:") geometry >> dimensions;
    }
    int width = 0, height = 0;
    std::sscanf(dimensions.c_str(), "%dx%d", &width, &height);
    return {width, height};
  }
  // Share of pixels that are pure black, and of pixels darker than mid-grey.
  static double blackShare(const platform::Image& image) {
    size_t black = 0;
    // Pixels are packed RGB triples, and the i + 2 bound stops at the last whole pixel.
    for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) black += image.rgb[i] == 0 && image.rgb[i + 1] == 0 && image.rgb[i + 2] == 0;
    return double(black) / double(image.rgb.size() / 3);
  }
  static double darkShare(const platform::Image& image) {
    size_t dark = 0;
    // Dark means a channel sum below 300, an average under 100; e.g. (90, 100, 105) sums to 295
    // and counts.
    for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) dark += image.rgb[i] + image.rgb[i + 1] + image.rgb[i + 2] < 3 * 100;
    return double(dark) / double(image.rgb.size() / 3);
  }

  fs::path dir_;
};

TEST_F(WindowCaptureTool, PicturesAnApplicationWindowWithoutItsFrame) {
  for (const char* app : {"gtk3", "mousepad"}) {
    SCOPED_TRACE(app);
    auto window = desktop->window(app);
    ASSERT_NE(window, 0u);
    auto image = picture(window, dir_ / "shot.png");
    ASSERT_TRUE(image);
    auto [width, height] = size(window);
    EXPECT_EQ(image->width, width);
    EXPECT_EQ(image->height, height);
    // Under 1% pure black shows the window's content was painted.
    EXPECT_LT(blackShare(*image), 0.01);
    // A light theme with some text and controls on it.
    EXPECT_GT(darkShare(*image), 0.001);
    EXPECT_LT(darkShare(*image), 0.5);
    // The picture must be readable and writable by its owner only.
    EXPECT_EQ(fs::status(dir_ / "shot.png").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(WindowCaptureTool, ACoveredWindowIsStillPictured) {
  auto front = desktop->window("gtk3"), back = desktop->window("mousepad");
  ASSERT_NE(front, 0u);
  ASSERT_NE(back, 0u);
  // Both open at the top left; the larger one on top covers the other.
  ASSERT_EQ(run("xdotool windowmove " + std::to_string(back) + " 0 0 windowmove " + std::to_string(front) +
                " 0 0 windowraise " + std::to_string(front) + " && echo ok"),
            "ok\n");
  // The covered window is the one pictured, not the gtk3 window on top of it.
  auto covered = picture(back, dir_ / "covered.png");
  ASSERT_TRUE(covered);
  EXPECT_LT(blackShare(*covered), 0.01);
  // Not the window on top: mousepad's text area is white where the widget
  // factory has controls.
  size_t white = 0;
  // Over half the pixels with every channel above 250 marks mousepad's text area rather than the
  // controls of the window covering it.
  for (size_t i = 0; i + 2 < covered->rgb.size(); i += 3) white += covered->rgb[i] > 250 && covered->rgb[i + 1] > 250 && covered->rgb[i + 2] > 250;
  EXPECT_GT(double(white) / double(covered->rgb.size() / 3), 0.5);
}

TEST_F(WindowCaptureTool, AWindowReachingPastTheScreenIsPicturedWhole) {
  auto window = desktop->window("gtk3");
  ASSERT_NE(window, 0u);
  auto id = std::to_string(window);
  auto [width, height] = size(window);
  // A width over 200 leaves a real half to check past the edge.
  ASSERT_GT(width, 200);
  // Nothing above it, but its right and bottom parts are off the screen.
  ASSERT_EQ(run("xdotool windowmove --sync " + id + " " + std::to_string(1920 - width / 2) + " " +
                std::to_string(1080 - height / 2) + " windowraise " + id + " && echo ok"),
            "ok\n");
  // The move put the top left at 1920 minus half the width and 1080 minus half the height (e.g. x
  // 1600 for width 640), so the right and bottom halves lie past those bounds.
  auto image = picture(window, dir_ / "past.png");
  // Moved back before any assertion, so a failed check does not leave the window off screen for
  // later tests.
  run("xdotool windowmove " + id + " 0 0");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, width);
  EXPECT_EQ(image->height, height);
  // The part past the edge was painted, as the rest: light, with controls.
  platform::Image corner;
  // Copies the bottom-right quarter row by row: from row height/2 and column width/2, width/2
  // pixels of 3 bytes each.
  for (int y = height / 2; y < height; ++y) {
    auto row = image->rgb.begin() + (size_t(y) * size_t(width) + size_t(width / 2)) * 3;
    corner.rgb.insert(corner.rgb.end(), row, row + size_t(width / 2) * 3);
  }
  EXPECT_LT(blackShare(corner), 0.01);
  EXPECT_GT(darkShare(corner), 0.0001);
}

TEST_F(WindowCaptureTool, NoPictureLeavesNoFile) {
  // A window that does not exist.
  EXPECT_EQ(capture(arguments(0x1fffffe, dir_ / "gone.png")), 1);
  // A missing window gives status 1 and creates no file.
  EXPECT_FALSE(fs::exists(dir_ / "gone.png"));
  // A window closing while it is captured: a whole picture or none, never a
  // partial file.
  for (int round = 0; round < 3; ++round) {
    // $! echoes the pid of the backgrounded xmessage; trailing newlines are stripped so the pid
    // can go into kill.
    auto spawned = run("xmessage -timeout 20 closing >/dev/null 2>&1 & echo $!");
    while (!spawned.empty() && spawned.back() == '\n') spawned.pop_back();
    std::string window;
    // Up to 2000 tries 10 ms apart, about 20 seconds, for the xmessage window to appear.
    for (int i = 0; i < 2000 && window.empty(); ++i) {
      window = run("xdotool search --onlyvisible --class Xmessage 2>/dev/null");
      if (window.empty()) usleep(10000);
    }
    ASSERT_FALSE(window.empty());
    auto path = dir_ / ("closing" + std::to_string(round) + ".png");
    std::string kill = "kill " + spawned + " 2>/dev/null";
    int status = -1;
    // The kill is sent 0, 2 and 4 ms after the thread starts in the three rounds, so it meets the
    // capture at different moments.
    std::thread closer([&] { usleep(2000 * round); [[maybe_unused]] int ignored = std::system(kill.c_str()); });
    // stoul reads the first window id that the search printed.
    status = capture(arguments(std::stoul(window), path));
    closer.join();
    // Either outcome passes, but only as a decodable file, or as status 1 with no file left.
    if (status == 0) {
      EXPECT_TRUE(platform::SharedImages().decode(path.string()));
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

TEST_F(WindowCaptureTool, AnyOtherCommandLineIsRefused) {
  auto window = desktop->window("gtk3");
  std::vector<std::vector<std::string>> wrong = {
      {},
      {"-x", "-o", "-r", "-t", "jpg", "-l" + std::to_string(window), (dir_ / "a.png").string()},
      {"-x", "-o", "-r", "-t", "png", "-lwindow", (dir_ / "a.png").string()},
      {"-x", "-o", "-r", "-t", "png", "-l" + std::to_string(window)},
  };
  // Each case (no arguments, jpg, a non-numeric window, no output path) must exit with 64 and
  // leave no file.
  for (const auto& arguments : wrong) EXPECT_EQ(capture(arguments), 64);
  EXPECT_FALSE(fs::exists(dir_ / "a.png"));
}

}  // namespace
}  // namespace orvik
