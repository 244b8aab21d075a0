// SPDX-License-Identifier: MIT
#pragma once
// A fake server route that answers GETs below prefix with the files of a
// folder on disk, as a static web server does: the pack server of tests.
#include <filesystem>
#include <string>

#include "core/fs.hpp"
#include "fakes/fake_server.hpp"
#include "support/sandbox.hpp"

namespace telvo::packtool {

inline std::string percentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

inline void serveFolder(fakes::FakeServer& server, const std::string& prefix, const std::filesystem::path& root) {
  server.route(prefix, [prefix, root](const fakes::FakeRequest& req) {
    const std::string rel = percentDecoded(req.path.substr(prefix.size()));
    const std::filesystem::path p = root / u8path(rel);
    if (rel.find("..") != std::string::npos || !std::filesystem::is_regular_file(p)) return fakes::FakeReply::code(404);
    return fakes::FakeReply::ok(support::readFile(p));
  });
}

}  // namespace telvo::packtool
