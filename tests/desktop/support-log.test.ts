// The support log of the real program (test executable under WebDriver, the stand-in light
// controller on a pseudo-terminal): the file under the state folder has the lines of a start, a
// refused navigation and a refused call, a lost serial link and its reconnection, the page's own
// failures through "write_log", and the exit with its code; a page that floods "write_log" leaves
// the file within its bound, every line it sent either written or counted.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync, statSync } from 'node:fs';
import { descendants, foreignServer, logLines, makeHome, processTable, Program, PROGRAM, Session, until } from './lib/program';
import { DeviceWindow } from './lib/deviceWindow';

const MAX_FILE_BYTES = 1024 * 1024;
const PAGE_BURST = 20;
const PAGE_LINES_PER_SECOND = 2;

describe('the support log of a run', () => {
  const run = new DeviceWindow();
  const { home } = run;
  let device: DeviceWindow['device'];
  let session: Session;
  let portName = '';

  const lines = () => logLines(home.logFile);
  const logged = (what: string, match: (line: string) => boolean, ms = 20_000) =>
    until(what, async () => lines().find(match), ms);

  beforeAll(async () => {
    await run.open();
    ({ device, session } = run);
  });
  afterAll(() => run.close());

  it('starts with the version, the origin with its port and the data folder, then the serial port', async () => {
    const origin = await session.run<string>(`return location.origin;`);
    const port = new URL(origin).port;
    const start = await logged('the start line', (l) => l.includes('start: qebo-client'));
    expect(start).toMatch(
      new RegExp(
        `^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} MESSAGE qebo-client: start: qebo-client 1\\.0\\.0 \\(pid \\d+\\); ` +
          `the page's origin ${origin.replace(/\./g, '\\.')} \\(port ${port}, (the|not the) usual one\\); ` +
          `website data in ${home.dir}/data/qebo-client; this log in ${home.dir}/state/qebo-client$`,
      ),
    );
    const opened = await logged('the serial port opened', (l) => / MESSAGE qebo-client: serial port \S+ found and opened$/.test(l));
    portName = / serial port (\S+) found/.exec(opened)![1];
    expect(portName).toContain(device.devDir);
  });

  it('says which navigation and which call it refused, and why, never what they carried', async () => {
    const foreign = await foreignServer([{ command: 'write_serial', args: { data: [0xee, 0xee] } }]);
    try {
      await session.run(
        `return await new Promise((resolve) => {
           addEventListener('message', (m) => m.data && m.data.foreign && resolve(m.data));
           const f = document.createElement('iframe');
           f.src = args[0];
           document.body.appendChild(f);
         });`,
        `${foreign.origin}/`,
      );
      const call = await logged('the refused call', (l) => l.includes('refused a page call: Command write_serial refused'));
      expect(call).toMatch(/ WARNING qebo-client: refused a page call: Command write_serial refused: only the application's own page/);
      expect(call).not.toMatch(/238|0xee|data/);

      // A refused navigation never finishes loading: WebDriver gives up on it after this.
      await session.timeouts({ pageLoad: 3000 });
      await session.run(`location.href = args[0];`, `${foreign.origin}/top?member=13800001111`);
      const refused = await logged('the refused navigation', (l) => l.includes('refused a navigation of the window to'));
      expect(refused).toMatch(
        new RegExp(` WARNING qebo-client: refused a navigation of the window to ${foreign.origin}: the window shows only the program's own origin$`),
      );
      expect(refused).not.toMatch(/top|13800001111/);
    } finally {
      foreign.close();
    }
  });

  it('keeps the refusals of a page that floods the shell within the same kind of bound', async () => {
    const refusedLines = () => lines().filter((l) => l.includes('refused a page call:')).length;
    const summed = () =>
      lines()
        .map((l) => / refused page calls: (\d+) more left out of the log/.exec(l))
        .reduce((sum, m) => sum + (m ? Number(m[1]) : 0), 0);
    const before = refusedLines() + summed();
    const FLOOD = 2000;
    const foreign = await foreignServer(Array.from({ length: FLOOD }, () => ({ command: 'write_serial', args: { data: [1] } })));
    const flood = async () =>
      session.run<{ foreign: string[] }>(
        `return await new Promise((resolve) => {
           const seen = (m) => { if (m.data && m.data.foreign) { removeEventListener('message', seen); resolve(m.data); } };
           addEventListener('message', seen);
           const f = document.createElement('iframe');
           f.src = args[0];
           document.body.appendChild(f);
         });`,
        `${foreign.origin}/`,
      );
    const started = Date.now();
    try {
      const result = await flood();
      expect(result.foreign).toHaveLength(FLOOD);
      for (const r of result.foreign) expect(r).toMatch(/^refused /);
    } finally {
      foreign.close();
    }
    const seconds = (Date.now() - started) / 1000;
    // Past a second, one more refusal brings the sum of what was left out.
    await new Promise((r) => setTimeout(r, 1200));
    await session.run(`return window.webkit.messageHandlers.qebo.postMessage('not json').catch(() => null);`);
    await logged('the sum of the refusals', (l) => l.includes('refused page calls:'));
    expect(refusedLines() + summed() - before).toBe(FLOOD + 1);
    expect(refusedLines()).toBeLessThanOrEqual(20 + Math.ceil(seconds + 2) * 2 + 2);
  });

  it('logs the serial link lost and each reconnection with the port’s name', async () => {
    await device.control('unplug');
    const lost = await logged('the lost link', (l) => l.includes(`serial link on ${portName} lost`));
    expect(lost).toMatch(/ WARNING qebo-client: serial link on \S+ lost: /);
    await device.control('plug');
    await logged(
      'the reconnection',
      (l) => l.endsWith(`MESSAGE qebo-client: serial port ${portName} found and opened again: reconnection 1`),
      30_000,
    );
    await device.control('unplug');
    await logged('the second loss', () => lines().filter((l) => l.includes(`serial link on ${portName} lost`)).length === 2);
    await device.control('plug');
    await logged('the second reconnection', (l) => l.endsWith(`found and opened again: reconnection 2`), 30_000);
  });

  it('writes the page’s uncaught errors and its refused log calls', async () => {
    await session.run(`setTimeout(() => { throw new Error('qebo-desktop-uncaught'); }, 0);
                       Promise.reject(new Error('qebo-desktop-rejected'));`);
    const uncaught = await logged('the uncaught error', (l) => l.includes('qebo-desktop-uncaught'));
    expect(uncaught).toMatch(/ WARNING qebo-client: page error \[page\] uncaught error: (Error: )?qebo-desktop-uncaught/);
    const rejected = await logged('the rejection', (l) => l.includes('qebo-desktop-rejected'));
    expect(rejected).toMatch(/ WARNING qebo-client: page error \[page\] unhandled rejection: qebo-desktop-rejected$/);

    const outcomes = await session.run<string[]>(
      `const shell = window.__QEBO_SHELL__;
       const calls = [
         { level: 'warning', source: 'desktop-test', message: 'line one\\nforged MESSAGE line' },
         { level: 'fatal', source: 'desktop-test', message: 'qebo-bad-level' },
         { level: 'info', source: 'desktop-test', message: 'x'.repeat(4097) },
         { level: 'error', source: 'desktop-test' },
       ];
       return Promise.all(calls.map((c) => shell.invoke('write_log', c).then(() => 'written', (e) => 'refused ' + e)));`,
    );
    expect(outcomes).toEqual([
      'written',
      'refused command write_log: invalid argument level: expected "error", "warning" or "info"',
      'refused command write_log: argument message is longer than 4096 bytes',
      'refused command write_log: invalid argument message: expected a text',
    ]);
    const all = lines();
    // A newline in a message never starts a line of its own.
    expect(all.filter((l) => l.includes('forged MESSAGE line'))).toEqual([
      expect.stringMatching(/ MESSAGE qebo-client: page warning \[desktop-test\] line one\\nforged MESSAGE line$/),
    ]);
    expect(all.some((l) => l.includes('qebo-bad-level') || l.includes('xxxx'))).toBe(false);
    expect(all.filter((l) => l.includes('page command write_log refused'))).toHaveLength(3);
  });

  it('keeps the file within its bound under a flood of page errors, every line written or counted', async () => {
    // Time for the budget spent above to come back whole.
    await new Promise((r) => setTimeout(r, (PAGE_BURST / PAGE_LINES_PER_SECOND) * 1000 + 500));
    const FLOOD = 5000;
    const message = 'f'.repeat(4000);
    const started = Date.now();
    await session.run(
      `const shell = window.__QEBO_SHELL__;
       const calls = [];
       for (let i = 0; i < args[0]; i++) calls.push(shell.invoke('write_log', { level: 'error', source: 'flood', message: args[1] }));
       await Promise.all(calls);`,
      FLOOD,
      message,
    );
    const seconds = (Date.now() - started) / 1000;
    // Past a second, one more line brings the summary of what was left out.
    await new Promise((r) => setTimeout(r, 1200));
    await session.run(`await window.__QEBO_SHELL__.invoke('write_log', { level: 'info', source: 'flood-end', message: 'end' });`);
    await logged('the summary', (l) => l.includes('page log:') && l.includes('lines left out'));

    const all = lines();
    const written = all.filter((l) => l.includes('page error [flood]')).length;
    const counted = all
      .map((l) => / page log: (\d+) lines left out/.exec(l))
      .reduce((sum, m) => sum + (m ? Number(m[1]) : 0), 0);
    expect(written + counted).toBe(FLOOD);
    expect(written).toBeLessThanOrEqual(PAGE_BURST + Math.ceil(seconds + 2) * PAGE_LINES_PER_SECOND);
    expect(statSync(home.logFile).size).toBeLessThan(MAX_FILE_BYTES);
  });

  it('ends with the exit and its code', async () => {
    await session.closeWindow();
    await logged('the exit line', (l) => / MESSAGE qebo-client: exit with code 0$/.test(l));
    const all = lines();
    expect(all.at(-1)).toMatch(/ MESSAGE qebo-client: exit with code 0$/);
    expect(all.some((l) => l.endsWith(`serial link on ${portName} closed`))).toBe(true);
  });
});

describe('the support log when the page keeps crashing its process', () => {
  const home = makeHome();
  let program: Program | undefined;
  afterAll(() => {
    program?.kill();
    home.dispose();
  });

  const webProcesses = () => {
    const table = processTable();
    // (the kernel keeps the first 15 characters of a process name)
    return descendants(program!.child.pid!, table).filter((pid) => table.get(pid)?.comm === 'WebKitWebProcess'.slice(0, 15));
  };

  it('writes a warning for each reload with its attempt, and a critical line when it gives up', async () => {
    program = new Program(PROGRAM, home.env);
    await program.window();
    const reloadLines = () => logLines(home.logFile).filter((l) => l.includes("the page's process ended"));
    // A web process killed while it starts is not reported by WebKit as ended, so each one is
    // killed once it holds a loaded page (its memory is past what a starting one takes).
    const loaded = (pid: number) => {
      try {
        return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) > 150 * 1024;
      } catch {
        return false;
      }
    };
    const killed: number[] = [];
    for (let kill = 1; kill <= 4; kill++) {
      const [web] = await until('a web process with the page loaded', async () => {
        const pids = webProcesses().filter((pid) => !killed.includes(pid) && loaded(pid));
        return pids.length === 1 ? pids : undefined;
      }, 30_000);
      process.kill(web, 'SIGKILL');
      killed.push(web);
      await until(`the log line of kill ${kill}`, async () => reloadLines().length === kill);
    }
    expect(reloadLines().map((l) => l.replace(/^[\d-]+ [\d:.]+ /, ''))).toEqual([
      "WARNING qebo-client: the page's process ended (it crashed): the page is loaded again, attempt 1 of 3 within 60 s",
      "WARNING qebo-client: the page's process ended (it crashed): the page is loaded again, attempt 2 of 3 within 60 s",
      "WARNING qebo-client: the page's process ended (it crashed): the page is loaded again, attempt 3 of 3 within 60 s",
      "CRITICAL qebo-client: the page's process ended (it crashed) again: 3 reloads within 60 s were used; the window shows a plain text and the page is not loaded again until the program starts anew",
    ]);
    program.child.kill('SIGTERM');
    expect(await program.exited).toEqual({ code: 0, signal: null });
    expect(logLines(home.logFile).at(-1)).toMatch(/ MESSAGE qebo-client: exit with code 0$/);
  });
});
