// The light controller over generated runs: commands pushed at once, each write finishing after
// a while or failing, then the device answering in chunks with short gaps, an error event, or
// nothing. Properties: commands are written one at a time in push order; each one written is
// answered exactly once, in order, a dropped one never; every answer carries the bytes of its
// chunks and comes no later than the time-out after the end of its write (plus one quiet gap).
import fc from 'fast-check';
import { describe, expect, it, vi } from 'vitest';
import { freshControllerPerTest, type FakeShell } from './testing/fakeShell';

const bus = await vi.hoisted(async () => (await import('./testing/fakeShell')).createFakeSocketBus());
vi.mock('@/core/socketBus', () => bus.module);
vi.mock('element-plus', () => ({ ElMessageBox: { confirm: () => Promise.reject('cancel') }, ElMessage: vi.fn() }));

let shell: FakeShell;
let mod: typeof import('./controller');

freshControllerPerTest(bus, (s, m) => {
  shell = s;
  mod = m;
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const hex = (bytes: number[]) => bytes.map((b) => b.toString(16).padStart(2, '0')).join(' ');

const chunk = fc.record({ gap: fc.integer({ min: 1, max: 19 }), bytes: fc.array(fc.integer({ min: 0, max: 255 }), { minLength: 1, maxLength: 4 }) });
const command = fc.record({
  bytes: fc.array(fc.integer({ min: 0, max: 255 }), { minLength: 1, maxLength: 6 }),
  writeTakes: fc.integer({ min: 0, max: 3000 }),
  write: fc.constantFrom('ok', 'ok', 'ok', 'nothing', 'rejected'),
  answer: fc.oneof(
    fc.constant({ kind: 'none' as const }),
    fc.record({ kind: fc.constant('error' as const), after: fc.integer({ min: 0, max: 3000 }) }),
    fc.record({ kind: fc.constant('chunks' as const), after: fc.integer({ min: 0, max: 3000 }), chunks: fc.array(chunk, { minLength: 1, maxLength: 300, size: 'max' }) }),
  ),
});

describe('light controller under generated device behaviour', () => {
  it('answers each written command once, in order, with its bytes, within the time-out', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(command, { minLength: 1, maxLength: 4 }), async (commands) => {
        mod.createLightController().stop();
        shell.writes = [];
        bus.sent = [];
        await mod.createLightController().start();
        commands.forEach((c, id) => bus.push({ type: 'dimmer', data: { com: hex(c.bytes), mode: 'COM', id } }));

        const expected: Array<{ id: number; ok: boolean }> = [];
        for (const [id, c] of commands.entries()) {
          await settle();
          expect(shell.writes).toHaveLength(id + 1); // one at a time, the next only now
          expect(shell.writes[id].data).toEqual(c.bytes);
          await vi.advanceTimersByTimeAsync(c.writeTakes);
          if (c.write === 'rejected') shell.writes[id].reject('串口未连接');
          else shell.writes[id].resolve(c.write === 'ok' ? c.bytes.length : 0);
          await settle();
          const writeEnd = Date.now();
          const repliesBefore = bus.sent.length;
          if (c.write !== 'ok') {
            expect(bus.sent).toHaveLength(repliesBefore);
            continue;
          }
          const answered = () => bus.sent.length > repliesBefore;
          const got: number[] = [];
          if (c.answer.kind === 'error') {
            await vi.advanceTimersByTimeAsync(c.answer.after);
            if (!answered()) shell.emit('serial:error', { error: 'broken' });
          } else if (c.answer.kind === 'chunks') {
            await vi.advanceTimersByTimeAsync(c.answer.after);
            for (const ch of c.answer.chunks) {
              if (answered()) break;
              shell.emit('serial:received', { bytes: ch.bytes });
              got.push(...ch.bytes);
              await vi.advanceTimersByTimeAsync(ch.gap);
            }
          }
          for (let waited = 0; !answered() && waited < 5000; waited += 50) await vi.advanceTimersByTimeAsync(50);
          expect(bus.sent).toHaveLength(repliesBefore + 1);
          const reply = bus.sent[repliesBefore];
          expect(reply.message.data.id).toBe(id);
          expect(reply.at - writeEnd).toBeLessThanOrEqual(mod.responseTimeoutMs + mod.answerQuietGapMs);
          // the whole answer: every byte of every chunk that came before the reply, in order
          expect(reply.message.data.response).toBe(reply.message.data.ok ? hex(got) : '');
          if (reply.message.data.ok) expect(got.length).toBeGreaterThan(0);
          expected.push({ id, ok: reply.message.data.ok });
        }
        await vi.advanceTimersByTimeAsync(10_000);
        expect(bus.sent.map((s) => ({ id: s.message.data.id, ok: s.message.data.ok }))).toEqual(expected);
      }),
      { numRuns: 30 },
    );
  }, 120_000);
});
