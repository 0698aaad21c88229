// Page helpers shared by the page tests: signing in, reading toasts and message boxes.
import type { Page } from 'playwright-core';

/** Texts of the toasts on screen, oldest first. */
export async function toastTexts(page: Page): Promise<string[]> {
  return page.locator('.el-message .el-message__content').allTextContents();
}

/** Waits until a toast with exactly this text is on screen; returns its element's inner HTML. */
export async function waitForToast(page: Page, text: string | RegExp, timeout = 10_000): Promise<string> {
  const toast = page.locator('.el-message .el-message__content').filter({ hasText: text }).first();
  await toast.waitFor({ state: 'visible', timeout });
  return toast.innerHTML();
}

/** Fills the login form and presses "登录". */
export async function submitLogin(page: Page, account: string, password: string): Promise<void> {
  await page.getByPlaceholder('请输入账号').fill(account);
  await page.getByPlaceholder('请输入密码').fill(password);
  await page.locator('.login-submit').click();
}

/** The message boxes (alerts and confirms) on screen. */
export function messageBoxes(page: Page) {
  return page.locator('.el-message-box:visible');
}

export interface StoredSession {
  token: string;
  user: unknown;
  profile: unknown;
  /** null: no venue stored. */
  stadiumId: string | null;
  /** The colour theme to start in ("app_theme"); absent keeps the page's default. */
  theme?: string;
}

/**
 * Runs in the page (pass it to `page.evaluate` or `page.addInitScript`): stores a signed-in
 * session the way the "auth" store keeps it in local storage.
 */
export function storeSession({ token, user, profile, stadiumId, theme }: StoredSession): void {
  localStorage.setItem('access_token', token);
  localStorage.setItem('auth_user', JSON.stringify(user));
  localStorage.setItem('admin_profile', JSON.stringify(profile));
  if (stadiumId === null) localStorage.removeItem('stadium_id');
  else localStorage.setItem('stadium_id', stadiumId);
  if (theme) localStorage.setItem('app_theme', theme);
}

/**
 * Stores the session before the first page load of this tab only: later loads (a reload, the
 * way back from "/login") find what the page itself left in storage.
 */
export async function seedSessionOnce(page: Page, session: StoredSession): Promise<void> {
  await page.addInitScript(
    `if (!sessionStorage.getItem('e2e-session-seeded')) {` +
      `sessionStorage.setItem('e2e-session-seeded', '1');` +
      `(${storeSession.toString()})(${JSON.stringify(session)});` +
      `}`,
  );
}
