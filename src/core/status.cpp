// SPDX-License-Identifier: MIT
#include "core/status.hpp"

namespace telvo {

void Status::set(std::string stage, double progress) {
  std::lock_guard lk(mu_);
  f_.stage = std::move(stage);
  f_.progress = progress;
  f_.detail.clear();
}

void Status::setProgress(double progress) {
  std::lock_guard lk(mu_);
  f_.progress = progress;
}

void Status::setDetail(std::string detail) {
  std::lock_guard lk(mu_);
  f_.detail = std::move(detail);
}

StatusFields Status::snapshot() const {
  std::lock_guard lk(mu_);
  return f_;
}

bool Status::tryBegin() {
  std::lock_guard lk(mu_);
  if (f_.busy) return false;
  f_.busy = true;
  f_.error.clear();
  f_.done = false;
  return true;
}

void Status::update(const std::function<void(StatusFields&)>& change) {
  std::lock_guard lk(mu_);
  change(f_);
}

}  // namespace telvo
