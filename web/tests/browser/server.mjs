// A static server for the built pages, answering as the host's resource server does: the exact
// file for a path, else that path's index.html, else /index.html (the routes are no files).
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.mp4': 'video/mp4',
  '.wav': 'audio/wav',
  '.vtt': 'text/vtt; charset=utf-8'
};

/** The inline scripts of a page, exactly as written between <script> and </script>. */
export function inlineScripts(html) {
  return [...html.matchAll(/<script(?:\s[^>]*)?>([\s\S]*?)<\/script>/g)]
    .filter((m) => !/\ssrc=/.test(m[0].slice(0, m[0].indexOf('>'))))
    .map((m) => m[1]);
}

export function scriptHash(text) {
  return `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
}

async function isFile(path) {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

/**
 * @param {string} root the built site
 * @param {{extra?: Record<string, {type: string, body: string | Buffer}>}} [options] more paths to serve
 */
export async function startServer(root, options = {}) {
  const extra = options.extra ?? {};
  const index = await readFile(join(root, 'index.html'), 'utf8');
  // The page's policy as the host sends it: hashes listed, so only the page's own inline script runs.
  const csp =
    `default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' https://vk.com https://*.vk.com ${inlineScripts(index).map(scriptHash).join(' ')}; ` +
    `style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https: http://127.0.0.1:*; ` +
    // As the host's policy: the service's two domains and its local double (here on any loopback port).
    `connect-src 'self' http://127.0.0.1:* https://xn--b1agmbsco.xn--p1ai https://*.xn--b1agmbsco.xn--p1ai ` +
    `https://corvane.ru https://*.corvane.ru ws: wss:; media-src 'self' https: blob: http://127.0.0.1:*; ` +
    // The players the host's policy lets the page frame, and VK's widget script.
    `frame-src 'self' https://www.youtube.com https://www.youtube-nocookie.com https://youtube.com https://music.yandex.ru ` +
    `https://vkvideo.ru https://*.vkvideo.ru https://vk.com https://*.vk.com https://rutube.ru https://*.rutube.ru;`;

  async function resolve(urlPath) {
    const clean = normalize(urlPath).replace(/^([/\\])+/, '');
    const candidate = join(root, clean);
    if (candidate !== root && !candidate.startsWith(root + sep)) return null;
    if (await isFile(candidate)) return candidate;
    if (await isFile(join(candidate, 'index.html'))) return join(candidate, 'index.html');
    return join(root, 'index.html');
  }

  const server = createServer(async (req, res) => {
    try {
      if (req.method !== 'GET' && req.method !== 'HEAD') {
        res.writeHead(405).end();
        return;
      }
      const urlPath = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
      if (extra[urlPath]) {
        res.writeHead(200, { 'content-type': extra[urlPath].type, 'cache-control': 'no-store' });
        res.end(req.method === 'HEAD' ? undefined : extra[urlPath].body);
        return;
      }
      const file = await resolve(urlPath);
      if (!file) {
        res.writeHead(404).end();
        return;
      }
      const headers = { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' };
      if (file.endsWith('.html')) headers['content-security-policy'] = csp;
      const body = await readFile(file);
      res.writeHead(200, headers);
      res.end(req.method === 'HEAD' ? undefined : body);
    } catch (error) {
      res.writeHead(500, { 'content-type': 'text/plain' }).end(String(error));
    }
  });
  await new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', ok);
  });
  const { port } = /** @type {import('node:net').AddressInfo} */ (server.address());
  return {
    url: `http://127.0.0.1:${port}`,
    csp,
    close: () => new Promise((ok) => server.close(() => ok(undefined)))
  };
}
