// Every icon of the Element Plus icon set as a global component under its export name.
import type { App, Component } from 'vue';
import * as ElementIcons from '@element-plus/icons-vue';

export function registerElementIcons(app: App): void {
  for (const [name, component] of Object.entries(ElementIcons)) {
    if (name === 'default') continue;
    app.component(name, component as Component);
  }
}
