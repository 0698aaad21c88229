// The goods picker's sample catalogue and its tabs. The catalogue is built in: nothing is read
// from the back end, and a pick is only announced.

export interface CatalogueProduct {
  id: number;
  name: string;
  /** One of the category tabs but "LONG1". */
  category: string;
  /** Yuan as decimal text. */
  price: string;
  unit: '瓶' | '盒' | '包' | '只' | '支';
  /** Shown only; nothing is held against it. */
  stock: number;
  discount: boolean;
  /** CSS background of the picture area. */
  cover: string;
}

/** Category tabs in order; the first shows the whole catalogue. */
export const PRODUCT_TABS = ['热门', '零食', '饮料', '白酒', '槟榔', '器材', 'LONG1'] as const;
export type ProductTab = (typeof PRODUCT_TABS)[number];
export const ALL_PRODUCTS_TAB: ProductTab = '热门';

const linear = (from: string, to: string) => `linear-gradient(135deg, ${from}, ${to})`;
const BALL = 'radial-gradient(circle, #f59e0b 0 35%, #111827 36% 48%, #11b4b2 49%)';
const GLOVE = 'radial-gradient(circle, #2fb7a2 0 38%, #f6cc4f 39% 52%, #14232d 53%)';

export const CATALOGUE: readonly CatalogueProduct[] = Object.freeze([
  { id: 1, name: '可口可乐', category: '饮料', price: '5', unit: '瓶', stock: 68, discount: true, cover: linear('#e11d48', '#7f1d1d') },
  { id: 2, name: '雪碧', category: '饮料', price: '5', unit: '瓶', stock: 56, discount: true, cover: linear('#22c55e', '#14532d') },
  { id: 3, name: '农夫山泉', category: '饮料', price: '3', unit: '瓶', stock: 60, discount: false, cover: linear('#38bdf8', '#1e3a8a') },
  { id: 4, name: '红牛', category: '饮料', price: '8', unit: '瓶', stock: 40, discount: true, cover: linear('#facc15', '#1d4ed8') },
  { id: 5, name: 'RIO 鸡尾酒', category: '饮料', price: '12', unit: '瓶', stock: 32, discount: false, cover: linear('#f472b6', '#6d28d9') },
  { id: 6, name: '百威啤酒', category: '饮料', price: '15', unit: '瓶', stock: 48, discount: true, cover: linear('#dc2626', '#111827') },
  { id: 7, name: '手套', category: '器材', price: '0', unit: '只', stock: 20, discount: false, cover: GLOVE },
  { id: 8, name: '巧克粉', category: '器材', price: '10', unit: '盒', stock: 25, discount: true, cover: BALL },
  { id: 9, name: '碳纤维球杆', category: '器材', price: '1888', unit: '支', stock: 5, discount: false, cover: BALL },
  { id: 10, name: '乐事薯片', category: '零食', price: '8', unit: '包', stock: 30, discount: true, cover: BALL },
  { id: 11, name: '每日坚果', category: '零食', price: '15', unit: '包', stock: 18, discount: true, cover: BALL },
  { id: 12, name: '精品果盘', category: '热门', price: '52.9', unit: '盒', stock: 12, discount: true, cover: linear('#fb923c', '#be123c') },
  { id: 13, name: '口味王', category: '槟榔', price: '30', unit: '盒', stock: 22, discount: true, cover: BALL },
  { id: 14, name: '飞天茅台', category: '白酒', price: '1499', unit: '瓶', stock: 6, discount: false, cover: linear('#fef3c7', '#b91c1c') },
]);

/** Entries of the tab (every entry under "热门") whose name holds the search text in any case. */
export function shownProducts(catalogue: readonly CatalogueProduct[], tab: string, search: string): CatalogueProduct[] {
  const needle = search.trim().toLowerCase();
  return catalogue.filter(
    (p) => (tab === ALL_PRODUCTS_TAB || p.category === tab) && (needle === '' || p.name.toLowerCase().includes(needle)),
  );
}
