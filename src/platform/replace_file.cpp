// SPDX-License-Identifier: MIT
#include "platform/replace_file.hpp"

#include <atomic>

#include "platform/file.hpp"
#include "platform/process.hpp"

namespace telvo::platform {

std::filesystem::path tempNameBeside(const std::filesystem::path& target) {
  // Process id and a counter: unique among this process's writers and
  // distinct from a second launcher working on the same folder.
  static std::atomic<unsigned long> counter{0};
  auto name = target.filename();
  name += "." + std::to_string(processId()) + "." + std::to_string(++counter) + ".tmp";
  return target.parent_path() / name;
}

Result<void> replaceFile(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
  const auto tmp = tempNameBeside(target);
  auto f = File::create(tmp, mode);
  if (!f) return f.error();
  Result<void> r = f->write(bytes.data(), bytes.size());
  if (r) r = f->close();
  // Same folder, so the replacement is one rename and never a copy.
  if (r) r = renameReplacing(tmp, target);
  if (!r) {
    f = File();  // closed before removal: Windows keeps open files
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
  }
  return r;
}

}  // namespace telvo::platform
