// The "messages" store: owns the one back-end socket while a signed-in screen is shown, reports
// its state to the connection flag and keeps the live notices of the message centre.
import { defineStore } from 'pinia';
import { markRaw } from 'vue';
import { settings } from '../settings';
import { SocketClient } from '../socketClient';
import { deliverSocketMessage, deliverSocketOpen, setActiveSocket, type SocketMessage } from '../socketBus';
import { readToken } from '../session';

export type MessageType = 'system' | 'business' | 'warning' | string;

export interface MessageItem {
  id: number;
  title: string;
  content: string;
  type: MessageType;
  read: boolean;
  createdAt: string;
}

const two = (n: number) => String(n).padStart(2, '0');

/** zh-CN date-time with a 24-hour clock: "2026/1/5 09:03:04". */
export function formatZhDateTime(date: Date): string {
  return (
    `${date.getFullYear()}/${date.getMonth() + 1}/${date.getDate()} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
  );
}

function text(value: unknown, fallback: string): string {
  if (value === undefined || value === null) return fallback;
  let s: string;
  try {
    s = typeof value === 'string' ? value : String(value);
  } catch {
    // An object whose "toString" is no function (JSON can send one) has no text.
    return fallback;
  }
  return s === '' ? fallback : s;
}

let lastId = 0;

export const useMessagesStore = defineStore('messages', {
  state: () => ({
    list: [] as MessageItem[],
    socket: null as SocketClient | null,
    initialized: false,
    /** The socket is open; not connected until a socket has really opened. The frame shows it. */
    connected: false,
  }),
  getters: {
    unreadCount: (s) => s.list.filter((m) => !m.read).length,
  },
  actions: {
    initMessageCenter() {
      if (this.initialized) return;
      this.initialized = true;
      this.connectSocket();
    },
    connectSocket() {
      if (this.socket) return;
      const token = readToken();
      if (!token) {
        this.connected = false;
        console.warn('[Socket] skipped connection because no login token is available');
        return;
      }
      // Events of a client that this store has already dropped or replaced are ignored.
      const current = () => this.socket === client;
      const opened = () => {
        this.connected = true;
        deliverSocketOpen();
      };
      const client: SocketClient = markRaw(
        new SocketClient(
          settings.socketUrl,
          {
            open: () => current() && opened(),
            close: () => current() && (this.connected = false),
            error: () => current() && (this.connected = false),
            message: (message) => {
              if (current()) this.deliver(message);
            },
          },
          { token },
        ),
      );
      this.socket = client;
      setActiveSocket(client);
      client.connect();
    },
    deliver(message: SocketMessage) {
      deliverSocketMessage(message);
      this.addSocketMessage(message);
    },
    addSocketMessage(message: SocketMessage) {
      if (message.type !== 'message') return;
      const now = Date.now();
      // Ids stay unique when two notices arrive within one millisecond.
      const id = now > lastId ? now : lastId + 1;
      lastId = id;
      this.list.unshift({
        id,
        title: text(message.title, '实时消息'),
        content: text(message.content, '收到一条新的实时推送。'),
        type: text(message.level, 'system'),
        read: false,
        createdAt: formatZhDateTime(new Date(now)),
      });
    },
    markRead(id: number) {
      const item = this.list.find((m) => m.id === id);
      if (item) item.read = true;
    },
    markAllRead() {
      for (const m of this.list) m.read = true;
    },
    stopMessageCenter() {
      const client = this.socket;
      this.socket = null;
      this.initialized = false;
      if (client) {
        setActiveSocket(null);
        client.close();
        this.connected = false;
      }
    },
  },
});
