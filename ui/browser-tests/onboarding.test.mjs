// Fresh set-up in the built page: the test wallet (same connector type as WalletConnect, a
// local key) connects, the backend creates the agent, USDC goes to the exchange's bridge on
// the network's chain, and the wallet's EIP-712 approval is verified by the fake exchange.
import { after, afterEach, before, beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readdirSync, readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { installBridgeMock } from './bridgeMock.mjs'
import { fixtures } from './fixtures.mjs'
import { startServer } from './server.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const artifactDir = process.env.UI_ARTIFACT_DIR ?? join(here, '..', '..', 'test-artifacts', 'ui')
const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]'])
const NO_CONNECTION = 'This build has no wallet connection: it was built without a WalletConnect project id (see README)'
const TEST_KEY_HEX = '59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d'

let server
let browser
let context
let page
let outsideRequests
let pageErrors

before(async () => {
  mkdirSync(artifactDir, { recursive: true })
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

// Disconnecting from the badge at each step of the set-up. The flow starts for a new user (no
// agent yet); each case leaves the wallet connected on its screen.
describe('disconnect during set-up', () => {
  const heading = (name) => page.getByRole('heading', { name })
  const connectScreen = () => heading('Connect Your Wallet')
  const connectButton = () => page.getByRole('button', { name: 'Connect Wallet', exact: true })
  const badge = () => page.getByTestId('wallet-badge')
  const settleFrames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))

  // The wallet connected, its address held in save_master_address until release().
  async function connectWhileSaveHeld(connect) {
    await page.evaluate(() => window.__bridge.held.add('save_master_address'))
    await connect()
    await badge().getByRole('button', { name: 'Wallet options' }).waitFor()
    await page.waitForFunction(() => window.__bridge.waiting.has('save_master_address'))
  }
  const releaseSave = async () => {
    await page.evaluate(() => window.__bridge.release('save_master_address'))
    // Room for the connection rule's remaining steps, which follow the answer.
    await page.waitForTimeout(300)
    await settleFrames()
  }
  const connectFromBadge = () => badge().getByRole('button', { name: 'Connect wallet' }).click()
  async function toConnectScreen() {
    await page.getByRole('button', { name: 'Get Started' }).click()
    await connectScreen().waitFor()
  }
  async function toAgent() {
    await toConnectScreen()
    await connectButton().click()
    await page.getByText('Trading Agent Created').waitFor()
  }
  async function toDeposit() {
    await toAgent()
    await page.getByRole('button', { name: 'Continue' }).click()
    await page.getByTestId('hl-balance').waitFor()
  }
  async function toApproval() {
    server.exchange.fund(fixtures.testAccount, 25)
    await toDeposit()
    await page.getByRole('button', { name: 'Finish Setup' }).click()
    await heading('Authorize Your Agent').waitFor()
  }

  const CASES = [
    {
      // The disconnection rule leaves the welcome screen in place.
      screen: 'the welcome screen while the address from the badge is being saved',
      shot: 'welcome',
      reach: () => connectWhileSaveHeld(connectFromBadge),
      afterDisconnect: releaseSave,
      stays: () => heading('Welcome to Tarnwell'),
      reconnect: connectFromBadge,
      reconnected: () => page.getByText('Trading Agent Created'),
    },
    {
      screen: 'the connect screen while the address is being saved',
      shot: 'connect',
      reach: () => connectWhileSaveHeld(async () => {
        await toConnectScreen()
        await connectButton().click()
      }),
      afterDisconnect: releaseSave,
      stays: connectScreen,
      reconnect: () => connectButton().click(),
      reconnected: () => page.getByText('Trading Agent Created'),
    },
    // From here an agent exists, so connecting again finishes set-up at once.
    { screen: 'agent creation', reach: toAgent, stays: connectScreen, reconnect: () => connectButton().click(), reconnected: () => page.getByTestId('dashboard') },
    { screen: 'the deposit', reach: toDeposit, stays: connectScreen, reconnect: () => connectButton().click(), reconnected: () => page.getByTestId('dashboard') },
    { screen: 'the approval', shot: 'approval', reach: toApproval, stays: connectScreen, reconnect: () => connectButton().click(), reconnected: () => page.getByTestId('dashboard') },
  ]

  for (const { screen, shot, reach, afterDisconnect, stays, reconnect, reconnected } of CASES) {
    it(`on ${screen}`, async () => {
      await page.goto(server.origin + '/')
      await reach()
      const saved = (await bridgeCalls('save_master_address')).length
      const generated = (await bridgeCalls('generate_wallet')).length

      await badge().getByRole('button', { name: 'Wallet options' }).click()
      await page.getByRole('menuitem', { name: 'Disconnect wallet' }).click()
      await afterDisconnect?.()
      await stays().waitFor()
      await badge().getByRole('button', { name: 'Connect wallet' }).waitFor()
      assert.equal(await badge().getByRole('button', { name: 'Wallet options' }).count(), 0)
      assert.equal(await page.evaluate(() => localStorage.getItem('wagmi.recentConnectorId')), null)
      if (stays === connectScreen) {
        assert.equal(await connectButton().isEnabled(), true)
        assert.equal(await page.getByTestId('step-indicator').locator('li').first().locator('[aria-current="step"]').count(), 1)
      }
      // No agent is made for a wallet that went away.
      assert.equal((await bridgeCalls('generate_wallet')).length, generated)
      // Before set-up completes, a disconnect never stops an engine.
      await page.waitForTimeout(2500)
      assert.deepEqual(await bridgeCalls('stop_bot'), [])
      if (shot) await page.screenshot({ path: join(artifactDir, `onboarding-disconnect-${shot}.png`) })

      // The same wallet connecting again is handled as a new connection.
      await reconnect()
      await reconnected().waitFor()
      const saves = await bridgeCalls('save_master_address')
      assert.deepEqual(saves.slice(saved), [{ address: fixtures.testAccount }])
      assert.equal((await bridgeCalls('generate_wallet')).length, 1)
      assert.deepEqual(pageErrors, [])
    })
  }

  it('on the confirmation screen, which stays with the wallet shown as gone', async () => {
    await page.goto(server.origin + '/')
    await toApproval()
    await page.getByRole('button', { name: 'Authorize Agent' }).click()
    await heading("You're All Set").waitFor()
    const walletRow = page.getByTestId('confirmation').locator('div', { hasText: /^Wallet connected/ }).last()
    assert.match(await walletRow.innerText(), /0x7099\.\.\.79C8/)
    const saved = await bridgeCalls('save_master_address')

    await badge().getByRole('button', { name: 'Wallet options' }).click()
    await page.getByRole('menuitem', { name: 'Disconnect wallet' }).click()
    await badge().getByRole('button', { name: 'Connect wallet' }).waitFor()
    await walletRow.filter({ hasText: '—' }).waitFor()
    assert.equal(await heading("You're All Set").count(), 1)

    await connectFromBadge()
    await walletRow.filter({ hasText: '0x7099...79C8' }).waitFor()
    assert.deepEqual(await bridgeCalls('save_master_address'), saved)
    await page.getByRole('button', { name: 'Go to Dashboard' }).click()
    await page.getByTestId('dashboard').waitFor()
    assert.deepEqual(pageErrors, [])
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

  // Its connector list holds no WalletConnect connector unless a project id was given at build time.
  it('without a WalletConnect project id says why both connect buttons open nothing', { skip: process.env.VITE_WALLETCONNECT_PROJECT_ID ? 'built with a WalletConnect project id' : false }, async () => {
    const production = await startServer(join(here, '..', 'dist'))
    const consoleErrors = []
    page.on('console', (message) => {
      if (message.type() === 'error') consoleErrors.push(message.text())
    })
    try {
      await page.goto(production.origin + '/')
      await page.getByRole('button', { name: 'Get Started' }).click()
      await page.getByRole('button', { name: 'Connect Wallet', exact: true }).click()
      await page.getByText(NO_CONNECTION).waitFor()
      assert.equal(await page.getByText('Waiting for wallet...').count(), 0)

      await page.getByRole('button', { name: 'Connect wallet', exact: true }).click()
      const note = page.getByTestId('wallet-badge').getByRole('alert')
      assert.equal(await note.innerText(), NO_CONNECTION)
      assert.equal(await page.getByRole('button', { name: 'Connect wallet', exact: true }).getAttribute('title'), NO_CONNECTION)
      await page.screenshot({ path: join(artifactDir, 'onboarding-no-wallet-connection.png') })
    } finally {
      await production.close()
    }
    assert.deepEqual(consoleErrors, Array(2).fill('[useWallet] walletConnect connector not found'))
    assert.deepEqual(pageErrors, [])
  })
})

async function waitFor(predicate, timeoutMs = 10000) {
  const start = Date.now()
  while (!predicate()) {
    if (Date.now() - start > timeoutMs) throw new Error('condition not reached')
    await new Promise((resolve) => setTimeout(resolve, 50))
  }
}
