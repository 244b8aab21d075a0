// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "core/fs.hpp"
#include "core/task.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace telvo::platform {

Child::~Child() {
  if (handle_ != 0 && !waited_) {
    // Nobody will wait, so reap it in the background rather than leave a zombie.
    pid_t pid = static_cast<pid_t>(handle_);
    (void)startTask("reap", [pid] {
      int st;
      while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    });
  }
}

Result<ExitCode> Child::wait() {
  if (handle_ == 0 || waited_) return makeError("no process to wait for");
  waited_ = true;
  int st = 0;
  pid_t r;
  while ((r = waitpid(static_cast<pid_t>(handle_), &st, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) return makeError(std::string("wait: ") + std::strerror(errno));
  if (WIFEXITED(st)) return static_cast<ExitCode>(WEXITSTATUS(st));
  if (WIFSIGNALED(st)) return static_cast<ExitCode>(128 + WTERMSIG(st));
  return makeError("wait: unexpected status " + std::to_string(st));
}

Result<std::optional<ExitCode>> Child::waitFor(std::chrono::milliseconds limit) {
  if (handle_ == 0 || waited_) return makeError("no process to wait for");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    const pid_t r = waitpid(static_cast<pid_t>(handle_), &st, WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return makeError(std::string("wait: ") + std::strerror(errno));
    if (r > 0) {
      waited_ = true;
      if (WIFEXITED(st)) return std::optional<ExitCode>(static_cast<ExitCode>(WEXITSTATUS(st)));
      if (WIFSIGNALED(st)) return std::optional<ExitCode>(static_cast<ExitCode>(128 + WTERMSIG(st)));
      return makeError("wait: unexpected status " + std::to_string(st));
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<ExitCode>();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Child::terminate() {
  // Until it is waited for, the id cannot belong to another process.
  if (handle_ != 0 && !waited_) ::kill(static_cast<pid_t>(handle_), SIGKILL);
}

Result<Child> spawn(const std::string& program, const std::vector<std::string>& args) {
  return spawn(program, args, SpawnOptions{});
}

// Child's constructor is private; this is the one place that fills it in.
struct SpawnAccess {
  // Starts program with its standard output and error on fd out, or the
  // launcher's own when out is -1. The caller keeps and closes out.
  static Result<Child> start(const std::string& program, const std::vector<std::string>& args,
                             const SpawnOptions& options, int out) {
    // The child changes folder before it runs the program, so a relative path
    // with a folder in it is fixed here, against the launcher's own folder.
    std::string prog = program;
    if (!options.workingDir.empty() && prog.find('/') != std::string::npos && prog.front() != '/') {
      std::error_code ec;
      auto abs = std::filesystem::absolute(std::filesystem::path(prog), ec);
      if (!ec) prog = pathString(abs);
    }
    if (!options.workingDir.empty()) {
      std::error_code ec;
      if (!std::filesystem::is_directory(options.workingDir, ec))
        return makeError("chdir " + pathString(options.workingDir) + ": " + std::strerror(ec ? ec.value() : ENOTDIR));
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0) {
      // out is close-on-exec, which keeps it from other children started
      // meanwhile; the duplicates on 1 and 2 are the child's own.
      posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
    }
    if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, prog.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return makeError("exec: \"" + program + "\": " + std::strerror(rc));
    Child c;
    c.handle_ = pid;
    return c;
  }
};

Result<Child> spawn(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options) {
  int out = -1;
  if (!options.outputFile.empty()) {
    // Opened here rather than in the child so that a failure names the file.
    do {
      out = ::open(options.outputFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (out < 0 && errno == EINTR);
    if (out < 0) return makeError("open " + pathString(options.outputFile) + ": " + std::strerror(errno));
  }
  auto child = SpawnAccess::start(program, args, options, out);
  if (out >= 0) ::close(out);
  return child;
}

Result<ExitCode> runCollecting(const std::string& program, const std::vector<std::string>& args,
                          const SpawnOptions& options, const OutputSink& sink) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return makeError(std::string("pipe: ") + std::strerror(errno));
  auto child = SpawnAccess::start(program, args, options, fds[1]);
  // Only the child may hold the writing end, or the reading below never
  // sees the end of the output.
  ::close(fds[1]);
  if (!child) {
    ::close(fds[0]);
    return child.error();
  }
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sink(std::string_view(buf, static_cast<size_t>(n)));
  }
  ::close(fds[0]);
  return child->wait();
}

std::filesystem::path ownExecutable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

bool processRunning(unsigned long pid) {
  if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::vector<std::string> commandLineArgs(int argc, char** argv) { return {argv, argv + argc}; }

void exitProcess(int code) { std::_Exit(code); }

void loadLibrariesFromSystemOnly() {}

}  // namespace telvo::platform
