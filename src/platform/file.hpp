// SPDX-License-Identifier: MIT
#pragma once
// Plain file access with the operating system's own error texts, for the code
// that streams large files (downloads, archives) and must not hold them in
// memory. Paths are UTF-8 std::filesystem paths on both platforms.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace telvo::platform {

class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();  // closes quietly; call close() to learn about a failed flush

  // Creates the file for writing or truncates an existing one. mode is applied
  // on POSIX (through the umask; its execute bits also to an existing file)
  // and ignored on Windows.
  static Result<File> create(const std::filesystem::path& path, unsigned mode = 0666);
  static Result<File> openRead(const std::filesystem::path& path);
  // Opens an existing file for writing at its end (creating it when missing)
  // without truncating it: a download continues where it stopped.
  static Result<File> openAppend(const std::filesystem::path& path, unsigned mode = 0666);

  // Writes all of data.
  Result<void> write(const void* data, size_t size);
  // Reads up to size bytes at the current position; 0 means the end.
  Result<size_t> read(void* buf, size_t size);
  // Reads up to size bytes at offset; 0 means the offset is at or past the
  // end. Leaves the position for read() unspecified: use one style per file.
  Result<size_t> readAt(std::uint64_t offset, void* buf, size_t size);
  Result<std::uint64_t> size();
  // Pushes what was written to the disk itself (fsync, FlushFileBuffers), so
  // that a power loss after a later rename cannot leave the new name with
  // an empty or partly written file.
  Result<void> flush();
  // Starts writing what was written out to the disk without waiting for it
  // (Linux; elsewhere nothing), so that a later flushFiles finds less to do.
  void startFlush();
  Result<void> close();
  bool isOpen() const;

 private:
  std::intptr_t handle_ = -1;  // fd on POSIX, HANDLE on Windows
  std::filesystem::path path_;  // for error texts
};

// An exclusive lock on a file, shared by every process on the machine, for
// work that two launchers on one data folder must not do at once. The system
// drops it when its holder closes it or ends in any way, a kill included, so
// a lock is never left behind. The file itself stays, empty.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // releases it

  // Takes the lock, creating the file when missing. When another holds it,
  // onWait is called once and the call waits for as long as that takes.
  static Result<FileLock> acquire(const std::filesystem::path& path, const std::function<void()>& onWait = {});

 private:
  std::intptr_t handle_ = -1;  // fd on POSIX, HANDLE on Windows
};

// A file's whole content, refusing one over limit bytes ("файл <name>
// больше <limit> байт") before reading it; a file that shrinks meanwhile
// gives what is there.
Result<std::string> readWholeFile(const std::filesystem::path& file, std::uint64_t limit);

// Whether the path itself is a symbolic link or, on Windows, another
// reparse point (a junction): something that leads elsewhere. A missing path
// is not.
bool isLink(const std::filesystem::path& p);

// Renames from to to, replacing a file that is already there.
//
// On Windows this, removeFile and File::create wait for a file that another
// program (an antivirus scanner, the search indexer) holds for a moment:
// a sharing violation, lock violation or access denied is tried again with
// growing pauses for about two seconds, with a log line when it had to wait;
// any other error fails at once. POSIX has no such locks and fails at once.
Result<void> renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file; one that is already gone is no error.
Result<void> removeFile(const std::filesystem::path& path);

// Pushes the content of files written and closed earlier to the disk, as
// File::flush would have each. Far cheaper than a flush each for many files:
// on Linux one syncfs per file system, on Windows several files at once.
// An empty list does nothing.
Result<void> flushFiles(const std::vector<std::filesystem::path>& files);

// Makes the entries of a folder durable (a rename into it, a file created in
// it). On Windows the file system journals them with the file: nothing to do.
Result<void> syncFolder(const std::filesystem::path& dir);

}  // namespace telvo::platform
