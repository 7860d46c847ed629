import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { nextTick, ref } from 'vue'
import { NETWORK_SETTINGS } from '@/network/settings'
import {
  approvalRejectionText,
  approveAgentAction,
  approveAgentTypedData,
  depositUnits,
  signingFailureText,
  splitSignature,
} from '@/onboarding/approval'
import { deferred, fakeBridge, rejectWith, type Handler } from './fakeBridge'

const walletState = { address: ref<string | undefined>(undefined), isConnected: ref(false) }
vi.mock('@/wallet/useWallet', () => ({
  useWallet: () => walletState,
  truncateAddress: (a: string) => a,
  clearWalletConnectKeys: () => {},
}))

const AGENT = '0x2222222222222222222222222222222222222222'
const MASTER = '0x1111111111111111111111111111111111111111'

async function withBridge(handlers: Record<string, Handler>) {
  vi.resetModules()
  const client = await import('@/bridge/client')
  const bridge = fakeBridge(handlers)
  client.setBridgeTransport(bridge)
  return bridge
}

const STEP_STUBS = {
  WalletBadge: true,
  InformStep: true,
  ConnectWalletStep: true,
  AgentGenerateStep: true,
  AgentDepositStep: true,
  AgentApproveStep: true,
  ConfirmationStep: true,
}

async function mountOnboarding() {
  const { default: Onboarding } = await import('@/components/Onboarding.vue')
  const { useOnboarding } = await import('@/onboarding/useOnboarding')
  const wrapper = mount(Onboarding, { global: { stubs: STEP_STUBS } })
  return { wrapper, onboarding: useOnboarding() }
}

afterEach(() => {
  walletState.address.value = undefined
  walletState.isConnected.value = false
})

describe('connection rule', () => {
  it('a returning wallet with a stored agent completes after one master-address save', async () => {
    walletState.address.value = MASTER
    walletState.isConnected.value = true
    const bridge = await withBridge({ agent_wallet_address: () => AGENT, save_master_address: () => null })
    const { wrapper } = await mountOnboarding()
    await flushPromises()
    expect(wrapper.emitted('complete')).toHaveLength(1)
    expect(bridge.callsOf('save_master_address')).toEqual([{ address: MASTER }])
    expect(bridge.callsOf('generate_wallet')).toEqual([])
  })

  it('waits for an outstanding agent lookup before choosing', async () => {
    const lookup = deferred<string | null>()
    const bridge = await withBridge({ agent_wallet_address: () => lookup.promise, save_master_address: () => null })
    const { wrapper, onboarding } = await mountOnboarding()
    onboarding.goto('connect-wallet')
    walletState.address.value = MASTER
    walletState.isConnected.value = true
    await flushPromises()
    expect(bridge.callsOf('save_master_address')).toHaveLength(1)
    expect(onboarding.screen.value).toBe('connect-wallet')
    lookup.resolve(null)
    await flushPromises()
    expect(onboarding.screen.value).toBe('agent-generate')
    expect(wrapper.emitted('complete')).toBeUndefined()
  })

  it('a second wallet connecting during the deposit changes nothing and stores nothing', async () => {
    const bridge = await withBridge({ agent_wallet_address: () => null, save_master_address: () => null })
    const { onboarding } = await mountOnboarding()
    onboarding.goto('agent-deposit')
    walletState.address.value = MASTER
    walletState.isConnected.value = true
    await flushPromises()
    expect(onboarding.screen.value).toBe('agent-deposit')
    expect(bridge.callsOf('save_master_address')).toEqual([])
  })

  it.each([
    ['agent-generate', 'connect-wallet'],
    ['agent-deposit', 'connect-wallet'],
    ['agent-approve', 'connect-wallet'],
    ['inform', 'inform'],
    ['confirmation', 'confirmation'],
  ] as const)('a disconnect on %s leads to %s', async (from, to) => {
    walletState.isConnected.value = true
    await withBridge({ agent_wallet_address: () => null })
    const { onboarding } = await mountOnboarding()
    onboarding.goto(from)
    walletState.isConnected.value = false
    await nextTick()
    expect(onboarding.screen.value).toBe(to)
  })

  it.each([
    ['connect-wallet', null],
    ['inform', AGENT],
  ] as const)('a wallet leaving on %s while its address is saved is not set up (stored agent %s)', async (from, stored) => {
    const save = deferred<null>()
    const bridge = await withBridge({ agent_wallet_address: () => stored, save_master_address: () => save.promise })
    const { wrapper, onboarding } = await mountOnboarding()
    onboarding.goto(from)
    walletState.address.value = MASTER
    walletState.isConnected.value = true
    await flushPromises()
    walletState.address.value = undefined
    walletState.isConnected.value = false
    await flushPromises()
    save.resolve(null)
    await flushPromises()
    expect(onboarding.screen.value).toBe(from)
    expect(wrapper.emitted('complete')).toBeUndefined()
    expect(bridge.callsOf('generate_wallet')).toEqual([])

    bridge.handlers.save_master_address = () => null
    walletState.address.value = MASTER
    walletState.isConnected.value = true
    await flushPromises()
    expect(bridge.callsOf('save_master_address')).toEqual([{ address: MASTER }, { address: MASTER }])
    if (stored) expect(wrapper.emitted('complete')).toHaveLength(1)
    else expect(onboarding.screen.value).toBe('agent-generate')
  })

  it('the step bar is hidden on the welcome screen and marks Agent on both agent screens', async () => {
    await withBridge({ agent_wallet_address: () => null })
    const { onboarding } = await mountOnboarding()
    const seen = (['inform', 'connect-wallet', 'agent-generate', 'agent-deposit', 'agent-approve', 'confirmation'] as const).map(
      (screen) => {
        onboarding.goto(screen)
        return [onboarding.showStepIndicator.value, onboarding.currentStepIndex.value]
      },
    )
    expect(seen).toEqual([
      [false, null],
      [true, 0],
      [true, 1],
      [true, 2],
      [true, 1],
      [true, 3],
    ])
  })
})

