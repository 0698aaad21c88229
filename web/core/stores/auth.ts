// The "auth" store: who is signed in (token, user, profile, venue), mirrored in local storage so
// that a new page load stays signed in; login with the venue choice, the profile, permissions
// and logout.
import { defineStore } from 'pinia';
import { authApi, type LoginForm, type ProfileData } from '../authApi';
import type { ApiResponse } from '../http';
import { loadNotices } from '../lazyNotices';
import { clearStoredSession, readRecord, readStadiumId, readToken, writeSession } from '../session';

export interface AuthUser {
  id: string;
  username: string;
  nickname: string;
  role: 'admin' | 'regular';
  permissions: string[];
}

export type LoginResult =
  | { needStadium: false }
  | { needStadium: true; stadiums: unknown[]; message: string };

/**
 * Why the profile could not be loaded (thrown by `fetchProfile`):
 * - "refused": the back end answered and refused (a code other than 1 and 401, no `admin`, or an
 *   HTTP error status other than 401 and the retryable ones). The stored token is useless.
 * - "expired": the login has expired; the HTTP client is already loading the login page.
 * - "network": no usable answer (no connection, time-out, 5xx). Trying again may work.
 * `message` is the back end's `msg` (or "获取用户资料失败") for a refusal by envelope, else the
 * HTTP library's message. `status` is the HTTP status when there was an error answer.
 *
 * The route guard should call `ensureProfile()` rather than `fetchProfile()`: it handles each
 * kind (see there) and tells the guard where to go.
 */
export class ProfileLoadError extends Error {
  readonly kind: 'refused' | 'expired' | 'network';
  readonly status?: number;
  constructor(kind: ProfileLoadError['kind'], message: string, status?: number, cause?: unknown) {
    super(message);
    this.name = 'ProfileLoadError';
    this.kind = kind;
    this.status = status;
    if (cause !== undefined) (this as { cause?: unknown }).cause = cause;
  }
}

const PROFILE_FAILED = '获取用户资料失败';

