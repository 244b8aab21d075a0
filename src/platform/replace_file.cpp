// SPDX-License-Identifier: MIT
#include <atomic>

#include "platform/process.hpp"
#include "platform/replace_file.hpp"

namespace telvo::platform {

std::filesystem::path tempNameBeside(const std::filesystem::path& target) {
  // Process id and a counter: unique among this process's writers and
  // distinct from a second launcher working on the same folder.
  static std::atomic<unsigned long> counter{0};
  auto name = target.filename();
  name += "." + std::to_string(processId()) + "." + std::to_string(++counter) + ".tmp";
  return target.parent_path() / name;
}

}  // namespace telvo::platform
