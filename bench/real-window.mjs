// What staff feel of the real window, beside headful Chromium on the same page in the same run
// and on the same display: the pointer goes to the target through xdotool, the click through X's
// XTest extension, and the click is timed to the first changed pixel on the screen
// (bench/pixel_watch.c clicks and reads the screen back).
//
// Reported, for the program (test executable, same window and web view as the program) and
// for Chromium, one after the other with the other window minimized:
//   - tile selection: click a tile -> first changed pixel of the tile's top edge (its border),
//     with nothing else read from the screen meanwhile, as the engine's floor below is timed;
//   - panel flip: the same clicks again (they alternate between an idle and a running table, so
//     each one flips the side panel), the panel read as well: time to its last change before it
//     stays still. The tile's figure from these clicks is printed too ("panel read too"): the
//     reading of the large panel region delays what the X server draws meanwhile;
//   - opening a table: "直接开台" -> first changed pixel of the tile (it turns running), the
//     back end's open and re-read included;
//   - the engine's floor: the same click, timed the same way, on a page emptied down to one box
//     whose click only recolours its border (what the engine itself takes from click to screen);
//   - CPU of the web process (WebKit) and of the renderer (Chromium), and of all of each
//     engine's processes, over an idle floor of 20 running tables (the clocks tick).
// The last lines print the figures side by side and their ratios.
//
//   bash bench/real-window.sh          (Xvfb + window manager around this script)
// Environment: QEBO_BUILD_DIR (default build), QEBO_BACKEND_PORT (default 8787: the port the
// embedded page was built for), QEBO_DIST (that page, default dist), BENCH_CLICKS (default 30),
// BENCH_OPENINGS (default 8), BENCH_CPU_SECONDS (default 30), CHROMIUM (default /usr/bin/chromium),
// BENCH_FRAMES=1 (prints each flip's frame timeline: every changed reading of the tile's edge and
// of the panel with the box that changed, beside the page's own clicks (when the click's task
// ended, when its frame began and was over), transition events and face swaps; BENCH_FRAMES=raf
// adds the page's frames, through a requestAnimationFrame chain that keeps the page rendering and so
// moves the timings: WebKit settled its flips sooner with it),
// BENCH_DUMP=<folder> (every changed reading of every watched click as a picture, one numbered
// folder per click, for seeing what changed late),
// BENCH_STYLE (a style sheet added to both pages before any click: trying a style change side by
// side without rebuilding).
// Anything in the environment reaches the program too (for trying WebKit's own variables).
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { startBackend } from '../tests/backend/server.mjs';
import { formatDateTime } from '../tests/backend/routes/tables.mjs';
import { startStatic } from '../tests/e2e/lib/static-server.mjs';
import { sleep, startSession, stats } from './lib/desktop.mjs';

const BUILD = process.env.QEBO_BUILD_DIR ?? path.resolve('build');
const PORT = Number(process.env.QEBO_BACKEND_PORT || 8787);
const DIST = process.env.QEBO_DIST ?? path.resolve('dist');
const CLICKS = Number(process.env.BENCH_CLICKS || 30);
const OPENINGS = Math.min(10, Number(process.env.BENCH_OPENINGS || 8));
const CPU_SECONDS = Number(process.env.BENCH_CPU_SECONDS || 30);
const TOKEN = 'tok-bench-window';
const WIDTH = 1366; // both pages get this size: a common venue screen
const HEIGHT = 800;
const HOVER_MS = 400; // hover styles settle before the reading before a click
const QUIET_MS = 400; // a region that has not changed for this long has settled
const FRAMES = ['1', 'raf'].includes(process.env.BENCH_FRAMES ?? '');
const PAGE_FRAMES = process.env.BENCH_FRAMES === 'raf';
const DUMP = process.env.BENCH_DUMP ?? '';
let dumps = 0;
const dumpDir = () => {
  const dir = path.join(DUMP, String(dumps++).padStart(3, '0'));
  mkdirSync(dir, { recursive: true });
  return dir;
};
const STYLE = process.env.BENCH_STYLE ?? '';

