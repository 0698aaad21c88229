// SQLite files made by the sqlite3 program (as venues' older software makes them, not by the
// sql.js the page reads them with), and the screen's own way of picking one.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { expect } from 'vitest';
import type { Page } from 'playwright-core';

const run = promisify(execFile);

/**
 * Writes `file` by running `sql` in the sqlite3 program; resolves with the file's path. SQL given
 * as bytes passes bytes that are no UTF-8 (names stored as GBK, say) through unchanged.
 */
export async function sqlite3File(file: string, sql: string | Buffer): Promise<string> {
  const child = run('sqlite3', ['-bail', file]);
  child.child.stdin?.end(sql);
  await child;
  return file;
}

/** Presses "导入 .db 文件" on "/data" and picks `file` in the chooser that its file input opens. */
export async function pickDbFile(page: Page, file: string): Promise<void> {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('.local-db-upload .el-button', { hasText: '导入 .db 文件' }).click()]);
  expect(await chooser.element().getAttribute('accept')).toBe('.db,.sqlite,.sqlite3');
  await chooser.setFiles(file);
}
