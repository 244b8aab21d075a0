// SPDX-License-Identifier: MIT
// The skin and flag, chronicle and wiki screens with the
// launcher's relay replies supplied by the test (request interception): the
// skin preview pixel for pixel, the upload checks, the chronicle's formats,
// the wiki renderer, and that nothing from the hub turns into markup.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { encodePNG, expectedFront, heroPixel, makeSkin, skinPixel } from './skins.mjs';
import { screenshot, sleep, startBrowser, startLauncher, startPackServer, waitFor, watch } from './world.mjs';

const NICK = 'Heir_42';
const WIKI_SOURCE = fileURLToPath(new URL('../../web/wiki.md', import.meta.url));
const HOSTILE = '<img src=x onerror="window.__owned = 1"> & <b>жирный</b>';

function stateDoc(nick = NICK) {
  return {
    hw: { cpus: 8, lite: false, max_mb: 12800, ram_mb: 16384, recommend_mb: 6144, weak: false },
    launcher_version: '1.5.1', loading: false, manifest_error: '', map_url: '', minecraft: '1.21.1', neoforge: '21.1.77',
    news: 'Сезон открыт\nВрата Тэлво открыты.', pack_version: '2026.12-1', server: 'play.telvo.example',
    settings: { nick, ram: 6144, autojoin: true },
    status: { busy: false, stage: '', detail: '', progress: 0, error: '', done: false },
  };
}

const CHRONICLE = {
  found: true, nick: NICK, online: true, race: 'Горные гномы', class: 'Страж', order: 'Орден Рассвета',
  titles: ['Первопроходец', 'Гроза чудовищ'], play_hours: 2.25,
  stats: { distance_m: 123456, mob_kills: 1520, deaths: 3, mined: 45210, crafted: 870, fish: 12, trades: 40 },
  professions: ['Кузнец', 'Рудокоп'], country: 'Северная марка', role: 'Правитель', wallet: 0,
  quests: 14, advancements: 37, tablets: 3, pages: 7,
  ruins: ['Храм Рассвета', 'Колоннада Аурелиума', 'Башня, которой нет'],
};
const entries = (n, value) => Array.from({ length: n }, (_, i) => ({ nick: `Игрок_${i + 1}`, value: value(i) }));
const FAME = {
  players: 1284, countries: 6,
  play_hours: entries(7, (i) => 300.4 - i * 20),
  mob_kills: entries(3, (i) => 15230 - i * 1000),
  distance_m: [{ nick: 'Alex', value: 123456 }, { nick: 'Steve', value: 98765 }],
  tablets: [{ nick: 'Alex', value: 8 }],
};

// Answers /api/ requests from `api`, whose members may change while the
// page runs: 'pass' lets the launcher answer, 'gone' refuses the connection,
// a Buffer is a PNG, { reply, body, type } is sent with that status (plain
// text unless a type is given), a function is asked with the request, and
// anything else is JSON. Without a member: a state document for state, 404
// for the rest.
const isApi = (url) => url.pathname.startsWith('/api/');
const answer = (api) => (route) => {
  const req = route.request();
  const name = new URL(req.url()).pathname.slice('/api/'.length);
  let a = name in api ? api[name] : name === 'state' ? stateDoc() : { reply: 404, body: '404 page not found\n' };
  if (typeof a === 'function') a = a(req);
  if (a === 'pass') return route.continue();
  if (a === 'gone') return route.abort('connectionrefused');
  if (Buffer.isBuffer(a)) return route.fulfill({ status: 200, contentType: 'image/png', body: a });
  if (a && a.reply) return route.fulfill({ status: a.reply, contentType: a.type ?? 'text/plain; charset=utf-8', body: a.body });
  return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(a) + '\n' });
};

const pixelsOf = async (page, id) => {
  const flat = await page.evaluate((id) => Array.from(document.getElementById(id).getContext('2d').getImageData(0, 0, 16, 32).data), id);
  return Array.from({ length: 16 * 32 }, (_, i) => flat.slice(i * 4, i * 4 + 4));
};
const at = (px, x, y) => px[y * 16 + x];
function assertFront(px, want) {
  const wrong = [];
  px.forEach((p, i) => {
    if (p.join() !== want[i].join()) wrong.push(`(${i % 16},${Math.floor(i / 16)}) ${p} want ${want[i]}`);
  });
  assert.deepEqual(wrong.slice(0, 8), [], `${wrong.length} pixels differ`);
}
// A hostile value from the hub would show up as an element or a script run.
const injected = (page) => page.evaluate(() =>
  window.__owned !== undefined ||
  document.querySelectorAll('.status *:not(br):not(b.good), #flagLink ~ *:not(button), #chronArea img, #fame img, #toc *:not(a)').length > 0);
// The face each matching element is set in, by its text.
const faces = (page, selector) => page.$$eval(selector, (es) => es.map((e) => [e.textContent, getComputedStyle(e).fontFamily.split(',')[0]]));
const DISPLAY = '"Cormorant SC"';
// Errors on the page itself; the 404s the tests answer are expected.
const pageErrors = (seen) => seen.problems.filter((p) => p.startsWith('page error'));

