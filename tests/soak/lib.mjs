// Shared ground of the soak scripts: the program's processes as /proc shows them (resident
// memory, threads, open file handles), figures printed as the last lines of a run, and a time
// limit that ends a run that hangs.
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** pid -> { ppid, comm } of every process. */
export function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      table.set(Number(name), { ppid, comm });
    } catch {
      /* gone */
    }
  }
  return table;
}

/** `root` and every process below it. */
export function processTree(root, table = processTable()) {
  const out = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    if (!table.has(pid)) continue;
    out.push(pid);
    for (const [child, info] of table) if (info.ppid === pid) stack.push(child);
  }
  return out;
}

/** The first process below `root` whose name starts with `comm` (names are cut at 15 bytes). */
export function findProcess(root, comm, table = processTable()) {
  return processTree(root, table).find((pid) => comm.startsWith(table.get(pid).comm) || table.get(pid).comm.startsWith(comm));
}

export function threadsOf(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).length;
  } catch {
    return 0;
  }
}

/** Open file handles, and how many of them are the given path prefix (e.g. the device folder). */
export function handlesOf(pid, prefix) {
  try {
    const fds = readdirSync(`/proc/${pid}/fd`);
    let matching = 0;
    if (prefix)
      for (const fd of fds) {
        try {
          if (readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith(prefix)) matching++;
        } catch {
          /* closed meanwhile */
        }
      }
    return { total: fds.length, matching };
  } catch {
    return { total: 0, matching: 0 };
  }
}

/** Resident memory in KiB. */
export function rssOf(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

/**
 * Ends the process with a message when the run has not finished within `ms`, after `cleanup`
 * (at most 10 s) so no program, driver or device is left behind.
 */
export function limitRun(ms, what, cleanup = async () => {}) {
  const timer = setTimeout(async () => {
    console.error(`${what}: not finished within ${Math.round(ms / 1000)} s, stopped`);
    await Promise.race([cleanup().catch(() => {}), sleep(10_000)]);
    process.exit(2);
  }, ms);
  timer.unref();
  return timer;
}

/** Prints the figures as the run's last lines, one "name: value" a line, and the verdict. */
export function report(title, figures, failures) {
  console.log('');
  console.log(`--- ${title} ---`);
  const width = Math.max(...Object.keys(figures).map((k) => k.length));
  for (const [k, v] of Object.entries(figures)) console.log(`${k.padEnd(width)}  ${v}`);
  console.log(failures.length ? `FAILED: ${failures.join('; ')}` : 'all goals met');
  return failures.length ? 1 : 0;
}
