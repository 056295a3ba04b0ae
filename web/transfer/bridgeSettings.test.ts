import { describe, expect, it } from 'vitest';
import { BRIDGE_BROWSER_KEY, BridgeBrowserChoices, bridgeBrowserLabel, buildBridgeMetadataJson, normalizeBridgeBrowserId, readBridgeMetadata } from './bridgeMetadata';
import { bridgeLaunchRect, computeBridgeAnchorRect, computeDockSurfaceStyle, convertViewportToRuntimeRect, usableElementRect } from './bridgeGeometry';
import { MemoryStorage } from './testing/fakeHost';

describe('bridge metadata', () => {
  it.each([
    ['https://chat.example.com/room', 'https://Example.COM/', 'https://chat.example.com/room', 'example.com'],
    ['  https://example.com  ', 'example.com.', 'https://example.com/', 'example.com'],
    ['https://a.b.example.com/x?y=1#z', 'B.Example.com', 'https://a.b.example.com/x?y=1#z', 'b.example.com'],
    ['https://example.com:443/', 'example.com', 'https://example.com/', 'example.com'],
  ])('%s with domain %s is stored as %s for %s', (url, domain, storedUrl, storedDomain) => {
    const json = buildBridgeMetadataJson(url, domain, 'aggressive_domain', 'weird');
    expect(json).not.toBeNull();
    expect(JSON.parse(json!)).toEqual({ start_url: storedUrl, allowed_domain: storedDomain, capture_policy: 'aggressive_domain', leave_behavior: 'close_captured_hwnd' });
    expect(Object.keys(JSON.parse(json!))).toEqual(['start_url', 'allowed_domain', 'capture_policy', 'leave_behavior']);
  });

  it.each([
    ['http://example.com/', 'example.com', 'the http scheme'],
    ['https://localhost/', 'localhost', 'a one-label domain'],
    ['https://badexample.com/', 'example.com', 'a domain ending only the same letters'],
    ['https://example.com/', 'other.com', 'another domain'],
    ['https://example.com/', '', 'an empty domain'],
    ['https://example.com/', 'https://', 'a link that does not parse'],
    ['not a url', 'example.com', 'a start link that does not parse'],
  ])('%s with %s is refused (%s)', (url, domain) => {
    expect(buildBridgeMetadataJson(url, domain)).toBeNull();
  });

  it.each([
    [{ element_type: 'external_bridge', metadata_json: '{"start_url":"https://e.com/","allowed_domain":"e.com","capture_policy":"manual_attach"}' }, { capture_policy: 'manual_attach', leave_behavior: 'close_captured_hwnd' }],
    [{ element_type: 'external_bridge', metadata_json: '{"start_url":"http://e.com/","allowed_domain":"e.com","leave_behavior":"close_domain_windows","capture_policy":7}' }, { start_url: 'http://e.com/', capture_policy: 'strict_hwnd', leave_behavior: 'close_domain_windows' }],
    [{ element_type: 'external_bridge', metadata_json: '{bad' }, null],
    [{ element_type: 'external_bridge', metadata_json: null }, null],
    [{ element_type: 'external_bridge', metadata_json: '{"start_url":"https://e.com/"}' }, null],
    [{ element_type: 'text_chat', metadata_json: '{"start_url":"https://e.com/","allowed_domain":"e.com"}' }, null],
    [null, null],
  ])('reading %o', (element, want) => {
    const got = readBridgeMetadata(element);
    if (want === null) expect(got).toBeNull();
    else expect(got).toMatchObject(want);
  });
});

describe('browser ids and choices', () => {
  it.each([
    ['Google Chrome', 'chrome'],
    ['гугл', 'chrome'],
    [' EDGE ', 'edge'],
    ['Microsoft', 'edge'],
    ['Яндекс Браузер', 'yandex'],
    ['opera gx', 'opera'],
    ['Системный', 'system'],
    ['firefox', null],
    ['', null],
    [undefined, null],
  ])('%s → %s', (text, id) => expect(normalizeBridgeBrowserId(text)).toBe(id));

  it('load drops what does not read as a browser and writes the cleaned map back; saves keep the typed text', () => {
    const storage = new MemoryStorage();
    storage.setItem(BRIDGE_BROWSER_KEY, JSON.stringify({ 7: 'Google Chrome', 8: 'firefox', 9: 5, 10: 'system' }));
    const choices = new BridgeBrowserChoices(() => storage);
    choices.load();
    expect(JSON.parse(storage.getItem(BRIDGE_BROWSER_KEY)!)).toEqual({ 7: 'chrome', 10: 'system' });
    expect(choices.get(7)).toBe('chrome');
    expect(choices.get(8)).toBeNull();
    choices.save(8, 'Firefox');
    expect(JSON.parse(storage.getItem(BRIDGE_BROWSER_KEY)!)[8]).toBe('firefox');
    expect(choices.get(8)).toBeNull();
    const again = new BridgeBrowserChoices(() => storage);
    again.load();
    expect(JSON.parse(storage.getItem(BRIDGE_BROWSER_KEY)!)).toEqual({ 7: 'chrome', 10: 'system' });
  });

  it('a corrupt stored text is ignored and not overwritten at load; no storage gives an empty map', () => {
    const storage = new MemoryStorage();
    storage.setItem(BRIDGE_BROWSER_KEY, '{oops');
    const choices = new BridgeBrowserChoices(() => storage);
    choices.load();
    expect(choices.map).toEqual({});
    expect(storage.getItem(BRIDGE_BROWSER_KEY)).toBe('{oops');
    const none = new BridgeBrowserChoices(() => null);
    none.load();
    none.save(1, 'edge');
    expect(none.get(1)).toBe('edge');
  });

  it.each([
    [null, [], 'Не выбран'],
    ['chrome', [{ id: 'chrome', label: 'Chromium', available: true, path: '/usr/bin/chromium' }], 'Chromium'],
    ['Яндекс', [], 'Яндекс Браузер'],
    ['firefox', [], 'firefox'],
  ])('label of %s', (id, options, label) => expect(bridgeBrowserLabel(id, options)).toBe(label));
});

