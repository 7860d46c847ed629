// The built page in Debian's Chromium: bridge mock in the page, fake exchange on loopback.
import { after, before, beforeEach, afterEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { installBridgeMock } from './bridgeMock.mjs'
import { fixtures } from './fixtures.mjs'
import { manyMarkets, serveMarkets } from './manyMarkets.mjs'
import { startServer } from './server.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const distDir = join(here, '..', 'dist-browsertest')
const artifactDir = process.env.UI_ARTIFACT_DIR ?? join(here, '..', '..', 'test-artifacts', 'ui')
const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]'])

let server
let browser
let context
let page
let outsideRequests
let pageErrors

before(async () => {
  mkdirSync(artifactDir, { recursive: true })
  server = await startServer(distDir)
  // Playwright gives every launch a fresh temporary profile.
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
})

after(async () => {
  await browser?.close()
  await server?.close()
})

beforeEach(async () => {
  server.exchange.reset()
  outsideRequests = []
  pageErrors = []
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  // Anything leaving the machine fails the test; it is refused before it is sent.
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url())
    if ((url.protocol === 'http:' || url.protocol === 'https:' || url.protocol === 'ws:' || url.protocol === 'wss:') && !LOOPBACK.has(url.hostname)) {
      outsideRequests.push(url.href)
      return route.abort()
    }
    return route.continue()
  })
  page = await context.newPage()
  page.on('pageerror', (error) => pageErrors.push(error.message))
  page.on('console', (message) => {
    if (message.type() === 'error') pageErrors.push(message.text())
  })
  await page.addInitScript(installBridgeMock, fixtures)
})

afterEach(async () => {
  await context.close()
  assert.deepEqual(outsideRequests, [], 'the page asked a host other than loopback')
})

async function calls(name) {
  const all = await page.evaluate(() => window.__bridge.calls)
  return all.filter((call) => call.name === name)
}

// Lets the page finish what an action set off (promise callbacks, a render) before an absence is checked.
const settleFrames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))

// A returning user: the wallet library remembers the session and the backend holds an agent.
async function rememberWallet() {
  server.exchange.fund(fixtures.testAccount, 1500.25)
  // Seeded once per tab, so a reload shows what the page itself left in storage.
  await page.addInitScript(() => {
    if (sessionStorage.getItem('seeded')) return
    sessionStorage.setItem('seeded', '1')
    localStorage.setItem('wagmi.recentConnectorId', '"walletConnect"')
  })
}

async function openDashboard() {
  if (page.url() === 'about:blank') {
    await rememberWallet()
    await page.goto(server.origin + '/')
  }
  await page.getByTestId('dashboard').waitFor()
  await page.getByTestId('candle-count').filter({ hasText: 'candles' }).waitFor()
}

