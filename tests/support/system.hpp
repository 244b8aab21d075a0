// SPDX-License-Identifier: MIT
#pragma once
// Which system the tests were built for, for the few expectations that
// differ. Set by the test build.
namespace telvo::support {

// The Windows build, run under Wine.
inline constexpr bool kWindows = TELVO_TEST_WINDOWS;

}  // namespace telvo::support
