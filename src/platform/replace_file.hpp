// SPDX-License-Identifier: MIT
#pragma once
// Replacing a file whole. The bytes go to a new file beside the target,
// which is flushed to the disk and then renamed over it, and the rename is
// made durable in turn. So a reader in this or another process sees either
// the old content or the new one, never a half-written file; a failed write
// leaves the old content in place; and a power loss at any moment leaves the
// old or the new content, never an empty file.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace telvo::platform {

class File;

// mode is applied on POSIX (subject to the umask) and ignored on Windows.
Result<void> replaceFile(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0644);

// How much of a placement reaches the disk before placeFile returns.
//  - Name: the file, then (after the rename) its folder. For single small
//    files that must survive a power loss whole: settings, tokens, records.
//  - Content: the file before its rename, not the folder after it. A power
//    loss may undo the rename but never leaves the new name with bytes that
//    are not on the disk: right for the many files of a download or an
//    archive, which a lost rename only makes be fetched again, and which a
//    folder flush each would slow down several times over.
//  - None: nothing is flushed. Only for files whose every later use checks
//    their digest first, so that wrong bytes after a power loss are found
//    and fetched again; a flush each costs more than their download.
enum class Flush { Name, Content, None };

// The second half of a replace, for content that was streamed into written
// (open on tmp, beside target): flushes (as flush says) and closes it, and
// renames tmp over target. On failure tmp is removed and target keeps what
// it had.
Result<void> placeFile(File& written, const std::filesystem::path& tmp, const std::filesystem::path& target,
                       Flush flush = Flush::Name);

// Copies from's content over to the same way: a failed or interrupted copy
// never leaves part of it under to's name. mode as for replaceFile.
Result<void> copyReplacing(const std::filesystem::path& from, const std::filesystem::path& to, unsigned mode = 0644);

// A name beside target that no other writer in this or another process uses
// at the same time: "<name>.<process id>.<counter><suffix>".
std::filesystem::path tempNameBeside(const std::filesystem::path& target, std::string_view suffix = ".tmp");

// For tests: called at the two moments a power loss matters most, after the
// new content is written and flushed but before the rename, and after the
// rename but before the folder is flushed. A test stops the process there.
// Release never sets one.
enum class ReplaceMoment { Written, Renamed };
void setReplaceHook(std::function<void(ReplaceMoment, const std::filesystem::path& target)> hook);
// Calls the hook, if one is set: for writers that place many files at once
// (target is then their folder).
void replaceMoment(ReplaceMoment moment, const std::filesystem::path& target);

}  // namespace telvo::platform
