// A stand-in for the system's default program: records what the opener hands it.
import { chmodSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const stubDir = mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-open-'));
const opened = path.join(stubDir, 'opened.txt');
writeFileSync(opened, '');
for (const name of ['xdg-open', 'stub-browser']) {
  writeFileSync(path.join(stubDir, name), `#!/bin/sh\necho "$1" >> ${opened}\n`);
  chmodSync(path.join(stubDir, name), 0o755);
}
export const stubEnv = { PATH: `${stubDir}:${process.env.PATH}`, BROWSER: path.join(stubDir, 'stub-browser'), DEFAULT_BROWSER: path.join(stubDir, 'stub-browser') };
export const openedUrls = () => readFileSync(opened, 'utf8').split('\n').filter(Boolean);
