// What staff are told when a light command could not be written (the link did not come up in
// time, the write failed): one warning naming the table or the command, and no more than one a
// minute while the light controller stays away, so a busy evening's pushes do not bury the
// screen in toasts. The back end hears of each command all the same, as before.
import { ElMessage } from 'element-plus';

export const FAILURE_NOTICE_INTERVAL_MS = 60_000;
const LONGEST_COMMAND_TEXT = 32;

/** Replaceable in unit tests. */
export const failureNoticeHooks = {
  now: (): number => Date.now(),
  show(text: string): void {
    // The command's texts come from the back end: shown as text, never as HTML.
    ElMessage({ type: 'warning', message: text });
  },
};

let lastShownAt: number | null = null;

function textField(data: Record<string, unknown>, names: readonly string[]): string {
  for (const name of names) {
    const value = data[name];
    if ((typeof value === 'string' && value.trim() !== '') || typeof value === 'number') return String(value).trim();
  }
  return '';
}

/** The table the command is for when the back end names it, else the command itself. */
export function commandTarget(data: Record<string, unknown>, com: string): string {
  const table = textField(data, ['table_name', 'tableName']);
  if (table) return table;
  const shown = com.length > LONGEST_COMMAND_TEXT ? `${com.slice(0, LONGEST_COMMAND_TEXT)}…` : com;
  return `命令 ${shown}`;
}

export function failureNoticeText(data: Record<string, unknown>, com: string, reason: string): string {
  return `灯控命令未发出：${commandTarget(data, com)}（${reason || '灯控未连接'}）`;
}

/** A command that could not be written: warns, unless a warning went out less than a minute ago. */
export function noticeCommandFailed(data: Record<string, unknown>, com: string, reason: string): void {
  const now = failureNoticeHooks.now();
  if (lastShownAt !== null && now - lastShownAt < FAILURE_NOTICE_INTERVAL_MS && now >= lastShownAt) return;
  lastShownAt = now;
  failureNoticeHooks.show(failureNoticeText(data, com, reason));
}

/** The link is there again (it came up, or a write went through): the next failure warns at once. */
export function resetFailureNotice(): void {
  lastShownAt = null;
}
