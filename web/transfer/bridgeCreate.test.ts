import { describe, expect, it } from 'vitest';
import { bridgeTabEnabled, createBridgeElement } from './bridgeCreate';
import { json, scriptedFetch } from './testing/fakeHost';

const fields = { startUrl: 'https://chat.example.com/x', allowedDomain: 'example.com', capturePolicy: 'strict_hwnd' as const, leaveBehavior: 'close_captured_hwnd' as const };

describe('creating a bridge element', () => {
  it('posts the checked settings with no user limit and answers the new id', async () => {
    const http = scriptedFetch(() => json(200, { element: { id: 77, name: 'Канал' } }));
    const alerts: string[] = [];
    expect(await createBridgeElement(2, ' Канал ', fields, { apiUrl: 'http://svc', token: 't', fetch: http.fetch, alert: (t) => void alerts.push(t) })).toBe(77);
    expect(http.requests[0]).toMatchObject({ method: 'POST', url: 'http://svc/api/rooms/2/elements' });
    expect(http.requests[0].body).toEqual({
      name: 'Канал',
      element_type: 'external_bridge',
      max_users: null,
      metadata_json: JSON.stringify({ start_url: 'https://chat.example.com/x', allowed_domain: 'example.com', capture_policy: 'strict_hwnd', leave_behavior: 'close_captured_hwnd' }),
    });
    expect(alerts).toEqual([]);
  });

  it.each([
    ['  ', fields, 'Введите название элемента.'],
    ['Мост', { ...fields, startUrl: 'http://chat.example.com/' }, 'Проверьте ссылку и домен моста. Ссылка должна быть https, а домен должен совпадать со ссылкой.'],
  ])('"%s": alert, nothing sent', async (name, f, alert) => {
    const http = scriptedFetch(() => json(200, {}));
    const alerts: string[] = [];
    expect(await createBridgeElement(2, name, f, { apiUrl: 'http://svc', token: 't', fetch: http.fetch, alert: (t) => void alerts.push(t) })).toBeNull();
    expect([alerts, http.requests.length]).toEqual([[alert], 0]);
  });

  it("the service's refusal is shown", async () => {
    const http = scriptedFetch(() => json(403, { message: 'Мосты создаёт только владелец' }));
    const alerts: string[] = [];
    expect(await createBridgeElement(2, 'Мост', fields, { apiUrl: 'http://svc', token: 't', fetch: http.fetch, alert: (t) => void alerts.push(t) })).toBeNull();
    expect(alerts).toEqual(['Мосты создаёт только владелец']);
    expect([bridgeTabEnabled('super-admin'), bridgeTabEnabled('admin')]).toEqual([true, false]);
  });
});