const tmp = mkdtempSync(path.join(os.tmpdir(), 'qebo-window-bench-'));
const watcher = path.join(tmp, 'pixel-watch');
execFileSync('cc', ['-O2', '-o', watcher, path.resolve('bench/pixel_watch.c'), '-lX11', '-lXtst', '-lXdamage']);
const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// ---- the venue: one type, ten running tables (1-10) and ten idle ones (11-20)

function venue(running) {
  const now = Date.now();
  const tables = Array.from({ length: 20 }, (_, i) => {
    const id = i + 1;
    const t = { id, number: id, name: `${id}号台`, status: 1, type_code: 'zs', sort: id, order_id: 0, billing_id: null, billing: null, billings: [], open_time: '' };
    if (id <= running) {
      const start = formatDateTime(now - (id * 7 + 3) * 60_000);
      const billing = { id: 500 + id, status: 1, amount: 0, start_time: start, stop_time: null, end_time: null, duration: 0, stop_seconds: 0, price_per_hour: 3800 };
      Object.assign(t, { status: 2, order_id: 900 + id, billing_id: billing.id, billing: { id: billing.id, status: 1 }, billings: [billing], open_time: start });
    }
    return t;
  });
  return { tableTypes: [{ id: 1, code: 'zs', name: '中式八球', sort: 1, stadium_id: 101 }], tables };
}

// ---- processes

function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const cmdline = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').join(' ');
      table.set(Number(name), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]), cmdline });
    } catch {
      /* ended meanwhile */
    }
  }
  return table;
}

function descendants(root) {
  const table = processTable();
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, p] of table) if (p.ppid === out[i]) out.push(pid);
  return out.map((pid) => ({ pid, ...table.get(pid) })).filter((p) => p.cmdline !== undefined);
}

const ticksOf = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(f[11]) + Number(f[12]);
  } catch {
    return 0;
  }
};
const HZ = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

/** CPU % of the chosen processes and of all of them over `seconds`. */
async function cpuOver(procs, pick, seconds) {
  const chosen = procs.filter(pick);
  const before = procs.map((p) => ticksOf(p.pid));
  await sleep(seconds * 1000);
  const after = procs.map((p) => ticksOf(p.pid));
  const pct = (list) => (100 * list.reduce((sum, p) => sum + after[procs.indexOf(p)] - before[procs.indexOf(p)], 0)) / HZ / seconds;
  return { chosen: pct(chosen), all: pct(procs), names: chosen.map((p) => p.cmdline.split(' ')[0].split('/').pop()) };
}

// ---- one engine behind a small interface: page geometry, navigation, its window

function screenBox(rect, origin) {
  return { x: Math.round(origin.x + rect.x), y: Math.round(origin.y + rect.y), w: Math.round(rect.width), h: Math.round(rect.height) };
}

/**
 * Moves the pointer to the middle of `target` (xdotool), clicks there through X; times the
 * regions' first and last changes. Asynchronous: the stand-in in this process answers meanwhile.
 */
