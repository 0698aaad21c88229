// The route table, the one router, its navigation guard and its watch on screens that fail to load.
import {
  createRouter,
  createWebHistory,
  type LocationQueryRaw,
  type RouteRecordRaw,
  type Router,
  type RouterHistory,
} from 'vue-router';
import LoginView from '@/core/LoginView.vue';
import { useAuthStore } from '@/core/stores/auth';
import { LAYOUT_ROUTE, screenChunk, watchScreenLoads } from './screenLoad';

// The login screen and the frame come with the entry script, and nothing else: the signed-in
// layout (dock, "更多", message centre, user menu, the socket, the light relay and the sync) and
// every screen in it come with scripts (and style sheets) of their own, fetched when a route
// that needs them is first entered, so the login screen paints without waiting for them.
const MainLayout = screenChunk(() => import('./layout/MainLayout.vue'));
const ForbiddenView = screenChunk(() => import('./views/ForbiddenView.vue'));
const ModulePlaceholderView = screenChunk(() => import('./views/ModulePlaceholderView.vue'));
const DashboardView = screenChunk(() => import('@/floor/DashboardView.vue'));
const LocalDatabaseView = screenChunk(() => import('@/localdb/LocalDatabaseView.vue'));
const HangAccountView = screenChunk(() => import('@/orders/hangAccount/HangAccountView.vue'));
const MemberView = screenChunk(() => import('@/orders/member/MemberView.vue'));
const AssistantOrderView = screenChunk(() => import('@/orders/AssistantOrderView.vue'));
const ProductOrderView = screenChunk(() => import('@/orders/ProductOrderView.vue'));

declare module 'vue-router' {
  interface RouteMeta {
    title?: string;
    permission?: string;
    menuKey?: string;
    description?: string;
  }
}

export const APP_TITLE = '栖木计费系统';

export const routes: RouteRecordRaw[] = [
  { path: '/login', name: 'login', component: LoginView, meta: { title: '登录' } },
  {
    path: '/',
    name: LAYOUT_ROUTE,
    component: MainLayout,
    redirect: '/overview',
    children: [
      {
        path: 'hang-account',
        name: 'hang-account',
        component: HangAccountView,
        meta: { title: '挂账', permission: 'order:read', description: '挂账订单查询与收银处理' },
      },
      {
        path: 'overview',
        name: 'overview',
        component: DashboardView,
        meta: { title: '概况', permission: 'overview:read', menuKey: 'overview' },
      },
      {
        path: 'business',
        name: 'business',
        component: ProductOrderView,
        meta: { title: '商品', permission: 'business:read', menuKey: 'business', description: '商品选择和下单区域。' },
      },
      {
        path: 'goods',
        name: 'goods',
        component: ModulePlaceholderView,
        meta: {
          title: '商品',
          permission: 'goods:read',
          menuKey: 'goods',
          description: '商品资料、售价、上下架和会员可购买范围会放在这里。',
        },
      },
      {
        path: 'assistant',
        name: 'assistant',
        component: AssistantOrderView,
        meta: {
          title: '助教',
          permission: 'assistant:read',
          menuKey: 'assistant',
          description: '助教档案、排班和服务记录会放在这里。',
        },
      },
      {
        path: 'stock',
        name: 'stock',
        component: ModulePlaceholderView,
        meta: { title: '库存', permission: 'stock:read', menuKey: 'stock', description: '库存查询、入库、出库和预警会放在这里。' },
      },
      {
        path: 'member',
        name: 'member',
        component: MemberView,
        meta: {
          title: '会员',
          permission: 'member:read',
          menuKey: 'member',
          description: '会员资料、会员卡、充值和消费记录会放在这里。',
        },
      },
      {
        path: 'order',
        name: 'order',
        component: ModulePlaceholderView,
        meta: { title: '订单', permission: 'order:read', menuKey: 'order', description: '开台订单、商品订单和支付流水会放在这里。' },
      },
      {
        path: 'report',
        name: 'report',
        component: ModulePlaceholderView,
        meta: {
          title: '报表',
          permission: 'report:read',
          menuKey: 'report',
          description: '营业报表、收入分析和会员增长统计会放在这里。',
        },
      },
      {
        path: 'setting',
        name: 'setting',
        component: ModulePlaceholderView,
        meta: {
          title: '设置',
          permission: 'setting:read',
          menuKey: 'setting',
          description: '场馆信息、桌台规则、计费规则和员工账号会放在这里。',
        },
      },
      {
        path: 'data',
        name: 'data',
        component: LocalDatabaseView,
        meta: { title: '数据', permission: 'data:read', menuKey: 'data', description: '数据备份、导入导出和系统日志会放在这里。' },
      },
      {
        path: 'app',
        name: 'app',
        component: ModulePlaceholderView,
        meta: { title: '应用', permission: 'app:read', menuKey: 'app', description: '扩展应用、第三方平台和增值服务会放在这里。' },
      },
    ],
  },
  { path: '/403', name: 'forbidden', component: ForbiddenView, meta: { title: '无权限' } },
  { path: '/:pathMatch(.*)*', redirect: '/overview' },
];

/** Query text with every reserved character percent-encoded ("/", "?", "=" included). */
export function stringifyQuery(query: LocationQueryRaw | undefined): string {
  const parts: string[] = [];
  for (const [key, value] of Object.entries(query ?? {})) {
    const values = Array.isArray(value) ? value : [value];
    for (const v of values) {
      if (v === undefined) continue;
      parts.push(v === null ? encodeURIComponent(key) : `${encodeURIComponent(key)}=${encodeURIComponent(String(v))}`);
    }
  }
  return parts.join('&');
}

/** Installs the one before-each guard. */
export function installGuard(router: Router): void {
  router.beforeEach(async (to) => {
    document.title = `${to.meta.title || '概况'} - ${APP_TITLE}`;
    const auth = useAuthStore();
    if (to.path === '/login') return auth.isLoggedIn ? '/overview' : true;
    const toLogin = `/login?redirect=${encodeURIComponent(to.fullPath)}`;
    if (!auth.isLoggedIn) return toLogin;
    if (!auth.profile) {
      // A profile that cannot be loaded ends the session (or lets the user retry) instead of
      // leaving an empty window behind a cancelled navigation.
      const loaded = await auth.ensureProfile();
      if (loaded === false) return false;
      if (loaded !== true) return toLogin;
    }
    return auth.hasPermission(to.meta.permission) ? true : '/403';
  });
}

export function createAppRouter(history: RouterHistory = createWebHistory()): Router {
  const router = createRouter({ history, routes, stringifyQuery });
  installGuard(router);
  watchScreenLoads(router);
  return router;
}

export const router = createAppRouter();
