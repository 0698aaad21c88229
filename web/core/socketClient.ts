// The back-end socket: connects with the login token, sends a text heartbeat while open,
// reconnects after a loss with a growing wait, parses and logs what arrives and feeds the
// server's time into the server clock.
import { backoffWait } from './backoff';
import { systemClock, type Clock } from './clock';
import { settings } from './settings';
import { updateServerTimeOffset } from './serverClock';
import type { SocketMessage } from './socketBus';
import { readToken } from './session';

export interface SocketHandlers {
  open?: () => void;
  message?: (message: SocketMessage, event: MessageEvent) => void;
  error?: (event: Event) => void;
  close?: (event: CloseEvent) => void;
}

export interface SocketClientOptions {
  maxReconnectAttempts?: number;
  reconnectDelay?: number;
  token?: string;
  /**
   * Asked when the counted attempts are used up: while it answers true the client keeps trying
   * at the last interval and at once on the window's "online" event. By default: while a login
   * token is stored.
   */
  keepTrying?: () => boolean;
  /** What the heartbeat, the reconnection waits and the log's rate limit run on. */
  clock?: Clock;
}

export const HEARTBEAT_INTERVAL = 50_000;
export const UNAUTHORIZED_LOG_INTERVAL = 15_000;
const UNAUTHORIZED_MSG = '请先登录';

