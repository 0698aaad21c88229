// The built-in sample data of the local-database screen, and an order list joined from its two
// tables ("demo_orders" and "demo_members") that can be created, edited and deleted. Every write
// goes through the local database, so each one is queued for upload like any other row change.
//
// Rows are found, rewritten and deleted under the key they are stored with, never under the
// value of their `id`: an imported table whose ids repeat or are missing is keyed by position.
// An order of the join carries its stored key; a member is found by its own id wherever it is
// stored.
import { localDb, type LocalDb, type LocalRow, type LocalSnapshot, type RowKey, type StoredRow } from './localDb';

export const DEMO_SOURCE_NAME = 'demo-local-data';
export const DEMO_MEMBERS = 'demo_members';
export const DEMO_ORDERS = 'demo_orders';

export const DEMO_TABLES_MISSING = '请先写入测试数据，确保 demo_members 和 demo_orders 两张表存在';
export const ORDER_MISSING = '订单不存在：';

const memberNames = ['张晓明', '李佳怡', '王浩然'];

/** The sample data; `importedAt` is set when it is written. */
export const demoSnapshot: LocalSnapshot = {
  sourceName: DEMO_SOURCE_NAME,
  importedAt: '',
  tables: [
    {
      name: DEMO_MEMBERS,
      columns: ['id', 'name', 'phone', 'level', 'balance'],
      rows: [
        { id: 1, name: memberNames[0], phone: '13800000001', level: 'Normal', balance: 120 },
        { id: 2, name: memberNames[1], phone: '13800000002', level: 'VIP', balance: 860 },
        { id: 3, name: memberNames[2], phone: '13800000003', level: 'Trial', balance: 30 },
      ],
    },
    {
      name: DEMO_ORDERS,
      columns: ['id', 'memberId', 'memberName', 'amount', 'status', 'createdAt'],
      rows: [
        { id: 1001, memberId: 1, memberName: memberNames[0], amount: 56, status: 'done', createdAt: '2026-07-01 10:00:00' },
        { id: 1002, memberId: 2, memberName: memberNames[1], amount: 128, status: 'processing', createdAt: '2026-07-01 10:20:00' },
      ],
    },
  ],
};

/** One line of the order join. */
export interface DemoOrderRow {
  /** The key the order row is stored under, which addresses it (not always its `id`). */
  orderKey: RowKey;
  orderId: string;
  memberId: string;
  memberName: string;
  phone: string;
  level: string;
  amount: number;
  status: string;
  createdAt: string;
}

export interface DemoOrderInput {
  memberId?: string | number;
  memberName: string;
  phone: string;
  level: string;
  amount: number;
  status?: string;
  createdAt?: string;
}

export interface DemoOrderList {
  rows: DemoOrderRow[];
  total: number;
  offset: number;
  limit: number;
}

const absent = (value: unknown) => value === undefined || value === null;
const given = (value: unknown) => !absent(value) && value !== '';

/** Text of a value: an empty text for null or absent. */
export function textOf(value: unknown): string {
  return absent(value) ? '' : String(value);
}

/** Number of a value: the value as a number when that is finite, else 0. */
export function numberOf(value: unknown): number {
  if (typeof value === 'bigint' || typeof value === 'symbol') return 0;
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
}

function joinRow(orderKey: RowKey, order: LocalRow, member: LocalRow | undefined): DemoOrderRow {
  return {
    orderKey,
    orderId: textOf(order.id),
    memberId: textOf(order.memberId),
    memberName: member && !absent(member.name) ? textOf(member.name) : textOf(order.memberName),
    phone: member ? textOf(member.phone) : '',
    level: member ? textOf(member.level) : '',
    amount: numberOf(order.amount),
    status: textOf(order.status),
    createdAt: textOf(order.createdAt),
  };
}

export interface DemoOrderDeps {
  db?: LocalDb;
  /** Milliseconds since 1970-01-01 UTC. */
  now?: () => number;
  /** A random fraction in [0, 1). */
  random?: () => number;
}

export type DemoOrderApi = ReturnType<typeof createDemoOrderApi>;

