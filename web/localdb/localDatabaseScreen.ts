// What the local-database screen does: its state and every action of its toolbar, preview,
// order join and two editors. It talks only to `localDatabaseApi` and `demoOrderApi`, handed in
// so that it runs on a fake IndexedDB in unit tests.
//
// Rows are edited and deleted under the key they are stored with (the page of rows carries it),
// never under the value of an `id` column: imported tables whose ids repeat or are missing are
// keyed by position. A failing action says why in an error toast.
import { reactive, readonly, shallowRef } from 'vue';
import { ElMessage, ElMessageBox } from 'element-plus';
import type { LocalRow, LocalTablePage, RowKey } from './localDb';
import { progressText, type ImportProgress, type LocalDatabaseApi, type LocalTableSummary, type ImportFile } from './localDatabaseApi';
import type { DemoOrderApi, DemoOrderRow } from './demoOrders';
import { cellText, fieldOf, isBlob, setField } from './cellText';
import { nameForMessage } from './sqliteRefusals';

export interface Toasts {
  success(text: string): void;
  warning(text: string): void;
  error(text: string): void;
}

/** Resolves when confirmed, rejects when cancelled or closed. */
export type ConfirmBox = (message: string, title: string) => Promise<unknown>;

export interface LocalDatabaseScreenDeps {
  api: LocalDatabaseApi;
  orders: DemoOrderApi;
  toast?: Toasts;
  confirm?: ConfirmBox;
  /** Milliseconds since 1970-01-01 UTC. */
  now?: () => number;
  /** Where a failed action's error goes besides its toast. */
  log?: (message: string, error: unknown) => void;
}

/** One field of the row editor; a blob is shown but not edited. */
export interface RowEditorField {
  column: string;
  value: string;
  readonly: boolean;
  /**
   * The value is long (`LONG_FIELD_UNITS`): the editor holds it whole but shows its start and
   * length until staff ask to edit it (`expanded`). Laying out a text of a megabyte in a field
   * takes the engine seconds, so the dialog would open that late.
   */
  long: boolean;
  expanded: boolean;
}

/** Length (in UTF-16 units) from which a field's text is shown short until it is expanded. */
export const LONG_FIELD_UNITS = 20_000;

export const PREVIEW_LIMIT = 100;
export const ORDER_PAGE_LIMIT = 50;

export const emptyOrderForm = (): DemoOrderRow => ({
  orderKey: undefined,
  orderId: '',
  memberId: '',
  memberName: '',
  phone: '',
  level: '',
  amount: 0,
  status: '',
  createdAt: '',
});

const defaultToasts: Toasts = {
  success: (text) => void ElMessage.success(text),
  warning: (text) => void ElMessage.warning(text),
  error: (text) => void ElMessage.error(text),
};

const defaultConfirm: ConfirmBox = (message, title) =>
  ElMessageBox.confirm(message, title, { type: 'warning', dangerouslyUseHTMLString: false });

export function errorText(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return fallback;
}

export type LocalDatabaseScreen = ReturnType<typeof createLocalDatabaseScreen>;

/** An import's progress as a share: the read takes the first nine tenths, the write the rest. */
function percentOf(progress: ImportProgress): number {
  const share = (done: number, of: number) => (of > 0 ? Math.min(1, done / of) : 0);
  const percent = progress.phase === 'reading' ? 90 * share(progress.rowsRead, progress.rows) : 90 + 10 * share(progress.written, progress.total);
  return Math.floor(percent);
}

