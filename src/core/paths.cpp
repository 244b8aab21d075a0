// SPDX-License-Identifier: MIT
#include "core/paths.hpp"

#include "core/fs.hpp"
#include "core/log.hpp"

namespace telvo {

Paths pathsUnder(const std::optional<std::string>& appData) {
  Paths p;
  p.data = appData && !appData->empty() ? u8path(*appData) / ".telvo" : std::filesystem::path(".telvo");
  p.game = p.data / "game";
  p.cache = p.data / "cache";
  return p;
}

void createFolders(const Paths& p) {
  for (const auto* dir : {&p.game, &p.cache}) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) logf("mkdir {}: {}", pathString(*dir), ec.message());
  }
}

}  // namespace telvo
