// Temporary surface of the server clock; replaced by the real one.
/** Local clock plus the offset learnt from the socket's "PONG" and "welcome". */
export function serverNow(): number {
  return Date.now();
}
