// The auth area of the back end: login, profile and logout. Returns the envelopes unchanged;
// only the client's defaults apply (logout is silent).
import type { ApiResponse } from './http';

import { NO_CONNECTION_TEXT } from './errorTexts';

// The HTTP client (and the HTTP library under it) comes with a chunk of its own, so that the
// login screen paints without it; the screen asks for it as soon as it is shown, before anyone
// can sign in (the network may be gone by then). A fetch that failed is tried again with the
// next request, and says so in the client's own words.
let http: Promise<typeof import('./http')> | null = null;

/** The HTTP client's module, fetched once. */
export function loadHttpClient(): Promise<typeof import('./http')> {
  http ??= import('./http').catch(() => {
    http = null;
    throw new Error(NO_CONNECTION_TEXT);
  });
  return http;
}

const client = () => loadHttpClient().then((module) => module.request);

/** The login body. */
export interface LoginForm {
  /** "0" on the first attempt, the chosen venue's id on the second. */
  stadium_id: string;
  account: string;
  password: string;
  /** Always 101. */
  device_type: number;
  /** 8 decimal digits, the first not 0, drawn once per page load. */
  device_id: string;
}

export interface ProfileAdmin {
  id: string | number;
  account: string;
  name?: string;
  root?: unknown;
}

export interface ProfileData {
  admin?: ProfileAdmin;
  permissions?: Array<{ url?: unknown }>;
  stadium?: { id?: unknown; [key: string]: unknown };
  [key: string]: unknown;
}

function drawDeviceId(): string {
  const digits = new Uint8Array(8);
  crypto.getRandomValues(digits);
  let out = String(1 + (digits[0] % 9));
  for (let i = 1; i < 8; i++) out += String(digits[i] % 10);
  return out;
}

/** This page load's device id. */
export const DEVICE_ID = drawDeviceId();

/** A fresh login form with the given account and password and the first attempt's venue "0". */
export function loginDefaults(account = '', password = ''): LoginForm {
  return { stadium_id: '0', account, password, device_type: 101, device_id: DEVICE_ID };
}

export const authApi = {
  login(form: LoginForm): Promise<ApiResponse<unknown>> {
    return client().then((request) => request.post('/admin/login', form));
  },
  profile(): Promise<ApiResponse<ProfileData>> {
    return client().then((request) => request.get<ProfileData>('/admin/profile'));
  },
  logout(): Promise<ApiResponse<unknown>> {
    return client().then((request) => request.post('/admin/logout', undefined, { silent: true }));
  },
};
