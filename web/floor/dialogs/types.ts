// Results of the group-purchase and member-binding dialogs.
export type VoucherSource = 'meituan' | 'douyin' | 'local';

export interface Member {
  phone: string;
  name: string;
}
