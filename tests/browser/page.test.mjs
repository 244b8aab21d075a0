// SPDX-License-Identifier: MIT
// The page as the launcher serves it, with the launcher's answers supplied by
// the test (request interception): how each state and server document is
// shown, what the controls send, and that nothing from the launcher turns
// into markup.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { encodePNG } from './skins.mjs';
import { screenshot, sleep, startBrowser, startLauncher, startPackServer, waitFor, watch } from './world.mjs';

const NEWS = '## Сезон открыт\nВрата Тэлво открыты для всех Наследников.\n\nТехработы в субботу\nС 10:00 до 11:00 сервер будет недоступен.';

function stateDoc({ status, hw, settings, ...rest } = {}) {
  return {
    hw: { cpus: 8, lite: false, max_mb: 12800, ram_mb: 16384, recommend_mb: 6144, weak: false, ...hw },
    launcher_version: '1.5.1',
    loading: false,
    manifest_error: '',
    map_url: 'https://map.telvo.example/',
    minecraft: '1.21.1',
    neoforge: '21.1.77',
    news: NEWS,
    pack_version: '2026.12-1',
    server: 'play.telvo.example',
    settings: { nick: 'Steve', ram: 6144, autojoin: true, ...settings },
    status: { busy: false, stage: '', detail: '', progress: 0, error: '', done: false, ...status },
    ...rest,
  };
}
const RUN = { busy: true, stage: 'Скачиваю моды', detail: 'create-1.21.1-6.0.4.jar · 38 из 212', progress: 0.426 };

// Reads everything a case may look at in one go.
function probe(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const visible = (id) => !$(id).hidden && $(id).offsetParent !== null;
    const owned = window.__owned !== undefined;
    return {
      play: `${$('play').textContent}${$('play').disabled ? ' (disabled)' : ''}`,
      progress: visible('progress') ? `${$('stage').textContent} | ${$('pct').textContent} | ${$('detail').textContent}` : null,
      bar: $('bar').style.width,
      done: visible('done'),
      error: visible('error') ? $('error').innerText : null,
      cards: [...document.querySelectorAll('#news .card')].map((c) => [c.querySelector('.t')?.textContent ?? null, c.querySelector('.b').textContent]),
      slider: `${$('ram').value} of ${$('ram').max}`,
      ticks: [...document.querySelectorAll('.ticks span')].map((t) => t.textContent),
      memory: $('memSummary').textContent,
      advice: $('advice').innerText,
      adviceBold: [...$('advice').querySelectorAll('b')].map((b) => b.textContent),
      pill: `${$('pill').classList.contains('online') ? 'online' : 'not online'}: ${$('pillText').textContent}`,
      tooltip: $('pill').title,
      meta: $('meta').textContent,
      versions: $('versions').innerText,
      map: visible('mapBtn'),
      nick: $('nick').value,
      greeting: `${$('avatar').textContent} ${$('who').textContent}`,
      skin: $('skinStatus').innerText,
      flag: visible('flagImg') ? `${$('flagImg').naturalWidth}×${$('flagImg').naturalHeight}` : null,
      flagStatus: `${$('flagStatus').className.replace('status', '').trim() || 'plain'}: ${$('flagStatus').innerText}`,
      banner: visible('banner') ? $('bannerVersion').textContent : null,
      // Markup from the launcher would show up as elements or as a script run.
      injected: owned || document.querySelectorAll(
        '#news .card *:not(.t):not(.b), #error *, #meta *, #versions *:not(br), #bannerVersion *, #stage *, #detail *').length > 0,
    };
  });
}

