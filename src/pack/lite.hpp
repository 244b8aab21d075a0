// SPDX-License-Identifier: MIT
#pragma once
// Lite mode for weak computers: heavy mods left out of the pack, eight
// graphics options lowered in options.txt, the Iris shaders switched off. All
// of it reversible: lite-backup.json keeps what was there before and brings
// it back when lite mode goes off. Its presence means lite mode is applied.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/paths.hpp"
#include "pack/manifest.hpp"

namespace telvo::pack {

// The options lite mode sets, in the order they are applied.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kLiteOptions = {{
    {"renderDistance", "6"},
    {"simulationDistance", "6"},
    {"graphicsMode", "0"},
    {"particles", "1"},
    {"entityShadows", "false"},
    {"renderClouds", "\"false\""},
    {"biomeBlendRadius", "0"},
    {"mipmapLevels", "0"},
}};

// The backup's value for an option that options.txt did not have: one U+0000
// character (in the file, the escape \u0000).
inline constexpr std::string_view kAbsent{"\0", 1};

std::filesystem::path liteBackupPath(const Paths& paths);
std::filesystem::path optionsPath(const Paths& paths);
// config/iris.properties in the game directory.
std::filesystem::path irisPath(const Paths& paths);

// Whether lite mode leaves out the pack file at path (the manifest's form,
// with '/'): only files under mods/ whose name, in small letters, holds a
// non-empty lite_skip entry, in small letters.
bool liteSkipped(const Manifest& manifest, std::string_view path);

// Brings options.txt, the backup and the shader switch in line with on.
// Every file error is ignored; each file is replaced whole, never left
// half-written.
void applyLite(const Paths& paths, bool on);

// "true" when the Iris settings switch the shaders on, "false" when not, ""
// when the file cannot be read.
std::string irisState(const Paths& paths);

// Sets the shader switch in the Iris settings; a file that cannot be read is
// left alone (never created).
void setIris(const Paths& paths, bool on);

}  // namespace telvo::pack
