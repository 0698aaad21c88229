// Build plugins of the page (see vite.config.ts): how the component library and its icons are
// cut into modules, so that each chunk holds what its own screens use.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import type { Plugin } from 'vite';

/**
 * Named imports of the component library ("element-plus", "element-plus/es") taken from each
 * component's own module instead of the library's index. Through the index, every module that
 * imports anything of the library depends on all of it, and a chunk that must hold what the
 * first screen imports cannot be told from the rest; through the components' own modules the
 * import graph says exactly which component each screen uses. Names the components' modules do
 * not export stay with the index.
 */
export function componentModules(libraryRoot: string): Plugin {
  const components = path.join(libraryRoot, 'es', 'components');
  const moduleOf = new Map<string, string>();
  for (const entry of readdirSync(components, { withFileTypes: true })) {
    if (!entry.isDirectory()) continue;
    const file = path.join(components, entry.name, 'index.mjs');
    let source: string;
    try {
      source = readFileSync(file, 'utf8');
    } catch {
      continue;
    }
    for (const list of source.matchAll(/^export \{([^}]*)\};?$/gm)) {
      for (const item of list[1].split(',')) {
        const exported = item.trim().split(/\s+as\s+/).pop()!;
        if (/^(El|v)[A-Z]\w*$/.test(exported) && !moduleOf.has(exported)) moduleOf.set(exported, `element-plus/es/components/${entry.name}/index.mjs`);
      }
    }
  }
  const named = /import\s*\{([^}]*)\}\s*from\s*(['"])element-plus(?:\/es)?\2;?/g;
  return {
    name: 'qebo-component-modules',
    apply: 'build',
    enforce: 'post',
    transform(code, id) {
      if (id.includes('/node_modules/') || !code.includes('element-plus')) return null;
      let changed = false;
      const out = code.replace(named, (whole, list: string) => {
        const rest: string[] = [];
        const own: string[] = [];
        for (const item of list.split(',').map((s) => s.trim()).filter(Boolean)) {
          const [imported, local] = item.split(/\s+as\s+/);
          const from = moduleOf.get(imported);
          if (from) own.push(`import { ${imported}${local ? ` as ${local}` : ''} } from '${from}';`);
          else rest.push(item);
        }
        if (own.length === 0) return whole;
        changed = true;
        return own.join('\n') + (rest.length > 0 ? `\nimport { ${rest.join(', ')} } from 'element-plus';` : '');
      });
      return changed ? { code: out, map: null } : null;
    },
  };
}

const ICONS_ID = '\0qebo-icons';
const ICON_PREFIX = '\0qebo-icon:';

/**
 * The icon package ("@element-plus/icons-vue") as one module per icon. The package ships all of
 * its icons in one file, which a chunk can only hold whole or not at all: the entry held every
 * icon of every screen. Cut along the package's own "// src/components/NAME.vue" sections, each
 * icon lands in the chunk of the screens that show it.
 */
export function iconModules(packageRoot: string): Plugin {
  let sections: Map<string, string> | null = null;
  let exportsOf: Map<string, string> | null = null;
  function read() {
    if (sections && exportsOf) return { sections, exportsOf };
    const source = readFileSync(path.join(packageRoot, 'dist', 'index.js'), 'utf8');
    sections = new Map();
    exportsOf = new Map();
    const parts = source.split(/^\/\/ src\/components\/([a-z0-9-]+)\.vue$/m);
    for (let i = 1; i + 1 < parts.length; i += 2) {
      const body = parts[i + 1].split(/^export \{/m)[0];
      const component = body.match(/^}\), ([a-z0-9_]+_default) = (_sfc_main\d*);$/m);
      if (!component) throw new Error(`icon ${parts[i]}: the package's layout is not the one this build cuts`);
      sections.set(component[1], body.replace(component[0], `});\nexport default ${component[2]};`));
    }
    const list = source.match(/^export \{([^}]*)\};?\s*$/m);
    if (!list) throw new Error('the icon package has no export list');
    for (const item of list[1].split(',').map((s) => s.trim()).filter(Boolean)) {
      const [local, exported] = item.split(/\s+as\s+/);
      if (sections.has(local)) exportsOf.set(exported ?? local, local);
    }
    if (exportsOf.size < 100) throw new Error(`the icon package yielded ${exportsOf.size} icons only`);
    return { sections, exportsOf };
  }
  const named = /import\s*\{([^}]*)\}\s*from\s*(['"])@element-plus\/icons-vue\2;?/g;
  return {
    name: 'qebo-icon-modules',
    apply: 'build',
    enforce: 'pre',
    // Named imports of icons (the library's components import theirs so too) go to the icons'
    // own modules; only an import of the whole set would still meet the set's module.
    transform: {
      order: 'post',
      handler(code) {
        if (!code.includes('@element-plus/icons-vue')) return null;
        const { exportsOf } = read();
        let changed = false;
        const out = code.replace(named, (whole, list: string) => {
          const items = list.split(',').map((s) => s.trim()).filter(Boolean);
          const parts = items.map((item) => item.split(/\s+as\s+/));
          if (!parts.every(([name]) => exportsOf.has(name))) return whole;
          changed = true;
          return parts.map(([name, local]) => `import ${local ?? name} from ${JSON.stringify(ICON_PREFIX + exportsOf.get(name))};`).join('\n');
        });
        return changed ? { code: out, map: null } : null;
      },
    },
    resolveId(source) {
      if (source === '@element-plus/icons-vue') return { id: ICONS_ID, moduleSideEffects: false };
      if (source.startsWith(ICON_PREFIX)) return { id: source, moduleSideEffects: false };
      return null;
    },
    load(id) {
      if (id === ICONS_ID) {
        const { exportsOf } = read();
        return [...exportsOf].map(([name, local]) => `export { default as ${name} } from ${JSON.stringify(ICON_PREFIX + local)};`).join('\n');
      }
      if (id.startsWith(ICON_PREFIX)) {
        const code = read().sections.get(id.slice(ICON_PREFIX.length));
        if (code === undefined) throw new Error(`no icon ${id.slice(ICON_PREFIX.length)}`);
        return code;
      }
      return null;
    },
  };
}

/**
 * Named imports of lodash ("lodash-unified", which the component library imports, and
 * "lodash-es") taken from each function's own module, for the reason given at
 * `componentModules`.
 */
export function lodashModules(): Plugin {
  const named = /import\s*\{([^}]*)\}\s*from\s*(['"])lodash-(?:unified|es)\2;?/g;
  return {
    name: 'qebo-lodash-modules',
    apply: 'build',
    transform(code) {
      if (!code.includes('lodash-')) return null;
      let changed = false;
      const out = code.replace(named, (whole, list: string) => {
        const parts = list.split(',').map((s) => s.trim()).filter(Boolean).map((item) => item.split(/\s+as\s+/));
        if (!parts.every(([name]) => /^[A-Za-z]\w*$/.test(name))) return whole;
        changed = true;
        return parts.map(([name, local]) => `import ${local ?? name} from 'lodash-es/${name}.js';`).join('\n');
      });
      return changed ? { code: out, map: null } : null;
    },
  };
}
