// What a user sees of the floor's boxes, checked in the page itself, for chromium (pass the
// function to `page.evaluate`) and for the real window (`layoutScript`, through WebDriver).
// Each function must stay self-contained: it is sent to the page as its source text.

export interface LayoutFault {
  where: string;
  what: string;
}

/**
 * Lines of tiles and tabs that a user would see cut or overlapping:
 * - a tile line (number, amount, billing line, clock) that is wider than its box without ending
 *   in an ellipsis, or that sticks out of the tile;
 * - a billing line that is only partly shown, or that reaches the clock line;
 * - a type tab whose label does not fit, or narrower than `minTabWidth`.
 */
export function floorLayoutFaults(minTabWidth: number): LayoutFault[] {
  const faults: LayoutFault[] = [];
  const slack = 0.5; // sub-pixel rounding
  const cut = (el: Element) => {
    const s = getComputedStyle(el);
    const h = el as HTMLElement;
    return h.scrollWidth > h.clientWidth + slack && !(s.textOverflow === 'ellipsis' && s.overflowX === 'hidden');
  };
  const shown = (r: DOMRect, clip: DOMRect) =>
    r.width > 0 && r.height > 0 && r.left < clip.right && r.right > clip.left && r.top < clip.bottom && r.bottom > clip.top;

  document.querySelectorAll('.table-tile').forEach((tile) => {
    const name = `tile ${tile.querySelector('.table-no')?.textContent?.trim() ?? '?'}`;
    const t = tile.getBoundingClientRect();
    const border = parseFloat(getComputedStyle(tile).borderLeftWidth) || 0;
    const inner = new DOMRect(t.left + border, t.top + border, t.width - 2 * border, t.height - 2 * border);
    const clock = tile.querySelector('.fotercar');
    const clockTop = clock ? clock.getBoundingClientRect().top : Infinity;
    const block = tile.querySelector('.billing-times');
    const blockRect = block ? block.getBoundingClientRect() : undefined;
    tile.querySelectorAll('.table-no, .table-amount, .billing-times > div, .fotercar').forEach((line) => {
      const r = line.getBoundingClientRect();
      const text = (line.textContent ?? '').trim();
      const inBlock = block !== null && line.parentElement === block;
      if (inBlock && blockRect && !shown(r, blockRect)) return; // a whole line left out for want of room
      if (!shown(r, inner)) return;
      if (cut(line)) faults.push({ where: name, what: `"${text}" is cut without an ellipsis` });
      if (r.left < inner.left - slack || r.right > inner.right + slack)
        faults.push({ where: name, what: `"${text}" sticks out sideways` });
      if (inBlock && blockRect && (r.top < blockRect.top - slack || r.bottom > blockRect.bottom + slack))
        faults.push({ where: name, what: `"${text}" is shown only in part` });
      if (line !== clock && r.bottom > clockTop + slack)
        faults.push({ where: name, what: `"${text}" reaches the clock line` });
    });
  });

  document.querySelectorAll('.table-tab').forEach((tab) => {
    const h = tab as HTMLElement;
    const text = (tab.textContent ?? '').trim();
    const r = tab.getBoundingClientRect();
    if (h.scrollWidth > h.clientWidth + slack) faults.push({ where: `tab ${text}`, what: 'label runs past the tab' });
    const range = document.createRange();
    range.selectNodeContents(tab);
    const label = range.getBoundingClientRect();
    if (label.left < r.left - slack || label.right > r.right + slack)
      faults.push({ where: `tab ${text}`, what: 'label outside the tab' });
    if (r.width < minTabWidth - slack) faults.push({ where: `tab ${text}`, what: `${r.width} px wide` });
  });
  return faults;
}

/** The WebDriver form of a page function: a body for `Session.run`. */
export function layoutScript(fn: (...args: any[]) => unknown, ...args: unknown[]): string {
  return `return (${fn.toString()})(...${JSON.stringify(args)});`;
}

/**
 * The side panel's order face as a user sees it: its lines ("+ 商品", "备注", the fee lines'
 * times and amounts, "展开"/"收起") clear of the panel's right edge and of the scroll bar of the
 * order cards, and a back button whose icon stands out from its background as much as the other
 * controls' do (contrast 3:1, the least for controls).
 */
export function panelLayoutFaults(): LayoutFault[] {
  const faults: LayoutFault[] = [];
  const panel = document.querySelector('.venue-panel');
  const cards = document.querySelector('.order-cards') as HTMLElement | null;
  if (!panel || !cards) return [{ where: 'side panel', what: 'no order face' }];
  const p = panel.getBoundingClientRect();
  const c = cards.getBoundingClientRect();
  const clearOfBar = c.left + cards.clientLeft + cards.clientWidth; // right of this, a scroll bar may be drawn
  const edge = 6;
  cards.querySelectorAll('.order-add, .order-toggle, .fee-swipe-time, .fee-swipe-amount').forEach((el) => {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.bottom <= c.top || r.top >= c.bottom) return;
    const text = (el.textContent ?? '').trim();
    if (r.right > clearOfBar + 0.5) faults.push({ where: `"${text}"`, what: 'under the scroll bar' });
    if (r.right > p.right - edge) faults.push({ where: `"${text}"`, what: `within ${edge} px of the panel's edge` });
  });
  if (cards.scrollHeight > cards.clientHeight + 1 && cards.offsetWidth - cards.clientLeft * 2 <= cards.clientWidth)
    faults.push({ where: 'order cards', what: 'they scroll under a scroll bar that takes no room (drawn over the lines)' });

  // contrast of the back button: its icon colour against its background laid over the header's
  const rgba = (text: string) => {
    const m = /rgba?\(([^)]+)\)/.exec(text);
    const v = m ? m[1].split(/[ ,/]+/).filter(Boolean).map(Number) : [0, 0, 0, 0];
    return { r: v[0], g: v[1], b: v[2], a: v.length > 3 ? v[3] : 1 };
  };
  const over = (top: ReturnType<typeof rgba>, under: ReturnType<typeof rgba>) => ({
    r: top.r * top.a + under.r * (1 - top.a),
    g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a),
    a: 1,
  });
  const luminance = (c: ReturnType<typeof rgba>) => {
    const ch = (v: number) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b);
  };
  const back = document.querySelector('.order-back');
  const header = document.querySelector('.order-header');
  if (back && header) {
    const ground = over(rgba(getComputedStyle(header).backgroundColor), rgba(getComputedStyle(panel).backgroundColor));
    const face = over(rgba(getComputedStyle(back).backgroundColor), ground);
    const ink = over(rgba(getComputedStyle(back).color), face);
    const [hi, lo] = [luminance(ink), luminance(face)].sort((a, b) => b - a);
    const ratio = (hi + 0.05) / (lo + 0.05);
    if (ratio < 3) faults.push({ where: 'back button', what: `contrast ${ratio.toFixed(2)}:1` });
  }
  return faults;
}