describe('dashboard', () => {
  it('hands the network over before anything is shown and starts idle', async () => {
    await page.addInitScript(() => {
      window.__bridge.setNetworkDelayMs = 600
    })
    await rememberWallet()
    await page.goto(server.origin + '/')
    await page.getByText('Initializing...').waitFor()
    assert.equal(await page.getByTestId('dashboard').count(), 0)
    await openDashboard()
    const all = await page.evaluate(() => window.__bridge.calls.map((call) => call.name))
    // Only the status poll may run before the backend has taken the page's network.
    const beforeHandOver = all.slice(0, all.indexOf('set_network'))
    assert.ok(beforeHandOver.every((name) => name === 'get_status'), beforeHandOver.join())
    assert.deepEqual((await calls('set_network'))[0].args, { network: 'mainnet' })
    assert.deepEqual(await calls('save_master_address'), [{ name: 'save_master_address', args: { address: fixtures.testAccount } }])

    await assert.doesNotReject(page.getByTestId('status-pill').filter({ hasText: 'Stopped' }).waitFor())
    assert.equal(await page.getByTestId('market-button').innerText().then((t) => t.replace(/\s+/g, ' ')), 'BTC 40x max ▼')
    assert.equal(await page.getByTestId('leverage').innerText(), '40x')
    assert.match(await page.getByTestId('stop-distance').innerText(), /^25\s*bps$/)
    assert.match(await page.getByTestId('take-profit-distance').innerText(), /^80\s*bps$/)
    assert.equal(await page.getByTestId('chart-coin').innerText(), 'BTC')
    assert.equal(await page.getByTestId('candle-count').innerText(), '288 candles')
    assert.deepEqual((await calls('get_candle_history'))[0].args, { coin: 'BTC', interval: '5m', lookbackHours: 24 })
    await page.getByText('Engine stopped').waitFor()
    await page.getByText('Waiting for data...').waitFor()
    await page.getByTestId('trade-log').getByText('-3.10').waitFor()
    assert.equal(await page.getByTestId('trade-log').getByText('+2.20').count(), 1)
    assert.equal(await page.getByTestId('total-pnl').innerText(), '$-0.90')
    // The pushed mid price fills in while no engine runs.
    await page.locator('[data-cell="Price"]').getByText('$97012.5').waitFor()

    // The wallet badge: USDC on the chain from the backend, ETH from the chain, the exchange's value.
    await page.getByTestId('badge-usdc').filter({ hasText: '1,234.50 USDC' }).waitFor()
    await page.getByRole('button', { name: 'Wallet options' }).click()
    const balances = await page.getByTestId('wallet-balances').locator(':scope > div').allInnerTexts()
    assert.deepEqual(balances.map((row) => row.replace(/\s+/g, ' ')), [
      'USDC Arbitrum One 1,234.50',
      'ETH Arbitrum One 2.0000 ETH',
      'USDC Hyperliquid 1,500.25',
    ])
    await page.keyboard.press('Escape')
    await page.getByTestId('wallet-menu').waitFor({ state: 'detached' })

    await page.screenshot({ path: join(artifactDir, 'dashboard-idle.png'), fullPage: true })
    assert.deepEqual(pageErrors, [])
  })

  it('picks a DEX market in the picker and runs, toggles and stops an engine on it', async () => {
    await openDashboard()
    await page.getByTestId('market-button').click()
    const picker = page.getByTestId('market-table')
    await picker.locator('[data-market]').first().waitFor()
    const names = await picker.locator('[data-market]').evaluateAll((rows) => rows.map((row) => row.dataset.market))
    // Volume order, main and DEX markets together; delisted and failing-DEX markets absent.
    assert.deepEqual(names, ['BTC', 'ETH', 'SOL', 'kPEPE', 'xyz:TSLA'])
    assert.equal(await picker.getByTestId('market-count').innerText(), '5 MARKETS')

    await picker.getByPlaceholder('Search markets...').fill('XYZ')
    await picker.locator('[data-market="xyz:TSLA"]').waitFor()
    assert.equal(await picker.locator('[data-market]').count(), 1)
    const symbol = await picker.locator('[data-market="xyz:TSLA"] td').first().locator('span').allInnerTexts()
    assert.deepEqual(symbol.map((text) => text.trim()), ['TSLA', '10x', 'XYZ'])
    await picker.locator('[data-market="xyz:TSLA"]').click()
    await picker.waitFor({ state: 'detached' })
    // The panel knows only the main universe, so the DEX market gets the default maximum.
    assert.equal(await page.getByTestId('market-button').innerText().then((t) => t.replace(/\s+/g, ' ')), 'xyz:TSLA 50x max ▼')

    await page.getByRole('button', { name: 'Start Engine' }).click()
    await page.getByTestId('status-pill').filter({ hasText: 'Live' }).waitFor()
    assert.deepEqual((await calls('start_bot'))[0].args, { coin: 'xyz:TSLA', maxLeverage: 40 })
    assert.equal(await page.getByTestId('running-coin').innerText(), 'xyz:TSLA')
    await page.getByTestId('position-direction').filter({ hasText: 'LONG' }).waitFor()
    await page.getByText('+12.3 bps').waitFor()
    await page.getByText('$10234.57').waitFor()
    await page.locator('[data-tile="SM"]').getByText('—').waitFor()
    await page.getByTestId('chart-coin').filter({ hasText: 'xyz:TSLA' }).waitFor()
    const candleCalls = await calls('get_candle_history')
    assert.equal(candleCalls.at(-1).args.coin, 'xyz:TSLA')

    await page.getByRole('button', { name: '1H' }).click()
    await page.getByTestId('candle-count').filter({ hasText: '168 candles' }).waitFor()
    await page.screenshot({ path: join(artifactDir, 'dashboard-running.png'), fullPage: true })

    await page.getByRole('button', { name: 'Signal Only: OFF' }).click()
    await page.getByTestId('status-pill').filter({ hasText: 'Signal Only' }).waitFor()
    assert.deepEqual((await calls('set_signal_only'))[0].args, { enabled: true })

    await page.getByRole('button', { name: 'Stop Engine' }).click()
    await page.getByTestId('status-pill').filter({ hasText: 'Stopped' }).waitFor()
    // The last snapshot stays after the stop.
    assert.equal(await page.getByTestId('position-direction').innerText(), 'LONG')
    // The controls come back on their first market; its maximum arrives with the market list.
    await page.waitForFunction(
      () => document.querySelector('[data-testid="market-button"]')?.innerText.replace(/\s+/g, ' ').trim() === 'BTC 40x max ▼',
    )
    // The one failing DEX of the fake exchange is the only error the page may log.
    const exchangeFailures = pageErrors.filter((text) => text.includes('status of 500'))
    assert.equal(exchangeFailures.length, 1)
    assert.deepEqual(pageErrors.filter((text) => !text.includes('status of 500')), [])
  })

  it('shows the backend error text under the controls when a start fails', async () => {
    await openDashboard()
    await page.evaluate(() => {
      window.__bridge.failNextStart = 'failed to start engine: unknown coin'
    })
    await page.getByRole('button', { name: 'Start Engine' }).click()
    await page.getByTestId('notice').filter({ hasText: 'failed to start engine: unknown coin' }).waitFor()
    assert.equal(await page.getByRole('button', { name: 'Start Engine' }).isEnabled(), true)
    assert.equal(await page.getByTestId('status-pill').innerText().then((t) => t.trim()), 'STOPPED')
    const errors = pageErrors.filter((text) => !text.includes('failed to start engine'))
    assert.deepEqual(errors, [])
  })

  it('disconnecting the wallet from the badge shows the set-up again and stops the engine after 2 s', async () => {
    await openDashboard()
    await page.getByRole('button', { name: 'Start Engine' }).click()
    await page.getByTestId('status-pill').filter({ hasText: 'Live' }).waitFor()
    // Past the grace period that follows a completed set-up.
    await page.waitForTimeout(5200)
    await page.getByRole('button', { name: 'Wallet options' }).click()
    await page.getByRole('menuitem', { name: 'Disconnect wallet' }).click()
    await page.getByTestId('onboarding').waitFor()
    // The library may persist its (now empty) store again afterwards; the remembered session is gone.
    assert.equal(await page.evaluate(() => localStorage.getItem('wagmi.recentConnectorId')), null)
    assert.deepEqual(await calls('stop_bot'), [])
    await page.waitForFunction(() => window.__bridge.calls.some((call) => call.name === 'stop_bot'))
    assert.equal(await page.evaluate(() => window.__bridge.running), false)
    await page.getByRole('button', { name: 'Connect wallet' }).waitFor()
    assert.deepEqual(pageErrors, [])
  })

  it('copies the address and switches the network from the badge', async () => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin })
    await openDashboard()
    await page.getByRole('button', { name: 'Wallet options' }).click()
    await page.getByRole('menuitem', { name: 'Copy address' }).click()
    await page.getByRole('menuitem', { name: 'Copied!' }).waitFor()
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), fixtures.testAccount)
    await page.getByRole('menuitem', { name: 'Copy address' }).waitFor()

    await page.getByRole('menuitem', { name: 'Switch to testnet' }).click()
    await page.waitForEvent('load')
    await page.getByText('Welcome to Tarnwell').waitFor()
    assert.equal(await page.evaluate(() => localStorage.getItem('tarnwell:network')), 'testnet')
    assert.deepEqual((await calls('set_network')).map((call) => call.args), [{ network: 'testnet' }])
    await page.getByTestId('wallet-badge').getByRole('button', { name: 'Testnet' }).waitFor()
    assert.deepEqual(pageErrors, [])
  })
})

