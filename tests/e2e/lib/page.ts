// Page helpers shared by the page tests: signing in, reading toasts and message boxes.
import type { Page } from 'playwright-core';

/** Texts of the toasts on screen, oldest first. */
export async function toastTexts(page: Page): Promise<string[]> {
  return page.locator('.el-message .el-message__content').allTextContents();
}

/** Waits until a toast with exactly this text is on screen; returns its element's inner HTML. */
export async function waitForToast(page: Page, text: string, timeout = 10_000): Promise<string> {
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
  stadiumId: string;
}

/**
 * Runs in the page (pass it to `page.evaluate` or `page.addInitScript`): stores a signed-in
 * session the way the "auth" store keeps it in local storage.
 */
export function storeSession({ token, user, profile, stadiumId }: StoredSession): void {
  localStorage.setItem('access_token', token);
  localStorage.setItem('auth_user', JSON.stringify(user));
  localStorage.setItem('admin_profile', JSON.stringify(profile));
  localStorage.setItem('stadium_id', stadiumId);
}
