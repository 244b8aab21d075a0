// SPDX-License-Identifier: MIT
#include <windows.h>

#include "core/log_os.hpp"

namespace telvo::log_os {

std::FILE* createLogFile(const std::filesystem::path& file) {
  return _wfopen(file.wstring().c_str(), L"wb");
}

std::tm localTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

}  // namespace telvo::log_os