describe('update notice', () => {
  const notice = () => page.getByTestId('update-checker')
  const push = (detail) => page.evaluate((event) => window.__bridge.download.push(event), detail)

  // The notice offering v0.1.42, its Install pressed: the download command is waiting for events.
  async function startDownload() {
    await page.addInitScript(() => {
      window.__bridge.update = { rid: 1, currentVersion: '0.1.41', version: '0.1.42', date: null, body: null, rawJson: {} }
    })
    await openDashboard()
    await notice().getByText('Update Available').waitFor()
    await notice().getByText('v0.1.42 is ready to install.').waitFor()
    await notice().getByRole('button', { name: 'Install' }).click()
    await notice().getByText('Downloading Update').waitFor()
    await page.waitForFunction(() => window.__bridge.download !== null)
  }

  const restarts = async () => (await calls('plugin:process|restart')).map((call) => call.args)

  it('downloads with progress, installs and restarts on request', async () => {
    await startDownload()
    // The second check right before the download hands over the update's handle.
    assert.equal((await calls('plugin:updater|check')).length, 2)
    const [download] = await calls('plugin:updater|download_and_install')
    assert.equal(download.args.rid, 1)
    assert.match(download.args.onEvent, /^channel-/)

    for (const [event, shown] of [
      [{ event: 'Started', data: { contentLength: 4000 } }, '0%'],
      [{ event: 'Progress', data: { chunkLength: 1000 } }, '25%'],
      [{ event: 'Progress', data: { chunkLength: 1000 } }, '50%'],
      [{ event: 'Progress', data: { chunkLength: 2000 } }, '100%'],
    ]) {
      await push(event)
      await page.getByTestId('update-progress').filter({ hasText: new RegExp(`^${shown}$`) }).waitFor()
      assert.match(await page.getByTestId('update-progress-bar').getAttribute('style'), new RegExp(`width: ${shown}`))
      if (shown === '50%') await page.screenshot({ path: join(artifactDir, 'update-downloading.png'), animations: 'disabled' })
    }
    await push({ event: 'Finished' })
    await notice().getByText('Update Installed').waitFor()
    await notice().getByText('Restart to apply v0.1.42.').waitFor()
    await page.evaluate(() => window.__bridge.download.answer())
    await settleFrames()
    assert.deepEqual(await restarts(), [])
    await notice().getByRole('button', { name: 'Restart Now' }).click()
    await page.waitForFunction(() => window.__bridge.calls.some((call) => call.name === 'plugin:process|restart'))
    assert.deepEqual(await restarts(), [{}])
    assert.deepEqual(pageErrors, [])
  })

  // "Finished" comes when the download ends; the install is written after it.
  for (const { outcome, settle, restarted } of [
    { outcome: 'restarts once the install has been written', settle: () => window.__bridge.download.answer(), restarted: [{}] },
    { outcome: 'never restarts when the install then fails', settle: () => window.__bridge.download.fail('could not replace the executable'), restarted: [] },
  ]) {
    it(`"Restart Now" pressed while the install is still being written ${outcome}`, async () => {
      await startDownload()
      await push({ event: 'Started', data: {} })
      await push({ event: 'Finished' })
      await notice().getByText('Update Installed').waitFor()
      await notice().getByRole('button', { name: 'Restart Now' }).click()
      await settleFrames()
      assert.deepEqual(await restarts(), [])
      await notice().getByText('Update Installed').waitFor()

      await page.evaluate(settle)
      if (restarted.length) {
        await page.waitForFunction(() => window.__bridge.calls.some((call) => call.name === 'plugin:process|restart'))
      } else {
        // A failed install hides the notice without a message.
        await notice().waitFor({ state: 'detached' })
        await settleFrames()
      }
      assert.deepEqual(await restarts(), restarted)
      assert.deepEqual(pageErrors, [])
    })
  }
})

