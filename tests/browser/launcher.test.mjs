// SPDX-License-Identifier: MIT
// The page against the real Linux launcher, whose manifest comes from a
// scripted pack server: everything here travels through the launcher's own
// routes.
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';
import { openLauncherPage, screenshot, sleep, startLauncher, startPackServer, waitFor } from './world.mjs';

const manifest = {
  pack_version: '2026.12-1',
  minecraft: '1.21.1',
  neoforge: '21.1.77',
  server: 'play.telvo.example:25565',
  map_url: 'https://map.telvo.example/',
  news: '## Сезон открыт\nВрата Тэлво открыты для всех Наследников.\nЗаходи до конца недели — получишь знамя рода.\n\n' +
    'Техработы в субботу\nС 10:00 до 11:00 по Москве сервер будет недоступен.\n\n' +
    'Спасибо всем, кто пришёл на открытие!',
  launcher: { version: '1.6.0', url: 'http://127.0.0.1:9/TELVO.exe', sha1: '0'.repeat(40) },
};
const stored = { nick: 'Heir_42', ram: 4096, autojoin: false };

describe('the page on the real launcher', () => {
  let pack, launcher, browser, page, seen;

  before(async () => {
    pack = await startPackServer(manifest);
    launcher = await startLauncher({ manifestUrl: pack.manifestUrl, settings: stored });
    ({ browser, page, seen } = await openLauncherPage(launcher));
  });

  after(async () => {
    await browser?.close();
    await launcher?.stop();
    await pack?.close();
  });

  it('loads its fonts and images from the launcher without a failed request', async () => {
    const faces = await page.evaluate(async () => {
      await document.fonts.ready;
      const all = [...document.fonts];
      // Faces the first screen does not need are loaded here on purpose, so
      // that every file the page names is fetched and decoded.
      await Promise.all(all.map((f) => f.load().catch(() => {})));
      return all.map((f) => `${f.family} ${f.status}`);
    });
    assert.deepEqual(faces.sort(), ['Cinzel loaded', 'Cormorant Garamond loaded', 'Cormorant SC loaded', 'Manrope loaded']);
    const images = await page.evaluate(async () => {
      const urls = ['/img/logo.webp', '/img/logo_big.webp', '/img/bg1.webp', '/img/bg2.webp', '/img/bg3.webp'];
      return Promise.all(urls.map(async (u) => {
        const img = new Image();
        img.src = u;
        await img.decode().catch(() => {});
        return `${u} ${img.naturalWidth > 0}`;
      }));
    });
    assert.ok(images.every((i) => i.endsWith('true')), images.join(', '));
    const outside = seen.requests.filter((r) => r.origin !== launcher.base).map((r) => r.origin + r.path);
    assert.deepEqual(outside, []);
    assert.deepEqual(seen.problems, []);
  });

  it('sends its key with every API request and refuses to be framed by another site', async () => {
    // Without the key the launcher answers no API request, whoever asks.
    assert.equal((await fetch(`${launcher.base}/api/state`)).status, 403);
    assert.equal((await fetch(`${launcher.base}/api/state`, { headers: { 'X-Telvo-Key': '0'.repeat(32) } })).status, 403);
    assert.equal((await launcher.fetch('/api/state')).status, 200);
    // Another site puts the page (with its key, as if it knew it) in a frame.
    const evil = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<!doctype html><iframe id="f" src="${launcher.pageUrl}" width="600" height="400"></iframe>`);
    });
    await new Promise((r) => evil.listen(0, '127.0.0.2', r));
    const other = await page.context().newPage();
    const framed = [];
    other.on('response', (r) => { if (r.url().startsWith(launcher.base)) framed.push(r.status()); });
    try {
      await other.goto(`http://127.0.0.2:${evil.address().port}/`);
      await sleep(1500);
      const inner = other.frames().find((f) => f !== other.mainFrame());
      const shown = inner ? await inner.locator('#meta').count().catch(() => 0) : 0;
      assert.equal(shown, 0, 'the launcher page rendered inside another site');
      assert.ok(framed.every((st) => st === 403), `framed page answered ${framed.join(', ')}`);
      await screenshot(other, 'launcher-framed-refused');
    } finally {
      await other.close();
      // The browser may keep its connection to the other site open; close()
      // alone would wait for it to time out.
      evil.closeAllConnections();
      await new Promise((r) => evil.close(r));
    }
  });

  it('polls the state about every 600 ms and keeps the launcher in touch', async () => {
    // The exact 600 ms are checked on the page's own clock (page.test.mjs);
    // here the margins leave room for a busy machine and still catch a page
    // that polls once a second or not at all, or floods the launcher.
    const from = seen.to('/api/state').length;
    await sleep(3100);
    const polls = seen.to('/api/state').slice(from);
    const gaps = polls.slice(1).map((p, i) => p.at - polls[i].at);
    const mean = gaps.reduce((a, b) => a + b, 0) / gaps.length;
    assert.ok(polls.length >= 3 && polls.length <= 8, `${polls.length} polls in 3.1 s`);
    assert.ok(mean > 400 && mean < 950, `mean gap ${mean} ms`);
  });

  it('answers its polls while 100 connections idle and one sends its body slowly', async () => {
    const { hostname, port } = new URL(launcher.base);
    const connect = () => new Promise((resolve, reject) => {
      const s = net.connect(Number(port), hostname);
      s.once('connect', () => { s.on('error', () => {}); resolve(s); });
      s.once('error', reject);
    });
    const idle = await Promise.all(Array.from({ length: 100 }, connect));
    const slow = await connect();
    slow.write(`POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Telvo-Key: ${launcher.key}\r\n` +
      'Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{');
    const trickle = setInterval(() => slow.write(' '), 200);
    const answered = [];
    const onResponse = (r) => { if (new URL(r.url()).pathname === '/api/state') answered.push(r.status()); };
    page.on('response', onResponse);
    try {
      await sleep(3100);
      assert.ok(answered.length >= 3, `${answered.length} polls answered in 3.1 s`);
      assert.ok(answered.every((st) => st === 200), answered.join(', '));
      assert.deepEqual(seen.problems, []);
    } finally {
      page.off('response', onResponse);
      clearInterval(trickle);
      for (const s of [...idle, slow]) s.destroy();
    }
  });

  it('fills the nickname and memory from the stored settings once', async () => {
    assert.equal(await page.inputValue('#nick'), 'Heir_42');
    assert.equal(await page.inputValue('#ram'), '4096');
    assert.equal(await page.textContent('#memSummary'), 'Память: 4 ГБ');
    assert.equal(await page.textContent('#who'), 'Heir_42');
    assert.equal(await page.textContent('#avatar'), 'H');
    // Stored settings that change later do not overwrite the controls.
    await launcher.fetch(`/api/settings`, {
      method: 'POST',
      body: JSON.stringify({ nick: 'Somebody', ram: 8192, autojoin: true, lite: true }),
    });
    await sleep(1500);
    assert.equal(await page.inputValue('#nick'), 'Heir_42');
    assert.equal(await page.inputValue('#ram'), '4096');
  });

  it('shows the manifest: versions, news, map button and update banner', async () => {
    assert.equal(await page.textContent('#meta'), 'Лаунчер 1.5.1  ·  сборка 2026.12-1  ·  Minecraft 1.21.1  ·  NeoForge 21.1.77');
    assert.equal(await page.innerText('#versions'),
      'TELVO Launcher 1.5.1\nСборка 2026.12-1\nMinecraft 1.21.1 · NeoForge 21.1.77\nСервер play.telvo.example:25565');
    const cards = await page.$$eval('#news .card', (cs) => cs.map((c) => [c.querySelector('.t')?.textContent ?? null, c.querySelector('.b').textContent]));
    assert.deepEqual(cards, [
      ['Сезон открыт', 'Врата Тэлво открыты для всех Наследников.\nЗаходи до конца недели — получишь знамя рода.'],
      ['Техработы в субботу', 'С 10:00 до 11:00 по Москве сервер будет недоступен.'],
      [null, 'Спасибо всем, кто пришёл на открытие!'],
    ]);
    assert.ok(await page.isVisible('#mapBtn'));
    assert.ok(await page.isVisible('#banner'));
    assert.equal(await page.textContent('#bannerVersion'), '1.6.0');
    await screenshot(page, 'home-idle');
  });

  it('saves the slider through the launcher with an explicit lite choice', async () => {
    await page.click('#settingsBtn');
    await sleep(450);  // the drawer slides in
    const advice = await page.innerText('#advice');
    assert.match(advice, /^В компьютере \d+(\.\d)? ГБ памяти и \d+ ядер\. Рекомендуем дать игре \d+ ГБ\. Больше \d+(\.\d)? ГБ ставить нельзя — Windows начнёт тормозить\./);
    await screenshot(page, 'drawer');
    const lite = await page.getAttribute('#lite', 'aria-checked');
    await page.focus('#ram');
    await page.keyboard.press('ArrowRight');
    await waitFor('the saved settings', () => launcher.readSettings().ram === 4608);
    assert.deepEqual(launcher.readSettings(), { nick: 'Heir_42', ram: 4608, autojoin: false, lite: lite === 'true' });
    await page.click('#closeDrawer');
  });
});
