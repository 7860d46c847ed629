// Main-thread time the dashboard spends per "market-prices" push, with the market picker open
// over 230 markets and with it closed, over a full dashboard (200 trades in the log, the chart
// drawn): the browser-test build in Debian's Chromium, the
// bridge mock in the page, a fake exchange on loopback. A measurement, not a test: it prints
// the figures, and with --out also writes them where `make bench` collects its results.
// With --phases it also splits the thread time by rendering phase (the trace then records more,
// which inflates every figure a little).
// Usage: npm run bench:browser [-- --out FILE] [-- --phases] (builds the browser-test page first).
import { writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { installBridgeMock } from './bridgeMock.mjs'
import { fixtures, tradeLog } from './fixtures.mjs'
import { manyMarkets, serveMarkets } from './manyMarkets.mjs'
import { startServer } from './server.mjs'

const MARKETS = 230
const PUSHES = 200
const TRADES = 200
const WARM_UP = 20

const here = dirname(fileURLToPath(import.meta.url))
const outIndex = process.argv.indexOf('--out')
const outFile = outIndex > 0 ? process.argv[outIndex + 1] : undefined
const withPhases = process.argv.includes('--phases')

// Trace events of the page's thread whose own span is one phase of a push's work.
const PHASES = {
  script: 'TimerFire',
  'animation frames': 'FireAnimationFrame',
  style: 'UpdateLayoutTree',
  layout: 'Layout',
  'pre-paint': 'PrePaint',
  paint: 'Paint',
  layerize: 'Layerize',
  'hover hit test': 'HitTest',
}

// Thread time of each phase per push; a phase nested in itself (a paint inside a paint) counts once.
function phaseTimes(events) {
  const spans = events.filter((event) => event.ph === 'X' && event.tdur !== undefined).sort((a, b) => a.ts - b.ts || b.dur - a.dur)
  const totals = Object.fromEntries(Object.keys(PHASES).map((phase) => [phase, 0]))
  const open = []
  for (const span of spans) {
    while (open.length > 0 && open.at(-1).ts + open.at(-1).dur <= span.ts) open.pop()
    for (const [phase, name] of Object.entries(PHASES)) {
      if (span.name === name && !open.some((outer) => outer.name === name)) totals[phase] += span.tdur
    }
    open.push(span)
  }
  return Object.fromEntries(Object.entries(totals).map(([phase, micros]) => [phase, micros / 1000 / PUSHES]))
}

const { names, universe, contexts } = manyMarkets(MARKETS)

const server = await startServer(join(here, '..', 'dist-browsertest'))
serveMarkets(server.exchange, { universe, contexts })
server.exchange.fund(fixtures.testAccount, 1500.25)

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
})
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url())
    const loopback = url.hostname === '127.0.0.1' || url.hostname === 'localhost'
    return /^(https?|wss?):$/.test(url.protocol) && !loopback ? route.abort() : route.continue()
  })
  const page = await context.newPage()
  await page.addInitScript(installBridgeMock, { ...fixtures, trades: tradeLog(TRADES) })
  await page.addInitScript(() => localStorage.setItem('wagmi.recentConnectorId', '"walletConnect"'))
  await page.goto(server.origin + '/')
  // A full dashboard: the trade log at its 200 rows and the chart drawn.
  await page.getByTestId('dashboard').waitFor()
  await page.getByTestId('candle-count').filter({ hasText: 'candles' }).waitFor()
  await page.waitForFunction((count) => document.querySelectorAll('[data-testid="trade-log"] tbody tr').length === count, TRADES)
  const cdp = await context.newCDPSession(page)
  await cdp.send('Performance.enable')

  // Every push moves every price a little, as the exchange's all-mids messages do; each is
  // followed by a rendered frame, so the figure holds the script, style, layout and paint.
  async function perPush() {
    const run = (count, offset) =>
      page.evaluate(
        async ({ names, count, offset }) => {
          for (let n = 0; n < count; ++n) {
            const prices = {}
            names.forEach((name, i) => (prices[name] = 0.01 * 1.05 ** i * (1 + 0.0007 * Math.sin(offset + n + i))))
            window.dispatchEvent(new CustomEvent('tarnwell:market-prices', { detail: prices }))
            await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)))
          }
        },
        { names, count, offset },
      )
    const taskSeconds = async () =>
      (await cdp.send('Performance.getMetrics')).metrics.find((metric) => metric.name === 'TaskDuration').value
    await run(WARM_UP, 0)
    // The page thread's tasks over the measured pushes: their wall time, and from a trace their
    // thread time, which other processes on a busy machine do not inflate.
    const events = []
    const collect = ({ value }) => events.push(...value)
    cdp.on('Tracing.dataCollected', collect)
    const categories = withPhases ? 'toplevel,devtools.timeline,blink' : 'toplevel'
    await cdp.send('Tracing.start', { categories, transferMode: 'ReportEvents' })
    const before = await taskSeconds()
    await run(PUSHES, WARM_UP)
    const wall = ((await taskSeconds()) - before) * 1000 / PUSHES
    const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve))
    await cdp.send('Tracing.end')
    await complete
    cdp.off('Tracing.dataCollected', collect)
    const main = events.find((event) => event.name === 'thread_name' && event.args.name === 'CrRendererMain')?.tid
    const ours = events.filter((event) => event.tid === main)
    const threadMicros = ours
      .filter((event) => event.ph === 'X' && event.name === 'ThreadControllerImpl::RunTask')
      .reduce((sum, event) => sum + (event.tdur ?? 0), 0)
    return { wall, cpu: threadMicros / 1000 / PUSHES, phases: withPhases ? phaseTimes(ours) : undefined }
  }

  const closed = await perPush()
  await page.getByTestId('market-button').click()
  const picker = page.getByTestId('market-table')
  await picker.getByTestId('market-count').filter({ hasText: `${MARKETS} MARKETS` }).waitFor()
  const open = await perPush()

  const figures = ({ wall, cpu }) => `${cpu.toFixed(2)} ms thread time (${wall.toFixed(2)} ms task time)`
  console.log(`market-prices push, ${MARKETS} markets, ${TRADES} trades: picker open ${figures(open)}, closed ${figures(closed)} of the page's main thread`)
  const split = ({ phases }) => Object.entries(phases).map(([phase, ms]) => `${phase} ${ms.toFixed(2)}`).join(', ')
  if (withPhases) console.log(`per push, ms of thread time: picker open: ${split(open)}; closed: ${split(closed)}`)
  if (outFile) {
    const benchmark = (name, { wall, cpu }) => ({ name, run_type: 'iteration', iterations: PUSHES, real_time: wall, cpu_time: cpu, time_unit: 'ms', markets: MARKETS, trades: TRADES })
    writeFileSync(outFile, JSON.stringify({ benchmarks: [benchmark('push/picker_open', open), benchmark('push/picker_closed', closed)] }, null, 1))
  }
} finally {
  await browser.close()
  await server.close()
}
