// SPDX-License-Identifier: MIT
#pragma once
// The one way the launcher starts background work (start-up tasks, the
// window, the watchdog, the game's waiting task, ...). A task runs on a
// thread of its own that nobody joins: the process ends by exit code, not by
// unwinding, so tasks are never waited for.
#include <functional>
#include <string>

namespace telvo {

// Starts fn on a task of its own. Whatever escapes fn is caught and logged as
// "task <name> failed: <what>", so one task's failure never ends the
// process. When no thread can be started, logs "task <name> not started:
// <why>" and returns false; the caller decides what to do without it.
bool startTask(const std::string& name, std::function<void()> fn) noexcept;

}  // namespace telvo
