// What a process holds open and which TCP ports it listens on, read from /proc. Plain JavaScript,
// so that the benchmarks and soaks (plain node) and the desktop tests share it: a process started
// on port 0 is found listening by its own socket, never by a port found free beforehand, which
// another run on the machine could take first.
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';

/**
 * Where the open descriptors of `pid` lead (paths, "socket:[…]", "pipe:[…]"). A process that has
 * ended holds none: the program has short-lived children (the forks that become WebKit's
 * processes, GLib's dbus-launch where no session bus is set) that may end between a listing of the
 * process table and the reading of their descriptors.
 */
export function descriptorsOf(pid) {
  let fds;
  try {
    fds = readdirSync(`/proc/${pid}/fd`);
  } catch (e) {
    if (e.code === 'ENOENT') return [];
    throw e;
  }
  const found = [];
  for (const fd of fds) {
    try {
      found.push(readlinkSync(`/proc/${pid}/fd/${fd}`));
    } catch {
      /* closed meanwhile */
    }
  }
  return found;
}

/** The socket inodes among the open descriptors of `pid`. */
export function socketsOf(pid) {
  return new Set(descriptorsOf(pid).flatMap((link) => /^socket:\[(\d+)\]$/.exec(link)?.[1] ?? []));
}

/** Listening TCP sockets of the machine: inode → port. */
export function listeningSockets() {
  const found = new Map();
  for (const file of ['/proc/net/tcp', '/proc/net/tcp6']) {
    for (const line of readFileSync(file, 'utf8').split('\n').slice(1)) {
      const cols = line.trim().split(/\s+/);
      if (cols.length > 9 && cols[3] === '0A') found.set(cols[9], parseInt(cols[1].split(':').at(-1), 16));
    }
  }
  return found;
}

/** The TCP port `pid` listens on (the first one found), or undefined while it listens on none. */
export function listeningPortOf(pid) {
  const listening = listeningSockets();
  for (const inode of socketsOf(pid)) if (listening.has(inode)) return listening.get(inode);
  return undefined;
}
