// Temporary surface of the light controller; replaced by the real one.
export interface LightController {
  start(): Promise<void>;
  stop(): void;
}
export function createLightController(): LightController {
  return { start: async () => {}, stop: () => {} };
}
