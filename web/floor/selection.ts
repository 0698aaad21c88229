// The floor's selection and the workspace beside it. The selection is kept as the table's id;
// the selected view is whatever the floor shows for that id, so no read has to re-point it. A
// selected table that no list holds for the moment (moving between types) keeps its last view,
// and is let go only once nothing that is out could still show it: no type's read out or
// behind, no push read of it out or due again.
import { computed, ref, watch } from 'vue';
import type { TableView } from './tableView';

/** What the right-hand column shows: the tiles, or a picker after an opening. */
export type Workspace = 'tables' | 'products' | 'assistants';

export interface SelectionDeps {
  findTable: (id: string) => TableView | undefined;
  /** The view of the table's latest applied read, also while no list holds it. */
  lastView: (id: string) => TableView | undefined;
  /** Whether some type's list read is out or behind: a table moving between types may show up there. */
  typesOut: () => boolean;
  /** Whether a push read of the table is out or due again. */
  tableOut: (id: string) => boolean;
}

export function createSelection(deps: SelectionDeps) {
  const selectedId = ref<string | null>(null);
  const workspace = ref<Workspace>('tables');

  /** A pick (a tile, the panel's back button): the selection and, with it, the tiles again. */
  function selectTable(view: TableView | null): void {
    const id = view ? view.id : null;
    if (id === selectedId.value) return;
    selectedId.value = id;
    workspace.value = 'tables';
  }

  // Leaving the selection empty brings the tiles back.
  watch(selectedId, (id) => {
    if (id === null) workspace.value = 'tables';
  });

  return {
    selectedTable: computed<TableView | null>(() => {
      const id = selectedId.value;
      return id === null ? null : (deps.findTable(id) ?? deps.lastView(id) ?? null);
    }),
    workspace: computed(() => workspace.value),
    selectTable,
    /** The selection moves with the table's order (change and merge); the workspace stays. */
    moveSelection: (view: TableView) => void (selectedId.value = view.id),
    showWorkspace: (next: Workspace) => void (workspace.value = next),
    /** After a read: a selected table gone from the floor is let go once nothing out could bring it back. */
    follow(): void {
      const id = selectedId.value;
      if (id === null || deps.findTable(id)) return;
      if (!deps.typesOut() && !deps.tableOut(id)) selectTable(null);
    },
  };
}
