import { describe, expect, it } from 'vitest';
import { createApp } from 'vue';
import * as ElementIcons from '@element-plus/icons-vue';
import { registerElementIcons } from './icons';

describe('registerElementIcons', () => {
  it('registers every icon of the set under its export name', () => {
    const app = createApp({});
    registerElementIcons(app);
    const names = Object.keys(ElementIcons).filter((n) => n !== 'default');
    expect(names.length).toBe(293);
    for (const name of names) expect(app.component(name)).toBe((ElementIcons as Record<string, unknown>)[name]);
    expect(['Sunny', 'Moon', 'ArrowLeft', 'Search', 'Close'].every((n) => app.component(n))).toBe(true);
  });
});
