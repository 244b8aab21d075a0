// SPDX-License-Identifier: MIT
// Runs every page test in one process, one file after the other: each starts
// its own launcher and browser, and two machines' worth of Chromium at once
// would only slow both down.
await import('./launcher.test.mjs');
