// The signed-in session as local storage keeps it, so that a new page load stays signed in: the
// login token, the user, the profile and the venue id. This is the one module that touches those
// keys; the HTTP client, the socket, the "messages" store and the "auth" store go through it.
// A storage that cannot be read (disabled, private mode) reads as no session.

const KEYS = { token: 'access_token', user: 'auth_user', profile: 'admin_profile', stadiumId: 'stadium_id' } as const;

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** The stored login token; the empty text when there is none. */
export function readToken(): string {
  return read(KEYS.token) || '';
}

/** The stored venue id; the empty text when there is none. */
export function readStadiumId(): string {
  return read(KEYS.stadiumId) || '';
}

/** A stored record (the user or the profile); one that is not JSON is removed and reads as null. */
export function readRecord<T>(field: 'user' | 'profile'): T | null {
  const raw = read(KEYS[field]);
  if (raw === null) return null;
  try {
    return JSON.parse(raw) as T;
  } catch {
    localStorage.removeItem(KEYS[field]);
    return null;
  }
}

export interface StoredSessionFields {
  token: string;
  user: unknown;
  profile: unknown;
  stadiumId: string;
}

/** Stores the fields given (records as JSON), leaving the others as they are. */
export function writeSession(fields: Partial<StoredSessionFields>): void {
  if (fields.token !== undefined) localStorage.setItem(KEYS.token, fields.token);
  if (fields.user !== undefined) localStorage.setItem(KEYS.user, JSON.stringify(fields.user));
  if (fields.profile !== undefined) localStorage.setItem(KEYS.profile, JSON.stringify(fields.profile));
  if (fields.stadiumId !== undefined) localStorage.setItem(KEYS.stadiumId, fields.stadiumId);
}

/** Removes the whole stored session: token, user, profile and venue. */
export function clearStoredSession(): void {
  for (const key of Object.values(KEYS)) localStorage.removeItem(key);
}

// The warning of an expired login, handed from the page that found the expiry to the login
// screen that the fresh page load shows: session storage lives in this tab only and through
// the load, and is removed as it is read, so the warning shows once.
const EXPIRY_NOTICE_KEY = 'login_expired_notice';

/** Keeps the expiry warning for the login screen; a storage that cannot be written keeps none. */
export function rememberExpiryNotice(text: string): void {
  try {
    sessionStorage.setItem(EXPIRY_NOTICE_KEY, text);
  } catch {
    // The login screen then shows the fixed text.
  }
}

/** The kept expiry warning, removed as it is read; the empty text when there is none. */
export function takeExpiryNotice(): string {
  try {
    const text = sessionStorage.getItem(EXPIRY_NOTICE_KEY) ?? '';
    sessionStorage.removeItem(EXPIRY_NOTICE_KEY);
    return text;
  } catch {
    return '';
  }
}
