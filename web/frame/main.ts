// The page's entry: the global rules, then the components' own. The component library's
// components and their style sheets come with the screens that use them (see vite.config.ts).
import './styles/global.css';
import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import { router } from './router';
import { registerServiceWorker } from './serviceWorker';
import { watchNetworkStatus } from '@/core/offlineAlert';
import { watchPageFailures } from '@/core/supportLog';

// Start-up marks for the page's own performance timeline (read by bench/startup.mjs): every
// module of the entry script has been evaluated here, and the app is mounted below.
performance.mark('qebo:script-evaluated');
watchPageFailures();
const app = createApp(App);
app.use(createPinia());
app.use(router);
app.mount('#app');
performance.mark('qebo:app-mounted');
void router.isReady().then(() => performance.mark('qebo:route-ready'));
watchNetworkStatus();
void registerServiceWorker();
