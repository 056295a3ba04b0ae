#!/usr/bin/env node
// Command line: node main.mjs [--port N] [--host 127.0.0.1] [--seed file.json]
// Port also from DEV_SERVICE_PORT (default 3000). Prints "dev-service listening on <url>".
import { startService } from './server.mjs';

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const [name, inline] = arg.startsWith('--') ? arg.slice(2).split('=', 2) : [null, null];
    if (!name || !['port', 'host', 'seed'].includes(name)) {
      throw new Error(`unknown argument ${arg}`);
    }
    const value = inline ?? argv[++i];
    if (value === undefined) throw new Error(`--${name} needs a value`);
    out[name] = value;
  }
  return out;
}

try {
  const args = parseArgs(process.argv.slice(2));
  const portText = args.port ?? process.env.DEV_SERVICE_PORT ?? '3000';
  const port = Number(portText);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`bad port ${portText}`);
  const service = await startService({ port, host: args.host ?? '127.0.0.1', seedPath: args.seed });
  console.log(`dev-service listening on ${service.url}`);
  const stop = () => service.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
} catch (error) {
  console.error(`dev-service: ${error.message}`);
  process.exit(1);
}
