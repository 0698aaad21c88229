// The member centre's built-in member, cards and card records. Money and points are whole fen
// (hundredths), so nothing is ever summed or printed from floating-point cents.

export interface MemberProfile {
  name: string;
  /** Digits only; the screen groups them 3-4-4. */
  phone: string;
  /** Hundredths of a point. */
  pointsHundredths: number;
  growth: number;
  totalBalanceFen: number;
  cardBalanceFen: number;
}

export interface MemberCard {
  id: string;
  name: string;
}

export type CardRecordType = '结账' | '赠送' | '活动赠送' | '充值' | '套餐购买' | '开卡';

export interface CardRecord {
  id: number;
  cardId: string;
  store: string;
  /** Local date-time text "YYYY-MM-DD HH:MM:SS". */
  time: string;
  type: CardRecordType;
  /** Negative for spending, positive for money in. */
  amountFen: number;
  operator: string;
}

export const sampleMember: Readonly<MemberProfile> = Object.freeze({
  name: '林晓雨',
  phone: '13812345678',
  pointsHundredths: 13_257_074,
  growth: 0,
  totalBalanceFen: 16_339_113,
  cardBalanceFen: 1_428_835,
});

export const sampleCards: readonly MemberCard[] = Object.freeze([
  { id: 'super', name: '超级全能卡' },
  { id: 'recharge', name: '充值会员' },
  { id: 'fee', name: '台费专享卡' },
  { id: 'discount', name: '折扣套餐卡' },
  { id: 'gift', name: '赠送卡' },
  { id: 'pass', name: '开一卡通测试' },
]);

const STORE = '栖木桌球测试店';
const record = (id: number, cardId: string, time: string, type: CardRecordType, amountFen: number, operator: string): CardRecord =>
  Object.freeze({ id, cardId, store: STORE, time, type, amountFen, operator });

/** Newest first. */
export const sampleRecords: readonly CardRecord[] = Object.freeze([
  record(1, 'super', '2026-05-26 20:14:32', '结账', -65_011, '收银员01'),
  record(2, 'recharge', '2026-05-20 10:08:15', '充值', 200_000, '收银员02'),
  record(3, 'super', '2026-05-18 19:02:11', '结账', -82_205, '收银员02'),
  record(4, 'fee', '2026-05-12 16:45:03', '结账', -12_800, '收银员01'),
  record(5, 'super', '2026-05-08 15:30:00', '赠送', 50_000, '收银员01'),
  record(6, 'discount', '2026-04-28 13:20:41', '套餐购买', -39_900, '收银员03'),
  record(7, 'super', '2026-04-20 14:05:46', '活动赠送', 50_000, '收银员03'),
  record(8, 'gift', '2026-04-11 11:11:11', '赠送', 10_000, '收银员02'),
  record(9, 'super', '2026-04-02 22:41:09', '结账', -3, '会员本人'),
  record(10, 'pass', '2026-03-22 09:30:00', '开卡', 30_000, '收银员01'),
  record(11, 'super', '2026-03-15 21:12:55', '结账', -2, '会员本人'),
]);
