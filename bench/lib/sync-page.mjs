// Shared ground of the sync benchmarks: the built page signed in on a screen of the signed-in
// layout (which binds the sync flush), and local changes queued through the page's own local
// database code (the probe script must be in the page), and the bare upload their floors send.
const TOKEN = 'tok-bench';

/** A fresh context and page on /stock, signed in against the stand-in's fresh sync state. */
export async function openSignedInPage(browser, pageUrl, backend, { initScript } = {}) {
  backend.api.state.syncOperations = [];
  backend.api.state.sessions = { [TOKEN]: { account: 'demo', stadiumId: '101' } };
  const context = await browser.newContext({ serviceWorkers: 'block' });
  const page = await context.newPage();
  if (initScript) await page.addInitScript(initScript);
  await page.goto(pageUrl + '/login');
  await page.evaluate((token) => {
    localStorage.setItem('access_token', token);
    localStorage.setItem('auth_user', JSON.stringify({ id: '1', username: 'demo', nickname: 'bench', role: 'admin', permissions: [] }));
    localStorage.setItem('admin_profile', JSON.stringify({ admin: { id: 1, root: 1 }, permissions: [], stadium: { id: 101 } }));
    localStorage.setItem('stadium_id', '101');
  }, TOKEN);
  await page.goto(pageUrl + '/stock');
  await page.locator('.qebo-shell').waitFor().catch((error) => {
    throw new Error(`no signed-in screen at ${page.url()}: ${error.message.split('\n')[0]}`);
  });
  return { context, page, token: TOKEN };
}

/** Queues `count` row changes of a fresh local table; resolves with the milliseconds it took. */
export function queueOperations(page, count) {
  return page.evaluate(async (n) => {
    const db = window.qeboLocalDbProbe.createLocalDb();
    await db.importSnapshot({ sourceName: 'bench', importedAt: new Date().toISOString(), tables: [{ name: 'bench_rows', columns: ['id'], rows: [] }] });
    const t0 = performance.now();
    for (let i = 0; i < n; i += 1) await db.upsertLocalRow('bench_rows', { name: `row ${i}`, amount: i * 3, note: 'x'.repeat(40) }, i);
    return performance.now() - t0;
  }, count);
}

/**
 * Runs in the page (pass it to `page.evaluate`): defines `window.benchPost(url, token, body)`,
 * which posts `body` the way the page's HTTP client sends an upload (XMLHttpRequest, a JSON body,
 * both login headers) with no client code around it, and resolves with the answer's text; a
 * request without answer rejects.
 */
export function installBarePost() {
  window.benchPost = (url, token, body) =>
    new Promise((resolve, reject) => {
      const xhr = new XMLHttpRequest();
      xhr.open('POST', url);
      xhr.setRequestHeader('Content-Type', 'application/json');
      xhr.setRequestHeader('token', token);
      xhr.setRequestHeader('Authorization', `Bearer ${token}`);
      xhr.onloadend = () => (xhr.status ? resolve(xhr.responseText) : reject(new Error('no answer')));
      xhr.send(body);
    });
}
