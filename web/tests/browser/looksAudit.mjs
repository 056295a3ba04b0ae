// What a member would see as unfinished in a window, read in the page: controls drawn with the
// engine's defaults (its white or grey button and field, its inset border, a serif face, its
// English file chooser or locale-bound date field), two text runs that touch where they are drawn,
// and labels cut without the ellipsis a design would ask for.

/**
 * Runs in the page. Answers a list of findings, each { what, where, text }.
 * `skip` is a list of selectors whose subtrees are not looked at (inserted content, canvases).
 */
export function auditLooks(skip = []) {
  const findings = [];
  const visible = (el) => {
    const r = el.getBoundingClientRect();
    // A 1 px box is text for screen readers only.
    if (r.width <= 1 || r.height <= 1) return false;
    for (let e = el; e; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.display === 'none' || cs.visibility === 'hidden' || Number(cs.opacity) === 0) return false;
    }
    return !clippedAway(el, r);
  };
  // Scrolled out of a box that clips it: drawn nowhere, though its box lies over other parts.
  const clippedAway = (el, r) => {
    for (let e = el.parentElement; e && e !== document.body; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      const c = e.getBoundingClientRect();
      if (r.bottom <= c.top || r.top >= c.bottom || r.right <= c.left || r.left >= c.right) return true;
    }
    return false;
  };
  // A run under a window or dialog drawn over it is not seen, so it cannot touch what is seen.
  const coveredBy = (el, r) => {
    const x = (r.left + r.right) / 2;
    const y = (r.top + r.bottom) / 2;
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return false;
    const top = document.elementFromPoint(x, y);
    return !!top && top !== el && !el.contains(top) && !top.contains(el);
  };
  const skipped = (el) => skip.some((s) => el.closest(s));
  const where = (el) => {
    const parts = [];
    for (let e = el; e && e !== document.body && parts.length < 3; e = e.parentElement) {
      const cls = [...e.classList].filter((c) => !c.startsWith('svelte-')).slice(0, 2).join('.');
      parts.unshift(e.tagName.toLowerCase() + (cls ? `.${cls}` : ''));
    }
    return parts.join(' > ');
  };
  const label = (el) => (el.textContent || el.getAttribute('placeholder') || el.getAttribute('title') || el.getAttribute('aria-label') || el.value || '').trim().slice(0, 60);

  // The engine's own looks of each control, read from a document with no style sheet, in both
  // colour schemes.
  const frame = document.createElement('iframe');
  frame.style.cssText = 'position:fixed;left:-9999px;top:0;width:400px;height:200px;border:0';
  document.body.append(frame);
  const engine = new Map();
  const keyOf = (el) => `${el.tagName}:${el.tagName === 'INPUT' ? (el.getAttribute('type') || 'text').toLowerCase() : ''}`;
  const defaultsOf = (el) => {
    const key = keyOf(el);
    if (!engine.has(key)) {
      const looks = [];
      for (const scheme of ['light', 'dark']) {
        const doc = frame.contentDocument;
        doc.documentElement.style.colorScheme = scheme;
        const probe = doc.createElement(el.tagName);
        if (el.tagName === 'INPUT') probe.setAttribute('type', el.getAttribute('type') || 'text');
        doc.body.append(probe);
        const cs = frame.contentWindow.getComputedStyle(probe);
        looks.push([cs.backgroundColor, cs.borderTopStyle, cs.borderTopWidth, cs.borderTopColor].join(' '));
        probe.remove();
      }
      engine.set(key, looks);
    }
    return engine.get(key);
  };

  const pageFace = getComputedStyle(document.body).fontFamily;
  const controls = [...document.querySelectorAll('button, input, select, textarea')].filter((el) => !skipped(el));
  for (const el of controls) {
    const type = el.tagName === 'INPUT' ? (el.getAttribute('type') || 'text').toLowerCase() : '';
    if (type === 'hidden' || !visible(el)) continue;
    const cs = getComputedStyle(el);
    const at = where(el);
    if (type === 'file') findings.push({ what: 'the engine\'s file chooser', where: at, text: label(el) });
    if (type === 'date' || type === 'datetime-local') findings.push({ what: 'the engine\'s date field', where: at, text: label(el) });
    if (type === 'checkbox' || type === 'radio' || type === 'range') {
      if (cs.accentColor === 'auto' && cs.appearance === 'auto') findings.push({ what: 'the engine\'s default ' + type, where: at, text: label(el) });
      continue;
    }
    if (cs.fontFamily !== pageFace && !/monospace/.test(cs.fontFamily)) findings.push({ what: `a face without the page's font: ${cs.fontFamily}`, where: at, text: label(el) });
    const look = [cs.backgroundColor, cs.borderTopStyle, cs.borderTopWidth, cs.borderTopColor].join(' ');
    if (defaultsOf(el).includes(look)) findings.push({ what: 'the engine\'s default background and border', where: at, text: label(el) });
  }
  frame.remove();

  // Text runs as drawn: one rectangle per line of each visible text node, trimmed of spaces.
  const runs = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.data;
    const start = text.search(/\S/);
    if (start < 0) continue;
    const host = node.parentElement;
    if (!host || skipped(host) || host.closest('script, style, svg, textarea, [contenteditable="true"], option') || !visible(host)) continue;
    const end = text.length - (text.length - text.trimEnd().length);
    const range = document.createRange();
    range.setStart(node, start);
    range.setEnd(node, end);
    for (const r of range.getClientRects()) {
      if (r.width < 1 || clippedAway(host, r) || coveredBy(host, r)) continue;
      runs.push({ node, host, r, first: text[start], last: text[end - 1], text: text.trim().slice(0, 40) });
    }
  }
  // Punctuation that belongs to the word before it, and brackets that open onto the next one.
  const attaches = (a, b) => /[.,:;!?)\]»%…'"”]/.test(b.first) || /[(\[«'"“/#@№-]/.test(a.last);
  // Any two text nodes count, whatever their elements: a label and the value inside it, two nodes
  // of one element, or a text and its neighbour in a flex row, where the space written between
  // them is not drawn. Only the drawn gap tells whether a space (or a margin) parts them.
  for (const a of runs) {
    for (const b of runs) {
      // A highlight marks part of a word or a path: it is meant to sit flush.
      if (a.node === b.node || a.host.closest('mark') || b.host.closest('mark')) continue;
      const overlap = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (overlap < Math.min(a.r.height, b.r.height) * 0.6) continue;
      const gap = b.r.left - a.r.right;
      if (gap > -1 && gap < 1.5 && !attaches(a, b)) {
        findings.push({ what: 'two texts run together', where: `${where(a.host)} | ${where(b.host)}`, text: `${a.text}|${b.text}` });
      }
    }
  }

  // Cut labels: a box that hides its own text's overflow with no ellipsis, and a field whose
  // placeholder is wider than the room inside it.
  const measure = document.createElement('canvas').getContext('2d');
  for (const el of document.querySelectorAll('body *')) {
    if (skipped(el) || !visible(el)) continue;
    const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.data.trim());
    const cs = getComputedStyle(el);
    if (own && cs.overflowX !== 'visible' && cs.textOverflow !== 'ellipsis' && el.scrollWidth > el.clientWidth + 1 && !/^(TEXTAREA|SELECT)$/.test(el.tagName)) {
      findings.push({ what: 'a label cut off', where: where(el), text: el.textContent.trim().slice(0, 60) });
    }
    if ((el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && el.placeholder && !el.value) {
      measure.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
      const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      const widest = el.tagName === 'TEXTAREA' ? 0 : measure.measureText(el.placeholder).width;
      if (widest > room + 1) findings.push({ what: 'a placeholder cut off', where: where(el), text: el.placeholder });
    }
  }
  // One finding per place and kind: a list of a hundred rows of one fault says it once.
  const seen = new Set();
  return findings.filter((f) => {
    const key = `${f.what}|${f.where}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}
