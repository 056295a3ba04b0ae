// End-to-end tests of the real executable: scripts/test.sh runs this under Xvfb with openbox.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { answerNative, exe } from './lib.mjs';
import { startService } from '../tools/dev-service/server.mjs';
import { startSpellService } from '../tools/dev-service/spell/server.mjs';
import { app, releaseSharedWindow, sharedWindowTests } from './sharedWindow.mjs';
import { hostProcessTests } from './hostProcess.mjs';
import { chatWindowTests, signedIn } from './chatWindow.mjs';
import { documentsTests } from './documents.mjs';
import { registerDmTests } from './dm.mjs';
import { registerCommunityTests } from './community.mjs';
import { registerNoticeTests } from './notices.mjs';
import { registerSessionTests } from './session.mjs';
import { hostDialogTests } from './hostDialogs.mjs';
import { transferTests } from './transfer.mjs';
import { adminTests } from './admin.mjs';
import { soundsTests } from './sounds.mjs';
import { looksTests } from './looks.mjs';
import { bridgeTests } from './bridge.mjs';
import { voiceTests } from './voice.mjs';

if (!process.env.DISPLAY) {
  console.log('e2e: skipped, no X display (run through scripts/test.sh or xvfb-run)');
  process.exit(0);
}
if (!existsSync(exe)) {
  console.error(`e2e: ${exe} is missing; build first (scripts/build.sh)`);
  process.exit(1);
}

// Every launch talks to a local service double, never to the service's real domains.
const devService = await startService({ port: 0 });
process.env.CORVANE_SERVICE_ORIGIN = devService.url;
// ... and to a local spell-check double.
const spellService = await startSpellService({ port: 0 });
process.env.CORVANE_SPELLCHECK_ORIGIN = spellService.url;

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

sharedWindowTests(test);
hostProcessTests(test);
chatWindowTests(test, { devService, spellService });
documentsTests(test, { devService });
registerDmTests(test, { devService });
registerCommunityTests(test, { devService });
adminTests(test);
looksTests(test);
registerNoticeTests(test, { devService, answerNative });
registerSessionTests(test);
hostDialogTests(test, { devService, answerNative });
bridgeTests(test, { devService, releaseSharedWindow });
const stopTransferClients = transferTests(test, devService);
soundsTests(test, { devService });
const stopVoice = voiceTests(test, { devService });

// node e2e/run.mjs [name-filter]: only the cases whose name holds the filter (each must stand alone).
// CORVANE_FAILED_TO=<file> writes the names of the failed cases there, one per line;
// CORVANE_RERUN_FROM=<file> runs only the cases that file names, after the first case: it opens the
// main window the cases after it share.
const filter = process.argv[2] ?? '';
const rerun = process.env.CORVANE_RERUN_FROM ? new Set(readFileSync(process.env.CORVANE_RERUN_FROM, 'utf8').split('\n').filter(Boolean)) : null;
const chosen = tests.filter((c, i) => (rerun ? rerun.has(c.name) || i === 0 : c.name.includes(filter)));
const missingReruns = rerun ? [...rerun].filter((n) => !tests.some((c) => c.name === n)) : [];
let failed = 0;
const failedNames = [];
for (const t of chosen) {
  const t0 = Date.now();
  try {
    await t.fn();
    console.log(`ok   ${t.name} (${Date.now() - t0} ms)`);
  } catch (e) {
    failed++;
    failedNames.push(t.name);
    console.log(`FAIL ${t.name}\n     ${e.stack ?? e}`);
    if (app) console.log(`     host output:\n${app.stderr().split('\n').slice(-20).join('\n')}`);
  }
}
await stopTransferClients();
await stopVoice();
if (app) await app.stop();
if (signedIn) await signedIn.stop();
await devService.close();
await spellService.close();
const selected = chosen.length;
console.log(failed ? `e2e: ${failed} of ${selected} failed` : `e2e: all ${selected} passed`);
if (process.env.CORVANE_FAILED_TO) writeFileSync(process.env.CORVANE_FAILED_TO, failedNames.map((n) => `${n}\n`).join(''));
if (missingReruns.length) console.log(`e2e: no case named ${missingReruns.map((n) => `"${n}"`).join(', ')}`);
process.exit(failed || missingReruns.length ? 1 : 0);
