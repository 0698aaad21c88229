export function descriptorsOf(pid: number | 'self'): string[];
export function socketsOf(pid: number | 'self'): Set<string>;
export function listeningSockets(): Map<string, number>;
export function listeningPortOf(pid: number): number | undefined;
