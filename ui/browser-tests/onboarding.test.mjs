// Fresh set-up in the built page: the test wallet (same connector type as WalletConnect, a
// local key) connects, the backend creates the agent, USDC goes to the exchange's bridge on
// the network's chain, and the wallet's EIP-712 approval is verified by the fake exchange.
import { after, afterEach, before, beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { installBridgeMock } from './bridgeMock.mjs'
import { fixtures } from './fixtures.mjs'
import { startServer } from './server.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]'])
const TEST_KEY_HEX = '59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d'

let server
let browser
let context
let page
let outsideRequests
let pageErrors

before(async () => {
  server = await startServer(join(here, '..', 'dist-browsertest'))
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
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
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url())
    if (/^(https?|wss?):$/.test(url.protocol) && !LOOPBACK.has(url.hostname)) {
      outsideRequests.push(url.href)
      return route.abort()
    }
    return route.continue()
  })
  page = await context.newPage()
  page.on('pageerror', (error) => pageErrors.push(error.message))
  await page.addInitScript(installBridgeMock, fixtures)
  await page.addInitScript(() => {
    window.__bridge.agent = null
  })
})

afterEach(async () => {
  await context.close()
  assert.deepEqual(outsideRequests, [], 'the page asked a host other than loopback')
})

const bridgeCalls = async (name) =>
  (await page.evaluate(() => window.__bridge.calls)).filter((call) => call.name === name).map((call) => call.args)

describe('onboarding', () => {
  it('takes a new user from the welcome screen through deposit and approval to the dashboard', async () => {
    await page.goto(server.origin + '/')
    await page.getByText('Welcome to Tarnwell').waitFor()
    assert.equal(await page.getByTestId('step-indicator').count(), 0)
    await page.getByRole('button', { name: 'Get Started' }).click()
    await page.getByRole('heading', { name: 'Connect Your Wallet' }).waitFor()
    await page.getByRole('button', { name: 'Connect Wallet', exact: true }).click()

    await page.getByText('Trading Agent Created').waitFor()
    assert.equal(await page.getByTestId('agent-address').innerText(), fixtures.newAgentAddress)
    assert.deepEqual(await bridgeCalls('save_master_address'), [{ address: fixtures.testAccount }])
    assert.equal((await bridgeCalls('generate_wallet')).length, 1)
    await page.getByRole('button', { name: 'Continue' }).click()

    await page.getByText('Fund Hyperliquid').waitFor()
    await page.getByTestId('hl-balance').filter({ hasText: '$0.00' }).waitFor()
    await page.getByLabel('Amount to deposit').fill('9.99')
    await page.getByRole('button', { name: 'Deposit $9.99 USDC' }).click()
    await page.getByText('Minimum deposit is $10 USDC').waitFor()
    await page.getByLabel('Amount to deposit').fill('10')
    await page.getByRole('button', { name: 'Deposit $10 USDC' }).click()
    // The wallet started on another chain; the transfer still lands on the network's chain.
    await waitFor(() => server.exchange.transactions.size === 1)
    const [transfer] = [...server.exchange.transactions.values()]
    assert.equal(transfer.chainId, 42161)
    assert.equal(transfer.from, fixtures.testAccount.toLowerCase())
    assert.deepEqual(transfer.call.args, ['0x2Df1c51E09aECF9cacB7bc98cB1742757f163dF7', 10_000_000n])
    await page.getByRole('button', { name: 'Deposit $10 USDC' }).waitFor()
    await page.getByRole('button', { name: 'Refresh Hyperliquid balance' }).click()
    await page.getByText("Your Hyperliquid account is funded. You're ready to trade.").waitFor()
    await page.getByRole('button', { name: 'Finish Setup' }).click()

    await page.getByText('Authorize Your Agent').waitFor()
    await page.getByRole('button', { name: 'Authorize Agent' }).click()
    await page.getByText("You're All Set").waitFor()
    assert.deepEqual(server.exchange.approvals, [
      { signer: fixtures.testAccount, agent: fixtures.newAgentAddress, chain: 'Mainnet' },
    ])
    assert.deepEqual(await bridgeCalls('save_master_address'), [{ address: fixtures.testAccount }, { address: fixtures.testAccount }])
    await page.getByText('$10.00 USDC').waitFor()

    await page.getByRole('button', { name: 'Go to Dashboard' }).click()
    await page.getByTestId('dashboard').waitFor()
    assert.deepEqual(pageErrors, [])
  })

  it('a returning user whose agent exists connects straight to the dashboard', async () => {
    await page.addInitScript(() => {
      window.__bridge.agent = '0x2222222222222222222222222222222222222222'
    })
    await page.goto(server.origin + '/')
    await page.getByRole('button', { name: 'Get Started' }).click()
    await page.getByRole('button', { name: 'Connect Wallet', exact: true }).click()
    // A stored agent completes set-up straight away.
    await page.getByTestId('dashboard').waitFor()
    assert.deepEqual(await bridgeCalls('generate_wallet'), [])
  })
})

describe('production build', () => {
  it('carries no test wallet and no test key', () => {
    const assets = join(here, '..', 'dist', 'assets')
    const text = readdirSync(assets)
      .filter((name) => name.endsWith('.js'))
      .map((name) => readFileSync(join(assets, name), 'utf8'))
      .join('\n')
    assert.ok(text.length > 0)
    assert.equal(text.includes(TEST_KEY_HEX), false)
    assert.equal(text.includes('Test Wallet'), false)
    assert.equal(text.includes('fake-rpc'), false)
  })
})

async function waitFor(predicate, timeoutMs = 10000) {
  const start = Date.now()
  while (!predicate()) {
    if (Date.now() - start > timeoutMs) throw new Error('condition not reached')
    await new Promise((resolve) => setTimeout(resolve, 50))
  }
}
