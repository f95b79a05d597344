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
