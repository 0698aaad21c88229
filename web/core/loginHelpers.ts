// Small pure helpers of the login screen: reading venue records and choosing where to go next.

function firstText(record: unknown, fields: string[]): string {
  if (record === null || typeof record !== 'object') return '';
  const r = record as Record<string, unknown>;
  for (const f of fields) {
    const v = r[f];
    if (v !== undefined && v !== null && v !== '') return String(v);
  }
  return '';
}

export interface VenueChoice {
  key: string;
  name: string;
  address: string;
}

/** Reads one venue record of a code-312 answer. */
export function readVenue(record: unknown): VenueChoice {
  const key = firstText(record, ['stadium_id', 'stadiumId', 'id']);
  const name = firstText(record, ['stadium_name', 'stadiumName', 'shop_name', 'shopName', 'name']) || key;
  const address = firstText(record, ['address', 'stadium_address']);
  return { key, name, address };
}

export const DEFAULT_TARGET = '/overview';

/**
 * Where to go after signing in: the `redirect` query when it is a path of this page (a single
 * leading "/", no second "/" or "\" after it, no control characters), else "/overview". Anything
 * else could lead to another origin.
 */
export function loginTarget(redirect: unknown): string {
  if (typeof redirect !== 'string') return DEFAULT_TARGET;
  if (!redirect.startsWith('/')) return DEFAULT_TARGET;
  if (redirect[1] === '/' || redirect[1] === '\\') return DEFAULT_TARGET;
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(redirect)) return DEFAULT_TARGET;
  return redirect;
}
