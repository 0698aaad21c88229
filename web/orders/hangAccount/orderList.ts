// The order list's state: the active tab, the page of 7 rows and the selected row, which is kept
// by id across tabs and pages. The rows come in as a getter so the tests can grow and shrink a tab.
import { computed, readonly, ref, watch } from 'vue';
import { pageCount, pageRows } from '../paging';
import { sampleOrderRows, type OrderListRow, type OrderTab } from './samples';

export const ORDER_PAGE_SIZE = 7;

/** The rows of one tab, in their built-in order. */
export function rowsOfTab(rows: readonly OrderListRow[], tab: OrderTab): OrderListRow[] {
  return rows.filter((r) => r.status === tab);
}

export function createOrderList(rows: () => readonly OrderListRow[] = () => sampleOrderRows) {
  const tab = ref<OrderTab>('open');
  const page = ref(1);
  const selectedId = ref<string | null>(rows()[0]?.id ?? null);

  const tabRows = computed(() => rowsOfTab(rows(), tab.value));
  const pages = computed(() => pageCount(tabRows.value.length, ORDER_PAGE_SIZE));
  const pagedRows = computed(() => pageRows(tabRows.value, page.value, ORDER_PAGE_SIZE));

  // A tab that loses rows never leaves the pager on a page that no longer exists.
  watch(
    pages,
    (count) => {
      if (page.value > count) page.value = count;
    },
    { flush: 'sync' },
  );

  return {
    state: readonly({ tab, page, selectedId }),
    tabRows,
    pages,
    pagedRows,
    selectTab(next: OrderTab) {
      tab.value = next;
      page.value = 1;
    },
    setPage(next: number) {
      page.value = Math.min(Math.max(1, Math.floor(next) || 1), pages.value);
    },
    /** The selection has no other effect: it only marks the row. */
    select(id: string) {
      selectedId.value = id;
    },
  };
}

export type OrderList = ReturnType<typeof createOrderList>;
