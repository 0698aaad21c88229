// The page-wide socket bus: subscribers to the back-end socket's messages, and sending on the
// socket that the "messages" store holds. The subscriber set lives for the page, across every
// stop and start of the socket.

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

/** What the bus needs of the socket the store holds. */
export interface SocketSender {
  send(message: unknown): boolean;
}

/**
 * One list of subscribers, called in the order they subscribed; a subscriber that throws is
 * logged under `what` and does not keep the later ones from the call.
 */
function subscriberList<T>(what: string) {
  const subscribers = new Set<(value: T) => void>();
  return {
    add(handler: (value: T) => void): () => void {
      subscribers.add(handler);
      return () => {
        subscribers.delete(handler);
      };
    },
    deliver(value: T): void {
      for (const handler of [...subscribers]) {
        try {
          handler(value);
        } catch (error) {
          console.error(`[Socket] ${what} failed`, error);
        }
      }
    },
  };
}

const messageSubscribers = subscriberList<SocketMessage>('a message subscriber');
const openSubscribers = subscriberList<void>('an open subscriber');
let activeSocket: SocketSender | null = null;

/** Subscribes to every socket message other than "PONG" and "welcome"; returns the unsubscribe. */
export function onSocketMessage(handler: SocketHandler): () => void {
  return messageSubscribers.add(handler);
}

/**
 * Calls every subscriber with the message, in the order they subscribed. A subscriber that
 * throws is logged and does not keep the later ones from the message.
 */
export function deliverSocketMessage(message: SocketMessage): void {
  messageSubscribers.deliver(message);
}

/**
 * Subscribes to the socket's opens, the first one and each after the socket was down: what was
 * pushed before an open reached nobody. Returns the unsubscribe.
 */
export function onSocketOpen(handler: () => void): () => void {
  return openSubscribers.add(handler);
}

/** The "messages" store reports each open of its socket; a throwing subscriber is logged. */
export function deliverSocketOpen(): void {
  openSubscribers.deliver();
}

/** Sends when the store's socket is open; false otherwise (nothing is queued). */
export function sendSocketMessage(message: unknown): boolean {
  return activeSocket ? activeSocket.send(message) : false;
}

/** The "messages" store hands the bus the socket it holds (or none). */
export function setActiveSocket(socket: SocketSender | null): void {
  activeSocket = socket;
}
