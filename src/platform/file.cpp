// SPDX-License-Identifier: MIT
// What is the same on every platform; the rest lives in file_win/_posix.
#include <fmt/format.h>

#include "core/fs.hpp"
#include "platform/file.hpp"

namespace telvo::platform {

Result<std::string> readWholeFile(const std::filesystem::path& file, std::uint64_t limit) {
  auto f = File::openRead(file);
  if (!f) return f.error();
  auto size = f->size();
  if (!size) return size.error();
  if (*size > limit)
    return makeError(fmt::format("файл {} больше {} байт", pathString(file.filename()), limit));
  std::string text(static_cast<size_t>(*size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    auto n = f->read(text.data() + got, text.size() - got);
    if (!n) return n.error();
    if (*n == 0) break;  // shrank while being read: decode what is there
    got += *n;
  }
  text.resize(got);
  return text;
}

}  // namespace telvo::platform
