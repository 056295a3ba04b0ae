// Small router over node:http: exact or ":param" path patterns, JSON helpers, bearer
// authentication with role checks, CORS for loopback origins, and injectable faults.
import { createWriteStream } from 'node:fs';

export const ROLE_RANK = Object.freeze({
  novice: 1,
  member: 2,
  moderator: 3,
  admin: 4,
  'super-admin': 5,
});

export function roleRank(role) {
  if (role === undefined || role === null || role === '') return 1;
  return ROLE_RANK[role] ?? 0;
}

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]', '::1']);

/** Whether an Origin header names a page served from this machine. */
export function isLoopbackOrigin(origin) {
  if (typeof origin !== 'string' || origin === '') return false;
  try {
    const url = new URL(origin);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
    return LOOPBACK_HOSTS.has(url.hostname) || /^127\.\d+\.\d+\.\d+$/.test(url.hostname);
  } catch {
    return false;
  }
}

export class HttpError extends Error {
  constructor(status, message, extra = {}) {
    super(message);
    this.status = status;
    this.extra = extra;
  }
}

export function sendJson(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
  });
  res.end(text);
}

export function sendText(res, status, text, type = 'text/plain; charset=utf-8') {
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

export function sendEmpty(res, status = 204) {
  res.writeHead(status);
  res.end();
}

const MAX_BODY = 8 * 1024 * 1024;

export function readBody(req, maxBytes = MAX_BODY) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let refused = false;
    req.on('data', (chunk) => {
      if (refused) return;
      size += chunk.length;
      if (size > maxBytes) {
        // The rest is read and dropped rather than the socket destroyed: a client still sending
        // would meet a reset instead of the refusal.
        refused = true;
        chunks.length = 0;
        reject(new HttpError(413, 'Слишком большой запрос'));
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => { if (!refused) resolve(Buffer.concat(chunks)); });
    req.on('error', reject);
  });
}

/**
 * Streams the request body into the file at `path` and answers its size; past `limit` bytes it
 * fails with `tooLarge`. `drain` reads the rest of the body away so the refusal still reaches the
 * client; without it the connection is dropped.
 */
export function receiveToFile(req, path, limit, tooLarge, { drain = false } = {}) {
  return new Promise((resolve, reject) => {
    let size = 0;
    const out = createWriteStream(path);
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size <= limit) return;
      if (drain) {
        req.unpipe(out);
        out.destroy();
        req.resume();
      } else {
        req.destroy();
        out.destroy();
      }
      reject(tooLarge);
    });
    req.pipe(out);
    out.on('finish', () => resolve(size));
    out.on('error', reject);
    req.on('error', reject);
  });
}

/** Parses a JSON object body; anything else is a 400 with a message the client can show. */
export async function readJsonObject(req) {
  const raw = await readBody(req);
  if (raw.length === 0) return {};
  let value;
  try {
    value = JSON.parse(raw.toString('utf8'));
  } catch {
    throw new HttpError(400, 'Некорректный JSON в теле запроса');
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new HttpError(400, 'Тело запроса должно быть JSON-объектом');
  }
  return value;
}

export function bearerToken(req) {
  const header = req.headers.authorization;
  if (typeof header !== 'string') return '';
  const match = /^Bearer\s+(.+)$/i.exec(header.trim());
  return match ? match[1].trim() : '';
}

function compilePattern(pattern) {
  const names = [];
  const source = pattern
    .split('/')
    .map((segment) => {
      if (segment.startsWith(':')) {
        names.push(segment.slice(1));
        return '([^/]+)';
      }
      return segment.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    })
    .join('/');
  return { regex: new RegExp(`^${source}$`), names };
}

export class Router {
  constructor(state) {
    this.state = state;
    this.routes = [];
    // Faults set through the control paths: key "METHOD path" -> {status, delayMs, body}.
    this.faults = new Map();
  }

  /**
   * Adds a route. options.auth: true for any signed-in member, or a role name for the
   * lowest role allowed; options.raw: handler reads the body itself; options.textErrors: the
   * route's failures (its 401 and 403 included) answer their message as plain text.
   */
  add(method, pattern, handler, options = {}) {
    const { regex, names } = compilePattern(pattern);
    this.routes.push({ method, pattern, regex, names, handler, options });
  }