describe('agent creation', () => {
  async function mountGenerate(handlers: Record<string, Handler>) {
    const bridge = await withBridge(handlers)
    const { default: AgentGenerateStep } = await import('@/onboarding/AgentGenerateStep.vue')
    const wrapper = mount(AgentGenerateStep)
    await flushPromises()
    return { bridge, wrapper }
  }

  it('creates an agent only when the lookup answered none', async () => {
    const { bridge, wrapper } = await mountGenerate({ agent_wallet_address: () => null, generate_wallet: () => ({ address: AGENT }) })
    expect(bridge.callsOf('generate_wallet')).toHaveLength(1)
    expect(wrapper.get('[data-testid="agent-address"]').text()).toBe(AGENT)
    await wrapper.findAll('button').at(-1)!.trigger('click')
    expect(wrapper.emitted('generated')).toEqual([[AGENT]])
  })

  it('shows an existing agent and creates none', async () => {
    const { bridge, wrapper } = await mountGenerate({ agent_wallet_address: () => AGENT })
    expect(bridge.callsOf('generate_wallet')).toEqual([])
    expect(wrapper.text()).toContain('Trading Agent Created')
  })

  it('a failed lookup shows its error with a retry and never generates over a stored key', async () => {
    const { bridge, wrapper } = await mountGenerate({
      agent_wallet_address: rejectWith('failed to look up agent address: database is locked'),
      generate_wallet: () => ({ address: '0x3333333333333333333333333333333333333333' }),
    })
    expect(wrapper.text()).toContain('failed to look up agent address: database is locked')
    expect(bridge.callsOf('generate_wallet')).toEqual([])
    bridge.handlers.agent_wallet_address = () => AGENT
    await wrapper.get('button').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-testid="agent-address"]').text()).toBe(AGENT)
    expect(bridge.callsOf('generate_wallet')).toEqual([])
  })

  it.each([
    [rejectWith('wallet generation failed: disk full'), 'wallet generation failed: disk full'],
  ])('shows the generation failure', async (generate, text) => {
    const { wrapper } = await mountGenerate({ agent_wallet_address: () => null, generate_wallet: generate })
    expect(wrapper.text()).toContain(text)
  })
})

describe('agent approval', () => {
  it.each([
    ['00', 27],
    ['01', 28],
    ['1b', 27],
    ['1c', 28],
  ])('splits a signature whose last byte is %s into v %i', (last, v) => {
    const r = 'a'.repeat(64)
    const s = 'b'.repeat(64)
    expect(splitSignature(`0x${r}${s}${last}`)).toEqual({ r: '0x' + r, s: '0x' + s, v })
  })

  it.each([
    ['mainnet', 42161, 'Mainnet', '0xa4b1'],
    ['testnet', 421614, 'Testnet', '0x66eee'],
  ] as const)('on %s the domain chain is %i and the action names %s and %s', (network, chainId, chainName, signatureChainId) => {
    const settings = NETWORK_SETTINGS[network]
    const typed = approveAgentTypedData(AGENT, 1700000000000, settings)
    expect(typed.domain).toEqual({
      name: 'HyperliquidSignTransaction',
      version: '1',
      chainId,
      verifyingContract: '0x0000000000000000000000000000000000000000',
    })
    expect(typed.message).toEqual({ hyperliquidChain: chainName, agentAddress: AGENT, agentName: '', nonce: 1700000000000n })
    expect(Object.keys(approveAgentAction(AGENT, 5, settings))).toEqual([
      'type',
      'hyperliquidChain',
      'signatureChainId',
      'agentAddress',
      'agentName',
      'nonce',
    ])
    expect(approveAgentAction(AGENT, 5, settings)).toMatchObject({ hyperliquidChain: chainName, signatureChainId })
  })

  it.each([
    [{ status: 'err', response: 'Must deposit before performing actions. User: 0x1' }, 'Hyperliquid requires a deposit before authorizing an agent. Please deposit USDC to your Hyperliquid account first, then try again.'],
    [{ status: 'err', response: 'Agent already used' }, 'Hyperliquid rejected the approval: "Agent already used"'],
  ])('exchange answer %j reads as its message', (reply, text) => {
    expect(approvalRejectionText(reply)).toBe(text)
  })

  it.each([
    ['User rejected the request.', 'Signature rejected. You can try again — this is free.'],
    ['Hyperliquid exchange request failed: 500 {}', 'Hyperliquid exchange request failed: 500 {}'],
  ])('a failure "%s" reads "%s"', (message, text) => {
    expect(signingFailureText(message)).toBe(text)
  })
})

describe('deposit amount', () => {
  it.each([
    ['', null],
    ['abc', null],
    ['9.99', null],
    ['10', 10_000_000n],
    ['100', 100_000_000n],
    ['10.1234567', 10_123_457n],
  ])('%j gives %s units', (text, units) => {
    expect(depositUnits(text)).toBe(units)
  })
})
