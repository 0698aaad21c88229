// Temporary surface of the "auth" store so that other areas compile; replaced by the real store.
import { defineStore } from 'pinia';

export const useAuthStore = defineStore('auth', {
  state: () => ({
    token: localStorage.getItem('access_token') || '',
    user: null as null | { id: string; username: string; nickname: string; role: string; permissions: string[] },
    profile: null as unknown,
    stadiumId: localStorage.getItem('stadium_id') || '',
    loading: false,
  }),
  getters: {
    isLoggedIn: (s) => s.token !== '',
  },
  actions: {
    hasPermission(_code?: string) {
      return true;
    },
    async fetchProfile() {},
    clearSession() {},
    async logout() {},
  },
});
