// The page's entry: library styles first, then the global rules, then the components' own.
import 'element-plus/dist/index.css';
import './styles/global.css';
import { createApp } from 'vue';
import { createPinia } from 'pinia';
import ElementPlus from 'element-plus';
import App from './App.vue';
import '@/localdb/sqlWasm';
import { router } from './router';
import { registerElementIcons } from './icons';
import { registerServiceWorker } from './serviceWorker';
import { watchNetworkStatus } from '@/core/offlineAlert';

// Start-up marks for the page's own performance timeline (read by bench/startup.mjs): every
// module of the bundle has been evaluated here, and the app is mounted below.
performance.mark('qebo:script-evaluated');
const app = createApp(App);
app.use(createPinia());
app.use(router);
app.use(ElementPlus);
registerElementIcons(app);
app.mount('#app');
performance.mark('qebo:app-mounted');
void router.isReady().then(() => performance.mark('qebo:route-ready'));
watchNetworkStatus();
void registerServiceWorker();
