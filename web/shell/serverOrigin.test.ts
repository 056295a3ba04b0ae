import { beforeEach, describe, expect, it } from 'vitest';
import { installInternals, installStorage, removeInternals } from './testing/memoryStorage';
import {
  applyHostServiceOrigin,
  applyServerFields,
  builtInEndpoints,
  chatWebSocketUrl,
  clientDownloadUrl,
  currentEndpoint,
  defaultOrigin,
  displayLabel,
  getApiUrl,
  isFallbackOrigin,
  normalizeOrigin,
  originFromHostPort,
  saveHostPort,
  saveOrigin,
} from './serverOrigin';

let local: Storage;
beforeEach(() => {
  ({ local } = installStorage());
  removeInternals();
});

const PRIMARY_1 = 'https://api.xn--b1agmbsco.xn--p1ai';
const FALLBACK_1 = 'https://xn--b1agmbsco.xn--p1ai';

describe('built-in endpoints', () => {
  it('are two primary then two fallback https origins, the first domain in punycode and shown in Unicode', () => {
    const list = builtInEndpoints();
    expect(list.map((e) => [e.stage, e.apiUrl, e.port, e.profile])).toEqual([
      ['primary', PRIMARY_1, '443', 'production'],
      ['primary', 'https://api.corvane.ru', '443', 'production'],
      ['fallback', FALLBACK_1, '443', 'production'],
      ['fallback', 'https://corvane.ru', '443', 'production'],
    ]);
    expect(list[0].host).toBe('api.xn--b1agmbsco.xn--p1ai');
    expect(list[0].displayUrl).toBe('https://api.корвейн.рф');
    expect(list[0].label).toBe('api.корвейн.рф');
    expect(defaultOrigin()).toBe(PRIMARY_1);
    list[0].apiUrl = 'changed';
    expect(builtInEndpoints()[0].apiUrl).toBe(PRIMARY_1);
  });
});

describe('normalizeOrigin', () => {
  it.each([
    ['  https://Example.ORG/  ', 'https://example.org'],
    ['EXAMPLE.org///', 'http://example.org'],
    ['127.0.0.1:3000', 'http://127.0.0.1:3000'],
    ['https://host:443/path?q=1', 'https://host'],
    ['http://host:80', 'http://host'],
    ['HTTP://host:8080', 'http://host:8080'],
    ['http://пример.рф', 'http://xn--e1afmkfd.xn--p1ai'],
    ['ftp://files.example.org', null],
    ['javascript:alert(1)', null],
    ['', null],
    ['   ', null],
    ['http://', null],
    ['http://bad host', null],
  ])('%j → %j', (input, expected) => {
    expect(normalizeOrigin(input)).toBe(expected);
  });
});

describe('stored origin choice', () => {
  it.each([
    { name: 'empty storage', keys: {}, want: PRIMARY_1 },
    { name: 'custom host without port', keys: { server_profile: 'custom', server_ip: 'lan-box' }, want: 'http://lan-box:3000' },
    { name: 'custom host on 443', keys: { server_profile: 'custom', server_ip: 'lan-box', server_port: '443' }, want: 'https://lan-box:443' },
    { name: 'host without the custom profile', keys: { server_ip: 'lan-box' }, want: PRIMARY_1 },
    { name: 'fallback under production', keys: { server_base_url: FALLBACK_1, server_profile: 'production' }, want: FALLBACK_1 },
    { name: 'fallback under custom', keys: { server_base_url: FALLBACK_1, server_profile: 'custom' }, want: FALLBACK_1 },
    { name: 'primary under production', keys: { server_base_url: 'https://api.corvane.ru', server_profile: 'production' }, want: 'https://api.corvane.ru' },
    { name: 'unknown profile reads as production', keys: { server_base_url: FALLBACK_1, server_profile: 'weird' }, want: FALLBACK_1 },
    { name: 'local profile', keys: { server_base_url: 'http://127.0.0.1:3000', server_profile: 'local' }, want: PRIMARY_1 },
    { name: 'custom base URL', keys: { server_base_url: 'http://127.0.0.1:3000/', server_profile: 'custom' }, want: 'http://127.0.0.1:3000' },
    { name: 'garbage base URL', keys: { server_base_url: 'ftp://x', server_profile: 'custom' }, want: PRIMARY_1 },
  ])('$name', ({ keys, want }) => {
    for (const [k, v] of Object.entries(keys)) local.setItem(k, v);
    expect(getApiUrl()).toBe(want);
  });
});

