// SPDX-License-Identifier: MIT
// Runs every page test in one process, one file after the other: each starts
// its own launcher and browser, and two at once would only slow both down on
// a small machine.
await import('./launcher.test.mjs');
await import('./crowd.test.mjs');
await import('./page.test.mjs');
await import('./screens.test.mjs');
await import('./hub.test.mjs');
