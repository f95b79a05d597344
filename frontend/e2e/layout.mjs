// Layout faults a person sees at once, looked for inside one element of the page: a select whose
// chosen text is cut off, and a heading or paragraph that touches what comes after it.

// Selects whose closed box is narrower than the text of the chosen option (its arrow and padding
// aside): "Wie im Unternehmen (Ein…". Each as "label: text".
// `grow`: the selects' text is looked at that much larger too, as a system with larger or wider
// fonts (the real window's) shows it; a box that fits its text only at this machine's font size
// is cut off there.
export function clippedSelects(locator, grow = 1.25) {
  return locator.evaluate((root, grow) => {
    const ctx = document.createElement("canvas").getContext("2d");
    const out = [];
    for (const sel of root.querySelectorAll("select")) {
      if (!sel.offsetParent) continue;
      const text = sel.selectedOptions[0]?.textContent ?? "";
      const cs = getComputedStyle(sel);
      const size = parseFloat(cs.fontSize);
      const before = sel.style.fontSize;
      sel.style.fontSize = `${size * grow}px`;
      const grown = getComputedStyle(sel);
      ctx.font = `${grown.fontStyle} ${grown.fontWeight} ${grown.fontSize} ${grown.fontFamily}`;
      // what the box leaves for the text: its inner width less the padding and the arrow (~16 px)
      const room = sel.clientWidth - parseFloat(grown.paddingLeft) - parseFloat(grown.paddingRight) - 16;
      const wide = ctx.measureText(text).width;
      sel.style.fontSize = before;
      if (wide > room + 0.5) out.push(`${sel.getAttribute("aria-label") ?? sel.closest("label")?.textContent?.slice(0, 40) ?? "?"}: ${text}`);
    }
    return out;
  }, grow);
}

// Headings and paragraphs with less than `gap` pixels to the next visible element below them in
// the same parent: "Womit arbeitet deine Firma?" running into the first card.
export function crowded(locator, gap = 4) {
  return locator.evaluate((root, gap) => {
    const out = [];
    for (const el of root.querySelectorAll("h1, h2, h3, h4, p")) {
      if (!el.offsetParent) continue;
      let next = el.nextElementSibling;
      while (next && !next.offsetParent) next = next.nextElementSibling;
      if (!next) continue;
      const a = el.getBoundingClientRect();
      const b = next.getBoundingClientRect();
      // beside each other (a row) is no crowding
      if (b.top < a.top + 1) continue;
      if (b.top - a.bottom < gap) out.push(`${el.tagName} "${el.textContent.slice(0, 40)}" → ${next.tagName}.${next.className}`);
    }
    return out;
  }, gap);
}

// Where each press of `key` takes the keyboard: the focused control's name, whether it lies inside
// `within` (a selector), and whether a ring shows around it: an outline of 2 px or more whose
// colour stands 3:1 against the background behind the control.
export async function keyWalk(page, within, presses, key = "Tab") {
  const out = [];
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press(key);
    out.push(await page.evaluate(focusNow, within));
  }
  return out;
}

export function focusNow(within) {
  const el = document.activeElement;
  const rgb = (c) => (c.match(/[\d.]+/g) ?? []).map(Number);
  const lum = ([r, g, b]) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  let behind = [255, 255, 255];
  for (let p = el?.parentElement; p; p = p.parentElement) {
    const c = rgb(getComputedStyle(p).backgroundColor);
    if (c.length >= 3 && (c.length < 4 || c[3] > 0.5)) {
      behind = c;
      break;
    }
  }
  const cs = el ? getComputedStyle(el) : null;
  const ring = rgb(cs?.outlineColor ?? "");
  const [a, b] = [lum(ring), lum(behind)].sort((x, y) => y - x);
  const shows = !!cs && cs.outlineStyle !== "none" && parseFloat(cs.outlineWidth) >= 2 && (a + 0.05) / (b + 0.05) >= 3;
  const name = (el?.getAttribute("aria-label") || el?.textContent || el?.tagName || "").trim().slice(0, 40);
  return { name, tag: el?.tagName ?? "", inside: !!el?.closest(within), ring: shows };
}

// The buttons inside `locator` that something else lies over (a toast, a popover, an empty box
// that takes the clicks), or that stand past the window's edge: each as "name: what is on top".
export function coveredButtons(locator) {
  return locator.evaluate((root) => {
    const out = [];
    for (const b of root.querySelectorAll("button, [role=button], a[href], input, select")) {
      const r = b.getBoundingClientRect();
      if (!r.width || !r.height || getComputedStyle(b).visibility === "hidden") continue;
      const name = (b.getAttribute("aria-label") || b.textContent || b.tagName).trim().slice(0, 30);
      if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) {
        out.push(`${name}: past the window's edge`);
        continue;
      }
      for (const [x, y] of [[r.left + r.width / 2, r.top + r.height / 2], [r.left + 2, r.top + 2], [r.right - 2, r.bottom - 2]]) {
        const top = document.elementFromPoint(x, y);
        if (top && top !== b && !b.contains(top) && !top.contains(b)) {
          out.push(`${name}: ${top.tagName.toLowerCase()}.${String(top.className).split(" ")[0]}`);
          break;
        }
      }
    }
    return out;
  });
}

// What lies over the element itself: points across it (a grid of 12 × 3) where another element
// outside it takes the pointer, each as "x,y: what".
export function coveredArea(locator) {
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const out = [];
    for (let i = 0; i < 12; i++)
      for (const y of [r.top + 2, r.top + r.height / 2, r.bottom - 2]) {
        const x = r.left + ((i + 0.5) * r.width) / 12;
        const top = document.elementFromPoint(x, y);
        if (top && !el.contains(top)) out.push(`${Math.round(x)},${Math.round(y)}: ${top.tagName.toLowerCase()}.${String(top.className).split(" ")[0]}`);
      }
    return out;
  });
}