const box = (left: number, top: number, width: number, height: number) => ({ getBoundingClientRect: () => ({ left, top, width, height, right: left + width, bottom: top + height }) as DOMRect });

describe('docking geometry', () => {
  it.each([
    [box(-50, 100, 600, 400), 800, 600, 'left:0px;top:100px;width:550px;height:400px;'],
    [box(100, 300, 600, 600), 800, 600, 'left:100px;top:300px;width:600px;height:300px;'],
    [box(100, 100, 31, 400), 800, 600, ''],
    [box(100, 100, 32, 400), 800, 600, 'left:100px;top:100px;width:32px;height:400px;'],
    [null, 800, 600, ''],
  ])('dock surface over %o in %s×%s', (panel, w, h, style) => expect(computeDockSurfaceStyle(panel, w, h)).toBe(style));

  it.each([
    [{ left: 0, top: 0, width: 33, height: 33 }, true],
    [{ left: 0, top: 0, width: 32, height: 100 }, false],
    [{ left: -99999, top: -99999, width: 0, height: 0 }, false],
    [{ left: -90000, top: 0, width: 100, height: 100 }, false],
  ])('usable %o: %s', (r, ok) => expect(usableElementRect(r) !== null).toBe(ok));

  it('the anchors give the surface inset by 38, 38, 52, 44; once they worked there is no fallback', () => {
    const s = { left: 100, top: 50, width: 600, height: 400 };
    const anchors = {
      anchorTopLeft: box(110, 60, 28, 28),
      anchorTopRight: box(100 + 600 - 24 - 28, 60, 28, 28),
      anchorBottomLeft: box(110, 50 + 400 - 16 - 28, 28, 28),
      anchorBottomRight: box(100 + 600 - 24 - 28, 50 + 400 - 16 - 28, 28, 28),
    };
    const surface = usableElementRect(s);
    const first = computeBridgeAnchorRect({ dockSurfaceRect: surface, cardElement: null, anchorsEverMounted: false, ...anchors });
    expect(first).toEqual({ rect: { left: 138, top: 88, width: 510, height: 318 }, anchorsEverMounted: true });
    const missing = { ...anchors, anchorBottomRight: null };
    expect(computeBridgeAnchorRect({ dockSurfaceRect: surface, cardElement: box(0, 0, 500, 500), anchorsEverMounted: true, ...missing })).toEqual({ rect: null, anchorsEverMounted: true });
    expect(computeBridgeAnchorRect({ dockSurfaceRect: null, cardElement: box(10.4, 20.6, 400, 300), anchorsEverMounted: false, ...missing })).toEqual({
      rect: { left: 10, top: 21, width: 400, height: 300 },
      anchorsEverMounted: false,
    });
    expect(computeBridgeAnchorRect({ dockSurfaceRect: null, cardElement: box(0, 0, 20, 20), anchorsEverMounted: false, ...missing }).rect).toBeNull();
  });

  it.each([
    [1.25, { left: 125, top: 63, width: 500, height: 375, normalizedByDpi: true }],
    [1.005, { left: 100, top: 50, width: 400, height: 300, normalizedByDpi: false }],
    [Number.NaN, { left: 100, top: 50, width: 400, height: 300, devicePixelRatio: 1 }],
    [0, { left: 100, top: 50, devicePixelRatio: 1 }],
  ])('ratio %s', (ratio, want) => expect(convertViewportToRuntimeRect({ left: 100, top: 50, width: 400, height: 300 }, ratio)).toMatchObject(want));

  it('small targets grow to 32; the launch square sits at the target, else at 80, 80', () => {
    expect(convertViewportToRuntimeRect({ left: 5, top: 5, width: 20, height: 20 }, 1)).toMatchObject({ width: 32, height: 32 });
    expect(bridgeLaunchRect(null)).toEqual({ left: 80, top: 80, width: 301, height: 301 });
    expect(bridgeLaunchRect({ left: 10, top: 20, width: 900, height: 700 })).toEqual({ left: 10, top: 20, width: 301, height: 301 });
  });
});
