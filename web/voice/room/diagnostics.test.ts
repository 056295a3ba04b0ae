import { describe, expect, it } from 'vitest';
import { VoiceRoomDiagnostics, parseIceCandidateLine, sanitizeDiagnosticValue, summarizeIceConfig, summarizeSessionDescription } from './diagnostics';

const quiet = { info() {} };
const recorder = () => new VoiceRoomDiagnostics({ transport: 'p2p', elementId: '5', currentUserId: '1', voiceSessionId: 'v' }, quiet);

describe('recorder', () => {
  it('keeps the newest 300 entries and never reuses a number', () => {
    const r = recorder();
    for (let i = 0; i < 300; i++) r.record('info', `e${i}`);
    expect(r.entries).toHaveLength(300);
    expect(r.entries[0].seq).toBe(2);
    expect(r.entries.at(-1)!.seq).toBe(301);
  });

  it('closes once and empties its list', () => {
    const lines: unknown[] = [];
    const r = new VoiceRoomDiagnostics({ transport: 'sfu', elementId: '5', currentUserId: '1', voiceSessionId: 'v' }, { info: (...a: unknown[]) => lines.push(a) });
    r.closeAndExport('done');
    r.closeAndExport('again');
    expect(lines).toHaveLength(1);
    expect(r.entries).toEqual([]);
    expect(r.seq).toBe(2);
  });
});

describe('sanitising', () => {
  it('cuts texts and lists and nesting at their limits', () => {
    const exact = 'x'.repeat(20000);
    expect(sanitizeDiagnosticValue(exact)).toBe(exact);
    expect(sanitizeDiagnosticValue(`${exact}y`)).toBe(`${exact}...[truncated]`);
    expect((sanitizeDiagnosticValue(Array(250).fill(1)) as unknown[]).length).toBe(200);
    let deep: unknown = 7;
    for (let i = 0; i < 8; i++) deep = { a: deep };
    expect(JSON.stringify(sanitizeDiagnosticValue(deep))).toContain('7');
    expect(JSON.stringify(sanitizeDiagnosticValue({ a: deep }))).toContain('[depth-limit]');
  });

  it('redacts members whose names look like secrets, also inside lists', () => {
    const ice = summarizeIceConfig({ ice_servers: [{ urls: ['turn:a'], username: 'user', credential: 'pw' }] });
    const out = sanitizeDiagnosticValue({ token: 't', Authorization: 'b', nested: ice }) as Record<string, unknown>;
    expect(out.token).toBe('[redacted]');
    expect(out.Authorization).toBe('[redacted]');
    const server = (out.nested as { iceServers: Record<string, unknown>[] }).iceServers[0];
    expect(server).toEqual({ urls: ['turn:a'], hasUsername: true, usernameLength: 4, hasCredential: '[redacted]', credentialLength: '[redacted]' });
    expect(JSON.stringify(out)).not.toContain('pw');
  });
});

describe('summaries', () => {
  it.each([
    ['candidate:1 1 udp 2122 198.18.0.1 5000 typ host tcptype passive', { foundation: '1', component: '1', protocol: 'udp', priority: 2122, address: '198.18.0.1', port: 5000, type: 'host', tcpType: 'passive' }],
    ['1 1 udp 5 198.18.0.1 x typ srflx raddr 198.18.0.2 rport 9', { foundation: '1', component: '1', protocol: 'udp', priority: 5, address: '198.18.0.1', port: 0, type: 'srflx', relatedAddress: '198.18.0.2', relatedPort: 9 }],
    ['1 1 udp', { foundation: '1', component: '1', protocol: 'udp', priority: 0, address: '', port: 0 }],
    ['', {}],
  ])('parses %s', (line, fields) => {
    expect(parseIceCandidateLine(line)).toEqual(fields);
  });

  it('lists the first 30 codecs and hides the ICE password', () => {
    const sdp = ['v=0', 'm=audio 9 UDP/TLS/RTP/SAVPF 111', 'a=ice-pwd:secret', 'a=fingerprint:sha-256 AA', ...Array.from({ length: 40 }, (_, i) => `a=rtpmap:${i} opus/48000`)].join('\r\n');
    const s = summarizeSessionDescription({ type: 'offer', sdp });
    expect(s.codecLines).toHaveLength(30);
    expect(s).toMatchObject({ type: 'offer', hasAudio: true, hasIcePwd: true, hasFingerprint: true, lineCount: 44 });
    expect(JSON.stringify(s)).not.toContain('secret');
  });
});