describe('saving origins', () => {
  it('saveOrigin writes the five keys; an explicit 443 is dropped from the stored base URL', () => {
    const endpoint = saveHostPort(' lan-box ', '443');
    expect(endpoint.apiUrl).toBe('https://lan-box');
    expect(local.getItem('server_base_url')).toBe('https://lan-box');
    expect(local.getItem('server_profile')).toBe('custom');
    expect(local.getItem('server_ip')).toBe('lan-box');
    expect(local.getItem('server_port')).toBe('443');
    expect(local.getItem('server_display_url')).toBe('https://lan-box');
  });

  it('a built-in origin keeps its own profile and label whatever was asked', () => {
    const endpoint = saveOrigin(FALLBACK_1, 'custom');
    expect(currentEndpoint().stage).toBe('fallback');
    expect(endpoint.profile).toBe('custom');
    expect(local.getItem('server_display_url')).toBe('https://корвейн.рф');
    expect(isFallbackOrigin(FALLBACK_1)).toBe(true);
  });

  it.each([
    ['', '', PRIMARY_1],
    ['  ', '8080', PRIMARY_1],
    ['box', '', 'http://box:3000'],
    ['box', '443', 'https://box:443'],
    ['https://box:8443', '3000', 'https://box:8443'],
  ])('originFromHostPort(%j, %j) → %j', (host, port, want) => {
    expect(originFromHostPort(host, port)).toBe(want);
  });

  it('applyServerFields prefers the base URL, then host and port, else changes nothing', () => {
    applyServerFields({ server_base_url: '', server_ip: ' ', server_port: '1' });
    expect(local.length).toBe(0);
    applyServerFields({ server_ip: 'box', server_port: '' });
    expect(getApiUrl()).toBe('http://box:3000');
    applyServerFields({ server_base_url: 'http://127.0.0.1:3555', server_profile: 'custom', server_ip: 'box' });
    expect(getApiUrl()).toBe('http://127.0.0.1:3555');
  });

  it('the host start-up origin becomes the custom server', () => {
    installInternals({}, { serviceOrigin: 'http://127.0.0.1:3999/' });
    expect(applyHostServiceOrigin()).toBe('http://127.0.0.1:3999');
    expect(getApiUrl()).toBe('http://127.0.0.1:3999');
    expect(local.getItem('server_profile')).toBe('custom');
    installInternals({}, { serviceOrigin: 'ftp://nope' });
    expect(applyHostServiceOrigin()).toBeNull();
  });
});

describe('labels and addresses', () => {
  it.each([
    [PRIMARY_1, 'api.корвейн.рф'],
    ['http://127.0.0.1:3000', '127.0.0.1:3000'],
    ['https://box', 'box'],
    ['not a url', 'not a url'],
  ])('displayLabel(%j) → %j', (origin, want) => {
    expect(displayLabel(origin)).toBe(want);
  });

  it.each([
    ['https://box', 'a b&c', 'wss://box/api/chat/ws?token=a+b%26c'],
    ['http://127.0.0.1:3000', '', 'ws://127.0.0.1:3000/api/chat/ws'],
    ['ftp://x', undefined, 'wss://api.xn--b1agmbsco.xn--p1ai/api/chat/ws'],
  ])('chatWebSocketUrl(%j, %j)', (origin, token, want) => {
    expect(chatWebSocketUrl(origin, token)).toBe(want);
  });

  it('clientDownloadUrl falls back to the default origin', () => {
    expect(clientDownloadUrl('http://box:3000/')).toBe('http://box:3000/api/client/download');
    expect(clientDownloadUrl('')).toBe(`${PRIMARY_1}/api/client/download`);
  });
});
