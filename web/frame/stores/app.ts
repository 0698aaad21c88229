// The "app" store: colour theme and the dock entries (the socket's connection flag is the
// "messages" store's).
import { defineStore } from 'pinia';
import { markRaw, type Component } from 'vue';
import { Box, Coin, DataAnalysis, Goods, Grid, House, Operation, ShoppingCart, User } from '@element-plus/icons-vue';

export type Theme = 'dark' | 'light';

export interface MenuItem {
  key: string;
  label: string;
  path: string;
  permission: string;
  icon: Component;
}

export const THEME_KEY = 'app_theme';

function readTheme(): Theme {
  try {
    return localStorage.getItem(THEME_KEY) === 'light' ? 'light' : 'dark';
  } catch {
    return 'dark';
  }
}

const entry = (key: string, label: string, path: string, permission: string, icon: Component): MenuItem => ({
  key,
  label,
  path,
  permission,
  icon: markRaw(icon),
});

export const MENU_ITEMS: readonly MenuItem[] = Object.freeze([
  entry('business', '商品', '/business', 'business:read', ShoppingCart),
  entry('assistant', '助教', '/assistant', 'assistant:read', User),
  entry('order', '挂账', '/order', 'order:read', Coin),
  entry('goods', '结账', '/goods', 'goods:read', Goods),
  entry('member', '会员', '/member', 'member:read', User),
  entry('overview', 'QEBO', '/overview', 'overview:read', House),
  entry('stock', '预订', '/stock', 'stock:read', Box),
  entry('data', '数据', '/data', 'data:read', DataAnalysis),
  entry('setting', '更多', '/setting', 'setting:read', Grid),
  entry('app', '应用', '/app', 'app:read', Operation),
]);

export const useAppStore = defineStore('app', {
  state: () => ({
    theme: readTheme() as Theme,
    menuItems: markRaw([...MENU_ITEMS]) as MenuItem[],
  }),
  actions: {
    initTheme() {
      document.documentElement.setAttribute('data-theme', this.theme);
    },
    toggleTheme() {
      this.theme = this.theme === 'dark' ? 'light' : 'dark';
      try {
        localStorage.setItem(THEME_KEY, this.theme);
      } catch {
        /* storage unavailable: the theme still switches for this page load */
      }
      document.documentElement.setAttribute('data-theme', this.theme);
    },
  },
});