export function createDemoOrderApi(deps: DemoOrderDeps = {}) {
  const db = deps.db ?? localDb;
  const now = deps.now ?? Date.now;
  const random = deps.random ?? Math.random;

  const isMemberId = (id: unknown): id is string | number => typeof id === 'number' || typeof id === 'string';

  /**
   * Where the member of this id is stored, with its row; for a member not yet stored, where a
   * new one goes: under its id, unless another row already holds that key (a table keyed by
   * position), then under the first free whole-number key from the row count on.
   */
  async function memberSlot(memberId: string | number): Promise<{ rowKey: RowKey; row: LocalRow | null }> {
    const found = (await db.findLocalRowsByOwnKeys(DEMO_MEMBERS, [memberId])).get(String(memberId));
    if (found) return found;
    if (!(await db.getLocalRow(DEMO_MEMBERS, memberId))) return { rowKey: memberId, row: null };
    let rowKey = (await db.getLocalTableMeta(DEMO_MEMBERS))?.rowCount ?? 0;
    while (await db.getLocalRow(DEMO_MEMBERS, rowKey)) rowKey += 1;
    return { rowKey, row: null };
  }

  /** Writes the member row of an order: its earlier fields and balance kept, the given ones set. */
  async function writeMember(memberId: string | number, fields: Pick<DemoOrderRow, 'memberName' | 'phone' | 'level'>) {
    const { rowKey, row: member } = await memberSlot(memberId);
    await db.upsertLocalRow(
      DEMO_MEMBERS,
      {
        ...(member ?? {}),
        id: memberId,
        name: fields.memberName,
        phone: fields.phone,
        level: fields.level,
        balance: member && !absent(member.balance) ? member.balance : 0,
      },
      rowKey,
    );
  }

  /** The order row stored under the key; null for a key that is none (a form never filled). */
  function orderAt(orderKey: RowKey): Promise<LocalRow | null> {
    return orderKey === undefined ? Promise.resolve(null) : db.getLocalRow(DEMO_ORDERS, orderKey);
  }

  /** One page of orders, each with its member, all members read in one read. */
  async function getDemoOrderList(options: { offset?: number; limit?: number } = {}): Promise<DemoOrderList> {
    const offset = options.offset ?? 0;
    const limit = options.limit ?? 50;
    const page = await db.getLocalTable(DEMO_ORDERS, { offset, limit });
    if (!page) return { rows: [], total: 0, offset, limit };
    const members: Map<string, StoredRow> = await db.findLocalRowsByOwnKeys(
      DEMO_MEMBERS,
      page.rows.map((order) => order.memberId).filter(isMemberId),
    );
    const rows = page.rows.map((order, i) => {
      const key = order.memberId;
      return joinRow(page.rowKeys[i], order, isMemberId(key) ? members.get(String(key))?.row : undefined);
    });
    return { rows, total: page.rowCount, offset, limit };
  }

  async function createDemoOrder(input: DemoOrderInput): Promise<DemoOrderRow> {
    const [members, orders] = await Promise.all([db.getLocalTableMeta(DEMO_MEMBERS), db.getLocalTableMeta(DEMO_ORDERS)]);
    if (!members || !orders) throw new Error(DEMO_TABLES_MISSING);
    const time = now();
    const memberId = given(input.memberId) ? (input.memberId as string | number) : time;
    const orderId = time + Math.floor(random() * 1000);
    const createdAt = given(input.createdAt) ? String(input.createdAt) : new Date(time).toISOString();
    await writeMember(memberId, input);
    const status = given(input.status) ? String(input.status) : 'created';
    await db.upsertLocalRow(
      DEMO_ORDERS,
      { id: orderId, memberId, memberName: input.memberName, amount: input.amount, status, createdAt },
      orderId,
    );
    return {
      orderKey: orderId,
      orderId: String(orderId),
      memberId: String(memberId),
      memberName: textOf(input.memberName),
      phone: textOf(input.phone),
      level: textOf(input.level),
      amount: numberOf(input.amount),
      status,
      createdAt,
    };
  }

  /** Rewrites the order stored under `row.orderKey` and its member, found by `row.memberId`. */
  async function updateDemoOrder(row: DemoOrderRow): Promise<DemoOrderRow> {
    const order = await orderAt(row.orderKey);
    if (!order) throw new Error(`${ORDER_MISSING}${row.orderId}`);
    const createdAt = given(row.createdAt) ? String(row.createdAt) : textOf(order.createdAt);
    await writeMember(row.memberId, row);
    const status = given(row.status) ? String(row.status) : textOf(order.status);
    await db.upsertLocalRow(
      DEMO_ORDERS,
      { ...order, id: row.orderId, memberId: row.memberId, memberName: row.memberName, amount: row.amount, status, createdAt },
      row.orderKey,
    );
    return {
      ...row,
      orderId: textOf(row.orderId),
      memberId: textOf(row.memberId),
      status,
      createdAt,
    };
  }

  /** Deletes the order stored under `orderKey`; its member stays. */
  async function deleteDemoOrder(order: Pick<DemoOrderRow, 'orderKey' | 'orderId'>): Promise<void> {
    if (!(await orderAt(order.orderKey))) throw new Error(`${ORDER_MISSING}${order.orderId}`);
    await db.deleteLocalRow(DEMO_ORDERS, order.orderKey);
  }

  return { getDemoOrderList, createDemoOrder, updateDemoOrder, deleteDemoOrder };
}

export const demoOrderApi = createDemoOrderApi();