  get(pattern, handler, options) { this.add('GET', pattern, handler, options); }
  post(pattern, handler, options) { this.add('POST', pattern, handler, options); }
  put(pattern, handler, options) { this.add('PUT', pattern, handler, options); }
  delete(pattern, handler, options) { this.add('DELETE', pattern, handler, options); }

  match(method, path) {
    let pathMatched = false;
    // Fixed paths win over patterns ("/api/users/online" before "/api/users/:username").
    const ordered = [...this.routes].sort((a, b) => a.names.length - b.names.length);
    for (const route of ordered) {
      const m = route.regex.exec(path);
      if (!m) continue;
      pathMatched = true;
      if (route.method !== method && !(method === 'HEAD' && route.method === 'GET')) continue;
      const params = {};
      route.names.forEach((name, i) => {
        try {
          params[name] = decodeURIComponent(m[i + 1]);
        } catch {
          params[name] = m[i + 1];
        }
      });
      return { route, params };
    }
    return pathMatched ? 'method' : null;
  }

  authenticate(req, required) {
    const token = bearerToken(req);
    const user = token ? this.state.userForToken(token) : null;
    if (!user) throw new HttpError(401, 'Требуется вход');
    if (user.blocked) throw new HttpError(403, 'Аккаунт заблокирован');
    if (typeof required === 'string' && roleRank(user.profile.role) < roleRank(required)) {
      throw new HttpError(403, 'Недостаточно прав');
    }
    return { user, token };
  }

  applyCors(req, res) {
    const origin = req.headers.origin;
    if (isLoopbackOrigin(origin)) {
      res.setHeader('Access-Control-Allow-Origin', origin);
      res.setHeader('Vary', 'Origin');
      res.setHeader('Access-Control-Allow-Methods', 'GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS');
      res.setHeader(
        'Access-Control-Allow-Headers',
        'Authorization, Content-Type, Accept, Cache-Control, Pragma',
      );
      res.setHeader('Access-Control-Expose-Headers', 'x-corvane-file-size, Content-Length');
      res.setHeader('Access-Control-Max-Age', '600');
    }
  }

  async handle(req, res) {
    const url = new URL(req.url, 'http://dev-service.invalid');
    const method = req.method.toUpperCase();
    this.applyCors(req, res);
    if (method === 'OPTIONS') {
      sendEmpty(res, 204);
      return;
    }
    let textErrors = false;
    try {
      const fault = this.faults.get(`${method} ${url.pathname}`) ?? this.faults.get(`* ${url.pathname}`);
      if (fault) {
        if (fault.delayMs > 0) await new Promise((r) => setTimeout(r, fault.delayMs));
        if (fault.status) {
          if (typeof fault.body === 'string') sendText(res, fault.status, fault.body);
          else sendJson(res, fault.status, fault.body ?? { message: 'Сбой, заданный тестом' });
          return;
        }
      }
      const found = this.match(method, url.pathname);
      if (found === null) throw new HttpError(404, 'Не найдено');
      if (found === 'method') throw new HttpError(405, 'Метод не поддерживается');
      const { route, params } = found;
      textErrors = Boolean(route.options.textErrors);
      const ctx = { req, res, url, params, query: url.searchParams, state: this.state, router: this };
      if (route.options.auth) {
        Object.assign(ctx, this.authenticate(req, route.options.auth));
      }
      if (!route.options.raw && (method === 'POST' || method === 'PUT' || method === 'PATCH')) {
        ctx.body = await readJsonObject(req);
      }
      const result = await route.handler(ctx);
      if (res.writableEnded || res.headersSent) return;
      if (result === undefined) sendEmpty(res, 204);
      else sendJson(res, 200, result);
    } catch (error) {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      if (error instanceof HttpError && textErrors) {
        sendText(res, error.status, error.message);
      } else if (error instanceof HttpError) {
        sendJson(res, error.status, { message: error.message, ...error.extra });
      } else {
        console.error('[dev-service] handler failed:', error);
        sendJson(res, 500, { message: 'Внутренняя ошибка сервиса' });
      }
    }
  }
}
