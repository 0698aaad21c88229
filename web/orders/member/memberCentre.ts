// The member centre's state and rules: the search that reveals the built-in member, the quarter
// range, the card tabs and the paged records of the active card. Built from its samples so the
// tests can hand it cards and records the built-in ones never reach.
import { computed, readonly, ref } from 'vue';
import { pageCount, pageRows } from '../paging';
import { sampleCards, sampleMember, sampleRecords, type CardRecord, type MemberCard, type MemberProfile } from './samples';

export const RECORDS_PAGE_SIZE = 6;

export type SearchMode = 'member' | 'card';

export const SEARCH_MODES: readonly { value: SearchMode; label: string; placeholder: string }[] = Object.freeze([
  { value: 'member', label: '手机号或会员名称', placeholder: '请输入手机号或会员昵称' },
  { value: 'card', label: '实体卡号', placeholder: '请输入实体卡号' },
]);

/** The quarter shown at offset 0 starts in this year's April (month index 3, January is 0). */
const BASE_YEAR = 2026;
const BASE_MONTH = 3;

/** Last day of the quarter's third month: quarters start in January, April, July or October. */
const QUARTER_END_DAY = [31, 30, 30, 31] as const;

const pad = (n: number, width: number) => String(n).padStart(width, '0');
const yearText = (year: number) => (year < 0 ? `-${pad(-year, 4)}` : pad(year, 4));
const dateText = (year: number, month: number, day: number) => `${yearText(year)}-${pad(month + 1, 2)}-${pad(day, 2)}`;

export interface QuarterRange {
  start: string;
  end: string;
}

/**
 * The quarter `offset` quarters away from April–June 2026, on whole numbers alone (no Date), so
 * any offset the buttons can reach gives a real calendar range: -1 is January–March 2026.
 */
export function quarterRange(offset: number): QuarterRange {
  if (!Number.isSafeInteger(offset)) throw new RangeError(`quarter offset must be a whole number: ${offset}`);
  const months = BASE_MONTH + 3 * offset;
  const year = BASE_YEAR + Math.floor(months / 12);
  const month = ((months % 12) + 12) % 12;
  const quarter = month / 3;
  return { start: dateText(year, month, 1), end: dateText(year, month + 2, QUARTER_END_DAY[quarter]) };
}

export function quarterText(offset: number): string {
  const { start, end } = quarterRange(offset);
  return `${start}至${end}`;
}

/** The digits of a phone number in groups of 3, 4 and 4 ("138 1234 5678"); other characters drop. */
export function groupPhone(phone: string): string {
  const digits = phone.replace(/\D/g, '');
  const groups = [digits.slice(0, 3)];
  for (let i = 3; i < digits.length; i += 4) groups.push(digits.slice(i, i + 4));
  return groups.filter(Boolean).join(' ');
}

/** The records of one card, in their built-in order. */
export function recordsOfCard(records: readonly CardRecord[], cardId: string): CardRecord[] {
  return records.filter((r) => r.cardId === cardId);
}

export interface MemberSamples {
  member: Readonly<MemberProfile>;
  cards: readonly MemberCard[];
  records: readonly CardRecord[];
}

export function createMemberCentre(samples: MemberSamples = { member: sampleMember, cards: sampleCards, records: sampleRecords }) {
  const searchText = ref('');
  const searchMode = ref<SearchMode>('member');
  const profileShown = ref(false);
  const activeCardId = ref(samples.cards[0]?.id ?? '');
  const quarterOffset = ref(0);
  const page = ref(1);

  const cardRecords = computed(() => recordsOfCard(samples.records, activeCardId.value));
  const pages = computed(() => pageCount(cardRecords.value.length, RECORDS_PAGE_SIZE));
  const pagedRecords = computed(() => pageRows(cardRecords.value, page.value, RECORDS_PAGE_SIZE));
  const placeholder = computed(() => SEARCH_MODES.find((m) => m.value === searchMode.value)!.placeholder);
  const quarter = computed(() => quarterText(quarterOffset.value));

  return {
    member: samples.member,
    cards: samples.cards,
    state: readonly({ searchText, searchMode, profileShown, activeCardId, quarterOffset, page }),
    cardRecords,
    pagedRecords,
    pages,
    placeholder,
    quarter,
    setSearchText(text: string) {
      searchText.value = text;
    },
    setSearchMode(mode: SearchMode) {
      searchMode.value = mode;
    },
    /** Every search, an empty one too, shows the built-in member: neither text nor mode is read. */
    search() {
      profileShown.value = true;
      page.value = 1;
    },
    chooseCard(id: string) {
      if (id === activeCardId.value) return;
      activeCardId.value = id;
      page.value = 1;
    },
    previousQuarter() {
      quarterOffset.value -= 1;
    },
    nextQuarter() {
      quarterOffset.value += 1;
    },
    resetQuarter() {
      quarterOffset.value = 0;
    },
    setPage(next: number) {
      page.value = Math.min(Math.max(1, Math.floor(next) || 1), pages.value);
    },
  };
}

export type MemberCentre = ReturnType<typeof createMemberCentre>;
