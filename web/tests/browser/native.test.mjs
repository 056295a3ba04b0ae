// The native client in a real page talks to the injected bridge object.
import assert from 'node:assert/strict';
import { headingOf, test } from './harness.mjs';

async function openWithClient(ctx, options) {
  const page = await ctx.newPage(options);
  await page.goto(ctx.baseUrl + '/chat', { waitUntil: 'load' });
  await headingOf(page);
  return page;
}

test('commands reach the bridge and answers and error texts come back', async (ctx) => {
  const page = await openWithClient(ctx, {
    label: 'dm-window',
    handlers: {
      greet: ({ name }) => `Hello, ${name}! You've been greeted from Rust!`,
      dm_reset_local_store: () => {
        throw 'Не удалось сбросить локальную базу: файл занят';
      }
    }
  });
  const result = await page.evaluate(async () => {
    const native = await import('/__test__/native.js');
    const rejection = (p) => p.then(() => 'resolved', (e) => e);
    return {
      label: native.getCurrentWindow().label,
      version: await native.getVersion(),
      greet: await native.invoke('greet', { name: 'Вера' }),
      bodyError: await rejection(native.invoke('dm_reset_local_store')),
      unknown: await rejection(native.invoke('no_such_command')),
      calls: window.__corvaneFake.calls.map((c) => c.cmd)
    };
  });
  assert.deepEqual(result, {
    label: 'dm-window',
    version: '1.0.2',
    greet: "Hello, Вера! You've been greeted from Rust!",
    bodyError: 'Не удалось сбросить локальную базу: файл занят',
    unknown: 'command no_such_command not found',
    calls: ['plugin:app|version', 'greet', 'dm_reset_local_store', 'no_such_command']
  });
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('events: emit reaches this page, emitTo another window does not, unlisten stops delivery', async (ctx) => {
  const page = await openWithClient(ctx, { label: 'main' });
  const seen = await page.evaluate(async () => {
    const native = await import('/__test__/native.js');
    const seen = [];
    const stop = await native.listen('cv:secondary-window:request-session', (e) => seen.push(e.payload));
    await native.emit('cv:secondary-window:request-session', { targetLabel: 'dm-window' });
    await native.emitTo('dm-window', 'cv:secondary-window:request-session', { targetLabel: 'lost' });
    await native.emitTo('main', 'cv:secondary-window:request-session', { targetLabel: 'main' });
    stop();
    await native.emit('cv:secondary-window:request-session', { targetLabel: 'after-unlisten' });
    return seen;
  });
  assert.deepEqual(seen, [{ targetLabel: 'dm-window' }, { targetLabel: 'main' }]);
  assert.deepEqual(page.problems, []);
  await page.close();
});
