// The coach picker's state: the card list loaded once, the active tab and the search text, with
// the tabs' counts and the shown cards derived from them.
import { computed, readonly, ref, shallowRef } from 'vue';
import { coachCardsOf, coachTabs, shownCoaches, type CoachCard, type CoachTab } from './coaches';
import type { CoachListQuery } from './coachApi';

export const COACH_LIST_FAILED = '助教列表加载失败';

export interface CoachPickerDeps {
  list(query: CoachListQuery): Promise<unknown>;
  /** The venue id of the signed-in staff; asked for also when empty. */
  stadiumId(): string;
  toastError(text: string): void;
}

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message || COACH_LIST_FAILED;
  if (typeof failure === 'string' && failure) return failure;
  return COACH_LIST_FAILED;
}

export function createCoachPicker(deps: CoachPickerDeps) {
  const cards = shallowRef<readonly CoachCard[]>([]);
  const activeTab = ref<CoachTab>('全部');
  const search = ref('');

  const tabs = computed(() => coachTabs(cards.value).map((t) => ({ ...t, active: t.name === activeTab.value })));
  const shown = computed(() => shownCoaches(cards.value, activeTab.value, search.value));

  /** One load; a failure keeps the list as it was and shows one error toast. */
  async function load(): Promise<void> {
    try {
      cards.value = coachCardsOf(await deps.list({ stadium_id: deps.stadiumId() }));
    } catch (failure) {
      deps.toastError(messageOf(failure));
    }
  }

  return {
    cards: readonly(cards),
    activeTab: readonly(activeTab),
    search,
    tabs,
    shown,
    load,
    selectTab(tab: CoachTab) {
      activeTab.value = tab;
    },
  };
}

export type CoachPicker = ReturnType<typeof createCoachPicker>;
