import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'

const wallet = vi.hoisted(() => ({ state: undefined as any, switchChain: vi.fn() }))

vi.mock('@wagmi/vue', async () => {
  const { ref } = await import('vue')
  wallet.state = { isConnected: ref(false), chainId: ref<number | undefined>(undefined), connector: ref<{ type: string } | undefined>(undefined) }
  return {
    useConnection: () => wallet.state,
    useSwitchChain: () => ({ switchChain: wallet.switchChain }),
  }
})

async function guard() {
  const { useChainGuard } = await import('@/wallet/useChainGuard')
  mount(defineComponent({ setup: () => (useChainGuard(), () => h('div')) }))
}

beforeEach(async () => {
  vi.useFakeTimers()
  await import('@wagmi/vue')
  wallet.switchChain.mockReset()
  wallet.state.isConnected.value = false
  wallet.state.chainId.value = undefined
  wallet.state.connector.value = undefined
})
afterEach(() => vi.useRealTimers())

describe('chain guard', () => {
  it.each([
    ['an extension wallet on a foreign chain', 'injected', 1, [{ chainId: 42161 }]],
    ['an extension wallet on the network chain', 'injected', 42161, undefined],
    ['a WalletConnect session on a foreign chain', 'walletConnect', 1, undefined],
  ])('%s', async (_, type, chainId, expected) => {
    await guard()
    wallet.state.connector.value = { type }
    wallet.state.chainId.value = chainId
    wallet.state.isConnected.value = true
    await nextTick()
    await vi.advanceTimersByTimeAsync(499)
    expect(wallet.switchChain).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(wallet.switchChain.mock.calls[0]).toEqual(expected)
  })
})
