// Light command messages: which socket messages are light commands, their bytes, and the
// "dimmer_status" reply.
import { sendSocketMessage } from '@/core/socketBus';

export type LightMode = 'COM' | 'COM_ASCII';

export interface LightCommand {
  /** The received `data` object, whole. */
  data: Record<string, unknown>;
  /** The command text trimmed of white space at both ends. */
  com: string;
  mode: LightMode;
}

// Tab, LF, VT, FF, CR, U+2028, U+2029, BOM and every Unicode space separator; not U+0085.
const WS_CLASS = '\\t\\n\\v\\f\\r\\u2028\\u2029\\uFEFF\\p{Zs}';
const WS_ALL = new RegExp(`[${WS_CLASS}]`, 'gu');
const WS_EDGES = new RegExp(`^[${WS_CLASS}]+|[${WS_CLASS}]+$`, 'gu');
const HEX_DIGITS = /^[0-9a-fA-F]*$/;

function trimWhiteSpace(text: string): string {
  return text.replace(WS_EDGES, '');
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function parseDimmerMessage(message: unknown): LightCommand | null {
  if (!isPlainObject(message) || message.type !== 'dimmer') return null;
  const data = message.data;
  if (!isPlainObject(data)) return null;
  if (typeof data.com !== 'string') return null;
  const com = trimWhiteSpace(data.com);
  if (com === '') return null;
  if (data.mode !== 'COM' && data.mode !== 'COM_ASCII') return null;
  return { data, com, mode: data.mode };
}

export function hexToBytes(text: string): number[] {
  const digits = text.replace(WS_ALL, '');
  if (!HEX_DIGITS.test(digits) || digits.length % 2 !== 0) {
    throw new Error('非法十六进制串: ' + text);
  }
  const out: number[] = [];
  for (let i = 0; i < digits.length; i += 2) out.push(parseInt(digits.slice(i, i + 2), 16));
  return out;
}

export function bytesToHex(bytes: ArrayLike<number>): string {
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i++) parts.push((bytes[i] & 0xff).toString(16).padStart(2, '0'));
  return parts.join(' ');
}

const encoder = new TextEncoder();

/** Bytes of a command; null for "COM" text that is not valid hexadecimal. */
export function commandToBytes(com: string, mode: LightMode): number[] | null {
  // TextEncoder writes an unpaired surrogate as U+FFFD (EF BF BD).
  if (mode === 'COM_ASCII') return Array.from(encoder.encode(com));
  try {
    return hexToBytes(com);
  } catch {
    return null;
  }
}

const two = (n: number) => String(n).padStart(2, '0');

/** "YYYY-MM-DD HH:MM:SS" of this moment on the machine's own clock, local time. */
export function formatLocalTime(now: Date = new Date()): string {
  return (
    `${String(now.getFullYear()).padStart(4, '0')}-${two(now.getMonth() + 1)}-${two(now.getDate())} ` +
    `${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}`
  );
}

export function sendDimmerStatus(data: Record<string, unknown>, error: string, response: string): void {
  // Every received field in its order, then ok, response and error (replacing same-named fields).
  const replyData: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(data)) {
    if (key !== 'ok' && key !== 'response' && key !== 'error') replyData[key] = value;
  }
  replyData.ok = error === '';
  replyData.response = response;
  replyData.error = error;
  sendSocketMessage({ type: 'dimmer_status', data: replyData, time: formatLocalTime() });
}
