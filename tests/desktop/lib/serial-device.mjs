// The stand-in light controller (qebo-device-sim) on a pseudo-terminal, in temporary tty-class
// and device directories that the test executable is pointed at with --tty-class-dir/--dev-dir.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const hexBytes = (text) => (text.trim() ? text.trim().split(/\s+/).map((h) => parseInt(h, 16)) : []);
export const toHex = (bytes) => bytes.map((b) => b.toString(16).padStart(2, '0')).join(' ');

export class SerialDevice {
  /** @param {string} buildDir */
  constructor(buildDir) {
    this.root = mkdtempSync(path.join(tmpdir(), 'qebo-serial-desktop-'));
    this.classDir = path.join(this.root, 'class');
    this.devDir = path.join(this.root, 'dev');
    /** @type {{ kind: string, micros: number, bytes: number[] }[]} */
    this.lines = [];
    this.readyCount = 0;
    this.okCount = 0;
    this.waiters = new Set();
    this.proc = spawn(
      path.join(buildDir, 'tests', 'desktop', 'device_sim', 'qebo-device-sim'),
      ['--tty-class-dir', this.classDir, '--dev-dir', this.devDir],
      { stdio: ['pipe', 'pipe', 'inherit'] },
    );
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const m = /^(RX|TX) (\d+) ?(.*)$/.exec(line);
      if (m) this.lines.push({ kind: m[1], micros: Number(m[2]), bytes: hexBytes(m[3]) });
      else if (line.startsWith('READY')) this.readyCount++;
      else if (line.startsWith('OK ')) this.okCount++;
      for (const w of [...this.waiters]) w();
    });
  }

  /** The arguments that point the program at this device. */
  get args() {
    return ['--tty-class-dir', this.classDir, '--dev-dir', this.devDir];
  }

  command(line) {
    this.proc.stdin.write(line + '\n');
  }

  /** Sends a command and resolves once the device has taken it (it answers "OK <command>"). */
  control(line) {
    const want = this.okCount + 1;
    this.command(line);
    return this.until(`the device to take "${line}"`, () => this.okCount >= want, 5000);
  }

  /** Every byte the program wrote to the device so far, in order. */
  received() {
    return this.lines.filter((l) => l.kind === 'RX').flatMap((l) => l.bytes);
  }

  /** Resolves once `pred()` holds (checked on every line from the device). */
  until(what, pred, ms = 20000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const v = pred();
        if (v) {
          clearTimeout(timer);
          this.waiters.delete(check);
          resolve(v);
        }
      };
      const timer = setTimeout(() => {
        this.waiters.delete(check);
        reject(new Error(`timed out waiting for the device: ${what}`));
      }, ms);
      this.waiters.add(check);
      check();
    });
  }

  ready() {
    return this.until('READY', () => this.readyCount > 0, 10000);
  }

  async stop() {
    if (this.proc.exitCode === null) {
      this.command('quit');
      await new Promise((r) => {
        const t = setTimeout(() => {
          this.proc.kill('SIGKILL');
          r();
        }, 2000);
        this.proc.once('exit', () => {
          clearTimeout(t);
          r();
        });
      });
    }
    rmSync(this.root, { recursive: true, force: true });
  }
}