describe('the page with the launcher answers supplied by the test', () => {
  let pack, launcher, browser, clockBrowser, keepAlive;

  before(async () => {
    pack = await startPackServer({});
    launcher = await startLauncher({ manifestUrl: pack.manifestUrl });
    // Here the launcher only serves the page and the test answers its polls,
    // so its watchdog is fed by hand. (Playwright lets a poll that is still
    // waiting for its route through to the launcher when a page closes, so
    // without this it would die at some test or other.)
    keepAlive = setInterval(() => launcher.fetch(`/api/state`).catch(() => {}), 5000);
    browser = await startBrowser();
    // A clock belongs to the browser context, not the page: pages whose clock
    // a test stops live in a browser of their own, or every later page would
    // find its timers stopped too.
    clockBrowser = await startBrowser();
  });

  after(async () => {
    clearInterval(keepAlive);
    await browser?.close();
    await clockBrowser?.close();
    await launcher?.stop();
    await pack?.close();
  });

  // Answers /api/ requests from `api`, whose members may change while the
  // page runs. 'gone' refuses the connection; 'hang' never answers; another string is sent as it
  // is, as text/html (what a launcher without that route answers); { reply,
  // body } as plain text with that status; anything else as JSON.
  const isApi = (url) => url.pathname.startsWith('/api/');
  const answer = (api) => (route) => {
    const name = new URL(route.request().url()).pathname.slice('/api/'.length);
    const a = api[name] ?? { reply: 200, body: '' };
    if (a === 'gone') return route.abort('connectionrefused');
    if (a === 'hang') return undefined;
    if (typeof a === 'string') return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: a });
    if (a.reply) return route.fulfill({ status: a.reply, contentType: 'text/plain; charset=utf-8', body: a.body });
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(a) + '\n' });
  };
  const shown = (page) => page.locator('#meta', { hasText: 'Лаунчер' }).waitFor();

  // With `stopTimers` the page's clock stands still once the first state is
  // shown: no timer fires, so every later request is one the page made at
  // once, not the next tick of a poll.
  // With `stoppedFromLoad` it stands still from the start, before the page
  // sets any timer, and `early` does not wait for a state to be shown.
  async function open(api, { stopTimers = false, stoppedFromLoad = false, early = false } = {}) {
    const page = await (stopTimers || stoppedFromLoad ? clockBrowser : browser).context.newPage();
    const seen = watch(page);
    await page.route(isApi, answer(api));
    if (stopTimers || stoppedFromLoad) await page.clock.install();
    if (stoppedFromLoad) await page.clock.pauseAt(Date.now() + 1000);
    await page.goto(launcher.pageUrl);
    if (!early) await shown(page);
    if (stopTimers) await page.clock.pauseAt(Date.now() + 1000);
    return { page, seen };
  }

  const cases = [
    { name: 'idle', state: {}, want: { play: 'ИГРАТЬ', progress: null, done: false, error: null } },
    {
      name: 'running with progress', state: { status: RUN }, shot: 'home-running',
      want: { play: 'ЗАГРУЗКА… (disabled)', progress: 'Скачиваю моды | 43% | create-1.21.1-6.0.4.jar · 38 из 212', bar: '43%', done: false, error: null },
    },
    {
      name: 'game started', state: { status: { ...RUN, done: true, stage: 'Игра запускается. Окно Minecraft появится через минуту.', progress: 1 } },
      shot: 'home-done', want: { play: 'ИГРА ЗАПУЩЕНА (disabled)', progress: null, bar: '100%', done: true, error: null },
    },
    {
      name: 'error keeps its line breaks',
      state: { status: { stage: 'Запускаю игру…', progress: 1, error: 'Игра закрылась с ошибкой через 7 с.\nПоследние строки game-output.log:\n    at net.minecraft.client.main.Main.main(Main.java:215)' } },
      shot: 'home-error',
      want: { play: 'ИГРАТЬ', progress: null, done: false, error: 'Игра закрылась с ошибкой через 7 с.\nПоследние строки game-output.log:\n    at net.minecraft.client.main.Main.main(Main.java:215)' },
    },
    {
      name: 'manifest error as one news card',
      state: { manifest_error: 'не удалось получить список обновлений: HTTP 500: http://10.0.0.5:8100/pack/manifest.json', news: undefined },
      want: { cards: [['Нет связи с сервером обновлений', 'не удалось получить список обновлений: HTTP 500: http://10.0.0.5:8100/pack/manifest.json']] },
    },
    {
      name: 'news titles: under 70 characters, leading # removed',
      state: { news: `${'Т'.repeat(70)}\nтело\n\n${'Щ'.repeat(69)}\nтело\n \n###  Заголовок\nпервая\nвторая\n\nодна строка` },
      want: { cards: [[null, `${'Т'.repeat(70)}\nтело`], ['Щ'.repeat(69), 'тело'], ['Заголовок', 'первая\nвторая'], [null, 'одна строка']] },
    },
    { name: 'empty news', state: { news: '\n \n' }, want: { cards: [[null, 'Новостей пока нет.']] } },
    {
      name: 'max_mb 7000', state: { hw: { max_mb: 7000 }, settings: { ram: 8192 } },
      want: { slider: '6656 of 6656', ticks: ['2 ГБ', '4.3 ГБ', '6.5 ГБ'], memory: 'Память: 6.5 ГБ' },
    },
    { name: 'max_mb below 2048', state: { hw: { max_mb: 1000 } }, want: { slider: '2048 of 2048', ticks: ['2 ГБ', '2 ГБ', '2 ГБ'] } },
    {
      name: 'recommendation with the weak line',
      state: { hw: { ram_mb: 8192, cpus: 4, recommend_mb: 4096, max_mb: 5632, weak: true } },
      want: {
        advice: 'В компьютере 8 ГБ памяти и 4 ядер. Рекомендуем дать игре 4 ГБ. Больше 5.5 ГБ ставить нельзя — Windows начнёт тормозить.\nКомпьютер слабый — советуем «Режим для слабого ПК».',
        adviceBold: ['8 ГБ', '4 ГБ'],
      },
    },
    {
      name: 'recommendation without the weak line',
      state: { hw: { ram_mb: 15923, cpus: 12, recommend_mb: 6144, max_mb: 12288 } },
      want: { advice: 'В компьютере 15.5 ГБ памяти и 12 ядер. Рекомендуем дать игре 6 ГБ. Больше 12 ГБ ставить нельзя — Windows начнёт тормозить.' },
    },
    {
      name: 'server online with names',
      server: { online: true, players: 3, max: 50, ping: 42, motd: 'TELVO', names: ['Alex', 'Steve', 'Heir_42'], version: '1.21.1' },
      want: { pill: 'online: 3 / 50 онлайн · 42 мс', tooltip: 'Сейчас играют: Alex, Steve, Heir_42' },
    },
    {
      name: 'server online without names',
      server: { online: true, players: 0, max: 50, ping: 7, motd: '', names: null, version: '1.21.1' },
      want: { pill: 'online: 0 / 50 онлайн · 7 мс', tooltip: '' },
    },
    {
      name: 'server offline',
      server: { online: false, players: 0, max: 0, ping: 0, motd: '', names: null, version: '' },
      want: { pill: 'not online: Сервер офлайн', tooltip: '' },
    },
    {
      name: 'launcher values are text, never markup',
      state: {
        news: '<script>window.__owned = 1</script>\n<img src=x onerror="window.__owned = 2"> & <b>жирный</b>\n\n<img src=x onerror="window.__owned = 6">',
        pack_version: '<i>1</i>', launcher_update: '<b>9</b>',
        status: { busy: true, stage: '<u>этап</u>', detail: '<img src=x onerror="window.__owned = 3">', progress: 0.5, error: '<img src=x onerror="window.__owned = 4">' },
      },
      server: { online: true, players: 1, max: 2, ping: 3, names: ['<img src=x onerror="window.__owned = 5">'] },
      want: {
        cards: [['<script>window.__owned = 1</script>', '<img src=x onerror="window.__owned = 2"> & <b>жирный</b>'], [null, '<img src=x onerror="window.__owned = 6">']],
        error: '<img src=x onerror="window.__owned = 4">', banner: '<b>9</b>', injected: false,
        tooltip: 'Сейчас играют: <img src=x onerror="window.__owned = 5">',
      },
    },
  ];

  for (const c of cases) {
    it(`shows: ${c.name}`, async () => {
      const { page, seen } = await open({ state: stateDoc(c.state), ...(c.server && { server: c.server }) });
      if (c.server) await page.locator('#pillText', { hasNotText: 'Проверяю' }).waitFor();
      const got = await probe(page);
      for (const [k, v] of Object.entries(c.want)) assert.deepEqual(got[k], v, k);
      if (c.shot) await screenshot(page, c.shot);
      assert.deepEqual(seen.problems, []);
      await page.close();
    });
  }

  // Visible states the rendering cases above do not reach. `act` is what the
  // player does once the page is up; `want` is what the probe then reads.
  const flagPNG = encodePNG(48, 32, (x) => (x < 24 ? [0, 85, 164, 255] : [239, 65, 53, 255]));
  const states = [
    {
      name: 'before the first state arrives: the built-in texts',
      api: { state: 'hang', server: 'hang' }, early: true,
      want: {
        play: 'ИГРАТЬ', nick: '', greeting: '? Наследник', memory: 'Память: 6 ГБ', slider: '6144 of 16384',
        advice: 'Рекомендуем 6 ГБ. Если на компьютере 8 ГБ ОЗУ — ставь 4–5 ГБ, если 16 ГБ и больше — 6–8 ГБ.',
        pill: 'not online: Проверяю сервер…', cards: [[null, 'Загружаю новости…']], meta: 'TELVO Launcher',
        versions: 'TELVO Launcher', map: false, banner: null,
      },
    },
    { name: 'no map address and no newer launcher', api: { state: stateDoc({ map_url: '' }) }, want: { map: false, banner: null } },
    { name: 'an empty nickname', api: { state: stateDoc({ settings: { nick: '' } }) }, want: { nick: '', greeting: '? Наследник' } },
    { name: 'the avatar letter upper-cased', api: { state: stateDoc({ settings: { nick: 'heir_42' } }) }, want: { greeting: 'H heir_42' } },
    {
      name: 'the version lines without a pack version', api: { state: stateDoc({ pack_version: '' }) },
      want: { meta: 'Лаунчер 1.5.1', versions: 'TELVO Launcher 1.5.1\nСервер play.telvo.example' },
    },
    {
      name: 'the skin\'s loading line while it is on its way', api: { state: stateDoc(), 'skin/get': 'hang' },
      act: async (page) => {
        await page.click('.tab[data-view=skin]');
        await page.locator('#skinStatus', { hasText: '«Steve»' }).waitFor();
      },
      want: { skin: 'Загружаю скин «Steve»…' },
    },
    {
      name: 'the flag preview kept after a failed upload',
      api: { state: stateDoc(), 'flag/upload': { reply: 502, body: 'Сервер недоступен. Проверь, что сервер включён.\n' } },
      act: async (page) => {
        await page.click('.tab[data-view=skin]');
        await page.setInputFiles('#flagFile', { name: 'flag.png', mimeType: 'image/png', buffer: flagPNG });
        await page.locator('#flagStatus.bad').waitFor();
        await page.locator('#flagImg').waitFor({ state: 'visible' });
      },
      want: { flag: '48×32', flagStatus: 'bad: Сервер недоступен. Проверь, что сервер включён.' },
    },
    {
      // On the page's own clock, stopped from load: the first state poll at
      // once, then one every 600 ms.
      name: 'the state poll\'s timing', api: { state: stateDoc() }, stoppedFromLoad: true, early: true,
      act: (page, seen) => clockSteps(page, seen, '/api/state', [[0, 1], [599, 1], [1, 2], [599, 2], [1, 3], [600, 4]]),
      want: { polls: [1, 1, 2, 2, 3, 4] },
    },
    {
      // The first server poll comes at 800 ms, the next at 10 s counted from
      // load, then every 10 s.
      name: 'the server poll\'s timing', api: { state: stateDoc() }, stoppedFromLoad: true, early: true,
      act: (page, seen) => clockSteps(page, seen, '/api/server', [[799, 0], [1, 1], [9199, 1], [1, 2], [9999, 2], [1, 3]]),
      want: { polls: [0, 1, 1, 2, 2, 3] },
    },
  ];
  // Moves the page's clock on by each step's milliseconds and counts the
  // requests to path after it; where the count should have grown it waits
  // for the request, elsewhere it gives a late one a moment to show.
  async function clockSteps(page, seen, path, steps) {
    const polls = [];
    for (const [ms, want] of steps) {
      if (ms) await page.clock.runFor(ms);
      const before = polls.at(-1) ?? 0;
      if (want > before) await waitFor(`request ${want} to ${path}`, () => seen.to(path).length >= want, 5000).catch(() => {});
      else await sleep(200);
      polls.push(seen.to(path).length);
    }
    return { polls };
  }
  for (const c of states) {
    it(`shows: ${c.name}`, async () => {
      const { page, seen } = await open(c.api, { early: c.early, stoppedFromLoad: c.stoppedFromLoad });
      if (c.early && !c.act) await sleep(1300);  // two polls that got no answer
      const acted = (await c.act?.(page, seen)) ?? {};
      const got = { ...(await probe(page)), ...acted };
      for (const [k, v] of Object.entries(c.want)) assert.deepEqual(got[k], v, k);
      assert.deepEqual(seen.problems.filter((p) => !/\b502\b/.test(p)), []);
      await page.close();
    });
  }

  it('keeps the last good values through malformed documents', async () => {
    const good = stateDoc({ status: RUN, launcher_update: '1.6.0' });
    const api = { state: good, server: { online: true, players: 5, max: 50, ping: 30, names: ['Alex'] } };
    const { page, seen } = await open(api);
    await page.locator('#pillText', { hasNotText: 'Проверяю' }).waitFor();
    const before = await probe(page);
    const bad = [
      { ...good, status: null, news: null, manifest_error: null, pack_version: [], map_url: {}, settings: null, hw: 'x', launcher_update: 5 },
      { ...good, status: { busy: 'yes', done: 1, stage: 5, detail: null, progress: 'half', error: ['x'] } },
      { ...good, status: undefined, news: undefined, manifest_error: undefined, pack_version: undefined, server: undefined },
      {},
      [1, 2],
      '<!doctype html><title>TELVO</title>',
      { reply: 500, body: 'внутренняя ошибка' },
    ];
    for (const doc of bad) {
      api.state = doc;
      await sleep(1300);
      assert.deepEqual(await probe(page), before, JSON.stringify(doc));
    }
    api.server = { online: 'yes', players: 'many' };
    await page.evaluate(() => window.pollServer());
    api.server = '<!doctype html>';
    await page.evaluate(() => window.pollServer());
    assert.deepEqual(await probe(page), before);
    // And the page is still alive: a good document is shown at once.
    api.state = stateDoc({ status: { ...RUN, progress: 0.9 } });
    await page.locator('#pct', { hasText: '90%' }).waitFor({ timeout: 2000 });
    assert.deepEqual(seen.problems.filter((p) => !/\b500\b/.test(p)), []);
    await page.close();
  });

  for (const [stage, closes] of [['Перезапуск лаунчера…', true], ['Скачиваю моды', false]]) {
    it(`${closes ? 'closes' : 'stays'} when the launcher goes away during "${stage}"`, async () => {
      const api = { state: stateDoc({ status: { busy: true, stage, progress: 1 } }) };
      // A window may close itself when it has no history behind it, like the
      // launcher's app window, or when script opened it, as here.
      const handler = answer(api);
      await browser.context.route(isApi, handler);
      const opener = await browser.context.newPage();
      try {
        // Opened from a page of its own origin: the launcher serves its page
        // to no other site.
        await opener.goto(launcher.base + '/img/logo.webp');
        const [page] = await Promise.all([
          browser.context.waitForEvent('page'),
          opener.evaluate((url) => window.open(url), launcher.pageUrl),
        ]);
        await shown(page);
        await page.locator('#stage', { hasText: stage }).waitFor({ state: 'attached' });
        api.state = 'gone';
        const closed = await page.waitForEvent('close', { timeout: 2000 }).then(() => true, () => false);
        assert.equal(closed, closes);
        if (!closed) {
          assert.equal((await probe(page)).play, 'ЗАГРУЗКА… (disabled)');
          await page.close();
        }
      } finally {
        await opener.close();
        await browser.context.unroute(isApi, handler);
      }
    });
  }

  it('scales the document to the window', async () => {
    const { page } = await open({ state: stateDoc() });
    for (const [w, h, zoom] of [[1120, 720, 1], [1180, 760, 1180 / 1120], [1600, 900, 1.25], [600, 400, 0.7], [4000, 2400, 2.4]]) {
      await page.setViewportSize({ width: w, height: h });
      await waitFor(`zoom at ${w}x${h}`, async () =>
        Math.abs(await page.evaluate(() => Number(getComputedStyle(document.body).zoom)) - zoom) < 0.001, 2000);
    }
    await page.close();
  });

  it('switches views: title, tab and section', async () => {
    const { page } = await open({ state: stateDoc() });
    for (const [tab, title] of [['chron', 'Летопись Наследника'], ['wiki', 'Вики Тэлво'], ['skin', 'Скин и флаг страны'], ['home', 'Тэлво ждёт своих героев']]) {
      await page.click(`.tab[data-view=${tab}]`);
      assert.equal(await page.textContent('#viewTitle'), title);
      assert.deepEqual(await page.$$eval('.tab.on', (t) => t.map((e) => e.dataset.view)), [tab]);
      assert.deepEqual(await page.$$eval('section.view', (s) => s.filter((e) => !e.hidden).map((e) => e.dataset.view)), [tab]);
    }
    await page.close();
  });

  it('refuses a two-letter nickname without sending anything', async () => {
    const { page, seen } = await open({ state: stateDoc({ settings: { nick: '' } }) });
    await page.fill('#nick', 'ab');
    assert.equal(await page.textContent('#hint'), 'Только латиница, цифры и _, от 3 до 16 символов');
    await page.click('#play');
    assert.equal(await page.textContent('#hint'), 'Введи ник: 3–16 символов, латиница, цифры и _');
    assert.ok(await page.$eval('#hint', (h) => h.classList.contains('bad') && getComputedStyle(h).color === 'rgb(255, 154, 133)'));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'nick');
    await page.press('#nick', 'Enter');
    await sleep(300);
    assert.deepEqual(seen.to('/api/play'), []);
    // A valid name brings the usual hint back.
    await page.fill('#nick', 'abc');
    assert.equal(await page.textContent('#hint'), 'Тот же ник, под которым ты зарегистрирован на сервере');
    await page.close();
  });

  it('starts play with Enter, sending the settings record', async () => {
    const api = { state: stateDoc({ settings: { nick: '', ram: 5120, autojoin: false }, hw: { lite: true } }), play: { reply: 200, body: 'ok' } };
    const { page, seen } = await open(api, { stopTimers: true });
    await page.fill('#nick', '  Heir_42 ');
    await page.press('#nick', 'Enter');
    await waitFor('the play request', () => seen.to('/api/play').length === 1);
    const [req] = seen.to('/api/play');
    assert.equal(req.method, 'POST');
    assert.deepEqual(JSON.parse(req.body), { nick: 'Heir_42', ram: 5120, autojoin: false, lite: true });
    // The state is asked for at once, not at the next tick.
    await waitFor('a state poll after the reply', () => seen.to('/api/state').some((r) => r.at >= req.at), 5000);
    assert.equal((await probe(page)).error, null);
    await page.close();
  });

  it('keeps a refused play reply readable for a while, then the status again', async () => {
    const api = { state: stateDoc({ status: RUN }), play: { reply: 409, body: 'уже запускается\n' } };
    const { page, seen } = await open(api);
    // The button is disabled during a run; Enter still sends.
    await page.press('#nick', 'Enter');
    await page.locator('#error', { hasText: 'уже запускается' }).waitFor({ timeout: 2000 });
    const shownAt = Date.now();
    assert.equal(seen.to('/api/play').length, 1);
    await sleep(2500);  // several polls, each with an empty status error
    assert.equal((await probe(page)).error, 'уже запускается');
    await page.locator('#error').waitFor({ state: 'hidden', timeout: 8000 });
    const held = Date.now() - shownAt;
    assert.ok(held > 4000, `shown for ${held} ms`);
    await page.close();
  });

  const refusals = [
    { name: 'a launcher without the play route', reply: '<!doctype html><title>TELVO</title>', want: 'Лаунчер не выполнил запрос: эта версия его не знает.' },
    { name: 'a refused nickname', reply: { reply: 400, body: 'Ник: 3–16 символов, латиница, цифры и _\n' }, want: 'Ник: 3–16 символов, латиница, цифры и _' },
    { name: 'an empty error reply', reply: { reply: 502, body: '' }, want: 'Лаунчер ответил ошибкой 502.' },
  ];
  for (const r of refusals) {
    it(`tells about ${r.name} on play`, async () => {
      const { page } = await open({ state: stateDoc(), play: r.reply });
      await page.click('#play');
      await page.locator('#error', { hasText: r.want }).waitFor({ timeout: 2000 });
      assert.equal((await probe(page)).error, r.want);
      assert.equal((await probe(page)).play, 'ИГРАТЬ');
      await page.close();
    });
  }

  it('saves the slider and the lite switch once, 400 ms after the last change', async () => {
    // On the page's own clock, so that a busy machine cannot stretch the
    // gaps between the changes past the delay.
    const { page, seen } = await open({ state: stateDoc({ hw: { lite: false } }) }, { stopTimers: true });
    const saved = async (count, what) => {
      if (count) await waitFor(what, () => seen.to('/api/settings').length === count, 5000);
      else await sleep(200);
      assert.equal(seen.to('/api/settings').length, count, what);
    };
    await page.click('#settingsBtn');
    await page.focus('#ram');
    for (let i = 0; i < 3; i++) {
      if (i) await page.clock.runFor(150);
      await page.keyboard.press('ArrowRight');
    }
    await page.clock.runFor(399);
    await saved(0, 'nothing saved 399 ms after the last change');
    await page.clock.runFor(1);
    await saved(1, 'one save 400 ms after the last change');
    await page.clock.runFor(2000);
    await saved(1, 'and no other');
    let saves = seen.to('/api/settings');
    // Only the slider moved, and the lite choice is sent all the same.
    assert.deepEqual(JSON.parse(saves[0].body), { nick: 'Steve', ram: 6144 + 3 * 512, autojoin: true, lite: false });
    assert.equal(await page.textContent('#memValue'), '7.5');
    assert.equal(await page.textContent('#memSummary'), 'Память: 7.5 ГБ');
    // The switch and the slider within 400 ms of each other: one save.
    await page.click('#lite');
    await page.clock.runFor(300);
    await page.focus('#ram');
    await page.keyboard.press('ArrowLeft');
    await page.clock.runFor(399);
    await saved(1, 'the second save waits for the last change');
    await page.clock.runFor(1);
    await saved(2, 'one save for the switch and the slider');
    saves = seen.to('/api/settings');
    assert.deepEqual(JSON.parse(saves[1].body), { nick: 'Steve', ram: 7168, autojoin: true, lite: true });
    await page.close();
  });

  it('asks for the update with "Обновить" and polls at once; a refusal is told', async () => {
    const api = { state: stateDoc({ launcher_update: '1.6.0' }), update: { reply: 200, body: '' } };
    const { page, seen } = await open(api, { stopTimers: true });
    await page.click('#updateLink');
    await waitFor('the update request', () => seen.to('/api/update').length === 1);
    const [req] = seen.to('/api/update');
    assert.equal(req.method, 'GET');
    await waitFor('a state poll after the reply', () => seen.to('/api/state').some((r) => r.at >= req.at), 5000);
    assert.equal((await probe(page)).error, null);
    api.update = { reply: 400, body: 'нет обновления\n' };
    await page.click('#updateLink');
    await page.locator('#error', { hasText: 'нет обновления' }).waitFor({ timeout: 2000 });
    await page.close();
  });

  it('opens folders and the map through the launcher', async () => {
    const { page, seen } = await open({ state: stateDoc({ map_url: 'https://map.telvo.example/?world=main&x=1 2' }) });
    await page.click('footer a[data-open=game]');
    await page.click('footer a[data-open=logs]');
    await page.click('#settingsBtn');
    await page.click('.drawer [data-open=logs]');
    await page.click('#backdrop', { position: { x: 100, y: 300 } });
    await page.click('#mapBtn');
    await waitFor('the requests', () => seen.to('/api/openurl').length === 1 && seen.to('/api/open').length === 3);
    assert.deepEqual(seen.to('/api/open').map((r) => r.query), ['?what=game', '?what=logs', '?what=logs']);
    assert.equal(new URLSearchParams(seen.to('/api/openurl')[0].query).get('u'), 'https://map.telvo.example/?world=main&x=1 2');
    assert.ok(!(await page.evaluate(() => document.body.classList.contains('drawer-open'))));
    await page.close();
  });
});