export function createLocalDatabaseScreen(deps: LocalDatabaseScreenDeps) {
  const { api, orders } = deps;
  const toast = deps.toast ?? defaultToasts;
  const confirm = deps.confirm ?? defaultConfirm;
  const now = deps.now ?? Date.now;
  const log = deps.log ?? ((message, error) => console.error(message, error));

  const state = reactive({
    busy: false,
    /** A row save or delete is being written; a second one waits for it to end. */
    rowWriting: false,
    tables: [] as LocalTableSummary[],
    pendingCount: 0,
    orderRows: [] as DemoOrderRow[],
    orderTotal: 0,
    /** How far the page's running import is, as staff read it (whichever screen started it); empty when none runs. */
    importProgress: '',
    /** The same as a share from 0 to 100. */
    importPercent: 0,
  });
  const stopHearing = api.onImportProgress((progress) => {
    state.importProgress = progress ? progressText(progress) : '';
    state.importPercent = progress ? percentOf(progress) : 0;
  });
  // The open table is replaced whole, never changed in place: no deep reactivity over its rows.
  const openTable = shallowRef<LocalTablePage | null>(null);
  const rowEditor = reactive({
    open: false,
    tableName: '',
    rowKey: undefined as RowKey,
    fields: [] as RowEditorField[],
  });
  // The row being edited, kept out of the reactive state as the stored record it is.
  let editingRow: LocalRow | null = null;
  const orderEditor = reactive({ open: false, form: emptyOrderForm() });
  let openRequest = 0;

  async function failed(fallback: string, error: unknown) {
    log(`[LocalDatabase] ${fallback}`, error);
    toast.error(errorText(error, fallback));
  }

  /** Runs a toolbar-style action with the busy flag set; one at a time. */
  async function busyAction(fallback: string, steps: () => Promise<void>): Promise<void> {
    if (state.busy) return;
    state.busy = true;
    try {
      await steps();
    } catch (error) {
      await failed(fallback, error);
    } finally {
      state.busy = false;
    }
  }

  /** Runs a row save or delete; one at a time, so two clicks never write the row twice at once. */
  async function rowAction(fallback: string, steps: () => Promise<void>): Promise<void> {
    if (state.rowWriting) return;
    state.rowWriting = true;
    try {
      await steps();
    } catch (error) {
      await failed(fallback, error);
    } finally {
      state.rowWriting = false;
    }
  }

  async function refreshPending() {
    state.pendingCount = (await api.listPendingSync()).length;
  }

  async function loadTables() {
    state.tables = await api.listTables();
  }

  async function loadOrders() {
    const list = await orders.getDemoOrderList({ offset: 0, limit: ORDER_PAGE_LIMIT });
    state.orderRows = list.rows;
    state.orderTotal = list.total;
  }

  /** Reads a table's first page and shows it; of two overlapping openings the later one wins. */
  async function showTable(name: string) {
    const request = ++openRequest;
    const page = await api.getTable(name, 0, PREVIEW_LIMIT);
    if (request === openRequest) openTable.value = page;
  }

  async function reopenTable() {
    if (openTable.value) await showTable(openTable.value.name);
  }

  function readTables() {
    return busyAction('读取本地表失败', async () => {
      await loadTables();
      await refreshPending();
      toast.success('已读取本地库表列表');
    });
  }

  function seedDemoData() {
    return busyAction('写入测试数据失败', async () => {
      state.tables = await api.seedDemoData();
      await showTable('demo_members');
      await loadOrders();
      await refreshPending();
      toast.success('测试数据已写入本地库');
    });
  }

  function readOrders() {
    return busyAction('读取订单组合示例失败', async () => {
      await loadOrders();
      toast.success('已读取订单组合示例');
    });
  }

  function writeDemoOrder() {
    return busyAction('写入订单组合示例失败', async () => {
      const suffix = String(now()).slice(-4);
      await orders.createDemoOrder({
        memberName: `本地会员${suffix}`,
        phone: `139${suffix.padStart(8, '0')}`,
        level: 'Local',
        amount: Number(suffix) % 300,
        status: 'created',
      });
      await loadTables();
      await reopenTable();
      await loadOrders();
      await refreshPending();
      toast.success('已写入会员表和订单表，并刷新组合示例');
    });
  }

  function importFile(file: ImportFile | null | undefined) {
    return busyAction('导入 SQLite 文件失败', async () => {
      if (!file) return;
      const { tables: imported, leftOut } = await api.importSqliteFile(file);
      await loadTables();
      if (imported.length > 0) await showTable(imported[0].name);
      await refreshPending();
      toast.success(`已导入 ${imported.length} 张表`);
      if (leftOut.length > 0) toast.warning(`${leftOut.length} 张表的表名不是有效文本，未导入：${leftOut.map(nameForMessage).join('、')}`);
    });
  }

  async function openTableByName(name: string) {
    try {
      await showTable(name);
      await refreshPending();
      toast.success(`已读取 ${name}`);
    } catch (error) {
      await failed('读取本地表失败', error);
    }
  }

  function editRow(index: number) {
    const page = openTable.value;
    const row = page?.rows[index];
    if (!page || !row) return;
    rowEditor.tableName = page.name;
    rowEditor.rowKey = page.rowKeys[index];
    editingRow = row;
    rowEditor.fields = page.columns.map((column) => {
      const value = fieldOf(row, column);
      const text = cellText(value);
      return { column, value: text, readonly: isBlob(value), long: !isBlob(value) && text.length > LONG_FIELD_UNITS, expanded: false };
    });
    rowEditor.open = true;
  }

  /**
   * The row to store: the edited row's own fields, then every editable field as text. Blobs and
   * fields outside the table's columns are kept as they were.
   */
  function editedRow(): LocalRow {
    const row: LocalRow = {};
    const original = editingRow ?? {};
    for (const column of Object.keys(original)) setField(row, column, original[column]);
    for (const field of rowEditor.fields) if (!field.readonly) setField(row, field.column, field.value);
    return row;
  }

  function saveRow() {
    if (!openTable.value || !rowEditor.open) return Promise.resolve();
    return rowAction('保存到本地库失败', async () => {
      const page = await api.saveRow(rowEditor.tableName, editedRow(), rowEditor.rowKey);
      openRequest += 1;
      openTable.value = page;
      await loadTables();
      await refreshPending();
      rowEditor.open = false;
      toast.success('已保存到本地库，并加入待同步队列');
    });
  }

  function closeRowEditor() {
    rowEditor.open = false;
  }

  async function deleteRow(index: number) {
    const page = openTable.value;
    if (!page || index < 0 || index >= page.rows.length || state.rowWriting) return;
    const rowKey = page.rowKeys[index];
    try {
      await confirm('删除会先写入本地库，并加入待同步队列，确认删除吗？', '删除本地数据');
    } catch {
      return;
    }
    await rowAction('从本地库删除失败', async () => {
      const result = await api.deleteRow(page.name, rowKey);
      openRequest += 1;
      openTable.value = result;
      await loadTables();
      await refreshPending();
      toast.success('已从本地库删除，并加入待同步队列');
    });
  }

  function editOrder(row: DemoOrderRow) {
    orderEditor.form = { ...row };
    orderEditor.open = true;
  }

  function closeOrderEditor() {
    orderEditor.open = false;
  }

  function saveOrder() {
    return busyAction('保存组合数据失败', async () => {
      await orders.updateDemoOrder({ ...orderEditor.form });
      await loadTables();
      await reopenTable();
      await loadOrders();
      await refreshPending();
      orderEditor.open = false;
      toast.success('已更新会员表和订单表，并刷新组合示例');
    });
  }

  async function deleteOrder(row: DemoOrderRow) {
    try {
      await confirm('删除会写入本地库，并加入待同步队列，确认删除这条订单吗？', '删除订单组合数据');
    } catch {
      return;
    }
    await busyAction('删除订单组合数据失败', async () => {
      await orders.deleteDemoOrder(row);
      await loadTables();
      await reopenTable();
      await loadOrders();
      await refreshPending();
      toast.success('已删除订单表数据，并加入待同步队列');
    });
  }

  return {
    /** The screen is gone: it no longer hears of the import. */
    unmount: stopHearing,
    state: readonly(state),
    openTable: readonly(openTable),
    rowEditor,
    orderEditor,
    mount: readTables,
    readTables,
    seedDemoData,
    readOrders,
    writeDemoOrder,
    importFile,
    openTableByName,
    editRow,
    saveRow,
    closeRowEditor,
    deleteRow,
    editOrder,
    saveOrder,
    closeOrderEditor,
    deleteOrder,
  };
}
