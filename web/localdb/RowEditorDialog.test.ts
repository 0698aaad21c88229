import { afterEach, describe, expect, it } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { reactive } from 'vue';
import ElementPlus from 'element-plus';
import RowEditorDialog from './RowEditorDialog.vue';
import { LONG_FIELD_UNITS, type RowEditorField } from './localDatabaseScreen';

afterEach(() => {
  document.body.innerHTML = '';
});

const field = (column: string, value: string, more: Partial<RowEditorField> = {}): RowEditorField => ({
  column,
  value,
  readonly: false,
  long: value.length > LONG_FIELD_UNITS,
  expanded: false,
  ...more,
});

describe('the row editor', () => {
  it('shows a long text by its length and start, and whole in a text area once asked', async () => {
    const body = '会员备注' + 'x'.repeat(1024 * 1024);
    const editor = reactive({ open: true, fields: [field('title', 'long'), field('body', body), field('photo', '[BLOB 3 字节] 00 01 02', { readonly: true })] });
    mount(RowEditorDialog, { props: { editor, saving: false }, global: { plugins: [ElementPlus] }, attachTo: document.body });
    await flushPromises();
    const dialog = document.body.querySelector('.el-dialog')!;
    // Nothing of the dialog holds the whole text until it is expanded.
    expect(dialog.textContent).toContain(`[文本 1048580 字] 会员备注${'x'.repeat(46)}…`);
    expect(dialog.textContent!.length).toBeLessThan(1000);
    expect([...dialog.querySelectorAll('input, textarea')].map((input) => (input as HTMLInputElement).value)).toEqual(['long', '[BLOB 3 字节] 00 01 02']);
    const expand = [...dialog.querySelectorAll('button')].find((b) => b.textContent?.trim() === '编辑全文')!;
    expand.click();
    await flushPromises();
    const area = dialog.querySelector('textarea')!;
    expect(area.value === body).toBe(true);
    area.value = 'changed';
    area.dispatchEvent(new Event('input'));
    expect(editor.fields[1].value).toBe('changed');
  });
});
