// SPDX-License-Identifier: MIT
// What the page tests stand on: a scripted pack server, a private copy of the
// Linux launcher aimed at it, and Debian's Chromium driven by Playwright.
//   TELVO_LAUNCHER   the launcher to test (required)
//   TELVO_PATCH      the slot tool (default: beside the launcher)
//   TELVO_ARTIFACTS  where screenshots go (default: <build>/browser-artifacts)
//   CHROMIUM         the browser (default: /usr/bin/chromium)
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const launcherPath = process.env.TELVO_LAUNCHER;
if (!launcherPath || !fs.existsSync(launcherPath)) {
  throw new Error(`TELVO_LAUNCHER must name the built launcher (got '${launcherPath ?? ''}')`);
}
const patchPath = process.env.TELVO_PATCH || path.join(path.dirname(launcherPath), 'telvo-patch');
export const artifacts =
  process.env.TELVO_ARTIFACTS || path.resolve(path.dirname(launcherPath), '..', 'browser-artifacts');
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// A pack server that answers the manifest and nothing else.
export async function startPackServer(manifest) {
  const server = http.createServer((req, res) => {
    if (req.url === '/pack/manifest.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(manifest));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, manifestUrl: `${base}/pack/manifest.json`, close: () => new Promise((r) => server.close(r)) };
}

// The fake world of the end-to-end tests (tests/helpers/fake_world_main.cpp)
// without a runtime: its pack server's manifest names its hub (skins,
// chronicle, hall of fame) as the map address.
//   TELVO_FAKE_WORLD  the program (default: beside the launcher)
export async function startFakeWorld() {
  const exe = process.env.TELVO_FAKE_WORLD || path.join(path.dirname(launcherPath), 'fake-world');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'telvo-world-'));
  const envFile = path.join(work, 'world.env');
  const out = fs.openSync(path.join(work, 'world.out'), 'w');
  const proc = spawn(exe, ['--out', envFile], { stdio: ['ignore', out, out] });
  fs.closeSync(out);
  const exited = new Promise((r) => proc.once('exit', r));
  await waitFor('the fake world', () => {
    if (proc.exitCode !== null) throw new Error(`fake world ended early:\n${fs.readFileSync(path.join(work, 'world.out'), 'utf8')}`);
    return fs.existsSync(envFile);
  });
  // Lines of NAME='value', some led by "export ".
  const vars = Object.fromEntries(fs.readFileSync(envFile, 'utf8').split('\n')
    .map((l) => l.match(/^(?:export )?(\w+)='(.*)'$/)).filter(Boolean).map((m) => [m[1], m[2]]));
  return {
    manifestUrl: vars.WORLD_MANIFEST,
    async stop() {
      proc.kill('SIGTERM');
      await exited;
      fs.rmSync(work, { recursive: true, force: true });
    },
  };
}

// Starts a copy of the launcher with its own data folder and no browser on
// PATH (so it opens no window of its own), aimed at manifestUrl. Its key
// comes from the page address it hands the URL handler.
export async function startLauncher({ manifestUrl, settings }) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'telvo-page-'));
  const roaming = path.join(work, 'roaming');
  const data = path.join(roaming, '.telvo');
  const empty = path.join(work, 'no-browsers');
  fs.mkdirSync(data, { recursive: true });
  fs.mkdirSync(empty);
  // The system's URL handler, as the launcher finds it without a browser:
  // it notes the page's address, which carries the launch key.
  const opened = path.join(work, 'opened-url');
  fs.writeFileSync(path.join(empty, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >'${opened}'\n`, { mode: 0o755 });
  if (settings) fs.writeFileSync(path.join(data, 'launcher.json'), JSON.stringify(settings));
  const exe = path.join(work, 'telvo');
  fs.copyFileSync(launcherPath, exe);
  fs.chmodSync(exe, 0o755);
  execFileSync(patchPath, [exe, manifestUrl], { stdio: 'ignore' });

  const out = fs.openSync(path.join(work, 'launcher.out'), 'w');
  const proc = spawn(exe, [], {
    cwd: work,
    env: { HOME: work, APPDATA: roaming, PATH: empty, LANG: 'C.UTF-8', TSAN_OPTIONS: process.env.TSAN_OPTIONS ?? '' },
    stdio: ['ignore', out, out],
  });
  fs.closeSync(out);
  const exited = new Promise((r) => proc.once('exit', r));
  let endExpected = false;
  const logFile = path.join(data, 'launcher.log');
  const log = () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '');
  const port = await waitFor('the launcher to listen', () => {
    if (proc.exitCode !== null) throw new Error(`launcher ended early:\n${log()}`);
    return log().match(/listening on http:\/\/127\.0\.0\.1:(\d+)\//)?.[1];
  });
  const key = await waitFor('the page address', () => {
    const url = fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').trim() : '';
    return url.match(/#key=([0-9a-f]{32})$/)?.[1];
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    key,
    // The address the launcher opens its window at.
    pageUrl: `${base}/#key=${key}`,
    // A request to the launcher as the page makes it.
    fetch: (p, init = {}) => fetch(base + p, { ...init, headers: { ...(init.headers || {}), 'X-Telvo-Key': key } }),
    pid: proc.pid,
    // Its exit code, for a test that expects it to end by itself.
    get ended() {
      endExpected = true;
      return exited;
    },
    data,
    log,
    readSettings: () => JSON.parse(fs.readFileSync(path.join(data, 'launcher.json'), 'utf8')),
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM');
      } else if (!endExpected) {
        // It should have lived until now: say why it did not.
        const out = fs.readFileSync(path.join(work, 'launcher.out'), 'utf8');
        console.error(`the launcher ended by itself (${proc.exitCode ?? proc.signalCode}):\n${log()}${out}`);
      }
      await exited;
      fs.rmSync(work, { recursive: true, force: true });
    },
  };
}

// Debian's Chromium, headless, with a fresh profile.
export async function startBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'telvo-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
    viewport: { width: 1180, height: 760 },
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Records what the page asked of the launcher and what went wrong on it.
export function watch(page) {
  const seen = { requests: [], problems: [] };
  page.on('request', (r) => {
    const url = new URL(r.url());
    seen.requests.push({
      at: Date.now(), origin: url.origin, method: r.method(), path: url.pathname, query: url.search, body: r.postData(),
    });
  });
  page.on('requestfailed', (r) => seen.problems.push(`failed: ${r.url()} ${r.failure()?.errorText}`));
  page.on('response', (r) => {
    if (r.status() >= 400) seen.problems.push(`HTTP ${r.status()}: ${r.url()}`);
  });
  page.on('pageerror', (e) => seen.problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') seen.problems.push(`console: ${m.text()}`);
  });
  seen.to = (p) => seen.requests.filter((r) => r.path === p);
  return seen;
}

// A browser showing the real launcher's page, opened once the launcher's
// first manifest fetch has ended (and `ready` holds for its state), so that
// the first state the page reads already carries the manifest.
export async function openLauncherPage(launcher, ready = () => true) {
  await waitFor('the manifest', async () => {
    const s = await (await launcher.fetch('/api/state')).json();
    return !s.loading && ready(s);
  });
  const browser = await startBrowser();
  const page = await browser.context.newPage();
  const seen = watch(page);
  await page.goto(launcher.pageUrl);
  await page.locator('#meta', { hasText: 'сборка' }).waitFor();
  return { browser, page, seen };
}

export async function screenshot(page, name) {
  fs.mkdirSync(artifacts, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: path.join(artifacts, `${name}.png`) });
}
