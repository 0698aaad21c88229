// The side panel beside the order list: its sample table, the ticked and the expanded orders. The
// ticked amount is summed in whole fen.
import { computed, readonly, ref } from 'vue';
import { checkedAmountFen } from '@/floor/panel/sampleOrders';
import type { PanelOrder } from '@/floor/panel/types';
import { samplePanelOrders, samplePanelTable, type SamplePanelTable } from './samples';

export function createSamplePanel(orders: readonly PanelOrder[] = samplePanelOrders, table: Readonly<SamplePanelTable> = samplePanelTable) {
  const selectedTable = ref<Readonly<SamplePanelTable> | null>(table);
  const checkedIds = ref<string[]>(['main']);
  const expandedIds = ref<string[]>(orders.map((o) => o.id));
  const checkedAmount = computed(() => checkedAmountFen(orders, checkedIds.value));

  return {
    orders,
    state: readonly({ selectedTable, checkedIds, expandedIds }),
    checkedAmountFen: checkedAmount,
    /** The panel's back arrow sends nothing: the venue face stays until the screen is opened again. */
    setTable(next: Readonly<SamplePanelTable> | null) {
      selectedTable.value = next;
    },
    setChecked(ids: readonly string[]) {
      checkedIds.value = [...ids];
    },
    toggleOrder(id: string) {
      expandedIds.value = expandedIds.value.includes(id) ? expandedIds.value.filter((x) => x !== id) : [...expandedIds.value, id];
    },
  };
}

export type SamplePanel = ReturnType<typeof createSamplePanel>;