function isRecord(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function present(v: unknown): boolean {
  return v !== undefined && v !== null && v !== '';
}

/** The venue list of a code-312 answer: `data` itself when a list, else its first list field. */
export function stadiumListOf(data: unknown): unknown[] {
  if (Array.isArray(data)) return data;
  if (!isRecord(data)) return [];
  for (const field of ['list', 'records', 'rows', 'data', 'stadiums']) {
    if (Array.isArray(data[field])) return data[field] as unknown[];
  }
  return [];
}

/** The login answer as written to the console: without its tokens. */
function loggable(answer: ApiResponse<unknown>): unknown {
  if (!isRecord(answer)) return answer;
  if (!isRecord(answer.data)) return answer;
  const { token: _t, access_token: _a, ...rest } = answer.data;
  return { ...answer, data: rest };
}

/** The profile's user record. */
export function userFromProfile(data: ProfileData): AuthUser {
  const admin = (data.admin ?? {}) as NonNullable<ProfileData['admin']>;
  const account = admin.account === undefined || admin.account === null ? '' : String(admin.account);
  const name = admin.name === undefined || admin.name === null ? '' : String(admin.name);
  const permissions: string[] = [];
  if (Array.isArray(data.permissions)) {
    for (const entry of data.permissions) {
      const url = isRecord(entry) ? entry.url : undefined;
      if (present(url)) permissions.push(String(url));
    }
  }
  return {
    id: admin.id === undefined || admin.id === null ? '' : String(admin.id),
    username: account,
    nickname: name || account,
    role: admin.root === 1 ? 'admin' : 'regular',
    permissions,
  };
}

export const useAuthStore = defineStore('auth', {
  state: () => ({
    token: readToken(),
    user: readRecord<AuthUser>('user'),
    profile: readRecord<ProfileData>('profile'),
    stadiumId: readStadiumId(),
    loading: false,
  }),
  getters: {
    isLoggedIn: (s): boolean => s.token !== '',
    permissions: (s): string[] => (Array.isArray(s.user?.permissions) ? s.user!.permissions : []),
    isAdmin(): boolean {
      return this.user?.role === 'admin' || this.permissions.includes('*');
    },
  },
  actions: {
    /** True without a code, for users without any "area:action" permission, admins, or an exact match. */
    hasPermission(code?: string): boolean {
      if (!code) return true;
      const perms = this.permissions;
      if (!perms.some((p) => String(p).includes(':'))) return true;
      if (this.isAdmin) return true;
      return perms.includes(code);
    },

    async login(form: LoginForm): Promise<LoginResult> {
      this.loading = true;
      try {
        const answer = await authApi.login(form);
        console.log('登录接口返回：', loggable(answer));
        if (answer?.code === 312) {
          return {
            needStadium: true,
            stadiums: stadiumListOf(answer.data),
            message: present(answer.msg) ? String(answer.msg) : '',
          };
        }
        const data = isRecord(answer?.data) ? answer.data : {};
        const token = [data.token, data.access_token].find((t) => typeof t === 'string' && t !== '') as
          | string
          | undefined;
        if (!token) throw new Error((present(answer?.msg) && String(answer.msg)) || '登录接口未返回 token');

        this.token = token;
        this.user = isRecord(data.user)
          ? (data.user as unknown as AuthUser)
          : {
              id: String(Date.now()),
              username: form.account,
              nickname: form.account,
              role: 'admin',
              permissions: ['*'],
            };
        const venue = present(data.stadium_id) ? data.stadium_id : data.stadiumId;
        this.stadiumId = present(venue) ? String(venue) : String(form.stadium_id ?? '');
        writeSession({ token: this.token, user: this.user, stadiumId: this.stadiumId });

        await this.fetchProfile();
        return { needStadium: false };
      } catch (error) {
        this.clearSession();
        throw error;
      } finally {
        this.loading = false;
      }
    },

    /** Loads and maps the profile; fails with a `ProfileLoadError`, changing nothing. */
    async fetchProfile(): Promise<void> {
      if (!this.token) return;
      let answer: ApiResponse<ProfileData>;
      try {
        answer = await authApi.profile();
      } catch (error) {
        // Both already loaded by the request that failed (imported here so that the login
        // screen's own scripts hold neither); where they could not be fetched, no request went
        // out and there is no answer to read.
        const modules = await Promise.all([import('axios'), import('../http')]).catch(() => null);
        const answered = modules !== null && modules[0].default.isAxiosError(error) ? error : null;
        const status = answered?.response?.status;
        const message = error instanceof Error ? error.message : PROFILE_FAILED;
        const expired = status === 401 || (answered !== null && modules![1].isAuthExpiredBody(answered.response?.data));
        const refused = status !== undefined && status < 500 && ![408, 425, 429].includes(status);
        throw new ProfileLoadError(expired ? 'expired' : refused ? 'refused' : 'network', message, status, error);
      }
      const data = answer?.data;
      if (answer?.code !== 1 || !isRecord(data) || !isRecord(data.admin)) {
        throw new ProfileLoadError('refused', (present(answer?.msg) && String(answer.msg)) || PROFILE_FAILED);
      }
      this.profile = data;
      this.user = userFromProfile(data);
      const venue = isRecord(data.stadium) ? data.stadium.id : undefined;
      if (present(venue) && venue !== 0 && venue !== '0') this.stadiumId = String(venue);
      writeSession({ user: this.user, profile: this.profile, stadiumId: this.stadiumId });
    },

    /**
     * For the route guard, when signed in without a profile. Resolves with `true` when the profile
     * is loaded (go on), `'/login'` when the session has ended (go there), or `false` when the
     * login page is already being loaded afresh (stop).
     * - refused: clears the session, shows the back end's message, `'/login'`;
     * - expired: clears what is left of the session, `false`;
     * - network: asks to try again ("重试", loads again) or to log out ("退出登录": logout, `'/login'`).
     */
    async ensureProfile(): Promise<true | false | '/login'> {
      for (;;) {
        try {
          await this.fetchProfile();
          return this.isLoggedIn ? true : '/login';
        } catch (error) {
          const failure =
            error instanceof ProfileLoadError
              ? error
              : new ProfileLoadError('network', error instanceof Error ? error.message : PROFILE_FAILED);
          if (failure.kind === 'expired') {
            this.clearSession();
            return false;
          }
          if (failure.kind === 'refused') {
            this.clearSession();
            // An error status was already reported by the HTTP client's own toast.
            if (failure.status === undefined) {
              const { ElMessage } = await loadNotices();
              ElMessage({ type: 'error', message: failure.message });
            }
            return '/login';
          }
          const { ElMessageBox } = await loadNotices();
          const again = await ElMessageBox.confirm(
            `用户资料加载失败：${failure.message}`,
            '提示',
            {
              type: 'error',
              confirmButtonText: '重试',
              cancelButtonText: '退出登录',
              showClose: false,
              closeOnClickModal: false,
              closeOnPressEscape: false,
              closeOnHashChange: false,
            },
          ).then(
            () => true,
            () => false,
          );
          if (!again) {
            await this.logout();
            return '/login';
          }
        }
      }
    },

    clearSession(): void {
      this.token = '';
      this.stadiumId = '';
      this.user = null;
      this.profile = null;
      clearStoredSession();
    },

    async logout(): Promise<void> {
      if (this.token) {
        try {
          await authApi.logout();
        } catch {
          // The session ends whatever the back end says.
        }
      }
      this.clearSession();
    },
  },
});
