// SPDX-License-Identifier: MIT
#pragma once
// A fresh folder per test, removed afterwards, and small file helpers.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "core/fs.hpp"
#include "platform/process.hpp"

namespace telvo::support {

// Gives tests throwaway folders under the system's temporary directory and helpers to fill, list
// and read them. The process id and a shared counter keep folder names apart, so the second
// sandbox of process 42, with the default tag, is telvo-t-42-2. The folder goes with the object,
// so its paths must not outlive it.
class Sandbox {
 public:
  explicit Sandbox(std::string_view tag = "t") {
    static std::atomic<int> counter{0};
    root_ = std::filesystem::temp_directory_path() /
            u8path("telvo-" + std::string(tag) + "-" + std::to_string(platform::processId()) + "-" +
                             std::to_string(++counter));
    std::error_code ec;
    // Clears what an earlier run with the same process id may have left; a failure here is
    // ignored, whereas create_directories throws.
    std::filesystem::remove_all(root_, ec);
    std::filesystem::create_directories(root_);
  }
  ~Sandbox() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(std::string_view rel) const { return root_ / u8path(rel); }

 private:
  std::filesystem::path root_;
};

inline void writeFile(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every file below root, as '/' separated paths relative to it.
inline std::set<std::string> filesUnder(const std::filesystem::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  // An error ends the walk quietly, so a missing root gives an empty set.
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto rel = std::filesystem::relative(it->path(), root).generic_u8string();
    out.insert(std::string(rel.begin(), rel.end()));
  }
  return out;
}

// A missing file reads as an empty string.
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace telvo::support
