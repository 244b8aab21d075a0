// SPDX-License-Identifier: MIT
#pragma once
// The launcher's own Java runtime: a JRE of the manifest's major version from
// Eclipse Adoptium, unpacked into the data directory. Nothing installed on the
// machine is ever used. A runtime counts as installed when findJava finds its
// executable; no marker or version file is kept beside it.
#include <filesystem>
#include <string>

#include "core/build_info.hpp"
#include "core/result.hpp"

namespace telvo {
class Status;
}
namespace telvo::pack {
class Downloader;
}

namespace telvo::install {

// runtime/java-<major> in the data directory. Touches no file.
std::filesystem::path javaDir(const std::filesystem::path& dataDir, int major);

// The first file below javaDir, in lexical walk order, that is named like the
// runtime's executable (windowed or console) and sits directly in a folder
// named "bin", both names compared ignoring letter case. Empty when there is
// none or the folder is missing; unreadable folders are passed over.
std::filesystem::path findJava(const std::filesystem::path& dataDir, int major, bool windowed);

// The Adoptium assets metadata of the latest release of that major version:
// Eclipse HotSpot JRE for this operating system on x64. It names the archive's
// address and its SHA-256.
std::string adoptiumAssetsURL(const Endpoints& endpoints, int major);

// The console executable of the runtime, downloading and unpacking it first
// when it is missing, with the stages "Скачиваю Java <major>" and
// "Распаковываю Java" in status. The archive is checked against the SHA-256
// that Adoptium publishes for it; one left by an earlier failed unpacking is
// unpacked again without a new download when it has that digest.
Result<std::filesystem::path> ensureJava(const pack::Downloader& downloader, const Endpoints& endpoints,
                                         const std::filesystem::path& dataDir, int major, Status& status);

}  // namespace telvo::install