async function clickAndWatch(target, regions, timeoutMs = 5000) {
  xdo('mousemove', String(target.x + Math.floor(target.w / 2)), String(target.y + Math.floor(target.h / 2)));
  await sleep(HOVER_MS);
  const child = spawn(watcher, [String(QUIET_MS), String(timeoutMs), ...regions.map((r) => `${r.x},${r.y},${r.w},${r.h}`), '--', 'click'], {
    env: { ...process.env, PIXEL_WATCH_FRAMES: FRAMES ? '1' : '0', ...(DUMP ? { PIXEL_WATCH_DUMP: dumpDir() } : {}) },
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (err += d));
  const code = await new Promise((resolve) => child.on('close', resolve));
  if (code !== 0) throw new Error(`pixel-watch failed: ${err}`);
  const lines = out.trim().split('\n');
  const result = lines.slice(0, regions.length).map((l) => l.split(' ').map(Number)).map(([first, last]) => ({ first, last }));
  if (FRAMES) {
    result.clickEpoch = Number(lines.find((l) => l.startsWith('click '))?.split(' ')[1]);
    result.readings = Number(lines.find((l) => l.startsWith('readings '))?.split(' ')[1]);
    result.frames = lines
      .filter((l) => l.startsWith('frame '))
      .map((l) => {
        const [, region, t, box, pixels] = l.split(' ');
        return { region: Number(region), t: Number(t), box, pixels: Number(pixels) };
      });
    result.damage = lines
      .filter((l) => l.startsWith('damage '))
      .map((l) => {
        const [, t, box] = l.split(' ');
        const [x, y, w, h] = box.split(',').map(Number);
        return { t: Number(t), x, y, w, h };
      });
  }
  return result;
}

// The page's side of a flip, for BENCH_FRAMES: the click, the panel's transitions, its faces
// coming and going and their flip classes, and with BENCH_FRAMES=raf the page's frames for a while
// after each click (a requestAnimationFrame chain, which keeps the page rendering meanwhile). All
// on the page's clock, as wall-clock milliseconds, when the page's script saw them.
const PAGE_LOG = `(() => {
  const RAF = ${PAGE_FRAMES};
  if (window.__flipLog) return true;
  window.__flipLog = [];
  const log = (what) => window.__flipLog.push({ at: performance.timeOrigin + performance.now(), what });
  const panel = () => document.querySelector('.venue-panel');
  const flipClasses = (el) => [...el.classList].filter((c) => c.startsWith('panel-flip-')).map((c) => c.slice(11)).join('.');
  document.addEventListener('pointerdown', (e) => {
    // when the engine made the event, then when the page's script first saw it
    window.__flipLog.push({ at: performance.timeOrigin + e.timeStamp, what: 'pointer event made' });
    log('pointerdown');
    const until = performance.now() + 1200;
    const tick = (t) => {
      log('raf');
      if (t < until) requestAnimationFrame(tick);
    };
    if (RAF) requestAnimationFrame(tick);
  }, true);
  // The click's own task, and the frame that follows it: the handlers (the page's patch
  // included, its microtasks run before this listener) end at "click handled"; "frame" is the
  // start of the next rendering update, "frame done" the first task after it (style, layout
  // and paint are over then).
  window.addEventListener('click', () => {
    log('click handled');
    requestAnimationFrame(() => {
      log('frame');
      const channel = new MessageChannel();
      channel.port1.onmessage = () => log('frame done');
      channel.port2.postMessage(0);
    });
  });
  for (const type of ['transitionrun', 'transitionend', 'transitioncancel'])
    document.addEventListener(type, (e) => {
      if (e.target.parentElement === panel()) log(type.slice(10) + ' ' + e.propertyName + ' ' + flipClasses(e.target));
    }, true);
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'attributes' && r.target.parentElement === panel()) log('classes ' + (flipClasses(r.target) || '-'));
      if (r.type === 'childList' && r.target === panel()) {
        for (const n of r.addedNodes) if (n.nodeType === 1) log('in ' + n.classList[1] + ' ' + flipClasses(n));
        for (const n of r.removedNodes) if (n.nodeType === 1) log('out ' + n.classList[1]);
      }
    }
  }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
  return true;
})()`;
const takePageLog = `(() => { const l = window.__flipLog || []; window.__flipLog = []; return l; })()`;

function printFlip(engine, k, click, page) {
  const rel = (at) => (at - click.clickEpoch).toFixed(0);
  const panelChanges = click.frames.filter((f) => f.region === 1);
  console.log(`${engine} flip ${k}: tile border ${click[0].first.toFixed(1)} ms; first change ${click[1].first.toFixed(1)} ms, settled ${click[1].last.toFixed(1)} ms (${panelChanges.length} changed panel readings of ${click.readings})`);
  console.log(`  page (ms from the click): ${page.filter((e) => e.what !== 'raf').map((e) => `${rel(e.at)} ${e.what}`).join(' | ')}`);
  if (PAGE_FRAMES) console.log(`  page frames: ${page.filter((e) => e.what === 'raf').map((e) => rel(e.at)).join(' ')}`);
  console.log(`  tile edge changes (ms:x,y,w,h/pixels): ${click.frames.filter((f) => f.region === 0).map((f) => `${f.t.toFixed(0)}:${f.box}/${f.pixels}`).join(' ')}`);
  console.log(`  panel changes (ms:x,y,w,h/pixels): ${panelChanges.map((f) => `${f.t.toFixed(0)}:${f.box}/${f.pixels}`).join(' ')}`);
  // what was drawn: rectangles reported within 3 ms of each other make one repaint
  const repaints = [];
  for (const d of click.damage) {
    const r = repaints[repaints.length - 1];
    if (r && d.t - r.last < 3) {
      Object.assign(r, { last: d.t, area: r.area + d.w * d.h, x0: Math.min(r.x0, d.x), y0: Math.min(r.y0, d.y), x1: Math.max(r.x1, d.x + d.w), y1: Math.max(r.y1, d.y + d.h) });
    } else repaints.push({ t: d.t, last: d.t, area: d.w * d.h, x0: d.x, y0: d.y, x1: d.x + d.w, y1: d.y + d.h });
  }
  console.log(`  drawn (ms:kilopixels[box]): ${repaints.map((r) => `${r.t.toFixed(0)}:${(r.area / 1000).toFixed(0)}[${r.x0},${r.y0},${r.x1 - r.x0}x${r.y1 - r.y0}]`).join(' ')}`);
}

/** The screen box of the first element that matches `css` in the engine's page. */
async function boxOf(engine, css) {
  const origin = await engine.origin();
  const r = await engine.eval(`(() => { const el = document.querySelector(${JSON.stringify(css)}); if (!el) return null; const r = el.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; })()`);
  if (!r) throw new Error(`${engine.name}: no ${css} on ${await engine.eval('location.href')}`);
  return screenBox(r, origin);
}

async function measure(engine) {
  const rect = (css) => boxOf(engine, css);
  const tile = (id) => `.table-tile[data-table-id="${id}"]`;
  const panel = await rect('.venue-panel');
  // idle and running tables by turns: every click changes the panel's face
  const tileOf = (k) => (k % 2 === 0 ? 11 + ((k / 2) % 10) : 1 + (((k - 1) / 2) % 10));
  // The tile's border alone, watched as the engine's floor is: a reading of the panel (470 x 718
  // pixels, over and over) keeps the X server busy while the program draws the tile, and it then
  // adds its own wait to the tile's figure (measured: about 12 ms on the engine floor's box).
  const select = [];
  for (let k = 0; k < CLICKS; k++) {
    const box = await rect(tile(tileOf(k)));
    const [t] = await clickAndWatch(box, [{ ...box, h: 6 }]);
    if (t.first >= 0) select.push(t.first);
  }
  // The same clicks again, the panel watched for its flip and the tile beside it.
  const selectPanelRead = [];
  const flip = [];
  if (FRAMES) await engine.eval(PAGE_LOG);
  for (let k = 0; k < CLICKS; k++) {
    const box = await rect(tile(tileOf(k)));
    const edge = { ...box, h: 6 };
    if (FRAMES) await engine.eval(takePageLog);
    const watched = await clickAndWatch(box, [edge, panel]);
    const [t, p] = watched;
    if (FRAMES) printFlip(engine.name, k, watched, await engine.eval(takePageLog));
    if (t.first >= 0) selectPanelRead.push(t.first);
    if (p.last >= 0) flip.push(p.last);
  }
  const open = [];
  for (let j = 0; j < OPENINGS; j++) {
    const id = 11 + j;
    const box = await rect(tile(id));
    await clickAndWatch(box, [panel]);
    await engine.until(
      `the open face of ${id}`,
      `!!document.querySelector('.open-face') && !document.querySelector('.panel-flip-enter-active, .panel-flip-leave-active') && document.querySelector('.open-card-title').innerText.trim().endsWith(' ${id}')`,
    );
    const button = await rect('.open-face .open-button');
    const [t] = await clickAndWatch(button, [{ ...box, h: 40 }], 8000);
    if (t.first >= 0) open.push(t.first);
    else console.log(`${engine.name}: opening ${id} changed nothing on screen`, t, box, button, await engine.eval(`document.querySelector('${tile(id)}').className + ' ' + JSON.stringify(document.querySelector('${tile(id)}').getBoundingClientRect()) + document.querySelector('.open-face .open-button').innerText`));
    await engine.until(`table ${id} running`, `document.querySelector('${tile(id)}').classList.contains('is-active')`);
  }
  return {
    select: stats(select),
    selectPanelRead: stats(selectPanelRead),
    flip: stats(flip),
    open: stats(open),
    samples: { select: select.length, selectPanelRead: selectPanelRead.length, flip: flip.length, open: open.length },
  };
}

// The engine's own floor: the page emptied of the app's markup and styles, one box of a tile's
// size on the floor's background whose click only turns its border white or back. What a click
// costs on the screen in an engine that does nothing else; the same click as a tile selection's,
// timed the same way.
const FLOOR_PAGE = `(() => {
  for (const el of document.querySelectorAll('style, link[rel="stylesheet"]')) el.remove();
  document.documentElement.className = '';
  document.body.replaceChildren();
  document.body.style.cssText = 'margin: 0; background: #11131f';
  const box = document.createElement('div');
  box.id = 'engine-floor-box';
  box.style.cssText = 'position: absolute; left: 600px; top: 120px; width: 150px; height: 172px; box-sizing: border-box; border: 2px solid transparent; border-radius: 6px; background: #2a2d39';
  let on = false;
  box.addEventListener('click', () => {
    on = !on;
    box.style.borderColor = on ? '#fff' : 'transparent';
  });
  document.body.append(box);
  return true;
})()`;

async function measureFloor(engine) {
  await engine.eval(FLOOR_PAGE);
  const box = await boxOf(engine, '#engine-floor-box');
  const times = [];
  for (let k = 0; k < CLICKS; k++) {
    const [t] = await clickAndWatch(box, [{ ...box, h: 6 }]);
    if (t.first >= 0) times.push(t.first);
  }
  return { ...stats(times), samples: times.length };
}

// ---- the run

const backend = await startBackend({ port: PORT });
const control = (p, body) =>
  fetch(`${backend.url}/__control${p}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
const session = { account: 'demo', stadiumId: '101' };
async function setVenue(running) {
  await control('/state', { ...venue(running), sessions: { [TOKEN]: session, ...(await (await fetch(`${backend.url}/__control/state`)).json()).sessions } });
}
await setVenue(10);
const stat = await startStatic(DIST);
const loadStart = os.loadavg();
console.log(`machine: ${os.cpus().length} cores, load average ${loadStart.map((l) => l.toFixed(2)).join(' ')}`);

let webkit;
let chrome;
let context;
const userData = path.join(tmp, 'chromium');
try {
  // The program, signed in through its login form.
  webkit = await startSession(BUILD, []);
  await webkit.until('the login screen', async () => (await webkit.url()).includes('/login'));
  await webkit.type('input[placeholder="请输入账号"]', 'demo');
  await webkit.type('input[placeholder="请输入密码"]', 'demo123');
  await webkit.click('button.login-submit');
  await webkit.until('the table floor', async () => (await webkit.url()).endsWith('/overview'));
  await webkit.until('the tiles', () => webkit.run(`return document.querySelectorAll('.table-tile').length === 20;`));
  await webkit.call('POST', '/window/rect', { x: 0, y: 0, width: WIDTH, height: HEIGHT });
  await webkit.until('the page size', () => webkit.run(`return innerWidth === ${WIDTH} && innerHeight === ${HEIGHT};`));
  const program = descendants(webkit.driverPid).find((p) => p.cmdline.includes('qebo-client-test'));
  const webkitWindow = xdo('search', '--onlyvisible', '--pid', String(program.pid)).split('\n')[0];
  const webkitEngine = {
    name: 'program (WebKit)',
    window: webkitWindow,
    eval: (expr) => webkit.run(`return ${expr};`),
    until: (what, expr) => webkit.until(what, () => webkit.run(`return ${expr};`)),
    async origin() {
      const info = execFileSync('xwininfo', ['-id', webkitWindow], { encoding: 'utf8' });
      const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
      return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y') };
    },
    reload: async () => {
      await webkit.call('POST', '/refresh', {});
      await webkit.until('the tiles', () => webkit.run(`return document.querySelectorAll('.table-tile').length === 20;`));
    },
    processes: () => descendants(program.pid),
    isPage: (p) => p.cmdline.includes('WebKitWebProcess'),
  };

  // Chromium, headful, as an app window on the same display, signed in with the same kind of session.
  context = await chromium.launchPersistentContext(userData, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: false,
    viewport: null,
    args: ['--no-first-run', `--window-size=${WIDTH},${HEIGHT + 40}`, '--window-position=0,0', '--disable-background-networking', '--disable-component-update', `--app=${stat.url}/login`],
  });
  await context.addInitScript(
    ({ token }) => {
      localStorage.setItem('access_token', token);
      localStorage.setItem('auth_user', JSON.stringify({ id: '1', username: 'demo', nickname: '演示管理员', role: 'admin', permissions: ['overview:read'] }));
      localStorage.setItem('admin_profile', JSON.stringify({ admin: { id: 1, account: 'demo', name: '演示管理员', root: 1 }, permissions: [{ url: 'overview:read' }] }));
      localStorage.setItem('stadium_id', '101');
    },
    { token: TOKEN },
  );
  chrome = context.pages()[0] ?? (await context.newPage());
  await chrome.goto(`${stat.url}/overview`);
  await chrome.waitForFunction(() => document.querySelectorAll('.table-tile').length === 20);
  const browserProc = [...processTable()].find(([, p]) => p.cmdline.includes(userData) && !p.cmdline.includes('--type='));
  const chromeWindow = xdo('search', '--onlyvisible', '--pid', String(browserProc[0])).split('\n').pop();
  // Chromium draws its own frame inside its X window: size the window so the page gets WIDTH x HEIGHT.
  for (let i = 0; i < 5; i++) {
    const [w, h] = await chrome.evaluate(() => [innerWidth, innerHeight]);
    if (w === WIDTH && h === HEIGHT) break;
    const [ow, oh] = await chrome.evaluate(() => [outerWidth, outerHeight]);
    xdo('windowsize', chromeWindow, String(ow + WIDTH - w), String(oh + HEIGHT - h));
    xdo('windowmove', chromeWindow, '0', '0');
    await sleep(1000);
  }
  const chromeEngine = {
    name: 'Chromium',
    window: chromeWindow,
    eval: (expr) => chrome.evaluate(expr),
    until: (what, expr) => chrome.waitForFunction(expr, undefined, { timeout: 30_000 }),
    // Chromium draws its own frame inside its window: the page starts below its title bar.
    origin: () =>
      chrome.evaluate(() => {
        const side = (outerWidth - innerWidth) / 2;
        return { x: screenX + side, y: screenY + outerHeight - innerHeight - side };
      }),
    reload: async () => {
      await chrome.reload();
      await chrome.waitForFunction(() => document.querySelectorAll('.table-tile').length === 20);
    },
    processes: () => descendants(browserProc[0]),
    isPage: (p) => p.cmdline.includes('--type=renderer') && !p.cmdline.includes('--extension-process'),
  };

  const engines = [webkitEngine, chromeEngine];
  const front = async (engine) => {
    for (const other of engines) if (other !== engine) xdo('windowminimize', other.window);
    xdo('windowactivate', '--sync', engine.window);
    await sleep(1500);
  };

  const webProcesses = () => webkitEngine.processes().filter(webkitEngine.isPage).map((p) => p.pid).join(',');
  const webProcessAtStart = webProcesses();
  const results = {};
  const addStyle = `(() => { const s = document.createElement('style'); s.textContent = ${JSON.stringify(STYLE)}; document.head.appendChild(s); return true; })()`;
  for (const engine of engines) {
    if (STYLE) await engine.eval(addStyle);
    await front(engine);
    const size = await engine.eval('[innerWidth, innerHeight]');
    console.log(`${engine.name}: page ${size[0]} x ${size[1]}, clicking...`);
    results[engine.name] = await measure(engine);
  }
  const designed = await chrome.evaluate(() => {
    // The flip as the page styles it: the leaving face's transition, then the entering one's,
    // each as long as its longest property (delay included). Read from a hidden face that
    // carries the phase's classes and the faces' scoped attribute, so every rule applies.
    const panel = document.querySelector('.venue-panel');
    const face = panel.querySelector('.panel-face');
    const ms = (list) => list.split(',').map((d) => parseFloat(d) * (d.trim().endsWith('ms') ? 1 : 1000));
    const phase = (name) => {
      const probe = document.createElement('div');
      for (const a of face.attributes) if (a.name.startsWith('data-v-')) probe.setAttribute(a.name, a.value);
      probe.className = `panel-face panel-flip-${name}-active`;
      probe.style.display = 'none';
      panel.appendChild(probe);
      const style = getComputedStyle(probe);
      const durations = ms(style.transitionDuration);
      const delays = ms(style.transitionDelay);
      probe.remove();
      // the lists repeat to the longest one
      const n = Math.max(durations.length, delays.length);
      return Math.max(...Array.from({ length: n }, (_, i) => durations[i % durations.length] + delays[i % delays.length]));
    };
    return phase('leave') + phase('enter');
  });

  const floorClick = {};
  for (const engine of engines) {
    await front(engine);
    floorClick[engine.name] = await measureFloor(engine);
  }

  // The idle floor: twenty running tables, the clocks ticking, nobody clicking.
  await setVenue(20);
  const cpu = {};
  for (const engine of engines) {
    await front(engine);
    await engine.reload();
    if (STYLE) await engine.eval(addStyle);
    await sleep(5000);
    const c = await cpuOver(engine.processes(), engine.isPage, CPU_SECONDS);
    cpu[engine.name] = c;
  }

  const webProcessAtEnd = webProcesses();
  const w = results[webkitEngine.name];
  const c = results[chromeEngine.name];
  const wc = cpu[webkitEngine.name];
  const cc = cpu[chromeEngine.name];
  const loadEnd = os.loadavg();
  const f = (x) => x.toFixed(1);
  console.log('');
  console.log(`samples: ${JSON.stringify(w.samples)} program, ${JSON.stringify(c.samples)} Chromium; load average at the end ${loadEnd.map((l) => l.toFixed(2)).join(' ')}`);
  // the spread: least, middle half (quartiles), most
  const spread = (x) => `(min ${f(x.min)}, quartiles ${f(x.p25)}-${f(x.p75)}, max ${f(x.max)})`;
  const wf = floorClick[webkitEngine.name];
  const cf = floorClick[chromeEngine.name];
  const lines = [
    ['tile selection', w.select, c.select],
    ['  panel read too', w.selectPanelRead, c.selectPanelRead],
    ['panel flip settled', w.flip, c.flip],
    ['opening a table', w.open, c.open],
    ['engine floor click', wf, cf],
  ];
  for (const [label, x, y] of lines) {
    console.log(`${label.padEnd(20)} program median ${f(x.median).padStart(7)} ms ${spread(x)}   Chromium median ${f(y.median).padStart(7)} ms ${spread(y)}`);
  }
  console.log(`engine floor samples: ${wf.samples} program, ${cf.samples} Chromium (a page whose click only recolours one border)`);
  console.log(`idle floor CPU       program web process ${f(wc.chosen)} % (all its processes ${f(wc.all)} %)   Chromium renderer ${f(cc.chosen)} % (all its processes ${f(cc.all)} %)`);
  console.log(`designed panel flip ${f(designed)} ms; program web process ${webProcessAtStart === webProcessAtEnd ? 'the same throughout' : `replaced (${webProcessAtStart} -> ${webProcessAtEnd}): it died`}`);
  console.log(`ratio tile selection program/Chromium: ${(w.select.median / c.select.median).toFixed(2)} (program ${f(w.select.median)} ms, ${f(w.select.median - wf.median)} ms above its engine floor; Chromium ${f(c.select.median - cf.median)} ms above its own)`);
  console.log(`ratio panel flip program/Chromium: ${(w.flip.median / c.flip.median).toFixed(2)} (program - designed ${f(w.flip.median - designed)} ms)`);
  console.log(`ratio opening a table program/Chromium: ${(w.open.median / c.open.median).toFixed(2)}`);
  console.log(`ratio idle CPU web process/renderer: ${(wc.chosen / Math.max(cc.chosen, 0.01)).toFixed(2)} (all processes ${(wc.all / Math.max(cc.all, 0.01)).toFixed(2)})`);
} finally {
  await context?.close().catch(() => {});
  await webkit?.close();
  await stat.close();
  await backend.close();
  rmSync(tmp, { recursive: true, force: true });
}