describe('market picker by keyboard', () => {
  // What has the focus: the dialog's control (its label or text) or "outside".
  const focused = () =>
    page.evaluate(() => {
      const active = document.activeElement
      if (!active?.closest('[data-testid="market-table"]')) return `outside: ${active?.outerHTML.slice(0, 80)}`
      return active.getAttribute('aria-label') ?? active.dataset.market ?? active.textContent.trim()
    })

  async function openPicker() {
    await page.getByTestId('market-button').focus()
    await page.keyboard.press('Enter')
    const picker = page.getByTestId('market-table')
    await picker.locator('[data-market]').first().waitFor()
    return picker
  }

  it('keeps Tab and Shift+Tab inside, moves and selects rows, sorts and closes with the keys', async () => {
    await openDashboard()
    const picker = await openPicker()
    assert.equal(await focused(), 'Search markets')

    // From each control of the dialog, either way: the focus stays in the dialog.
    const controls = ['Close market selector', 'Search markets', 'Symbol', 'Last Price', '24h Change', '8h Funding', '24h Volume', 'Open Interest', 'BTC']
    for (const control of controls) {
      for (const key of ['Tab', 'Shift+Tab']) {
        const target = control === 'BTC' ? picker.locator('[data-market="BTC"]') : picker.getByRole(control === 'Search markets' ? 'textbox' : 'button', { name: control, exact: true })
        await target.focus()
        await page.keyboard.press(key)
        const now = await focused()
        assert.ok(!now.startsWith('outside'), `${key} from ${control} left the picker: ${now}`)
      }
    }
    // A whole round by Tab visits every control once and comes back.
    await picker.getByRole('button', { name: 'Close market selector' }).focus()
    const round = []
    for (let i = 0; i < controls.length; i++) {
      await page.keyboard.press('Tab')
      round.push(await focused())
    }
    assert.deepEqual(round, [...controls.slice(1), controls[0]])

    // What assistive technology is told: a labelled modal dialog, the list's full length, the choice.
    assert.equal(await page.getByRole('dialog', { name: 'Select Market' }).getAttribute('aria-modal'), 'true')
    assert.equal(await picker.getByRole('grid').getAttribute('aria-rowcount'), '6')
    assert.equal(await picker.locator('[aria-selected="true"]').getAttribute('data-market'), 'BTC')

    // Headings sort with Enter.
    await picker.getByRole('button', { name: 'Symbol', exact: true }).focus()
    await page.keyboard.press('Enter')
    assert.equal(await picker.locator('th[aria-sort="ascending"]').innerText().then((t) => t.trim()), 'SYMBOL')
    assert.deepEqual(await picker.locator('[data-market]').evaluateAll((rows) => rows.map((row) => row.dataset.market)), ['BTC', 'ETH', 'kPEPE', 'SOL', 'xyz:TSLA'])

    // Arrows move between rows, Enter chooses the focused one; the focus goes back to the opener.
    await picker.locator('[data-market="BTC"]').focus()
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('ArrowUp')
    assert.equal(await focused(), 'ETH')
    await page.keyboard.press('Enter')
    await picker.waitFor({ state: 'detached' })
    assert.match(await page.getByTestId('market-button').innerText(), /^ETH/)
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'market-button')

    // Escape closes without a choice and gives the focus back too; nothing behind was started.
    const again = await openPicker()
    await page.keyboard.press('Escape')
    await again.waitFor({ state: 'detached' })
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'market-button')
    assert.deepEqual(await calls('start_bot'), [])
    assert.deepEqual(pageErrors.filter((text) => !text.includes('status of 500')), [])
  })

  it('leaves nothing behind it reachable by keys or pointer', async () => {
    await openDashboard()
    const picker = await openPicker()
    await picker.getByRole('button', { name: 'Close market selector' }).focus()
    for (let i = 0; i < 3; i++) await page.keyboard.press('Shift+Tab')
    await page.keyboard.press('Enter')
    await settleFrames()
    assert.deepEqual(await calls('start_bot'), [])
    const behind = await page.evaluate(() => {
      const start = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Start Engine')
      start.focus()
      return { inert: start.closest('[inert]') !== null, focused: document.activeElement === start }
    })
    assert.deepEqual(behind, { inert: true, focused: false })
  })
})

