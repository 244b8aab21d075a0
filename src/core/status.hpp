// SPDX-License-Identifier: MIT
#pragma once
// The one progress record that every long operation reports into and the page
// reads through the state document.
#include <functional>
#include <mutex>
#include <string>

namespace telvo {

struct StatusFields {
  bool busy = false;
  std::string stage;
  std::string detail;
  double progress = 0;
  std::string error;
  bool done = false;
};

class Status {
 public:
  // Starts a new step: stage and progress set, detail cleared.
  void set(std::string stage, double progress);
  void setProgress(double progress);
  void setDetail(std::string detail);
  StatusFields snapshot() const;

  // Accepts a play sequence or self-update: when nothing is busy, marks the
  // record busy with error cleared and done false, in one holding of the lock.
  // False when something already runs.
  bool tryBegin();
  // For the owners of long operations: changes busy, error and done under the
  // record's lock.
  void update(const std::function<void(StatusFields&)>& change);

 private:
  mutable std::mutex mu_;
  StatusFields f_;
};

}  // namespace telvo
