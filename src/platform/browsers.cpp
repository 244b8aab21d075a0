// SPDX-License-Identifier: MIT
#include "platform/browsers.hpp"

#include "core/fs.hpp"

namespace telvo::platform {

void CandidateList::offer(const std::filesystem::path& p) {
  if (p.empty()) return;
  std::string key = candidateKey(p);
  if (seen_.contains(key) || !telvo::exists(p)) return;
  seen_.insert(std::move(key));
  paths_.push_back(p);
}

}  // namespace telvo::platform