describe('market picker search', () => {
  it('a search typed while scrolled down shows its first match at the top in every frame', async () => {
    const restore = serveMarkets(server.exchange, manyMarkets(231))
    try {
      await openDashboard()
      await page.getByTestId('market-button').click()
      const picker = page.getByTestId('market-table')
      await picker.getByTestId('market-count').filter({ hasText: '231 MARKETS' }).waitFor()
      await picker.locator('tbody').first().evaluate(() => {
        const scroller = document.querySelector('[data-testid="market-table"] table').parentElement
        scroller.scrollTop = scroller.scrollHeight
      })
      await picker.locator('[data-market="C230"]').waitFor()

      // Each frame from here on: the search text and the market in the first line under the headings.
      await page.evaluate(() => {
        const scroller = document.querySelector('[data-testid="market-table"] table').parentElement
        const input = document.querySelector('[data-testid="market-table"] input')
        window.__frames = []
        const record = () => {
          const box = scroller.getBoundingClientRect()
          const head = scroller.querySelector('thead').getBoundingClientRect().height
          const hit = document.elementFromPoint(box.left + 20, box.top + head + 8)
          window.__frames.push({ search: input.value, top: hit?.closest('[data-market]')?.dataset.market ?? null })
          if (window.__frames.length < 40) requestAnimationFrame(record)
        }
        requestAnimationFrame(record)
      })
      await picker.getByPlaceholder('Search markets...').pressSequentially('C1')
      await page.waitForFunction(() => window.__frames.length >= 40)
      const frames = await page.evaluate(() => window.__frames.filter((frame) => frame.search !== ''))
      assert.ok(frames.length > 5, JSON.stringify(frames))
      assert.deepEqual(frames.filter((frame) => frame.top === null), [], 'a frame showed no row')
      const searched = frames.filter((frame) => frame.search === 'C1')
      assert.deepEqual([...new Set(searched.map((frame) => frame.top))], ['C100'])
      assert.equal(await picker.getByTestId('market-count').innerText(), '100 MARKETS')
    } finally {
      restore()
    }
  })
})

