// SPDX-License-Identifier: MIT
#pragma once
// Sends the launcher log to a file of the test's own while it lives.
#include <string>

#include "core/log.hpp"
#include "support/sandbox.hpp"

namespace telvo::support {

class LogCapture {
 public:
  LogCapture() : box_("log"), file_(box_ / "launcher.log") { openLog(file_); }
  ~LogCapture() {
    // Let go of the file first: Windows will not remove an open one.
    openLog(std::filesystem::temp_directory_path() / "telvo-test-rest.log");
  }
  std::string text() const { return readFile(file_); }

 private:
  Sandbox box_;
  std::filesystem::path file_;
};

}  // namespace telvo::support
