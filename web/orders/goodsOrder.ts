// The goods order screen's state: the cart (one line per product, in order of first addition),
// the swipe of its lines and the checkout dialog's open flag. Nothing here is sent or stored;
// the screen starts empty each time it is shown.
//
// Prices are kept in whole fen beside the yuan number, so line totals, the cart total and the
// amount handed to checkout are integer sums: three of 52.9 are 158.70, not 158.70000000000002.
import { computed, readonly, ref, shallowRef } from 'vue';
import { fenToYuan, formatYuan, yuanToFen } from '@/core/money';
import type { CatalogueProduct } from './catalogue';
import { endSwipe, lineRemoved, moveSwipe, shiftOf, startSwipe, swipeClosed, type CartSwipe, type SwipePointer } from './cartSwipe';

export interface CartLine {
  id: number;
  name: string;
  /** Yuan; a price text that is no number gives 0. */
  price: number;
  /** The same price in whole fen, which every sum uses. */
  priceFen: number;
  cover: string;
  /** 1 or more. */
  quantity: number;
}

export const lineTotalFen = (line: Pick<CartLine, 'priceFen' | 'quantity'>) => line.priceFen * line.quantity;

export function createGoodsOrder() {
  const lines = ref<CartLine[]>([]);
  const swipe = shallowRef<CartSwipe>(swipeClosed());
  const checkoutOpen = ref(false);

  const totalFen = computed(() => lines.value.reduce((sum, line) => sum + lineTotalFen(line), 0));

  const find = (id: number) => lines.value.find((l) => l.id === id);

  function addToCart(product: Pick<CatalogueProduct, 'id' | 'name' | 'price' | 'cover'>) {
    swipe.value = swipeClosed();
    const line = find(product.id);
    if (line) {
      line.quantity += 1;
      return;
    }
    const priceFen = yuanToFen(product.price);
    lines.value.push({ id: product.id, name: product.name, price: fenToYuan(priceFen), priceFen, cover: product.cover, quantity: 1 });
  }

  function removeCartLine(id: number) {
    lines.value = lines.value.filter((l) => l.id !== id);
    swipe.value = lineRemoved(swipe.value, id);
  }

  function plus(id: number) {
    const line = find(id);
    if (line) line.quantity += 1;
  }

  function minus(id: number) {
    const line = find(id);
    if (!line) return;
    if (line.quantity <= 1) removeCartLine(id);
    else line.quantity -= 1;
  }

  return {
    lines: readonly(lines),
    swipe: readonly(swipe),
    checkoutOpen,
    totalFen,
    /** The cart's total as the two-decimal text both summary lines show. */
    totalText: computed(() => formatYuan(totalFen.value)),
    /** The cart's total in yuan for the checkout dialog. */
    totalYuan: computed(() => fenToYuan(totalFen.value)),
    lineTotalText: (line: CartLine) => formatYuan(lineTotalFen(line)),
    addToCart,
    plus,
    minus,
    removeCartLine,
    startSwipe(id: number, pointer: SwipePointer) {
      swipe.value = startSwipe(swipe.value, id, pointer);
    },
    moveSwipe(x: number) {
      swipe.value = moveSwipe(swipe.value, x);
    },
    endSwipe() {
      swipe.value = endSwipe(swipe.value);
    },
    shiftOf: (id: number) => shiftOf(swipe.value, id),
    isOpen: (id: number) => swipe.value.openId === id,
    isDragged: (id: number) => swipe.value.draggedId === id,
    openCheckout() {
      checkoutOpen.value = true;
    },
  };
}

export type GoodsOrder = ReturnType<typeof createGoodsOrder>;
