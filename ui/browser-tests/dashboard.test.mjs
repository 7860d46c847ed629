// The built page in Debian's Chromium: bridge mock in the page, fake exchange on loopback.
import { after, before, beforeEach, afterEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { installBridgeMock } from './bridgeMock.mjs'
import { fixtures } from './fixtures.mjs'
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
