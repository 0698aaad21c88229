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
