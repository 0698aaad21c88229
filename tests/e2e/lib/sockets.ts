// The page's WebSockets as the page itself makes them, counted in the page (pass `watchSockets`
// to `page.addInitScript` before the page loads). Under an installed page clock a socket is
// made, and a frame sent, inside the timer that the test runs: right after `clock.runFor` the
// counts say exactly whether it happened, where the back end's view of it would still be on
// its way. Each page function must stay self-contained: it is sent to the page as its source text.

export interface SocketsSeen {
  /** sockets the page has made */
  made: number;
  /** of those, how many have closed (refused handshakes included) */
  closed: number;
  /** text frames the page has sent, in order */
  sent: string[];
}

/** Wraps the page's WebSocket so that every socket made, closed and every text sent is counted. */
export function watchSockets(): void {
  const w = window as unknown as { __socketsSeen?: SocketsSeen; WebSocket: typeof WebSocket };
  if (w.__socketsSeen) return;
  const seen: SocketsSeen = (w.__socketsSeen = { made: 0, closed: 0, sent: [] });
  const Native = w.WebSocket;
  w.WebSocket = class extends Native {
    constructor(url: string | URL, protocols?: string | string[]) {
      super(url, protocols);
      seen.made++;
      this.addEventListener('close', () => seen.closed++);
    }
    send(data: string | ArrayBufferLike | Blob | ArrayBufferView) {
      if (typeof data === 'string') seen.sent.push(data);
      super.send(data);
    }
  };
}

/** What `watchSockets` has counted so far. */
export function socketsSeen(): SocketsSeen {
  return (window as unknown as { __socketsSeen?: SocketsSeen }).__socketsSeen ?? { made: 0, closed: 0, sent: [] };
}
