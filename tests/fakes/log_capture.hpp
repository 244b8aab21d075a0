// SPDX-License-Identifier: MIT
#pragma once
// Sends the launcher log to a file of the test's own while it lives.
#include <string>

#include "app/log.hpp"
#include "fakes/sandbox.hpp"

namespace telvo::fakes {

class LogCapture {
 public:
  LogCapture() : box_("log"), file_(box_ / "launcher.log") { app::openLog(file_); }
  ~LogCapture() {
    // Let go of the file first: Windows will not remove an open one.
    app::openLog(std::filesystem::temp_directory_path() / "telvo-test-rest.log");
  }
  std::string text() const { return readFile(file_); }

 private:
  Sandbox box_;
  std::filesystem::path file_;
};

}  // namespace telvo::fakes
