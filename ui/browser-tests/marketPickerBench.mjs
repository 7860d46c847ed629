// Main-thread time the dashboard spends per "market-prices" push, with the market picker open
// over 230 markets and with it closed: the browser-test build in Debian's Chromium, the
// bridge mock in the page, a fake exchange on loopback. A measurement, not a test: it prints
// the figures, and with --out also writes them where `make bench` collects its results.
// Usage: npm run bench:browser [-- --out FILE] (builds the browser-test page first).
import { writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { installBridgeMock } from './bridgeMock.mjs'
import { fixtures } from './fixtures.mjs'
import { startServer } from './server.mjs'

const MARKETS = 230
const PUSHES = 200
const WARM_UP = 20

const here = dirname(fileURLToPath(import.meta.url))
const outIndex = process.argv.indexOf('--out')
const outFile = outIndex > 0 ? process.argv[outIndex + 1] : undefined

// A main universe of 230 markets with their contexts, as the exchange's metaAndAssetCtxs has it.
const names = Array.from({ length: MARKETS }, (_, i) => (i < 3 ? ['BTC', 'ETH', 'SOL'][i] : `C${String(i).padStart(3, '0')}`))
const basePrice = (i) => 0.01 * 1.05 ** i
const universe = names.map((name, i) => ({ name, szDecimals: 2, maxLeverage: 3 + (i % 48) }))
const contexts = names.map((_, i) => ({
  midPx: String(basePrice(i)),
  prevDayPx: String(basePrice(i) * 0.98),
  funding: '0.0000125',
  dayNtlVlm: String(1e6 * (MARKETS - i)),
  openInterest: String(1000 + i),
}))

const server = await startServer(join(here, '..', 'dist-browsertest'))
const answerInfo = server.exchange.answerInfo.bind(server.exchange)
server.exchange.answerInfo = (body) => {
  if (body.type === 'meta') return { universe }
  if (body.type === 'perpDexs') return [null]
  if (body.type === 'metaAndAssetCtxs' && body.dex === undefined) return [{ universe }, contexts]
  return answerInfo(body)
}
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
  await page.addInitScript(installBridgeMock, fixtures)
  await page.addInitScript(() => localStorage.setItem('wagmi.recentConnectorId', '"walletConnect"'))
  await page.goto(server.origin + '/')
  await page.getByTestId('dashboard').waitFor()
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
    const before = await taskSeconds()
    await run(PUSHES, WARM_UP)
    return ((await taskSeconds()) - before) * 1000 / PUSHES
  }

  const closed = await perPush()
  await page.getByTestId('market-button').click()
  const picker = page.getByTestId('market-table')
  await picker.getByTestId('market-count').filter({ hasText: `${MARKETS} MARKETS` }).waitFor()
  const open = await perPush()

  console.log(`market-prices push, ${MARKETS} markets: picker open ${open.toFixed(2)} ms, closed ${closed.toFixed(2)} ms of main-thread time`)
  if (outFile) {
    const benchmark = (name, ms) => ({ name, run_type: 'iteration', iterations: PUSHES, real_time: ms, cpu_time: ms, time_unit: 'ms', markets: MARKETS })
    writeFileSync(outFile, JSON.stringify({ benchmarks: [benchmark('push/picker_open', open), benchmark('push/picker_closed', closed)] }, null, 1))
  }
} finally {
  await browser.close()
  await server.close()
}
