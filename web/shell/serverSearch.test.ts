import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { installInternals, installStorage, removeInternals } from './testing/memoryStorage';
import { startDevService, type DevService } from './testing/devService';
import { saveOrigin } from './serverOrigin';
import {
  checkForUpdate,
  currentServerRecord,
  findServer,
  getAppVersion,
  probeOrigin,
  versionToBuild,
} from './serverSearch';

let service: DevService;
let local: Storage;
beforeAll(async () => {
  service = await startDevService();
});
afterAll(() => service.close());
beforeEach(async () => {
  ({ local } = installStorage());
  removeInternals();
  await fetch(`${service.url}/__dev/faults/clear`, { method: 'POST' });
  service.state.client = { version: '1.0.2', build: 1000002 };
});

describe('versionToBuild', () => {
  it.each([
    ['1.0.2', 1_000_002],
    ['2.5', 2_005_000],
    ['0.1000.0', 1_000_000],
    ['1.2.3.4', 1_002_003],
    ['1.x.3', 1_000_003],
    ['-1.2.3', 2_003],
    ['', 0],
    ['abc', 0],
  ])('%j → %d', (text, build) => {
    expect(versionToBuild(text)).toBe(build);
  });
});

describe('the update rules', () => {
  it.each([
    { name: 'server build one greater', server: { version: '1.0.3', build: 1000003 }, available: true },
    { name: 'equal builds and texts', server: { version: '1.0.2', build: 1000002 }, available: false },
    { name: 'equal builds, other text', server: { version: '1.0.2-hotfix', build: 1000002 }, available: true },
    { name: 'older server', server: { version: '1.0.1', build: 1000001 }, available: false },
  ])('$name', async ({ server, available }) => {
    installInternals({ 'plugin:app|version': '1.0.2' });
    service.state.client = server;
    const result = await checkForUpdate({ baseUrl: service.url });
    expect(result).toEqual({
      available,
      serverVersion: server.version,
      serverBuild: server.build,
      currentVersion: '1.0.2',
      currentBuild: 1000002,
    });
  });

  it('a failing service answers nothing', async () => {
    installInternals({ 'plugin:app|version': '1.0.2' });
    await fetch(`${service.url}/__dev/faults`, { method: 'POST', body: JSON.stringify({ path: '/api/client/version', status: 500 }) });
    expect(await checkForUpdate({ baseUrl: service.url })).toBeNull();
  });
});

describe('getAppVersion', () => {
  it('takes the shell version and remembers it', async () => {
    installInternals({ 'plugin:app|version': '1.0.2' });
    expect(await getAppVersion()).toEqual({ version: '1.0.2', build: 1000002 });
    expect(local.getItem('app_version')).toBe('1.0.2');
    expect(local.getItem('app_build')).toBe('1000002');
  });

  it.each([
    { name: 'service only', service: { version: '1.4.0', build: 1004000 }, stored: null, want: { version: '1.4.0', build: 1004000 } },
    { name: 'stored newer than service', service: { version: '1.4.0', build: 1004000 }, stored: ['1.5.0', '1005000'], want: { version: '1.5.0', build: 1005000 } },
    { name: 'equal builds: the service wins', service: { version: 'svc', build: 7 }, stored: ['kept', '7'], want: { version: 'svc', build: 7 } },
    { name: 'service refuses, stored stands', service: null, stored: ['1.0.0', '1000000'], want: { version: '1.0.0', build: 1000000 } },
    { name: 'bad stored build is ignored', service: null, stored: ['1.0.0', '-3'], want: { version: '0.0.0', build: 0 } },
  ])('without the shell: $name', async ({ service: svc, stored, want }) => {
    saveOrigin(service.url, 'custom');
    if (svc) service.state.client = svc;
    else await fetch(`${service.url}/__dev/faults`, { method: 'POST', body: JSON.stringify({ path: '/api/client/version', status: 503 }) });
    if (stored) {
      local.setItem('app_version', stored[0]);
      local.setItem('app_build', stored[1]);
    }
    expect(await getAppVersion()).toEqual(want);
  });

  it('is one read at a time per document', async () => {
    let calls = 0;
    installInternals({ 'plugin:app|version': () => { calls += 1; return '1.0.2'; } });
    const [a, b] = await Promise.all([getAppVersion(), getAppVersion()]);
    expect(a).toBe(b);
    expect(calls).toBe(1);
  });
});

describe('probing and the search', () => {
  it('a probe that answers OK saves the origin; a failing one saves nothing', async () => {
    await fetch(`${service.url}/__dev/faults`, { method: 'POST', body: JSON.stringify({ path: '/health', status: 500 }) });
    expect(await probeOrigin(service.url, 'custom', 2000)).toBeNull();
    expect(local.getItem('server_base_url')).toBeNull();
    await fetch(`${service.url}/__dev/faults/clear`, { method: 'POST' });
    const found = await probeOrigin(`${service.url}/`, 'custom', 2000);
    expect(found).toMatchObject({ status: 'ok', baseUrl: service.url, profile: 'custom', ip: '127.0.0.1' });
    expect(local.getItem('server_base_url')).toBe(service.url);
  });

  it('a slow origin times out', async () => {
    await fetch(`${service.url}/__dev/faults`, { method: 'POST', body: JSON.stringify({ path: '/health', delayMs: 400 }) });
    expect(await probeOrigin(service.url, 'custom', 100)).toBeNull();
  });

  it('the stored custom origin is tried first and found; callers share one search', async () => {
    saveOrigin(service.url, 'custom');
    const [a, b] = await Promise.all([findServer(), findServer()]);
    expect(a).toBe(b);
    expect(a).toMatchObject({ baseUrl: service.url, profile: 'custom', port: Number(new URL(service.url).port) });
    expect(currentServerRecord()).toMatchObject({ baseUrl: service.url, profile: 'custom' });
  });
});