function tokenStored(): boolean {
  return readToken() !== '';
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export class SocketClient {
  url: string;
  handlers: SocketHandlers;
  token: string;
  maxReconnectAttempts: number;
  reconnectDelay: number;
  socket: WebSocket | null = null;
  manuallyClosed = false;
  reconnectAttempts = 0;
  reconnectTimer: unknown = null;
  heartbeatTimer: unknown = null;
  lastUnauthorizedLogAt = 0;
  private readonly keepTrying: () => boolean;
  private readonly clock: Clock;
  private onlineBound = false;
  private exhaustedReported = false;

  constructor(url: string = settings.socketUrl, handlers: SocketHandlers = {}, options: SocketClientOptions = {}) {
    this.url = url;
    this.handlers = handlers;
    this.token = options.token ?? '';
    this.maxReconnectAttempts = options.maxReconnectAttempts ?? 8;
    this.reconnectDelay = options.reconnectDelay ?? 1200;
    this.keepTrying = options.keepTrying ?? tokenStored;
    this.clock = options.clock ?? systemClock;
  }

  getConnectionUrl(): string {
    if (!this.token) return this.url;
    const url = new URL(this.url);
    url.searchParams.set('token', this.token);
    return url.toString();
  }

  connect(): void {
    const current = this.socket;
    if (current && (current.readyState === WebSocket.CONNECTING || current.readyState === WebSocket.OPEN)) return;
    this.manuallyClosed = false;
    this.bindOnline();
    let ws: WebSocket;
    try {
      ws = new WebSocket(this.getConnectionUrl());
    } catch (error) {
      // A URL or scheme the engine refuses: no socket this time, the usual waits apply.
      // The engine's message quotes the address, token included: log only what kind of failure.
      console.error('[Socket] could not open the connection:', (error as Error)?.name ?? 'Error');
      this.socket = null;
      this.scheduleReconnect();
      return;
    }
    this.socket = ws;
    ws.onopen = () => {
      if (this.socket !== ws) return;
      this.reconnectAttempts = 0;
      this.exhaustedReported = false;
      this.startHeartbeat();
      this.handlers.open?.();
    };
    ws.onmessage = (event: MessageEvent) => {
      if (this.socket !== ws) return;
      const raw = typeof event.data === 'string' ? event.data : String(event.data);
      const message = this.parseMessage(raw);
      this.logReceivedMessage(raw, message);
      if (message.type === 'PONG' || message.type === 'welcome') {
        updateServerTimeOffset(message.time);
        return;
      }
      this.handlers.message?.(message, event);
    };
    ws.onerror = (event: Event) => {
      if (this.socket !== ws) return;
      this.handlers.error?.(event);
    };
    ws.onclose = (event: CloseEvent) => {
      // A socket replaced by a newer one says nothing more; one dropped by close() still
      // reports its close, without reconnecting.
      if (this.socket !== ws && this.socket !== null) return;
      this.stopHeartbeat();
      this.handlers.close?.(event);
      if (this.socket === ws && !this.manuallyClosed) this.scheduleReconnect();
    };
  }

  send(message: unknown): boolean {
    const ws = this.socket;
    if (!ws || ws.readyState !== WebSocket.OPEN) return false;
    ws.send(JSON.stringify(message));
    return true;
  }

  close(): void {
    this.cancelReconnect();
    this.stopHeartbeat();
    this.manuallyClosed = true;
    this.unbindOnline();
    const ws = this.socket;
    this.socket = null;
    if (ws) ws.close();
  }

  scheduleReconnect(): void {
    // attempt n waits n times the delay; past the counted attempts, the last interval again
    const waits = { firstMs: this.reconnectDelay, stepMs: this.reconnectDelay, maxMs: this.reconnectDelay * this.maxReconnectAttempts };
    if (this.reconnectAttempts >= this.maxReconnectAttempts) {
      if (!this.keepTrying()) {
        console.warn('[Socket] reconnection given up: no login token is stored');
        return;
      }
      if (!this.exhaustedReported) {
        this.exhaustedReported = true;
        console.warn('[Socket] reconnection attempts used up; still retrying', {
          attempts: this.reconnectAttempts,
          interval: waits.maxMs,
        });
      }
    } else {
      this.reconnectAttempts += 1;
    }
    const wait = backoffWait(waits, this.reconnectAttempts);
    this.cancelReconnect();
    this.reconnectTimer = this.clock.setTimeout(() => {
      this.reconnectTimer = null;
      this.connect();
    }, wait);
  }

  startHeartbeat(): void {
    this.stopHeartbeat();
    this.heartbeatTimer = this.clock.setInterval(() => {
      const ws = this.socket;
      if (ws && ws.readyState === WebSocket.OPEN) ws.send('PING');
    }, HEARTBEAT_INTERVAL);
  }

  stopHeartbeat(): void {
    if (this.heartbeatTimer !== null) this.clock.clearInterval(this.heartbeatTimer);
    this.heartbeatTimer = null;
  }

  parseMessage(raw: string): SocketMessage {
    let value: unknown;
    try {
      value = JSON.parse(raw);
    } catch {
      return { type: 'raw', data: raw };
    }
    // JSON that is not an object (null, a number, a list) carries no type: pass it on as text.
    if (!isObject(value)) return { type: 'raw', data: raw };
    return value as SocketMessage;
  }

  logReceivedMessage(raw: string, payload: SocketMessage): void {
    if (payload.type === 'error' && payload.msg === UNAUTHORIZED_MSG) {
      const now = this.clock.now();
      if (this.lastUnauthorizedLogAt !== 0 && now - this.lastUnauthorizedLogAt < UNAUTHORIZED_LOG_INTERVAL) return;
      this.lastUnauthorizedLogAt = now;
    }
    console.info('[Socket] received message', { raw, payload });
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer !== null) this.clock.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  private readonly handleOnline = (): void => {
    if (this.manuallyClosed || !this.keepTrying()) return;
    const ws = this.socket;
    if (ws && (ws.readyState === WebSocket.CONNECTING || ws.readyState === WebSocket.OPEN)) return;
    this.cancelReconnect();
    this.connect();
  };

  private bindOnline(): void {
    if (this.onlineBound || typeof window === 'undefined') return;
    window.addEventListener('online', this.handleOnline);
    this.onlineBound = true;
  }

  private unbindOnline(): void {
    if (!this.onlineBound) return;
    window.removeEventListener('online', this.handleOnline);
    this.onlineBound = false;
  }
}
