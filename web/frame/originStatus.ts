// Whether the program serves the page on its usual port ("origin_status", a read-only command
// of the desktop shell). Outside the shell, or when the command fails, there is nothing to say.

export interface OriginStatus {
  held: boolean;
  usualOrigin: string;
  origin: string;
}

interface Bridge {
  isDesktopShell: boolean;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

function isOriginStatus(value: unknown): value is OriginStatus {
  const v = value as Partial<OriginStatus> | null;
  return !!v && typeof v.held === 'boolean' && typeof v.usualOrigin === 'string' && typeof v.origin === 'string';
}

export async function readOriginStatus(): Promise<OriginStatus | null> {
  const bridge = (globalThis as { __QEBO_SHELL__?: Bridge }).__QEBO_SHELL__;
  if (!bridge || bridge.isDesktopShell !== true) return null;
  try {
    const value = await bridge.invoke('origin_status');
    return isOriginStatus(value) ? value : null;
  } catch {
    return null;
  }
}

function portOf(origin: string): string {
  try {
    return new URL(origin).port;
  } catch {
    return origin;
  }
}

export function originWarningText(status: OriginStatus): string {
  return (
    `本机端口 ${portOf(status.usualOrigin)} 正被其他程序占用，本次改用端口 ${portOf(status.origin)}：` +
    '原地址下保存的登录状态、本地表和待上传的更改在该端口空出前看不到，这些数据没有删除。'
  );
}
