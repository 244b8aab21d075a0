// SPDX-License-Identifier: MIT
#include "pack/untar.hpp"

namespace telvo::pack {

bool canUntar() { return false; }

Result<void> untar(const std::filesystem::path&, const std::filesystem::path&) {
  return makeError("архив .tar.gz здесь не распаковать");
}

}  // namespace telvo::pack
