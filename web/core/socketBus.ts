// Temporary surface of the socket bus so that other areas compile; replaced by the real bus.
export interface SocketMessage {
  type: string;
  data?: any;
  time?: unknown;
  title?: string;
  content?: string;
  level?: string;
  msg?: string;
  [key: string]: unknown;
}
export type SocketHandler = (message: SocketMessage) => void;
const handlers = new Set<SocketHandler>();
/** Subscribes to every socket message other than "PONG" and "welcome"; returns the unsubscribe. */
export function onSocketMessage(handler: SocketHandler): () => void {
  handlers.add(handler);
  return () => handlers.delete(handler);
}
/** Sends when the socket is open; false otherwise. */
export function sendSocketMessage(_message: unknown): boolean {
  return false;
}
