#!/usr/bin/env node
// Command line: node spell/main.mjs [--port N]  (default 0: a free port).
// Prints "spell double listening on <url>".
import { startSpellService } from './server.mjs';

const at = process.argv.indexOf('--port');
const port = at >= 0 ? Number(process.argv[at + 1]) : 0;
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error('spell double: bad port');
  process.exit(1);
}
const service = await startSpellService({ port });
console.log(`spell double listening on ${service.url}`);
const stop = () => service.close().then(() => process.exit(0));
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
