// The built-in sample data of the local-database screen, and an order list joined from its two
// tables ("demo_orders" and "demo_members") that can be created, edited and deleted. Every write
// goes through the local database, so each one is queued for upload like any other row change.
import { localDb, type LocalDb, type LocalRow, type LocalSnapshot } from './localDb';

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

function joinRow(order: LocalRow, member: LocalRow | undefined): DemoOrderRow {
  return {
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

  /** One page of orders, each with its member read in the same single read of the members. */
  async function getDemoOrderList(options: { offset?: number; limit?: number } = {}): Promise<DemoOrderList> {
    const offset = options.offset ?? 0;
    const limit = options.limit ?? 50;
    const page = await db.getLocalTable(DEMO_ORDERS, { offset, limit });
    if (!page) return { rows: [], total: 0, offset, limit };
    const memberKeys = page.rows.map((order) => order.memberId).filter((id) => typeof id === 'number' || typeof id === 'string');
    const members = await db.getLocalRowsByKeys(DEMO_MEMBERS, memberKeys);
    const rows = page.rows.map((order) => {
      const key = order.memberId;
      return joinRow(order, typeof key === 'number' || typeof key === 'string' ? members.get(String(key)) : undefined);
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
    const member = await db.getLocalRow(DEMO_MEMBERS, memberId);
    await db.upsertLocalRow(
      DEMO_MEMBERS,
      {
        ...(member ?? {}),
        id: memberId,
        name: input.memberName,
        phone: input.phone,
        level: input.level,
        balance: member && !absent(member.balance) ? member.balance : 0,
      },
      memberId,
    );
    const status = given(input.status) ? String(input.status) : 'created';
    await db.upsertLocalRow(
      DEMO_ORDERS,
      { id: orderId, memberId, memberName: input.memberName, amount: input.amount, status, createdAt },
      orderId,
    );
    return {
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

  async function updateDemoOrder(row: DemoOrderRow): Promise<DemoOrderRow> {
    const [order, member] = await Promise.all([db.getLocalRow(DEMO_ORDERS, row.orderId), db.getLocalRow(DEMO_MEMBERS, row.memberId)]);
    if (!order) throw new Error(`${ORDER_MISSING}${row.orderId}`);
    const createdAt = given(row.createdAt) ? String(row.createdAt) : textOf(order.createdAt);
    await db.upsertLocalRow(
      DEMO_MEMBERS,
      {
        ...(member ?? {}),
        id: row.memberId,
        name: row.memberName,
        phone: row.phone,
        level: row.level,
        balance: member && !absent(member.balance) ? member.balance : 0,
      },
      row.memberId,
    );
    const status = given(row.status) ? String(row.status) : textOf(order.status);
    await db.upsertLocalRow(
      DEMO_ORDERS,
      { ...order, id: row.orderId, memberId: row.memberId, memberName: row.memberName, amount: row.amount, status, createdAt },
      row.orderId,
    );
    return {
      ...row,
      orderId: textOf(row.orderId),
      memberId: textOf(row.memberId),
      status,
      createdAt,
    };
  }

  async function deleteDemoOrder(orderId: string | number): Promise<void> {
    if (!(await db.getLocalRow(DEMO_ORDERS, orderId))) throw new Error(`${ORDER_MISSING}${orderId}`);
    await db.deleteLocalRow(DEMO_ORDERS, orderId);
  }

  return { getDemoOrderList, createDemoOrder, updateDemoOrder, deleteDemoOrder };
}

export const demoOrderApi = createDemoOrderApi();
