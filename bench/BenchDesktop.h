#pragma once
// The headless desktop a Linux benchmark runs on: the one $ORVIK_DESKTOP_DIR
// names, else one started for the run under the build folder and stopped at
// exit.
//
//   static BenchDesktop desktop("desktop-bench", "--apps gtk3,mousepad");
#include <cstdlib>
#include <string>

namespace orvik::bench {

class BenchDesktop {
 public:
  BenchDesktop(const std::string& name, const std::string& startOptions) {
    if (std::getenv("ORVIK_DESKTOP_DIR")) return;
    std::string dir = std::string(ORVIK_BINARY_DIR) + "/" + name;
    ::setenv("ORVIK_DESKTOP_DIR", dir.c_str(), 1);
    session_ = std::string(ORVIK_SOURCE_DIR) + "/scripts/desktop-session";
    std::system((session_ + " stop --dir " + dir + " 2>/dev/null").c_str());
    if (std::system((session_ + " start " + startOptions + " --dir " + dir + " >/dev/null 2>&1").c_str()) != 0) {
      std::abort();
    }
    dir_ = dir;
  }
  ~BenchDesktop() {
    if (!dir_.empty()) std::system((session_ + " stop --dir " + dir_ + " 2>/dev/null").c_str());
  }
  BenchDesktop(const BenchDesktop&) = delete;
  BenchDesktop& operator=(const BenchDesktop&) = delete;

 private:
  std::string session_, dir_;
};

}  // namespace orvik::bench
