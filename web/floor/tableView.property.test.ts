// Back-end records for the table view over generated input: table, billing and answer records
// of any shape (with keys that trip naive code) give a view or nothing, never a throw; money
// stays in whole fen through the view and its text; date-time texts give a moment or none.
import fc from 'fast-check';
import { describe, expect, it, vi } from 'vitest';
import { fenToYuan, formatYuan, sumFen, yuanToFen } from '@/core/money';
import {
  applyBillings,
  findTableRecord,
  normalizeTableView,
  parseDateTime,
  tablePushTarget,
  tileBillingTimes,
  toTableView,
  type BillingRecord,
  type TableRecord,
} from './tableView';

// Generated runs take a while on a loaded machine; each property is still bounded.
vi.setConfig({ testTimeout: 60_000 });

const trap = fc.constantFrom({ toString: 1 }, { toString: [] }, { valueOf: 0, toString: null }, { __proto__: null }, '__proto__');
const loose: fc.Arbitrary<unknown> = fc.oneof(fc.jsonValue(), trap, fc.constantFrom('', '0', ' 12 ', '1e400', '-0', 'NaN', 'Infinity'));
const dateText = fc.oneof(
  fc.string(),
  fc.stringMatching(/^\d{4}-\d{2}-\d{2}( |T)\d{2}:\d{2}(:\d{2}(\.\d{1,4})?)?(Z|[+-]\d{2}:\d{2})?$/),
  fc.date({ noInvalidDate: true }).map((d) => d.toISOString()),
);
const billing: fc.Arbitrary<BillingRecord> = fc.record(
  {
    id: fc.oneof(fc.integer(), fc.string()),
    status: loose,
    amount: fc.oneof(loose, fc.integer({ min: -1e9, max: 1e9 }), fc.integer({ min: 0, max: 1e6 }).map(String)),
    start_time: fc.oneof(dateText, loose),
    stop_time: fc.oneof(dateText, loose),
    end_time: fc.oneof(dateText, loose),
    duration: loose,
    stop_seconds: loose,
  },
  { requiredKeys: ['id'] },
) as fc.Arbitrary<BillingRecord>;
const record: fc.Arbitrary<TableRecord> = fc.record(
  {
    id: loose,
    number: loose,
    name: loose,
    status: fc.oneof(fc.integer({ min: 0, max: 7 }), loose),
    type_code: loose,
    dimmer_id: loose,
    order_id: loose,
    billing_id: loose,
    billing: fc.oneof(fc.record({ id: loose, status: loose }, { requiredKeys: [] }), loose),
    billings: fc.oneof(fc.array(billing, { maxLength: 4 }), loose),
    open_time: fc.oneof(dateText, loose),
    start_time: fc.oneof(dateText, loose),
  },
  { requiredKeys: [] },
) as fc.Arbitrary<TableRecord>;

describe('table records of any shape', () => {
  it('give a view with text ids and whole-fen money, never a throw', () => {
    fc.assert(
      fc.property(fc.oneof(record, loose as fc.Arbitrary<TableRecord>), fc.string(), (r, group) => {
        const view = toTableView(r, group);
        expect(typeof view.id).toBe('string');
        expect(typeof view.typeId).toBe('string');
        expect(typeof view.dimmerId).toBe('string');
        expect(['idle', 'active', 'member', 'soon', 'unavailable']).toContain(view.status);
        for (const id of [view.orderId, view.billingId]) if (id !== undefined) expect(typeof id).toBe('string');
        if (view.openedAt !== undefined) expect(Number.isNaN(new Date(view.openedAt).getTime())).toBe(false);
        normalizeTableView(view);
        expect(Number.isInteger(yuanToFen(view.amount))).toBe(true);
        expect(Number.isFinite(view.amount)).toBe(true);
        void tileBillingTimes(view.billings);
      }),
    );
  });

  it('answers and pushes of any shape give a record or a table id, or nothing', () => {
    const answer: fc.Arbitrary<unknown> = fc.letrec((tie) => ({
      node: fc.oneof({ depthSize: 'small' }, record, loose, fc.array(tie('node'), { maxLength: 3 }), fc.dictionary(fc.constantFrom('table', 'table_info', 'data', 'result'), tie('node'), { maxKeys: 2 })),
    })).node;
    fc.assert(
      fc.property(answer, fc.record({ type: fc.oneof(fc.constant('table_update'), loose), data: fc.oneof(fc.record({ table_id: loose }), loose) }, { requiredKeys: [] }), (a, push) => {
        const found = findTableRecord(a);
        if (found !== undefined) expect(found.id).not.toBeUndefined();
        const target = tablePushTarget(push);
        if (target !== undefined) expect(typeof target).toBe('string');
      }),
    );
  });
});

describe('money in whole fen', () => {
  const fen = fc.integer({ min: -9e13, max: 9e13 });

  it('a yuan amount written from fen reads back as the same fen', () => {
    fc.assert(
      fc.property(fen, (f) => {
        expect(yuanToFen(fenToYuan(f))).toBe(f);
        expect(yuanToFen(String(fenToYuan(f)))).toBe(f);
      }),
    );
  });

  it('yuan text has two decimals and names the same fen', () => {
    fc.assert(
      fc.property(fen, (f) => {
        const text = formatYuan(f);
        expect(text).toMatch(/^-?\d+\.\d\d$/);
        const [whole, cents] = text.replace('-', '').split('.');
        expect((BigInt(whole) * 100n + BigInt(cents)) * (text.startsWith('-') ? -1n : 1n)).toBe(BigInt(f));
      }),
    );
  });

  it('billings in fen, as numbers or texts, sum exactly and land on the view', () => {
    fc.assert(
      fc.property(fc.array(fc.tuple(fc.integer({ min: 0, max: 1e7 }), fc.boolean()), { minLength: 1, maxLength: 20 }), (amounts) => {
        const billings = amounts.map(([a, asText], i) => ({ id: i, amount: asText ? String(a) : a }));
        const total = amounts.reduce((s, [a]) => s + a, 0);
        expect(sumFen(billings.map((b) => b.amount))).toBe(total);
        const view = toTableView({ id: 1, number: 1, order_id: 'o-1' }, 'g');
        applyBillings(view, billings);
        expect(yuanToFen(view.amount)).toBe(total);
      }),
    );
  });
});

describe('date-time texts', () => {
  it('give a moment a Date can hold, or none', () => {
    fc.assert(
      fc.property(fc.oneof(dateText, loose), (text) => {
        const t = parseDateTime(text);
        if (t !== undefined) expect(Number.isNaN(new Date(t).getTime())).toBe(false);
      }),
    );
  });

  it('an ISO text with its zone is its own moment', () => {
    fc.assert(
      fc.property(fc.date({ min: new Date(Date.UTC(1000, 0, 1)), max: new Date(Date.UTC(9999, 11, 31)), noInvalidDate: true }), (d) => {
        expect(parseDateTime(d.toISOString())).toBe(d.getTime());
      }),
    );
  });
});
