// Readers through which a chat message's JSON members become records.

/** null stays null; text is trimmed (empty → null); a non-array object becomes its JSON text. */
export function normalizeJsonField(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value === 'string') {
    const text = value.trim();
    return text === '' ? null : text;
  }
  if (typeof value === 'object' && !Array.isArray(value)) {
    try {
      return JSON.stringify(value);
    } catch {
      return null;
    }
  }
  return null;
}

function asObject(value: unknown): Record<string, unknown> | null {
  let v = value;
  if (typeof v === 'string') {
    const text = v.trim();
    if (text === '') return null;
    try {
      v = JSON.parse(text);
    } catch {
      return null;
    }
  }
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

/** The HTML+ embed record when it names a provider, else null. */
export function parseEmbedPayloadJson(value: unknown): Record<string, unknown> | null {
  const obj = asObject(value);
  return obj && typeof obj.provider === 'string' && obj.provider.trim() !== '' ? obj : null;
}

/** The link-preview record when it names a url, else null. */
export function parseLinkPreviewJson(value: unknown): Record<string, unknown> | null {
  const obj = asObject(value);
  return obj && typeof obj.url === 'string' && obj.url.trim() !== '' ? obj : null;
}

/** A JSON text holding a list, as a list; anything else is empty. */
export function parseJsonList(value: unknown): unknown[] {
  if (Array.isArray(value)) return value;
  if (typeof value !== 'string' || value.trim() === '') return [];
  try {
    const parsed = JSON.parse(value);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}
