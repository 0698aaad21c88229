// The coach picker's records: coach rows of the back end turned into cards, their status, the
// status tabs with their counts and the search.
//
// Rows arrive in several shapes: identity fields (id, name, number, avatar) may sit in a nested
// `coach` object or on the row itself; status, price and time fields sit on the row. Numbers may
// come as numbers or as text.

export type CoachStatus = '空闲' | '忙碌' | '不在店';
export type CoachTab = '全部' | CoachStatus;

export const COACH_TABS: readonly CoachTab[] = ['全部', '空闲', '忙碌', '不在店'];

export interface CoachCard {
  id: string;
  name: string;
  no: string;
  status: CoachStatus;
  /** Yuan per hour as the back end gives it: a number, or the text received when it is none ("面议"). */
  price: number | string;
  hours: string;
  /** CSS background image of the photo area: a quoted `url(...)` or the default gradient. */
  cover: string;
}

type Row = Record<string, unknown>;

export const DEFAULT_COVER = 'linear-gradient(135deg, #18243c, #dfe7ff 45%, #0f172a)';
export const UNNAMED_COACH = '未命名助教';

const isRecord = (v: unknown): v is Row => v !== null && typeof v === 'object' && !Array.isArray(v);

/** First value that is neither absent nor null (0, "" and false count). */
function firstPresent(values: unknown[]): unknown {
  return values.find((v) => v !== undefined && v !== null);
}

/** First value that is also not "", 0 or false. */
function firstNonEmpty(values: unknown[]): unknown {
  return values.find((v) => v !== undefined && v !== null && v !== '' && v !== 0 && v !== false);
}

/**
 * Text of a value, '' when absent; an object that has no text (JSON can send one whose
 * "toString" is no function, on which String() throws) gives '' too.
 */
function textOf(v: unknown): string {
  if (v === undefined || v === null) return '';
  try {
    return String(v);
  } catch {
    return '';
  }
}

/** Loose number value: numbers, true/false and numeric text as JavaScript reads them; NaN for an object with no value. */
function looseNumber(v: unknown): number {
  try {
    return Number(v);
  } catch {
    return NaN;
  }
}

/** Status of a row: away first, then busy, else idle. */
export function coachStatusOf(row: Row): CoachStatus {
  // A null or empty `status` reads as 0 (away); an absent one says nothing.
  if (looseNumber(row.disable) === 1 || (row.status !== undefined && looseNumber(row.status) === 0)) return '不在店';
  const work = firstPresent([row.work_status, row.service_status, row.busy]);
  if ((work !== undefined && looseNumber(work) === 2) || row.busy === true) return '忙碌';
  return '空闲';
}

/**
 * Hourly price of a row: the number value of the first present field (an empty text reads 0), 0
 * without one. A price that is no number is kept as it came, a text as the text ("面议"), any
 * other value as its JSON text, so the card never shows "NaN" or a made-up 0 for it.
 */
function priceOf(row: Row): number | string {
  const raw = firstPresent([row.price, row.hour_price, row.coach_price]);
  if (raw === undefined) return 0;
  // JSON carries no NaN or infinity: a number that is neither came from no answer.
  if (typeof raw === 'number') return Number.isFinite(raw) ? raw : 0;
  if (typeof raw === 'string') {
    const n = Number(raw.trim() || 0);
    return Number.isFinite(n) ? n : raw;
  }
  return jsonText(raw);
}

function jsonText(v: unknown): string {
  try {
    return JSON.stringify(v) ?? '';
  } catch {
    return '';
  }
}

/**
 * A CSS string of any text: quotes and backslashes escaped, control characters (newlines
 * included) written as hexadecimal escapes, NUL replaced. Nothing inside can end the string, so
 * an address can neither close the `url(...)` nor add a declaration or a second image.
 */
export function cssString(text: string): string {
  let out = '"';
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    if (code === 0) out += '\uFFFD';
    else if (code < 0x20 || code === 0x7f) out += `\\${code.toString(16)} `;
    else if (ch === '"' || ch === '\\') out += `\\${ch}`;
    else out += ch;
  }
  return out + '"';
}

/** The photo background of an avatar address, or the default gradient without one. */
export function coverOf(avatar: unknown): string {
  return avatar === undefined ? DEFAULT_COVER : `url(${cssString(textOf(avatar))})`;
}

/** A coach row as the picker's card. */
export function toCoachCard(row: Row): CoachCard {
  const nested = isRecord(row.coach) ? row.coach : {};
  const id = textOf(firstPresent([nested.id, row.id]));
  const no = firstPresent([nested.number, row.number, row.user_num]);
  const hours = firstPresent([row.hours, row.service_minutes]);
  return {
    id,
    name: textOf(firstNonEmpty([nested.name, row.name])) || UNNAMED_COACH,
    no: no === undefined ? id : textOf(no),
    status: coachStatusOf(row),
    price: priceOf(row),
    hours: hours === undefined ? '0.0' : textOf(hours),
    cover: coverOf(firstNonEmpty([nested.avatar, row.avatar])),
  };
}

/** Failure of a coach list whose shape is unreadable; the picker shows its fallback text. */
export class CoachListFormatError extends Error {
  constructor() {
    super('');
    this.name = 'CoachListFormatError';
  }
}

/**
 * The cards of a list answer (`data` itself when a list, else its `list`), in the back end's
 * order, each id once: the first row of an id wins.
 */
export function coachCardsOf(data: unknown): CoachCard[] {
  const rows = Array.isArray(data) ? data : isRecord(data) && Array.isArray(data.list) ? data.list : null;
  if (!rows) throw new CoachListFormatError();
  const seen = new Set<string>();
  const cards: CoachCard[] = [];
  for (const row of rows) {
    if (!isRecord(row)) throw new CoachListFormatError();
    const card = toCoachCard(row);
    if (seen.has(card.id)) continue;
    seen.add(card.id);
    cards.push(card);
  }
  return cards;
}

export interface CoachTabEntry {
  name: CoachTab;
  count: number;
}

/** The four tabs with their counts; the search does not change them. */
export function coachTabs(cards: readonly CoachCard[]): CoachTabEntry[] {
  return COACH_TABS.map((name) => ({
    name,
    count: name === '全部' ? cards.length : cards.filter((c) => c.status === name).length,
  }));
}

/** Cards of the tab whose name (any case) or number holds the search text, trimmed. */
export function shownCoaches(cards: readonly CoachCard[], tab: CoachTab, search: string): CoachCard[] {
  const needle = search.trim().toLowerCase();
  return cards.filter(
    (c) =>
      (tab === '全部' || c.status === tab) &&
      (needle === '' || c.name.toLowerCase().includes(needle) || c.no.includes(needle)),
  );
}

/** A number price in its shortest decimal form (88, 12.5); a text price as it came. */
export function coachPriceText(price: number | string): string {
  if (typeof price === 'string') return price;
  return Number.isFinite(price) ? String(price) : '0';
}