describe('the skin, chronicle and wiki screens with the relay replies supplied by the test', () => {
  let pack, launcher, browser, keepAlive;

  before(async () => {
    pack = await startPackServer({});
    launcher = await startLauncher({ manifestUrl: pack.manifestUrl });
    // The launcher only serves the page (and the wiki); its watchdog is fed by hand.
    keepAlive = setInterval(() => launcher.fetch(`/api/state`).catch(() => {}), 5000);
    browser = await startBrowser();
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: launcher.base });
  });

  after(async () => {
    clearInterval(keepAlive);
    await browser?.close();
    await launcher?.stop();
    await pack?.close();
  });

  async function open(api, view) {
    const page = await browser.context.newPage();
    const seen = watch(page);
    await page.route(isApi, answer(api));
    await page.goto(launcher.pageUrl);
    await page.locator('#meta', { hasText: 'Лаунчер' }).waitFor();
    if (view) await page.click(`.tab[data-view=${view}]`);
    return { page, seen };
  }
  const statusOf = (page, id) => page.$eval(`#${id}`, (s) => ({ text: s.innerText, tone: s.className.replace('status', '').trim() }));
  const waitStatus = (page, id, text) => page.locator(`#${id}`, { hasText: text }).waitFor({ timeout: 5000 });

  describe('skin preview', () => {
    for (const c of [
      { name: 'a 64×64 skin: base and overlay layers', png: makeSkin(), want: expectedFront(64) },
      { name: 'a 64×32 skin: mirrored left limbs, only the hat over them', png: makeSkin({ height: 32 }), want: expectedFront(32) },
      { name: 'a 128×128 server skin drawn at scale 2', png: makeSkin({ scale: 2 }), want: expectedFront(64) },
    ]) {
      it(`draws ${c.name}`, async () => {
        const { page, seen } = await open({ 'skin/get': c.png }, 'skin');
        await waitStatus(page, 'skinStatus', 'Твой скин на сервере');
        assert.deepEqual(await statusOf(page, 'skinStatus'), { text: 'Твой скин на сервере\nТак тебя видят другие игроки', tone: '' });
        const px = await pixelsOf(page, 'skinCanvas');
        assertFront(px, c.want);
        const [req] = seen.to('/api/skin/get');
        assert.match(req.query, /^\?nick=Heir_42&t=\d{13}$/);
        assert.equal(await page.textContent('#skinNick'), NICK);
        assert.deepEqual(pageErrors(seen), []);
        await page.close();
      });
    }

    it('puts chosen source pixels where the table says', async () => {
      const old = makeSkin({ height: 32 });
      const { page } = await open({ 'skin/get': old }, 'skin');
      await waitStatus(page, 'skinStatus', 'Твой скин на сервере');
      let px = await pixelsOf(page, 'skinCanvas');
      // Old format: the left arm is the right arm (44, 20) mirrored, the left leg the right leg (4, 20) mirrored.
      assert.deepEqual(at(px, 12, 8), skinPixel(47, 20));
      assert.deepEqual(at(px, 15, 8), skinPixel(44, 20));
      assert.deepEqual(at(px, 0, 8), skinPixel(44, 20));
      assert.deepEqual(at(px, 8, 31), skinPixel(7, 31));
      assert.deepEqual(at(px, 11, 31), skinPixel(4, 31));
      assert.deepEqual(at(px, 5, 0), skinPixel(9, 8));  // head, where the hat is see-through
      assert.deepEqual(at(px, 4, 0), skinPixel(40, 8));  // the hat's own pixel
      // Current format: the left limbs come from their own places.
      await page.route(/\/api\/skin\/get/, (route) => route.fulfill({ status: 200, contentType: 'image/png', body: makeSkin() }));
      await page.click('#skinRefresh');
      await waitFor('the new preview', async () => (await pixelsOf(page, 'skinCanvas'))[8 * 16 + 12].join() !== at(px, 12, 8).join());
      px = await pixelsOf(page, 'skinCanvas');
      assert.deepEqual(at(px, 12, 8), skinPixel(36, 52));
      assert.deepEqual(at(px, 8, 20), skinPixel(20, 52));
      assert.deepEqual(at(px, 13, 8), skinPixel(53, 52));  // left sleeve over the arm
      await page.close();
    });

    it('draws the silhouette when the server has no skin', async () => {
      const { page } = await open({}, 'skin');
      await waitStatus(page, 'skinStatus', 'Скин ещё не загружен');
      assert.deepEqual(await statusOf(page, 'skinStatus'), { text: 'Скин ещё не загружен.\nНажми «Загрузить скин».', tone: '' });
      const px = await pixelsOf(page, 'skinCanvas');
      const body = [[4, 0, 8, 8], [4, 8, 8, 12], [0, 8, 4, 12], [12, 8, 4, 12], [4, 20, 4, 12], [8, 20, 4, 12]];
      const inside = (x, y) => body.some(([rx, ry, w, h]) => x >= rx && x < rx + w && y >= ry && y < ry + h);
      assertFront(px, Array.from({ length: 512 }, (_, i) => (inside(i % 16, Math.floor(i / 16)) ? [255, 255, 255, 20] : [0, 0, 0, 0])));
      await page.close();
    });

    it('asks for a skin per new valid name while typing, and again only when forced', async () => {
      const { page, seen } = await open({ state: stateDoc(''), 'skin/get': makeSkin() }, 'skin');
      assert.equal((await statusOf(page, 'skinStatus')).text, 'Введи ник справа, чтобы загрузить скин');
      assert.equal(await page.textContent('#skinNick'), '—');
      await page.type('#nick', 'Heir_42', { delay: 30 });  // "Hei" is the first valid name
      await waitStatus(page, 'skinStatus', 'Твой скин на сервере');
      const asked = () => seen.to('/api/skin/get').map((r) => new URLSearchParams(r.query).get('nick'));
      assert.deepEqual(asked(), ['Hei', 'Heir', 'Heir_', 'Heir_4', 'Heir_42']);
      // The same name again, by leaving and coming back, asks nothing.
      await page.click('.tab[data-view=home]');
      await page.click('.tab[data-view=skin]');
      await sleep(300);
      assert.equal(asked().length, 5);
      await page.click('#skinRefresh');
      await waitFor('the forced request', () => asked().length === 6);
      // An invalid name shows the prompt and the silhouette.
      await page.fill('#nick', 'Hi');
      assert.equal((await statusOf(page, 'skinStatus')).text, 'Введи ник справа, чтобы загрузить скин');
      assert.equal(await page.textContent('#skinNick'), 'Hi');
      assert.deepEqual(at(await pixelsOf(page, 'skinCanvas'), 4, 0), [255, 255, 255, 20]);
      await page.close();
    });
  });

  describe('skin upload', () => {
    const file = (buffer, name = 'skin.png') => ({ name, mimeType: 'image/png', buffer });

    const refused = [
      { name: 'a file of 300 KiB', file: file(Buffer.alloc(300 * 1024, 7)), want: 'Файл слишком большой — нужен PNG скина 64×64' },
      { name: 'a 128×128 picture', file: file(makeSkin({ scale: 2 })), want: 'Это не скин: картинка 128×128.\nНужен PNG 64×64.' },
      { name: 'a 64×48 picture', file: file(encodePNG(64, 48, () => [1, 2, 3, 255])), want: 'Это не скин: картинка 64×48.\nНужен PNG 64×64.' },
      { name: 'a broken image', file: file(Buffer.from('not a png at all')), want: 'Не удалось открыть картинку' },
    ];
    for (const c of refused) {
      it(`refuses ${c.name} before any request`, async () => {
        const { page, seen } = await open({}, 'skin');
        await waitStatus(page, 'skinStatus', 'Скин ещё не загружен');
        await page.setInputFiles('#skinFile', c.file);
        await waitStatus(page, 'skinStatus', c.want.split('\n')[0]);
        assert.deepEqual(await statusOf(page, 'skinStatus'), { text: c.want, tone: 'bad' });
        await sleep(200);
        assert.equal(seen.to('/api/skin/upload').length, 0);
        // The chooser was reset, so the same file can be chosen again.
        assert.equal(await page.$eval('#skinFile', (f) => f.files.length), 0);
        await page.close();
      });
    }

    it('asks for a nickname first', async () => {
      const { page, seen } = await open({ state: stateDoc('') }, 'skin');
      await page.setInputFiles('#skinFile', file(makeSkin()));
      await waitStatus(page, 'skinStatus', 'Сначала введи ник справа');
      assert.equal(seen.to('/api/skin/upload').length, 0);
      await page.close();
    });

    it('sends the file as it is and shows it', async () => {
      const skin = makeSkin({ height: 32 });
      const bodies = [];
      const { page, seen } = await open({
        'skin/upload': (req) => {
          bodies.push(req.postDataBuffer());
          return { reply: 200, body: 'ok' };
        },
      }, 'skin');
      await waitStatus(page, 'skinStatus', 'Скин ещё не загружен');
      await page.setInputFiles('#skinFile', file(skin));
      await waitStatus(page, 'skinStatus', 'Скин загружен!');
      assert.deepEqual(await statusOf(page, 'skinStatus'), { text: 'Скин загружен!\nЗайди на сервер — его увидят все.', tone: '' });
      assert.equal(await page.$eval('#skinStatus b', (b) => getComputedStyle(b).color), 'rgb(127, 224, 162)');
      const ups = seen.to('/api/skin/upload');
      assert.equal(ups.length, 1);
      assert.equal(ups[0].method, 'POST');
      assert.equal(ups[0].query, '?nick=Heir_42');
      assert.equal(bodies.length, 1);
      assert.ok(bodies[0].equals(skin), 'the body is the file, byte for byte');
      assertFront(await pixelsOf(page, 'skinCanvas'), expectedFront(32));
      // The uploaded skin is the one asked for: coming back asks nothing.
      const gets = seen.to('/api/skin/get').length;
      await page.click('.tab[data-view=home]');
      await page.click('.tab[data-view=skin]');
      await sleep(300);
      assert.equal(seen.to('/api/skin/get').length, gets);
      await page.close();
    });

    for (const c of [
      { name: 'the hub\'s reason, as text', reply: { reply: 403, body: `${HOSTILE}\n` }, want: HOSTILE },
      { name: 'the launcher\'s own refusal', reply: { reply: 502, body: 'Сервер скинов недоступен. Проверь, что сервер включён.\n' }, want: 'Сервер скинов недоступен. Проверь, что сервер включён.' },
      { name: 'no answer at all', reply: 'gone', want: 'Нет связи с лаунчером' },
    ]) {
      it(`shows a failed upload: ${c.name}`, async () => {
        const { page, seen } = await open({ 'skin/upload': c.reply }, 'skin');
        await waitStatus(page, 'skinStatus', 'Скин ещё не загружен');
        await page.setInputFiles('#skinFile', file(makeSkin()));
        await page.locator('#skinStatus.bad').waitFor({ timeout: 5000 });
        assert.deepEqual(await statusOf(page, 'skinStatus'), { text: c.want, tone: 'bad' });
        assert.equal(await page.$eval('#skinStatus', (s) => getComputedStyle(s).color), 'rgb(255, 154, 133)');
        assert.equal(await injected(page), false);
        assert.deepEqual(pageErrors(seen), []);
        await page.close();
      });
    }
  });

  describe('flag upload', () => {
    const MiB3 = 3 * 1024 * 1024;
    const flagPNG = encodePNG(48, 32, (x, y) => (y < 11 ? [255, 255, 255, 255] : y < 22 ? [0, 57, 166, 255] : [213, 43, 30, 255]));
    const flag = (buffer, name = 'flag.png') => ({ name, mimeType: 'image/png', buffer });
    const URL_OK = 'https://map.telvo.example/flags/heir_42-1712.png';

    it('refuses 3 MiB and one byte before any request, and sends exactly 3 MiB', async () => {
      const { page, seen } = await open({ 'flag/upload': { url: URL_OK } }, 'skin');
      await page.setInputFiles('#flagFile', flag(Buffer.alloc(MiB3 + 1, 1), 'big.png'));
      await waitStatus(page, 'flagStatus', 'Файл больше 3 МБ');
      assert.deepEqual(await statusOf(page, 'flagStatus'), { text: 'Файл больше 3 МБ', tone: 'bad' });
      await sleep(200);
      assert.equal(seen.to('/api/flag/upload').length, 0);
      await page.setInputFiles('#flagFile', flag(Buffer.alloc(MiB3, 1), 'edge.png'));
      await waitStatus(page, 'flagStatus', 'Флаг загружен!');
      assert.equal(seen.to('/api/flag/upload').length, 1);
      await page.close();
    });

    it('shows the link and copies it', async () => {
      const { page, seen } = await open({ 'flag/upload': { url: URL_OK }, 'skin/get': makeSkin({ pixel: heroPixel }) }, 'skin');
      await waitStatus(page, 'skinStatus', 'Твой скин на сервере');
      assert.ok(await page.isHidden('#linkRow'));
      // The two cards' headings are set in the display face.
      assert.deepEqual(await faces(page, '.skinbox .label, .flagbox .label'), [['ТВОЙ СКИН', DISPLAY], ['ФЛАГ СТРАНЫ', DISPLAY]]);
      await page.setInputFiles('#flagFile', flag(flagPNG));
      await waitStatus(page, 'flagStatus', 'Флаг загружен!');
      assert.equal((await statusOf(page, 'flagStatus')).text, 'Флаг загружен! Скопируй ссылку и вставь её в меню страны (PoliticsMod → Обзор → флаг).');
      assert.equal(await page.$eval('#flagStatus b', (b) => getComputedStyle(b).color), 'rgb(127, 224, 162)');
      assert.ok(await page.isVisible('#linkRow'));
      assert.equal(await page.inputValue('#flagLink'), URL_OK);
      assert.equal(seen.to('/api/flag/upload')[0].query, '?nick=Heir_42');
      // The chosen picture shows in the preview.
      await page.locator('#flagImg').waitFor({ state: 'visible' });
      assert.deepEqual(await page.$eval('#flagImg', (i) => [i.naturalWidth, i.naturalHeight]), [48, 32]);
      await screenshot(page, 'skin');
      // A click on the field selects all of it.
      await page.click('#flagLink');
      assert.equal(await page.evaluate(() => {
        const f = document.getElementById('flagLink');
        return f.value.slice(f.selectionStart, f.selectionEnd);
      }), URL_OK);
      await page.evaluate(() => navigator.clipboard.writeText('something else'));
      await page.click('#copyLink');
      await waitStatus(page, 'flagStatus', 'Ссылка скопирована.');
      assert.equal((await statusOf(page, 'flagStatus')).text, 'Ссылка скопирована. Вставь её в меню страны в игре.');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), URL_OK);
      await page.close();
    });

    it('copies with the copy command where the clipboard interface is missing', async () => {
      const page = await browser.context.newPage();
      await page.addInitScript(() => {
        Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined, configurable: true });
        const real = document.execCommand.bind(document);
        window.__commands = [];
        document.execCommand = (cmd, ...rest) => {
          window.__commands.push([cmd, document.getSelection().toString() || (() => {
            const f = document.activeElement;
            return f && 'selectionStart' in f ? f.value.slice(f.selectionStart, f.selectionEnd) : '';
          })()]);
          return real(cmd, ...rest);
        };
      });
      await page.route(isApi, answer({ 'flag/upload': { url: URL_OK } }));
      await page.goto(launcher.pageUrl);
      await page.click('.tab[data-view=skin]');
      await page.setInputFiles('#flagFile', flag(flagPNG));
      await waitStatus(page, 'flagStatus', 'Флаг загружен!');
      await page.click('#copyLink');
      await waitStatus(page, 'flagStatus', 'Ссылка скопирована.');
      assert.deepEqual(await page.evaluate(() => window.__commands), [['copy', URL_OK]]);
      // What it copied is on the clipboard (read from a page that has the interface).
      const other = await browser.context.newPage();
      await other.goto(launcher.pageUrl);
      assert.equal(await other.evaluate(() => navigator.clipboard.readText()), URL_OK);
      await other.close();
      await page.close();
    });

    for (const c of [
      { name: 'the hub\'s reason, as text', reply: { reply: 403, body: `${HOSTILE}\n` }, want: HOSTILE },
      { name: 'a success that is not JSON', reply: { reply: 200, body: '<html>ok</html>' }, want: 'Нет связи с лаунчером' },
      { name: 'no answer at all', reply: 'gone', want: 'Нет связи с лаунчером' },
    ]) {
      it(`shows a failed flag upload: ${c.name}`, async () => {
        const { page } = await open({ 'flag/upload': c.reply }, 'skin');
        await page.setInputFiles('#flagFile', flag(flagPNG));
        await page.locator('#flagStatus.bad').waitFor({ timeout: 5000 });
        assert.deepEqual(await statusOf(page, 'flagStatus'), { text: c.want, tone: 'bad' });
        assert.ok(await page.isHidden('#linkRow'));
        assert.equal(await injected(page), false);
        await page.close();
      });
    }

    it('asks for a nickname first', async () => {
      const { page, seen } = await open({ state: stateDoc('') }, 'skin');
      await page.setInputFiles('#flagFile', flag(flagPNG));
      await waitStatus(page, 'flagStatus', 'Сначала введи ник справа');
      assert.equal(seen.to('/api/flag/upload').length, 0);
      await page.close();
    });
  });

  it('opens the three skin catalogues through the launcher', async () => {
    const { page, seen } = await open({ openurl: { reply: 200, body: '' } }, 'skin');
    for (const b of await page.$$('.cats button')) await b.click();
    await waitFor('three requests', () => seen.to('/api/openurl').length === 3);
    assert.deepEqual(seen.to('/api/openurl').map((r) => new URLSearchParams(r.query).get('u')),
      ['https://namemc.com/minecraft-skins', 'https://www.minecraftskins.com/', 'https://ely.by/skins']);
    assert.deepEqual(await page.$$eval('.cats button', (bs) => bs.map((b) => b.textContent)), ['NameMC ↗', 'MinecraftSkins ↗', 'Ely.by ↗']);
    await page.close();
  });

  describe('chronicle', () => {
    // Everything the chronicle area and the fame box show, read in one go.
    const probe = (page) => page.evaluate(() => {
      const q = (s, root = document) => root.querySelector(s);
      const all = (s, root = document) => [...root.querySelectorAll(s)];
      const panels = all('#chronArea .pair .panel');
      return {
        msg: q('#chronArea .msg')?.innerText ?? null,
        name: q('.heroname')?.textContent ?? null,
        sub: q('.herosub')?.textContent ?? null,
        online: q('.herosub .good')?.textContent ?? null,
        titles: all('.titles > *').map((t) => `${t.className}: ${t.textContent}`),
        tiles: all('.tile').map((t) => [t.querySelector('b').textContent, t.querySelector('span').textContent]),
        heir: panels[0] ? all('.kv', panels[0]).map((r) => [r.children[0].textContent, r.children[1].textContent]) : null,
        meters: panels[1] ? all('.meter', panels[1]).map((m) => [q('.kv', m).innerText.replace(/\s+/g, ' '), q('.track i', m).style.width]) : null,
        ruins: panels[1] ? all('.ruins li', panels[1]).map((li) => `${li.classList.contains('found') ? '◆' : '◇'} ${li.textContent}`) : null,
        ruinCount: panels[1] ? all(':scope > .kv', panels[1]).map((r) => r.textContent).join() : null,
        fame: q('#fame').innerText,
        fameCols: all('#fame .famecol').map((c) => [q('h4', c).textContent, ...all('li', c).map((li) => li.textContent)]),
      };
    });
    async function openChronicle(api) {
      const r = await open({ fame: FAME, ...api }, 'chron');
      await r.page.locator('#chronArea :is(.msg, .herobox)', { hasNotText: 'Листаю' }).first().waitFor({ timeout: 5000 });
      await r.page.locator('#fame', { hasNotText: 'Загружаю' }).waitFor({ timeout: 5000 });
      return r;
    }
    const N = (s) => s.replace(/ /g, '\u00a0');  // ru-RU groups digits with a no-break space

    it('draws the whole chronicle and the hall of fame', async () => {
      const { page, seen } = await openChronicle({ chronicle: CHRONICLE, 'skin/get': makeSkin({ pixel: heroPixel }) });
      const got = await probe(page);
      assert.equal(got.name, NICK);
      assert.equal(got.sub, 'Горные гномы · Страж · Орден Рассвета · сейчас в игре');
      assert.equal(got.online, 'сейчас в игре');
      assert.deepEqual(got.titles, ['chip: Первопроходец', 'chip: Гроза чудовищ']);
      assert.deepEqual(got.tiles, [
        ['2.3 ч', 'в мире'], ['123,5 км', 'пройдено'], [N('1 520'), 'побеждено чудовищ'], ['3', 'падений'],
        [N('45 210'), 'блоков добыто'], ['870', 'предметов создано'], ['12', 'улов'], ['40', 'сделок с жителями'],
      ]);
      assert.deepEqual(got.heir, [
        ['Народ', 'Горные гномы'], ['Призвание', 'Страж'], ['Орден', 'Орден Рассвета'], ['Ремёсла', 'Кузнец, Рудокоп'],
        ['Страна', 'Северная марка (Правитель)'], ['Кошелёк', '0 $'], ['Квестов пройдено', '14'], ['Достижений', '37'],
      ]);
      assert.deepEqual(got.meters.map(([label, width]) => [label, Math.round(parseFloat(width) * 100) / 100]),
        [['Скрижали Аурелиума 3 / 8', 37.5], ['Листы хроники 7 / 12', 58.33]]);
      // The unknown ruin counts but marks nothing.
      assert.equal(got.ruinCount, 'Найденные руины3 / 5');
      assert.deepEqual(got.ruins, [
        '◆ Колоннада Аурелиума', '◇ Обсерватория Механикусов', '◇ Святилище Безмолвия', '◆ Храм Рассвета', '◇ Затонувший архив',
      ]);
      assert.equal(await page.$eval('.kv .role', (r) => r.textContent), '(Правитель)');
      // The hall of fame: seven entries show five; 123456 m is 123 km there.
      assert.match(got.fame, new RegExp(`^Наследников в Тэлво: ${N('1 284')} · стран: 6`));
      assert.deepEqual(got.fameCols, [
        ['Дольше всех в мире', 'Игрок_1 — 300 ч', 'Игрок_2 — 280 ч', 'Игрок_3 — 260 ч', 'Игрок_4 — 240 ч', 'Игрок_5 — 220 ч'],
        ['Гроза чудовищ', `Игрок_1 — ${N('15 230')}`, `Игрок_2 — ${N('14 230')}`, `Игрок_3 — ${N('13 230')}`],
        ['Странники', 'Alex — 123 км', 'Steve — 99 км'],
        ['Хранители скрижалей', 'Alex — 8 / 8'],
      ]);
      assert.deepEqual(await page.$$eval('#fame li b', (bs) => bs.slice(0, 2).map((b) => b.textContent)), ['Игрок_1', 'Игрок_2']);
      // Headings and the hall's column heads in the display face, as on the home view.
      assert.deepEqual(await faces(page, '.rule, .famecol h4'), [
        ['НАСЛЕДНИК', DISPLAY], ['ПАМЯТЬ АУРЕЛИУМА', DISPLAY], ['ЗАЛ СЛАВЫ ТЭЛВО', DISPLAY], ['Дольше всех в мире', DISPLAY],
        ['Гроза чудовищ', DISPLAY], ['Странники', DISPLAY], ['Хранители скрижалей', DISPLAY],
      ]);
      // The small figure: the player's skin, asked for without a time stamp.
      await waitFor('the small figure', async () => (await pixelsOf(page, 'chronSkin')).some((p) => p[3] > 0));
      assertFront(await pixelsOf(page, 'chronSkin'), expectedFront(64, heroPixel));
      assert.deepEqual(seen.to('/api/skin/get').map((r) => r.query), ['?nick=Heir_42']);
      assert.deepEqual(seen.to('/api/chronicle').map((r) => r.query), ['?nick=Heir_42']);
      await screenshot(page, 'chronicle');
      await page.$eval('#chronScroll', (s) => new Promise((done) => {
        s.scrollTop = s.scrollHeight;
        requestAnimationFrame(() => requestAnimationFrame(done));
      }));
      await sleep(300);
      await screenshot(page, 'chronicle-fame');
      await page.close();
    });

    const cases = [
      { name: 'half an hour', doc: { play_hours: 0.5 }, tile: '30 мин' },
      { name: '2.25 hours', doc: { play_hours: 2.25 }, tile: '2.3 ч' },
      { name: '12.6 hours', doc: { play_hours: 12.6 }, tile: '13 ч' },
      { name: 'no time at all', doc: { play_hours: undefined }, tile: '0 мин' },
      { name: '9.96 hours', doc: { play_hours: 9.96 }, tile: '10.0 ч' },
    ];
    for (const c of cases) {
      it(`shows the time in the world: ${c.name}`, async () => {
        const { page } = await openChronicle({ chronicle: { ...CHRONICLE, ...c.doc } });
        assert.deepEqual((await probe(page)).tiles[0], [c.tile, 'в мире']);
        await page.close();
      });
    }

    it('hides a null wallet, shows placeholders for missing parts', async () => {
      const doc = { ...CHRONICLE, wallet: null, race: '', class: '', order: '', titles: [], professions: undefined, country: '', stats: undefined, online: false, ruins: undefined };
      const { page } = await openChronicle({ chronicle: doc });
      const got = await probe(page);
      assert.equal(got.sub, 'Путь ещё не выбран');
      assert.equal(got.online, null);
      assert.deepEqual(got.titles, ['faint: Титулы ждут своего часа']);
      assert.deepEqual(got.heir, [
        ['Народ', '—'], ['Призвание', '—'], ['Орден', '—'], ['Ремёсла', '—'], ['Страна', '—'], ['Квестов пройдено', '14'], ['Достижений', '37'],
      ]);
      assert.deepEqual(got.tiles.map((t) => t[0]), ['2.3 ч', '0 км', '0', '0', '0', '0', '0', '0']);
      assert.equal(got.ruinCount, 'Найденные руины0 / 5');
      await page.close();
    });

    it('draws a chronicle without nick, and a country without role, with placeholders', async () => {
      const { nick, role, ...doc } = CHRONICLE;
      const { page } = await openChronicle({ chronicle: { ...doc, wallet: 1234567.5, tablets: 11 } });
      const got = await probe(page);
      assert.equal(got.name, NICK);  // the name asked for
      assert.deepEqual(got.heir.find((r) => r[0] === 'Страна'), ['Страна', 'Северная марка']);
      assert.deepEqual(got.heir.find((r) => r[0] === 'Кошелёк'), ['Кошелёк', `${N('1 234 567,5')} $`]);
      assert.deepEqual(got.meters[0], ['Скрижали Аурелиума 11 / 8', '100%']);
      await page.close();
    });

    const messages = [
      { name: 'not found', api: { chronicle: { found: false } }, want: '«Heir_42» ещё не ступал на берег Тэлво.\nЗайди на сервер — и летописец начнёт записывать твою историю.' },
      { name: 'unavailable: the launcher\'s 502', api: { chronicle: { reply: 502, body: 'Сервер недоступен\n' } }, want: 'Летопись сейчас недоступна — сервер выключен или не отвечает.' },
      { name: 'unavailable: a hub error with JSON', api: { chronicle: { reply: 500, type: 'application/json', body: '{"found":true,"nick":"x"}' } }, want: 'Летопись сейчас недоступна — сервер выключен или не отвечает.' },
      { name: 'unavailable: not JSON', api: { chronicle: { reply: 200, type: 'application/json', body: '<html>' } }, want: 'Летопись сейчас недоступна — сервер выключен или не отвечает.' },
      { name: 'unavailable: no answer', api: { chronicle: 'gone' }, want: 'Летопись сейчас недоступна — сервер выключен или не отвечает.' },
      { name: 'no nickname', api: { state: stateDoc('') }, want: 'Введи свой ник справа — и здесь появится твоя летопись.' },
    ];
    for (const c of messages) {
      it(`tells: ${c.name}`, async () => {
        const { page, seen } = await openChronicle(c.api);
        const got = await probe(page);
        assert.equal(got.msg, c.want);
        // The hall of fame is loaded on every path.
        assert.equal(got.fameCols.length, 4);
        if (c.api.state) assert.equal(seen.to('/api/chronicle').length, 0);
        await page.close();
      });
    }

    const fames = [
      { name: 'not JSON', fame: { reply: 502, body: 'Сервер недоступен\n' }, want: 'Недоступно' },
      { name: 'no answer', fame: 'gone', want: 'Недоступно' },
      { name: 'all lists empty', fame: { players: 0, countries: 0, play_hours: [], mob_kills: [] }, want: 'Наследников в Тэлво: 0 · стран: 0\nПока пусто — всё впереди.' },
      { name: 'a hub error with a JSON object', fame: { reply: 500, type: 'application/json', body: '{"error":"boom"}' }, want: 'Наследников в Тэлво: 0 · стран: 0\nПока пусто — всё впереди.' },
    ];
    for (const c of fames) {
      it(`shows the hall of fame: ${c.name}`, async () => {
        const { page } = await openChronicle({ chronicle: CHRONICLE, fame: c.fame });
        assert.equal((await probe(page)).fame, c.want);
        await page.close();
      });
    }

    it('shows hostile strings from the hub as text', async () => {
      const doc = {
        ...CHRONICLE, nick: HOSTILE, race: '<img src=x onerror="window.__owned = 2">', titles: ['<script>window.__owned = 3</script>'],
        professions: ['<b>x</b>'], country: '<i>страна</i>', role: '<img src=x onerror="window.__owned = 4">', ruins: ['<img src=x onerror="window.__owned = 5">'],
      };
      const fame = { ...FAME, play_hours: [{ nick: '<img src=x onerror="window.__owned = 6">', value: 1 }] };
      const { page, seen } = await openChronicle({ chronicle: doc, fame });
      const got = await probe(page);
      assert.equal(got.name, HOSTILE);
      assert.ok(got.sub.startsWith('<img src=x onerror="window.__owned = 2"> · Страж'));
      assert.deepEqual(got.titles, ['chip: <script>window.__owned = 3</script>']);
      assert.deepEqual(got.heir.find((r) => r[0] === 'Страна'), ['Страна', '<i>страна</i> (<img src=x onerror="window.__owned = 4">)']);
      assert.equal(got.fameCols[0][1], '<img src=x onerror="window.__owned = 6"> — 1 ч');
      assert.equal(await page.evaluate(() => window.__owned), undefined);
      assert.equal(await page.$$eval('#chronArea img, #chronArea script, #chronArea i:not(.track i), #fame img', (e) => e.length), 0);
      assert.deepEqual(pageErrors(seen), []);
      await page.close();
    });

    it('reloads both on every visit; an old answer does not overwrite a newer one', async () => {
      const page = await browser.context.newPage();
      const seen = watch(page);
      const held = [];
      const api = { fame: FAME };
      await page.route(isApi, (route) => {
        const url = new URL(route.request().url());
        if (url.pathname === '/api/chronicle') {
          const nick = url.searchParams.get('nick');
          if (nick === 'Slowpoke') return void held.push(route);  // answered by hand below
          api.chronicle = { ...CHRONICLE, nick };
        }
        return answer(api)(route);
      });
      await page.goto(launcher.pageUrl);
      await page.locator('#meta', { hasText: 'Лаунчер' }).waitFor();
      await page.fill('#nick', 'Slowpoke');
      await page.click('.tab[data-view=chron]');
      await waitFor('the held request', () => held.length === 1);
      await page.fill('#nick', 'Quick_1');
      await page.click('.tab[data-view=home]');
      await page.click('.tab[data-view=chron]');
      await page.locator('.heroname', { hasText: 'Quick_1' }).waitFor();
      await held[0].fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ...CHRONICLE, nick: 'Slowpoke' }) });
      await sleep(300);
      assert.equal((await probe(page)).name, 'Quick_1');
      assert.equal(seen.to('/api/fame').length, 2);
      await page.close();
    });
  });

  describe('wiki', () => {
    // [name, Markdown, markup, contents]
    const table = [
      ['a hash without a space is a paragraph', '#Заголовок\n##Раздел', '<p>#Заголовок</p><p>##Раздел</p>', []],
      ['level-1 and level-2 headings, anchors in order', '# Тэлво\n## Первые шаги\nтекст\n##   Народы  ', '<h1>Тэлво</h1><h2 id="s1">Первые шаги</h2><p>текст</p><h2 id="s2">Народы</h2>', ['Первые шаги', 'Народы']],
      ['level-1 text from the third character', '#\tТаб', '<h1>Таб</h1>', []],
      ['a one-line table is a header row only', '| a | b |', '<table><thead><tr><th>a</th><th>b</th></tr></thead></table>', []],
      ['the second row is skipped whatever it holds', '| a | b |\n| c | d |\n| e | f |', '<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>e</td><td>f</td></tr></tbody></table>', []],
      ['rows of different widths', '|a|\n|---|\n| b | c |', '<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>b</td><td>c</td></tr></tbody></table>', []],
      ['bold holding a single asterisk stays as typed', '**a * b**', '<p>**a * b**</p>', []],
      ['code and bold in cells', '| `x` | **y** |\n|---|---|\n| **z** | `w` |', '<table><thead><tr><th><code>x</code></th><th><b>y</b></th></tr></thead><tbody><tr><td><b>z</b></td><td><code>w</code></td></tr></tbody></table>', []],
      ['code and bold in items, both markers', '- `/home` и **дом**\n  * второй', '<ul><li><code>/home</code> и <b>дом</b></li><li>второй</li></ul>', []],
      ['a paragraph closes a list; the next item opens a new one', '- один\n- два\nабзац\n- три', '<ul><li>один</li><li>два</li></ul><p>абзац</p><ul><li>три</li></ul>', []],
      ['a blank line closes a list', '- a\r\n \r\n- b', '<ul><li>a</li></ul><ul><li>b</li></ul>', []],
      ['two lines are two paragraphs', 'первая\nвторая', '<p>первая</p><p>вторая</p>', []],
      ['a dash without a space is text', '-нет', '<p>-нет</p>', []],
      ['escape first, then code, then bold', '<script>x</script> & `<b>` **<i>**', '<p>&lt;script&gt;x&lt;/script&gt; &amp; <code>&lt;b&gt;</code> <b>&lt;i&gt;</b></p>', []],
      ['bold inside code, by that order', '`**x**`', '<p><code><b>x</b></code></p>', []],
      ['unpaired markers stay', 'a `b **c', '<p>a `b **c</p>', []],
      ['level-3 lines are subheadings outside the contents', '## Народы\n### Зверь войны\n- a\n### Ещё', '<h2 id="s1">Народы</h2><h3>Зверь войны</h3><ul><li>a</li></ul><h3>Ещё</h3>', ['Народы']],
      ['nothing at all', '', '', []],
    ];

    it('renders each form the wiki writes in', async () => {
      const { page } = await open({});
      for (const [name, md, html, toc] of table) {
        const got = await page.evaluate((md) => renderWiki(md), md);
        assert.deepEqual(got, { html, toc }, name);
      }
      await page.close();
    });

    it('renders the built-in wiki with a contents entry for every level-2 section', async () => {
      const { page, seen } = await open({ wiki: 'pass' }, 'wiki');
      await page.locator('#wikiDoc h1').waitFor();
      const source = fs.readFileSync(WIKI_SOURCE, 'utf8').split('\n');
      const sections = source.filter((l) => /^##\s/.test(l)).map((l) => l.slice(3).trim());
      const subs = source.filter((l) => /^###\s/.test(l)).length;
      assert.ok(sections.length >= 15, `${sections.length} sections`);
      const got = await page.evaluate(() => ({
        toc: [...document.querySelectorAll('#toc a')].map((a) => [a.textContent, a.getAttribute('href')]),
        h2: [...document.querySelectorAll('#wikiDoc h2')].map((h) => [h.textContent, h.id]),
        h3: document.querySelectorAll('#wikiDoc h3').length,
        hashes: [...document.querySelectorAll('#wikiDoc p, #wikiDoc li, #wikiDoc td')].filter((e) => /(^#|\*\*|`)/.test(e.textContent)).map((e) => e.textContent),
        tables: document.querySelectorAll('#wikiDoc table').length,
      }));
      assert.deepEqual(got.toc, sections.map((s, i) => [s, `#s${i + 1}`]));
      assert.deepEqual(got.h2, sections.map((s, i) => [s, `s${i + 1}`]));
      assert.equal(got.h3, subs);
      assert.deepEqual(got.hashes, []);  // every heading, bold and code form was understood
      assert.ok(got.tables >= 4);
      assert.equal(seen.to('/api/wiki').length, 1);
      await screenshot(page, 'wiki');
      await page.close();
    });

    it('scrolls a section to 14 px below the top and marks one entry', async () => {
      const { page } = await open({ wiki: 'pass' }, 'wiki');
      await page.locator('#toc a').first().waitFor();
      const offset = () => page.evaluate(() => {
        const doc = document.getElementById('wikiDoc');
        const on = document.querySelectorAll('#toc a.on');
        const h = document.getElementById(on[0].getAttribute('href').slice(1));
        return { gap: h.offsetTop - doc.scrollTop, marked: [...on].map((a) => a.textContent) };
      });
      for (const n of [4, 2]) {
        const link = page.locator('#toc a').nth(n - 1);
        const title = await link.textContent();
        // Every position the document passes through on the way: a smooth
        // scroll passes through some, a jump lands at once. (Reading the
        // position just after the click would race a busy machine.)
        await page.evaluate(() => {
          const doc = document.getElementById('wikiDoc');
          window.__passed = [];
          doc.onscroll = () => window.__passed.push(doc.scrollTop);
        });
        await link.click();
        await waitFor('the scroll to settle', async () => Math.abs((await offset()).gap - 14) < 1, 10000);
        const passed = await page.evaluate(() => new Set(window.__passed).size);
        assert.ok(passed >= 2, `reached in ${passed} step(s)`);
        assert.deepEqual((await offset()).marked, [title]);
      }
      await page.close();
    });

    it('tries again on the next visit after a failure, and never after a success', async () => {
      const api = { wiki: 'gone' };
      const { page, seen } = await open(api, 'wiki');
      await page.locator('#wikiDoc', { hasText: 'Не удалось загрузить вики.' }).waitFor();
      assert.equal(await page.$$eval('#toc a', (a) => a.length), 0);
      api.wiki = { reply: 200, type: 'text/markdown; charset=utf-8', body: '# Вики\n## Раз\n## Два' };
      await page.click('.tab[data-view=home]');
      await page.click('.tab[data-view=wiki]');
      await page.locator('#wikiDoc h1', { hasText: 'Вики' }).waitFor();
      assert.deepEqual(await page.$$eval('#toc a', (a) => a.map((x) => x.textContent)), ['Раз', 'Два']);
      api.wiki = 'gone';
      await page.click('.tab[data-view=home]');
      await page.click('.tab[data-view=wiki]');
      await sleep(300);
      assert.equal(seen.to('/api/wiki').length, 2);
      assert.equal(await page.evaluate(() => wikiLoaded), true);
      await page.close();
    });

    it('keeps a hostile wiki as text', async () => {
      const body = '# <img src=x onerror="window.__owned = 1">\n## <script>window.__owned = 2</script>\n| <img src=x onerror="window.__owned = 3"> |\n- <iframe src="javascript:window.__owned = 4">\n`<svg onload="window.__owned = 5">`';
      const { page } = await open({ wiki: { reply: 500, body } }, 'wiki');
      await page.locator('#wikiDoc h1').waitFor();
      assert.equal(await page.$$eval('#wikiDoc *', (es) => es.filter((e) => !['H1', 'H2', 'P', 'TABLE', 'THEAD', 'TR', 'TH', 'UL', 'LI', 'CODE'].includes(e.tagName)).length), 0);
      assert.equal(await page.$eval('#toc a', (a) => a.textContent), '<script>window.__owned = 2</script>');
      await sleep(200);
      assert.equal(await page.evaluate(() => window.__owned), undefined);
      await page.close();
    });
  });
});
