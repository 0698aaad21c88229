/// <reference types="vite/client" />
interface ImportMetaEnv {
  /** Back-end base URL, ending in "/api". */
  readonly VITE_API_BASE_URL?: string;
  /** Socket URL of the back end ("/socket"). */
  readonly VITE_SOCKET_URL?: string;
  /** Initial account and password of the login form (empty unless set). */
  readonly VITE_LOGIN_ACCOUNT?: string;
  readonly VITE_LOGIN_PASSWORD?: string;
}
interface ImportMeta { readonly env: ImportMetaEnv }
declare module '*.vue' {
  import type { DefineComponent } from 'vue';
  const component: DefineComponent<object, object, unknown>;
  export default component;
}
