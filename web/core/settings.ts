// Page settings, fixed at build time from the build environment. Defaults point at the
// stand-in back end on loopback that the demo and the tests start.
const env = import.meta.env;

export const settings = {
  apiBaseUrl: env.VITE_API_BASE_URL || 'http://127.0.0.1:8787/api',
  socketUrl: env.VITE_SOCKET_URL || 'ws://127.0.0.1:8787/socket',
  loginAccount: env.VITE_LOGIN_ACCOUNT || '',
  loginPassword: env.VITE_LOGIN_PASSWORD || '',
} as const;
