// Direct-message pages in the browser layer: the real store's commands through the test-only
// runner (build/app_host/dm_store_runner) on a temporary folder, its events delivered to every
// linked page, and shell events between the linked pages ("main", "dm-window") as the host
// routes them: emit to every page, emit_to to the named window only.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const runnerPath = process.env.CORVANE_DM_STORE_RUNNER ?? join(repo, 'build/app_host/dm_store_runner');

/** One store (a folder of its own) shared by the pages of one member. */
export function startStore() {
  if (!existsSync(runnerPath)) throw new Error(`${runnerPath} missing: build the project first (scripts/build.sh)`);
  const dir = mkdtempSync(join(tmpdir(), 'corvane-dm-store-'));
  const proc = spawn(runnerPath, [dir], { stdio: ['pipe', 'pipe', 'ignore'] });
  const waiting = new Map();
  const listeners = new Set();
  let next = 1;
  createInterface({ input: proc.stdout }).on('line', (line) => {
    const msg = JSON.parse(line);
    if (msg.event) {
      for (const fn of listeners) fn(msg.event, msg.payload);
      return;
    }
    const w = waiting.get(msg.id);
    waiting.delete(msg.id);
    if (msg.ok) w?.resolve(msg.value);
    else w?.reject(msg.error);
  });
  return {
    dir,
    /** Holds a call for `delay(cmd, args)` ms before it reaches the store (slow answers). */
    delay: () => 0,
    /** Rejects a call with a text instead of running it, while `fail(cmd, args)` answers one. */
    fail: () => null,
    call(cmd, args) {
      const failure = this.fail(cmd, args);
      if (failure) return Promise.reject(failure);
      const ms = this.delay(cmd, args);
      return new Promise((resolveCall, reject) => {
        const send = () => {
          const id = next++;
          waiting.set(id, { resolve: resolveCall, reject });
          proc.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
        };
        if (ms > 0) setTimeout(send, ms);
        else send();
      });
    },
    onEvent(fn) {
      listeners.add(fn);
    },
    close() {
      proc.stdin.end();
      proc.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

const DM_COMMANDS = [
  'dm_list_local_conversations',
  'dm_list_local_messages',
  'dm_list_pending_outbox',
  'dm_increment_outbox_retry',
  'dm_create_local_outgoing',
  'dm_apply_server_send_result',
  'dm_store_incoming_message',
  'dm_apply_status_updates',
  'dm_mark_local_read',
  'dm_delete_local_conversation',
  'dm_merge_server_bootstrap',
  'dm_reset_local_data',
];

/**
 * A member's linked windows over one store. page(label, extra) opens a page of that label whose
 * dm_* commands reach the store and whose shell events reach the other pages of the link.
 * Every emit is recorded in `emitted` ({from, target, event, payload}).
 */
export function memberLink(ctx, store) {
  const pages = new Map();
  const emitted = [];
  const deliver = async (label, event, payload) => {
    const page = pages.get(label);
    if (!page || page.isClosed()) return;
    await page.evaluate((e, p) => window.__corvaneFake.deliver(e, p), event, payload).catch(() => {});
  };
  store.onEvent((event, payload) => {
    for (const label of pages.keys()) void deliver(label, event, payload);
  });
  const link = {
    pages,
    emitted,
    store,
    async page(label, { handlers = {}, windows } = {}) {
      const all = {};
      for (const cmd of DM_COMMANDS) all[cmd] = (args) => store.call(cmd, args);
      all['plugin:event|emit'] = async ({ event, payload }) => {
        emitted.push({ from: label, target: '*', event, payload });
        for (const other of pages.keys()) await deliver(other, event, payload);
        return null;
      };
      all['plugin:event|emit_to'] = async ({ target, event, payload }) => {
        emitted.push({ from: label, target, event, payload });
        await deliver(target, event, payload);
        return null;
      };
      const page = await ctx.newPage({ label, windows: windows ?? ['main', 'dm-window'], handlers: { ...all, ...handlers } });
      pages.set(label, page);
      return page;
    },
  };
  return link;
}
