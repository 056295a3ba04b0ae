// The looks in the window's own engine: the layout seed's chat page and the sounds settings page
// drawn with the installed sans-serif in every control (the face the engine really chose, not the
// style sheet's list), and a breakpoint of the chat page read at 880 and 901 px.
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifacts, dismissStartupVideo, launch, signInThroughForm, waitFor } from './lib.mjs';
import { startService } from '../tools/dev-service/server.mjs';
import { layoutSeed } from '../tools/dev-service/layoutSeed.mjs';

// The package names some weights as families of their own ("Roboto Black").
const FACE = 'Roboto';
const ofFace = (faces) => faces.filter((f) => f !== FACE && !f.startsWith(`${FACE} `));

/** The faces the engine drew each matching element's text in, by CSS.getPlatformFontsForNode. */
async function drawnFaces(page, selector, limit = 12) {
  const cdp = await page.createCDPSession();
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector });
    const faces = [];
    for (const nodeId of nodeIds.slice(0, limit)) {
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      // Emoji glyphs come from the emoji face; the letters' face is the one that counts.
      const letters = fonts.filter((f) => !/emoji/i.test(f.familyName));
      if (letters.length) faces.push(letters.sort((a, b) => b.glyphCount - a.glyphCount)[0].familyName);
    }
    return faces;
  } finally {
    await cdp.detach().catch(() => {});
  }
}

export function looksTests(test) {
  test('the real window draws the chat page and the sounds page in the installed sans-serif, and the chat header follows its 900 px rule', async () => {
    const service = await startService({ port: 0, seed: layoutSeed() });
    const app = await launch({ CORVANE_SERVICE_ORIGIN: service.url });
    try {
      await app.attach();
      const main = await app.page('main');
      await signInThroughForm(main, 'owner', 'owner-pass');
      await dismissStartupVideo(main);
      await main.waitForSelector('.message.message-system-level2', { timeout: 30000 });
      await main.waitForSelector('.btn-format', { timeout: 20000 });
      await main.screenshot({ path: path.join(artifacts, 'e2e-looks-chat.png') });
      const chatFaces = await drawnFaces(main, 'button.btn-room-management, .button-cloud .btn-format[data-tool], .content-editor, .message-author, .chat-title');
      assert.ok(chatFaces.length >= 4, `faces read: ${chatFaces}`);
      assert.deepEqual(ofFace(chatFaces), [], `faces read: ${chatFaces}`);

      // The breakpoint, in this engine: the header's padding on either side of 900 px.
      const cdp = await main.createCDPSession();
      const headerAt = async (width) => {
        await cdp.send('Emulation.setDeviceMetricsOverride', { width, height: 700, deviceScaleFactor: 1, mobile: false });
        await waitFor(`the page at ${width} px`, () => main.evaluate((w) => innerWidth === w, width), 10000);
        return main.$eval('.chat-header', (h) => [getComputedStyle(h).padding, getComputedStyle(h).columnGap]);
      };
      assert.deepEqual(await headerAt(880), ['12px', '10px']);
      assert.deepEqual(await headerAt(901), ['16px 20px', '16px']);
      await cdp.send('Emulation.clearDeviceMetricsOverride');
      await cdp.detach();

      // The sounds page of the settings window, opened by its button.
      await main.click('button[title="Настройки"]');
      const settings = await app.page('settings-v2-window', 30000);
      await settings.goto(`${app.origin}/settings-v2/sounds`);
      await settings.waitForSelector('.sound-subtab-link', { timeout: 30000 });
      await settings.waitForSelector('.devices-refresh, .output-test', { timeout: 30000 });
      await settings.screenshot({ path: path.join(artifacts, 'e2e-looks-sounds.png') });
      const soundFaces = await drawnFaces(settings, '.sound-subtab-link, .output-test, .devices-reset, .devices-refresh, .sound-slider span, h2');
      assert.ok(soundFaces.length >= 4, `faces read: ${soundFaces}`);
      assert.deepEqual(ofFace(soundFaces), [], `faces read: ${soundFaces}`);
      // Every control takes the page's font rather than the engine's own control face.
      const families = await settings.$$eval('button, input, select', (els) => [...new Set(els.map((e) => getComputedStyle(e).fontFamily))]);
      assert.deepEqual(families, [await settings.$eval('body', (b) => getComputedStyle(b).fontFamily)]);
      assert.match(families[0], new RegExp(`^${FACE},`));
    } finally {
      await app.stop();
      await service.close();
    }
  });
}
