// SPDX-License-Identifier: MIT
#pragma once
// Files compiled into the executable: the page, its images and fonts.
#include <optional>
#include <span>
#include <string_view>

namespace telvo::app {

struct Asset {
  std::string_view name;  // "index.html", "img/logo.webp", "fonts/cinzel.woff"
  std::string_view data;
};

std::optional<std::string_view> findAsset(std::string_view name);
std::span<const Asset> allAssets();

}  // namespace telvo::app
