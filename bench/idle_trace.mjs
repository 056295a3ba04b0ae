// What the idle client's page does while nothing happens: a DevTools trace of the real window,
// signed in on "/chat" with a text element open and the composer unfocused (as bench/footprint.mjs
// measures it), summed by kind of work: paints, style and layout passes, timers fired and the
// scripts they ran, requests sent. Run under a display:
//   bash -c 'source scripts/test-env.sh; node bench/idle_trace.mjs'
// IDLE_TRACE_WAIT_S (default 20) is the quiet time before the trace, IDLE_TRACE_S (default 15) its
// length; IDLE_TRACE_CARET=1 puts the caret in the composer first; IDLE_TRACE_OUT keeps the trace.
import { writeFileSync } from 'node:fs';
import { launch, sleep } from '../e2e/lib.mjs';
import { openIdleChat } from './idle_chat.mjs';
import { loadSeed, startService } from '../tools/dev-service/server.mjs';

const waitS = Number(process.env.IDLE_TRACE_WAIT_S ?? 20);
const traceS = Number(process.env.IDLE_TRACE_S ?? 15);

const seed = loadSeed();
seed.communityPoint.votes = [];
const service = await startService({ port: 0, seed });
for (let i = 0; i < 3; i++) await (await fetch(`${service.url}/health`)).text();
const app = await launch({ CORVANE_SERVICE_ORIGIN: service.url });
try {
  await app.attach();
  const page = await app.page('main', 90000);
  await openIdleChat(page, { caret: !!process.env.IDLE_TRACE_CARET });
  await sleep(waitS * 1000);

  const cdp = await page.createCDPSession();
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.start', {
    transferMode: 'ReportEvents',
    traceConfig: {
      includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.frame', 'v8.execute', 'blink', 'cc', 'viz', 'loading', 'toplevel'],
      excludedCategories: ['*']
    }
  });
  await sleep(traceS * 1000);
  await cdp.send('Tracing.end');
  await done;
  if (process.env.IDLE_TRACE_OUT) writeFileSync(process.env.IDLE_TRACE_OUT, JSON.stringify({ traceEvents: events }));

  // The renderer's main thread is where the page's own work lands.
  const threads = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threads.set(`${e.pid}:${e.tid}`, e.args.name);
  const kinds = new Map();
  const add = (key, dur) => {
    const k = kinds.get(key) ?? { n: 0, ms: 0 };
    k.n++;
    k.ms += (dur ?? 0) / 1000;
    kinds.set(key, k);
  };
  const where = (d) => (d ? `${d.functionName || '(anonymous)'} ${String(d.url ?? '').replace(/^.*\//, '')}:${d.lineNumber ?? '?'}:${d.columnNumber ?? '?'}` : '');
  for (const e of events) {
    if (e.ph === 'M') continue;
    const thread = threads.get(`${e.pid}:${e.tid}`) ?? `${e.pid}:${e.tid}`;
    const d = e.args?.data;
    if (e.name === 'TimerFire' || e.name === 'TimerInstall') add(`${thread} ${e.name} timeout=${d?.timeout ?? ''} single=${d?.singleShot ?? ''} frame=${d?.frame?.slice(0, 6) ?? ''}`, e.dur);
    else if (e.name === 'FunctionCall') add(`${thread} FunctionCall ${where(d)}`, e.dur);
    else if (e.name === 'ResourceSendRequest') add(`${thread} request ${d?.requestMethod ?? ''} ${String(d?.url ?? '').replace(/\?.*$/, '')}`, 0);
    else if (e.name === 'Paint' || e.name === 'PaintImage' || e.name === 'UpdateLayoutTree' || e.name === 'Layout' || e.name === 'UpdateLayer' || e.name === 'CompositeLayers' || e.name === 'RasterTask' || e.name === 'DrawFrame' || e.name === 'BeginFrame' || e.name === 'Animation' || e.name === 'RequestAnimationFrame' || e.name === 'FireAnimationFrame' || e.name === 'ScheduleStyleRecalculation' || e.name === 'InvalidateLayout' || e.name === 'EventDispatch' || e.name === 'ParseHTML')
      add(`${thread} ${e.name}${e.name === 'EventDispatch' ? ` ${d?.type}` : ''}${e.name === 'Animation' ? ` ${d?.name ?? ''}` : ''}`, e.ph === 'X' ? e.dur : 0);
  }
  console.log(`${traceS} s of the idle page (${events.length} trace events):`);
  for (const [k, v] of [...kinds].sort((a, b) => b[1].n - a[1].n)) console.log(`${String(v.n).padStart(6)} ${v.ms.toFixed(1).padStart(8)} ms  ${k}`);
} finally {
  await app.stop();
  await service.close();
}
process.exit(0);
