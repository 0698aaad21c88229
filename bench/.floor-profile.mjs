// scratch: CPU profile of the floor's ticks (not committed)
import { chromium } from 'playwright-core';
import { startBackend } from '../tests/backend/server.mjs';
import { formatDateTime } from '../tests/backend/routes/tables.mjs';
import { startStatic } from '../tests/e2e/lib/static-server.mjs';
const PORT = 8803;
const backend = await startBackend({ port: PORT });
const stat = await startStatic('/tmp/floor-dist');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
const t0 = Math.floor(Date.now() / 1000) * 1000;
const tableTypes = Array.from({ length: 6 }, (_, i) => ({ id: i + 1, code: `t${i + 1}`, name: `类型${i + 1}`, sort: i }));
const tables = [];
for (let i = 0; i < 300; i++) {
  const t = { id: i + 1, number: Math.floor(i / 6) + 1, status: 1, type_code: `t${(i % 6) + 1}`, sort: i, order_id: 0, billings: [] };
  if (i % 3 !== 2 && i < 300) { const start = t0 - (60 + (i * 37) % 10000) * 1000; Object.assign(t, { status: 2, order_id: 1000 + i, open_time: formatDateTime(start), billings: [{ id: 5000 + i, status: 1, amount: 100, start_time: formatDateTime(start) }] }); }
  tables.push(t);
}
Object.assign(backend.api.state, { sessions: { tok: { account: 'demo', stadiumId: '101' } }, tableTypes, tables });
const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
const page = await context.newPage();
await page.addInitScript(() => { localStorage.setItem('access_token', 'tok'); localStorage.setItem('auth_user', JSON.stringify({ id: '1', username: 'demo', nickname: 'x', role: 'admin', permissions: ['overview:read'] })); localStorage.setItem('admin_profile', JSON.stringify({ admin: { id: 1, account: 'demo', name: 'x', root: 1 }, permissions: [{ url: 'overview:read' }] })); localStorage.setItem('stadium_id', '101'); });
await page.clock.install({ time: t0 - 1000 }); await page.clock.pauseAt(t0);
await page.goto(stat.url + '/overview');
await page.waitForFunction(() => document.querySelectorAll('.table-tile').length === 300);
const cdp = await context.newCDPSession(page);
await cdp.send('Profiler.enable'); await cdp.send('Profiler.setSamplingInterval', { interval: 50 }); await cdp.send('Profiler.start');
for (let i = 0; i < 60; i++) { await page.clock.runFor(1000); }
const { profile } = await cdp.send('Profiler.stop');
const self = new Map(); const dt = profile.timeDeltas; const byId = new Map(profile.nodes.map(n => [n.id, n]));
profile.samples.forEach((id, i) => { const n = byId.get(id); const k = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`; self.set(k, (self.get(k) || 0) + (dt[i] || 0)); });
const total = [...self.values()].reduce((a, b) => a + b, 0);
console.log('total ms', (total / 1000).toFixed(1));
for (const [k, v] of [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 30)) console.log((v / 1000).toFixed(1).padStart(8), k);
await browser.close(); await stat.close(); await backend.close();
