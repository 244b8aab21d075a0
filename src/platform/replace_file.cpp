// SPDX-License-Identifier: MIT
#include "platform/replace_file.hpp"

#include <atomic>
#include <vector>

#include "platform/file.hpp"
#include "platform/process.hpp"

namespace telvo::platform {

namespace {
std::function<void(ReplaceMoment, const std::filesystem::path&)>& replaceHook() {
  static std::function<void(ReplaceMoment, const std::filesystem::path&)> hook;
  return hook;
}
}  // namespace

void setReplaceHook(std::function<void(ReplaceMoment, const std::filesystem::path& target)> hook) {
  replaceHook() = std::move(hook);
}

void replaceMoment(ReplaceMoment moment, const std::filesystem::path& target) {
  if (replaceHook()) replaceHook()(moment, target);
}

std::filesystem::path tempNameBeside(const std::filesystem::path& target, std::string_view suffix) {
  // Process id and a counter: unique among this process's writers and
  // distinct from a second launcher working on the same folder.
  static std::atomic<unsigned long> counter{0};
  auto name = target.filename();
  name += "." + std::to_string(processId()) + "." + std::to_string(++counter) + std::string(suffix);
  return target.parent_path() / name;
}

Result<void> placeFile(File& written, const std::filesystem::path& tmp, const std::filesystem::path& target,
                       Flush flush) {
  // The content reaches the disk before the name does: otherwise a power
  // loss can keep the rename and lose the bytes, leaving an empty file.
  Result<void> r;
  if (flush != Flush::None) r = written.flush();
  if (auto c = written.close(); r && !c) r = c;
  if (r) replaceMoment(ReplaceMoment::Written, target);
  // Same folder, so the replacement is one rename and never a copy.
  if (r) r = renameReplacing(tmp, target);
  if (!r) {
    written = File();  // closed before removal: Windows keeps open files
    (void)removeFile(tmp);
    return r;
  }
  replaceMoment(ReplaceMoment::Renamed, target);
  // The rename itself is what a power loss could still undo; the old content
  // would come back, which is whole, so a failure here is not the caller's.
  if (flush == Flush::Name) (void)syncFolder(target.parent_path());
  return {};
}

Result<void> copyReplacing(const std::filesystem::path& from, const std::filesystem::path& to, unsigned mode) {
  auto in = File::openRead(from);
  if (!in) return in.error();
  const auto tmp = tempNameBeside(to);
  auto out = File::create(tmp, mode);
  if (!out) return out.error();
  std::vector<char> buf(256 * 1024);
  Result<void> r;
  for (;;) {
    auto n = in->read(buf.data(), buf.size());
    if (!n) r = n.error();
    if (!n || *n == 0) break;
    if (r = out->write(buf.data(), *n); !r) break;
  }
  if (!r) {
    *out = File();
    (void)removeFile(tmp);
    return r;
  }
  return placeFile(*out, tmp, to);
}

Result<void> replaceFile(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
  const auto tmp = tempNameBeside(target);
  auto f = File::create(tmp, mode);
  if (!f) return f.error();
  if (auto w = f->write(bytes.data(), bytes.size()); !w) {
    *f = File();
    (void)removeFile(tmp);
    return w;
  }
  return placeFile(*f, tmp, target);
}

}  // namespace telvo::platform
