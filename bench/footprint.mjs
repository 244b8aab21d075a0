// SPDX-License-Identifier: MIT
// One footprint line: a launcher serves the real page to headless Chromium
// (through the page tests' helpers) for a minute while the page polls, and
// its peak memory and CPU time are read from /proc.
//   node bench/footprint.mjs twin FLOOR            the Linux launcher in
//                                                  $TELVO_LAUNCHER
//   node bench/footprint.mjs wine FLOOR EXE PREFIX the Windows build EXE
//                                                  under Wine, prefix PREFIX
// FLOOR is a program that only loads and uses the same libraries
// (bench/floor_*.c*), run first on the same manifest: the line says how much
// of the launcher's peak is the libraries' whatever we do.
import { execFile, execFileSync, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const { sleep, startBrowser, startLauncher, startPackServer, waitFor } = await import('../tests/browser/world.mjs');
const [mode, floorProgram, exe, prefixArg] = process.argv.slice(2);
const prefix = prefixArg && path.resolve(prefixArg);  // Wine takes absolute prefixes only
const clkTck = Number(execFileSync('getconf', ['CLK_TCK']).toString());
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');

const cpu = (pid) => {
  const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) / clkTck;  // utime + stime
};
const status = (pid) => fs.readFileSync(`/proc/${pid}/status`, 'utf8');
const kib = (text, key) => Number(new RegExp(key + ':\\s+(\\d+) kB').exec(text)[1]);
const mib = (k) => (k / 1024).toFixed(2);

// Linux processes of this Wine prefix named `name`.
function wineProcesses(name) {
  const out = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (comm.startsWith(name) && env.includes(`WINEPREFIX=${prefix}`)) out.push(Number(pid));
    } catch {
      // gone, or not ours to read
    }
  }
  return out;
}

// The Windows build under Wine, patched to manifestUrl, with no browser of
// its own: the system's URL handler (winebrowser, then the host's xdg-open)
// only notes the page's address, which carries the launch key.
async function startWineLauncher(manifestUrl) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'telvo-wine-fp-'));
  const handler = path.join(work, 'no-browsers');
  const opened = path.join(work, 'opened-url');
  fs.mkdirSync(handler);
  fs.writeFileSync(path.join(handler, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >'${opened}'\n`, { mode: 0o755 });
  const copy = path.join(work, 'TELVO.exe');
  fs.copyFileSync(exe, copy);
  execFileSync(patchPath, [copy, manifestUrl], { stdio: 'ignore' });
  const users = path.join(prefix, 'drive_c', 'users');
  const roaming = fs.readdirSync(users).map((u) => path.join(users, u, 'AppData', 'Roaming'))
    .find((d) => fs.existsSync(d) && !d.includes(`${path.sep}Public${path.sep}`));
  const logFile = path.join(roaming, '.telvo', 'launcher.log');
  fs.rmSync(path.join(roaming, '.telvo'), { recursive: true, force: true });
  const proc = spawn(wineRun, ['TELVO.exe'], {
    cwd: work, env: { ...env, PATH: `${handler}:${process.env.PATH}` }, stdio: 'ignore',
  });
  const log = () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '');
  const port = await waitFor('the Windows launcher to listen', () => {
    if (proc.exitCode !== null) throw new Error(`launcher ended early:\n${log()}`);
    return log().match(/listening on http:\/\/127\.0\.0\.1:(\d+)\//)?.[1];
  }, 60000);
  const key = await waitFor('the page address', () => {
    const url = fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').trim() : '';
    return url.match(/#key=([0-9a-f]{32})$/)?.[1];
  }, 60000);
  const [pid] = wineProcesses('TELVO.exe');
  return {
    base: `http://127.0.0.1:${port}`,
    pageUrl: `http://127.0.0.1:${port}/#key=${key}`,
    pid,
    async stop() {
      execFileSync('wineserver', ['-k'], { env });
      fs.rmSync(work, { recursive: true, force: true });
    },
  };
}

const patchPath = process.env.TELVO_PATCH || path.join(path.dirname(process.env.TELVO_LAUNCHER), 'telvo-patch');
const env = mode === 'wine' ? { ...process.env, WINEPREFIX: prefix } : process.env;
const wineRun = path.join(root, 'cmake/wine-run');
if (mode === 'wine') execFileSync(wineRun, ['cmd', '/c', 'exit'], { env, stdio: 'ignore' });  // makes the prefix

const pack = await startPackServer({ pack_version: 'bench', minecraft: '1.21.1', neoforge: '21.1.77',
  news: 'Новости\nСтрока новости.', launcher: { version: '1.5.1' } });
// Asynchronous: the pack server it asks lives in this process.
const floor = Number((await promisify(execFile)(mode === 'wine' ? wineRun : floorProgram,
  mode === 'wine' ? [floorProgram, pack.manifestUrl] : [pack.manifestUrl], { env })).stdout.trim());
const launcher = mode === 'wine' ? await startWineLauncher(pack.manifestUrl)
  : await startLauncher({ manifestUrl: pack.manifestUrl });
// The most threads the launcher held at once, sampled from its start on:
// under Wine each one costs about a megabyte.
let threadsPeak = 0;
const sampler = setInterval(() => {
  try {
    threadsPeak = Math.max(threadsPeak, Number(/Threads:\s+(\d+)/.exec(status(launcher.pid))[1]));
  } catch {
    // gone
  }
}, 50);
const browser = await startBrowser();
const page = await browser.context.newPage();
await page.goto(launcher.pageUrl);
await page.locator('#meta', { hasText: 'сборка' }).waitFor();
const server = mode === 'wine' ? wineProcesses('wineserver')[0] : undefined;
const before = cpu(launcher.pid);
const serverBefore = server ? cpu(server) : 0;
await sleep(60000);
const used = cpu(launcher.pid) - before;
const serverUsed = server ? cpu(server) - serverBefore : 0;
const now = status(launcher.pid);
clearInterval(sampler);
await browser.close();
await launcher.stop();
await pack.close();

const peak = kib(now, 'VmHWM');
const name = mode === 'wine' ? 'footprint-wine' : 'footprint';
console.log(`${name} rss=${mib(peak)}MiB` +
  ` (the libraries alone: ${mib(floor)}MiB, ours above them: ${mib(peak - floor)}MiB)` +
  ` now: anon ${mib(kib(now, 'RssAnon'))}MiB, files ${mib(kib(now, 'RssFile'))}MiB` +
  ` threads: ${/Threads:\s+(\d+)/.exec(now)[1]} now, ${threadsPeak} at most` +
  ` cpu=${(used / 60 * 100).toFixed(3)}% (${used.toFixed(2)} s per minute` +
  (server ? `; wineserver ${(serverUsed / 60 * 100).toFixed(3)}%` : '') + ')' +
  ' goals: rss<=12MiB cpu<=0.5%');