describe('chart under slow and failed answers', () => {
  // Pixels of the chart's price pane (60 px from the left, 20 from the right, from 30 px below
  // the top to 38 % above the bottom) in the candles' two colours.
  const candlePixels = () =>
    page.getByTestId('candle-chart').locator('canvas').first().evaluate((canvas) => {
      const scale = canvas.width / canvas.clientWidth
      const [left, top] = [60 * scale, 30 * scale]
      const pane = [left, top, canvas.width - 20 * scale - left, canvas.height * 0.62 - top].map(Math.floor)
      const { data } = canvas.getContext('2d').getImageData(...pane)
      let count = 0
      for (let i = 0; i < data.length; i += 4) {
        const [r, g, b] = [data[i], data[i + 1], data[i + 2]]
        if ((r < 10 && g > 245 && Math.abs(b - 156) < 10) || (r > 245 && Math.abs(g - 113) < 10 && Math.abs(b - 108) < 10)) count++
      }
      return count
    })

  it('a market switch with a slow answer shows an empty chart, not the old market\'s candles', async () => {
    await openDashboard()
    await page.waitForFunction(() => document.querySelector('[data-testid="candle-chart"] canvas'))
    assert.ok((await candlePixels()) > 0)
    // An engine starts on ETH; the chart follows its coin, and ETH's load is held back.
    await page.evaluate(() => {
      window.__bridge.held.add('get_candle_history')
      Object.assign(window.__bridge, { running: true, coin: 'ETH' })
    })
    await page.getByTestId('chart-coin').filter({ hasText: 'ETH' }).waitFor()
    await settleFrames()
    assert.equal(await page.getByTestId('candle-count').innerText(), '—')
    assert.equal(await candlePixels(), 0)

    await page.evaluate(() => window.__bridge.release('get_candle_history'))
    await page.getByTestId('candle-count').filter({ hasText: '288 candles' }).waitFor()
    await page.waitForFunction(() => document.querySelector('[data-testid="candle-chart"] canvas'))
    await settleFrames()
    assert.ok((await candlePixels()) > 0)
  })

  it('an interval switch empties the chart at once, and a failed load says so in its place', async () => {
    await openDashboard()
    await page.evaluate(() => window.__bridge.held.add('get_candle_history'))
    await page.getByRole('button', { name: '1D' }).click()
    await settleFrames()
    assert.equal(await page.getByTestId('candle-count').innerText(), '—')
    assert.equal(await candlePixels(), 0)
    assert.equal(await page.getByTestId('chart-error').count(), 0)

    await page.evaluate(() => window.__bridge.failing.set('get_candle_history', 'query error: database is locked'))
    await page.evaluate(() => window.__bridge.release('get_candle_history'))
    await page.getByTestId('chart-error').filter({ hasText: 'Chart failed to load: query error: database is locked' }).waitFor()
    assert.equal(await page.getByTestId('candle-count').innerText(), '—')

    await page.evaluate(() => window.__bridge.failing.clear())
    await page.getByRole('button', { name: '4H' }).click()
    await page.getByTestId('candle-count').filter({ hasText: '168 candles' }).waitFor()
    assert.equal(await page.getByTestId('chart-error').count(), 0)
  })
})

