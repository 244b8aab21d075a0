// SPDX-License-Identifier: MIT
// What is the same on every platform; the rest lives in process_win/_posix.
#include "platform/process.hpp"

namespace telvo::platform {

Child::Child(Child&& o) noexcept : handle_(o.handle_), waited_(o.waited_) { o.handle_ = 0; }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    this->~Child();
    handle_ = o.handle_;
    waited_ = o.waited_;
    o.handle_ = 0;
  }
  return *this;
}

Result<void> startDetached(const std::string& program, const std::vector<std::string>& args) {
  auto c = spawn(program, args);
  if (!c) return c.error();
  return {};
}

}  // namespace telvo::platform
