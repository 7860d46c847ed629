// The production build's connector list (no test wallet) without a WalletConnect project id:
// both connect buttons say why no pairing dialog opens.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, mount } from '@vue/test-utils'
import type { Component } from 'vue'

const NO_CONNECTION =
  'This build has no wallet connection: it was built without a WalletConnect project id (see README)'

let plugins: unknown[] = []

beforeAll(async () => {
  vi.stubEnv('VITE_WALLETCONNECT_PROJECT_ID', '')
  const { WagmiPlugin } = await import('@wagmi/vue')
  const { QueryClient, VueQueryPlugin } = await import('@tanstack/vue-query')
  const { createWalletConfig } = await import('@/wallet/config')
  const config = createWalletConfig('mainnet')
  expect(config.connectors.map((connector) => connector.type)).toEqual(['injected'])
  plugins = [
    [WagmiPlugin, { config }],
    [VueQueryPlugin, { queryClient: new QueryClient() }],
  ]
})

enableAutoUnmount(afterEach)

type Loader = () => Promise<{ default: Component }>
const connectStep: Loader = () => import('@/onboarding/ConnectWalletStep.vue')
const badge: Loader = () => import('@/components/WalletBadge.vue')

async function mountWithWallet(load: Loader) {
  const { default: component } = await load()
  return mount(component, { attachTo: document.body, global: { plugins: plugins as never } })
}

describe('a build without a WalletConnect project id', () => {
  it.each([
    ['the onboarding step', connectStep, 'Connect Wallet', 'p.text-destructive'],
    ['the badge', badge, 'Connect wallet', '[data-testid="wallet-connect-error"]'],
  ])('%s shows why its connect button opens nothing', async (_name, load, label, errorSelector) => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    const wrapper = await mountWithWallet(load)
    expect(wrapper.find(errorSelector).exists()).toBe(false)

    const button = wrapper.findAll('button').find((candidate) => candidate.text() === label)!
    await button.trigger('click')

    expect(wrapper.find(errorSelector).text()).toBe(NO_CONNECTION)
    expect(button.attributes('disabled')).toBeUndefined()
    expect(logged).toHaveBeenCalledWith('[useWallet] walletConnect connector not found')
  })

  it('the badge keeps the reason on its button and hides the note at an outside click', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const wrapper = await mountWithWallet(badge)
    const button = wrapper.get('button')
    await button.trigger('click')
    expect(button.attributes('title')).toBe(NO_CONNECTION)

    document.body.click()
    await wrapper.vm.$nextTick()
    expect(wrapper.find('[data-testid="wallet-connect-error"]').exists()).toBe(false)
    expect(button.attributes('title')).toBe(NO_CONNECTION)
  })
})