describe('polls under lost answers', () => {
  // The first price subscription gets no answer (the bridge call's time limit ends it) or an
  // error; the page asks again, one request at a time, and the prices arrive once one holds.
  for (const [lost, lose, recover] of [
    ['never answered', () => window.__bridge.held.add('plugin:event|listen'), () => window.__bridge.release('plugin:event|listen')],
    ['refused', () => window.__bridge.failing.set('plugin:event|listen', 'shell busy'), () => window.__bridge.failing.clear()],
  ]) {
    it(`a price subscription ${lost} is asked for again until prices arrive`, async () => {
      await page.addInitScript(lose)
      await page.clock.install()
      await openDashboard()
      const subscriptions = async () => (await calls('plugin:event|listen')).filter((call) => call.args.event === 'market-prices').length
      await page.waitForFunction(() => window.__bridge.calls.some((call) => call.name === 'plugin:event|listen'))
      // Under 10 s after the first request (the page may have run up to 3 s more on its own):
      // one request while it is out, or the first four of a growing wait (0, 1, 3 and 7 s).
      await page.clock.runFor(7_000)
      const asked = await subscriptions()
      assert.ok(asked >= 1 && asked <= (lost === 'refused' ? 4 : 1), `${asked} requests in 7 s`)
      await page.clock.runFor(9_000)
      assert.ok((await subscriptions()) > asked, 'not asked again')

      await page.evaluate(recover)
      await page.clock.runFor(20_000)
      await page.locator('[data-cell="Price"]').getByText('$97012.5').waitFor()
      const held = await subscriptions()
      await page.clock.runFor(120_000)
      assert.equal(await subscriptions(), held)
    })
  }

  it('a status answer that never comes is followed by further polls, and the pill catches up', async () => {
    await page.clock.install()
    await openDashboard()
    await page.evaluate(() => window.__bridge.held.add('get_status'))
    const before = (await calls('get_status')).length
    await page.clock.runFor(2_500)
    assert.equal((await calls('get_status')).length, before + 1) // this answer is lost
    await page.clock.runFor(30_000)
    assert.ok((await calls('get_status')).length >= before + 3, `${(await calls('get_status')).length} reads`)

    // The backend answers again, now with an engine running.
    await page.evaluate(() => {
      window.__bridge.held.clear()
      Object.assign(window.__bridge, { running: true, coin: 'BTC' })
    })
    await page.clock.runFor(15_000)
    await page.getByTestId('status-pill').filter({ hasText: 'Live' }).waitFor()
  })
})
