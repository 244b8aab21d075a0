// SPDX-License-Identifier: MIT
// Any local program can connect to the launcher's port without the key. A
// crowd of such connections must neither starve the page nor end the
// launcher, and large bodies sent to the page's own paths must cost nothing.
//   TELVO_CROWD_SECONDS  how long the crowd stays (default 30)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';
import { openLauncherPage, screenshot, sleep, startLauncher, startPackServer } from './world.mjs';

const crowdSeconds = Number(process.env.TELVO_CROWD_SECONDS || 30);

const manifest = {
  pack_version: '2026.12-1',
  minecraft: '1.21.1',
  neoforge: '21.1.77',
  server: 'play.telvo.example:25565',
  launcher: { version: '1.5.1', url: 'http://127.0.0.1:9/TELVO.exe', sha1: '0'.repeat(40) },
};

// The launcher's peak memory so far, in MiB (Linux).
const peakMiB = (pid) => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+) kB/)[1]) / 1024;

// One keyless connection that asks `HEAD /` every period, and opens a new
// one a second after the launcher closes it, for as long as it is not
// stopped: a connection always open, which is what held the slots. (Cheap
// on purpose: other tests run beside this one and must not starve.)
function crowdMember(port, periodMs) {
  let socket;
  let timer;
  let stopped = false;
  let asked = 0;
  let opened = 0;
  const open = () => {
    if (stopped) return;
    opened += 1;
    socket = net.connect(port, '127.0.0.1');
    socket.on('error', () => {});
    socket.on('data', () => {});
    socket.on('close', () => { clearInterval(timer); setTimeout(open, 1000); });
    const ask = () => { asked += 1; socket.write(`HEAD / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`); };
    socket.on('connect', () => { timer = setInterval(ask, periodMs); });
  };
  open();
  return {
    asked: () => asked,
    opened: () => opened,
    stop() {
      stopped = true;
      clearInterval(timer);
      socket.destroy();
    },
  };
}

// Sends a POST to `/` that declares `length` bytes and streams them until
// an answer comes, as HTTP clients do; what the launcher answered and how
// long after the head it did.
function bigPost(port, length) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    let reply = '';
    let at = 0;
    const began = Date.now();
    const chunk = Buffer.alloc(1 << 20, 0x61);
    let sent = 0;
    const pump = () => {
      while (sent < length && !s.destroyed && !at) {
        const n = Math.min(chunk.length, length - sent);
        sent += n;
        if (!s.write(n === chunk.length ? chunk : chunk.subarray(0, n))) return s.once('drain', pump);
      }
    };
    s.on('connect', () => {
      s.write(`POST / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Length: ${length}\r\n\r\n`);
      pump();
    });
    s.on('data', (d) => {
      if (!at) {
        at = Date.now() - began;
        s.end();
      }
      reply += d;
    });
    s.on('error', () => {});
    s.on('close', () => resolve({ status: reply.slice(0, 12), after: at, sent }));
  });
}

describe('the page beside a crowd of keyless connections', () => {
  let pack, launcher, browser, page, seen;

  before(async () => {
    pack = await startPackServer(manifest);
    launcher = await startLauncher({ manifestUrl: pack.manifestUrl, settings: { nick: 'Heir_42', ram: 4096 } });
    ({ browser, page, seen } = await openLauncherPage(launcher));
  });

  after(async () => {
    await browser?.close();
    await launcher?.stop();
    await pack?.close();
  });

  it(`answers every poll while 140 connections ask HEAD / every 10 s for ${crowdSeconds} s`, async () => {
    const port = Number(new URL(launcher.base).port);
    const answered = [];
    const onResponse = (r) => {
      if (new URL(r.url()).pathname === '/api/state') answered.push({ at: Date.now(), status: r.status() });
    };
    page.on('response', onResponse);
    const from = seen.problems.length;
    const crowd = Array.from({ length: 140 }, () => crowdMember(port, 10000));
    const began = Date.now();
    try {
      await sleep(crowdSeconds * 1000);
    } finally {
      crowd.forEach((c) => c.stop());
      page.off('response', onResponse);
    }
    const asked = crowd.reduce((n, c) => n + c.asked(), 0);
    const opened = crowd.reduce((n, c) => n + c.opened(), 0);
    // Past the cap the launcher closes the oldest of them to make room, and
    // they come back: the crowd is there the whole time.
    assert.ok(opened > 140, `the crowd opened only ${opened} connections`);
    assert.deepEqual(seen.problems.slice(from), []);
    assert.ok(answered.every((a) => a.status === 200), answered.map((a) => a.status).join(', '));
    // The page polls about every 600 ms: a gap of seconds is a poll that waited.
    const times = [began, ...answered.map((a) => a.at), Date.now()];
    const longest = Math.max(...times.slice(1).map((t, i) => t - times[i]));
    assert.ok(longest < 2500, `a poll waited ${longest} ms`);
    assert.ok(answered.length >= crowdSeconds, `${answered.length} polls answered in ${crowdSeconds} s`);
    console.log(`# ${answered.length} polls answered in ${crowdSeconds} s, the longest gap ${longest} ms; the crowd opened ${opened} connections and asked ${asked} times`);
    await screenshot(page, 'crowd-after');
  });

  it('refuses 16 bodies of 32 MiB to / at once and stays small', async () => {
    const port = Number(new URL(launcher.base).port);
    const replies = await Promise.all(Array.from({ length: 16 }, () => bigPost(port, (32 << 20) - 1)));
    for (const r of replies) {
      assert.equal(r.status, 'HTTP/1.1 413', JSON.stringify(r));
      assert.ok(r.after < 2000, `413 came ${r.after} ms after the head`);
    }
    const peak = peakMiB(launcher.pid);
    console.log(`# the launcher's peak memory: ${peak.toFixed(1)} MiB`);
    assert.ok(peak < 30, `peak memory ${peak.toFixed(1)} MiB`);
    assert.equal((await launcher.fetch('/api/state')).status, 200);
  });

  it('ends the launcher 40–45 s after the window closes, the crowd gone', async () => {
    const closed = Date.now();
    await browser.close();
    browser = null;
    const code = await launcher.ended;
    const took = (Date.now() - closed) / 1000;
    assert.equal(code, 0);
    assert.ok(took >= 40 && took <= 46, `the launcher ended ${took.toFixed(1)} s after the window closed`);
    assert.match(launcher.log(), / UI closed, exit\n/);
  });
});
