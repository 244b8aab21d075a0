// SPDX-License-Identifier: MIT
#include "platform/safe_join.hpp"

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "core/fs.hpp"

namespace telvo::platform {

namespace {

Error refused(std::string_view rel, const char* why) {
  std::string msg = "unsafe path \"";
  msg.append(rel);
  msg += "\": ";
  msg += why;
  return makeError(std::move(msg));
}

bool onlyDotsAndSpaces(std::string_view e) {
  for (char c : e)
    if (c != '.' && c != ' ') return false;
  return true;
}

// Windows opens a device for these names in any folder and with any
// extension ("nul.txt"), on older systems even with trailing blanks.
bool deviceName(std::string_view e) {
  std::string_view stem = e.substr(0, e.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string up;
  for (char c : stem) up.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  static constexpr std::array<std::string_view, 6> fixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto f : fixed)
    if (up == f) return true;
  if (up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '0' && up[3] <= '9') return true;
  // COM¹ COM² COM³ and the LPT ones: superscript digits in UTF-8.
  if (up.size() == 5 && (up.starts_with("COM") || up.starts_with("LPT")) && static_cast<unsigned char>(up[3]) == 0xC2) {
    unsigned char d = static_cast<unsigned char>(up[4]);
    if (d == 0xB9 || d == 0xB2 || d == 0xB3) return true;
  }
  return false;
}

}  // namespace

Result<std::filesystem::path> joinInside(const std::filesystem::path& base, std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos) return refused(rel, "NUL byte");
  if (!rel.empty() && (rel.front() == '/' || rel.front() == '\\')) return refused(rel, "absolute");
  std::vector<std::string_view> kept;
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t end = rel.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view e = rel.substr(pos, end - pos);
    pos = end + 1;
    if (e.empty() || e == ".") continue;
    if (e.find(':') != std::string_view::npos) return refused(rel, "drive or stream name");
    if (e == "..") {
      if (kept.empty()) return refused(rel, "climbs out");
      kept.pop_back();
      continue;
    }
    if (onlyDotsAndSpaces(e)) return refused(rel, "dot name");
    // Windows drops a trailing dot or blank: "x.jar." would be written as
    // "x.jar", another name than the one every check looked at.
    if (e.back() == '.' || e.back() == ' ') return refused(rel, "name ends in a dot or a blank");
    if (deviceName(e)) return refused(rel, "device name");
    kept.push_back(e);
  }
  std::filesystem::path out = base;
  for (auto e : kept) out /= u8path(e);
  return out;
}

}  // namespace telvo::platform
