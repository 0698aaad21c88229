// The tables the change-or-merge dialog offers, grouped by type name, and the text of a choice.
import { plainYuanText, yuanToFen } from '@/core/money';
import type { TableStatus, TableView } from '../tableView';

export type ChoiceTable = Pick<TableView, 'id' | 'no' | 'group' | 'status' | 'amount' | 'time' | 'timeLabel'>;

export interface ChoiceGroup<T extends ChoiceTable> {
  name: string;
  tables: T[];
}

const MERGE_TARGETS: readonly TableStatus[] = ['active', 'soon', 'member'];

/** Idle tables for a change, open ones for a merge; never the current table (matched by id). */
export function operationChoices<T extends ChoiceTable>(
  mode: 'change' | 'merge',
  current: { id: string } | null | undefined,
  tables: readonly T[],
): ChoiceGroup<T>[] {
  const groups: ChoiceGroup<T>[] = [];
  for (const table of tables) {
    if (current && String(table.id) === String(current.id)) continue;
    const keep = mode === 'change' ? table.status === 'idle' : MERGE_TARGETS.includes(table.status);
    if (!keep) continue;
    let group = groups.find((g) => g.name === table.group);
    if (!group) groups.push((group = { name: table.group, tables: [] }));
    group.tables.push(table);
  }
  return groups;
}

const STATE_TEXT: Partial<Record<TableStatus, string>> = { idle: '空闲', soon: '即将到时', active: '使用中', member: '使用中' };

/** "¥" and the amount from whole fen when it is not zero, else the state text. */
export function choiceAmountText(table: ChoiceTable): { text: string; isAmount: boolean } {
  const fen = yuanToFen(table.amount);
  if (fen !== 0) return { text: `¥${plainYuanText(fen)}`, isAmount: true };
  return { text: STATE_TEXT[table.status] ?? '', isAmount: false };
}
