// SPDX-License-Identifier: MIT
#pragma once
// ZIP archives that depend on nothing but their entries: fixed times, fixed
// attributes, entries in the order given. The same folder therefore gives
// the same bytes, and so the same SHA-1 name in the launcher's cache.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace telvo::packtool {

class ZipOut {
 public:
  // Deflated when that is smaller, stored otherwise. Names are UTF-8 with
  // '/' between folders.
  Result<void> add(std::string_view name, std::string_view data);
  // The whole archive; no more entries afterwards.
  std::string finish();

 private:
  std::string body_;
  std::string central_;
  unsigned count_ = 0;
};

}  // namespace telvo::packtool
