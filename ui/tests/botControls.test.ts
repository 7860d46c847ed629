import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, type Component } from 'vue'
import { exitDistances } from '@/market/leverage'
import { deferred, fakeBridge, rejectWith, type Handler } from './fakeBridge'
import { words } from './dom'

vi.mock('@/components/MarketTable.vue', () => ({
  __esModule: true,
  default: defineComponent({ name: 'MarketTable', props: ['selected'], emits: ['select', 'close'], render: () => h('div') }),
}))

const UNIVERSE = [
  { name: 'SOL', maxLeverage: 20 },
  { name: 'BTC', maxLeverage: 40 },
  { name: 'ETH', maxLeverage: 25 },
  { name: 'HYPE', maxLeverage: 60 },
  { name: 'OLD', maxLeverage: 3, isDelisted: true },
]
const STOPPED = { running: false, signal_only: false, coin: '', uptime_secs: 0 }
const running = (signalOnly: boolean) => ({ running: true, signal_only: signalOnly, coin: 'BTC', uptime_secs: 1 })

function stubExchange(status = 200) {
  const fetch = vi.fn(async () => new Response(JSON.stringify({ universe: UNIVERSE }), { status }))
  vi.stubGlobal('fetch', fetch)
  return fetch
}

let USlider: Component

async function mountControls(handlers: Record<string, Handler>) {
  vi.resetModules()
  const client = await import('@/bridge/client')
  const bridge = fakeBridge({ get_status: () => STOPPED, ...handlers })
  client.setBridgeTransport(bridge)
  const { default: BotControls } = await import('@/components/BotControls.vue')
  // The slider module must be the instance the freshly loaded panel uses.
  USlider = (await import('@nuxt/ui/components/Slider.vue')).default as Component
  const wrapper = mount(BotControls)
  await flushPromises()
  return { wrapper, bridge }
}

const marketButton = (wrapper: VueWrapper) => words(wrapper.get('[data-testid="market-button"]').element)
const notice = (wrapper: VueWrapper) => wrapper.find('[data-testid="notice"]')
const button = (wrapper: VueWrapper, label: RegExp) => wrapper.findAll('button').find((b) => label.test(b.text()))!

const slider = (wrapper: VueWrapper) => wrapper.findComponent(USlider as never) as VueWrapper

async function setLeverage(wrapper: VueWrapper, value: number) {
  slider(wrapper).vm.$emit('update:modelValue', value)
  await flushPromises()
}

async function choose(wrapper: VueWrapper, name: string) {
  await wrapper.get('[data-testid="market-button"]').trigger('click')
  await flushPromises()
  wrapper.findComponent({ name: 'MarketTable' }).vm.$emit('select', name)
  await flushPromises()
}

afterEach(() => vi.unstubAllGlobals())

describe('exit preview', () => {
  it.each([
    [40, 25, 80],
    [3, 333.3, 1066.7],
    [1, 1000, 3200],
    [7, 142.9, 457.1],
  ])('leverage %i gives %d / %d bps', async (leverage, stop, takeProfit) => {
    expect(exitDistances(leverage)).toEqual({ stopBps: stop, takeProfitBps: takeProfit })
    stubExchange()
    const { wrapper } = await mountControls({})
    await setLeverage(wrapper, leverage)
    expect(wrapper.get('[data-testid="leverage"]').text()).toBe(`${leverage}x`)
    expect(wrapper.get('[data-testid="stop-distance"]').text().replace(/\s+/g, ' ')).toBe(`${stop} bps`)
    expect(wrapper.get('[data-testid="take-profit-distance"]').text().replace(/\s+/g, ' ')).toBe(`${takeProfit} bps`)
  })
})

describe('market and leverage', () => {
  it('starts on BTC at 40x with the main universe maximum', async () => {
    const fetch = stubExchange()
    const { wrapper } = await mountControls({})
    expect(fetch).toHaveBeenCalledWith('https://api.hyperliquid.xyz/info', expect.objectContaining({ method: 'POST', body: '{"type":"meta"}' }))
    expect(marketButton(wrapper)).toBe('BTC 40x max ▼')
    expect((slider(wrapper).props() as { max: number }).max).toBe(40)
  })

  it('while the list fails the maximum is 50, the notice tells why, and starting still works', async () => {
    stubExchange(500)
    const { wrapper, bridge } = await mountControls({ start_bot: () => null })
    expect(marketButton(wrapper)).toBe('BTC 50x max ▼')
    expect(wrapper.get('[data-testid="leverage-max"]').text()).toBe('50x')
    expect(notice(wrapper).text()).toBe('Failed to load markets: Error: Hyperliquid meta request failed: 500')
    await button(wrapper, /Start Engine/).trigger('click')
    await flushPromises()
    expect(bridge.callsOf('start_bot')).toEqual([{ coin: 'BTC', maxLeverage: 40 }])
    expect(notice(wrapper).exists()).toBe(false)
  })

  it.each([
    ['a lower maximum lowers the leverage', 'ETH', 40, 25, 'ETH 25x max ▼'],
    ['a higher maximum leaves it', 'HYPE', 40, 40, 'HYPE 60x max ▼'],
    ['a DEX market falls back to 50 and keeps it', 'xyz:TSLA', 40, 40, 'xyz:TSLA 50x max ▼'],
    ['a leverage under the new maximum stays', 'SOL', 12, 12, 'SOL 20x max ▼'],
  ])('%s', async (_, market, before, after, label) => {
    stubExchange()
    const { wrapper, bridge } = await mountControls({ start_bot: () => null })
    await setLeverage(wrapper, before)
    await choose(wrapper, market)
    expect(marketButton(wrapper)).toBe(label)
    expect(wrapper.get('[data-testid="leverage"]').text()).toBe(`${after}x`)
    expect(wrapper.findComponent({ name: 'MarketTable' }).exists()).toBe(false)
    await button(wrapper, /Start Engine/).trigger('click')
    await flushPromises()
    expect(bridge.callsOf('start_bot')).toEqual([{ coin: market, maxLeverage: after }])
  })
})

describe('start', () => {
  it('is disabled and reads "Starting..." while outstanding, then reads the status', async () => {
    stubExchange()
    const answer = deferred<null>()
    const { wrapper, bridge } = await mountControls({ start_bot: () => answer.promise })
    await button(wrapper, /Start Engine/).trigger('click')
    const busy = button(wrapper, /Starting\.\.\./)
    expect(busy.attributes('disabled')).toBeDefined()
    answer.resolve(null)
    await flushPromises()
    expect(button(wrapper, /Start Engine/).attributes('disabled')).toBeUndefined()
    expect(bridge.calls.map((c) => c.name)).toEqual(['get_status', 'start_bot', 'get_status'])
  })

  it.each([
    'engine is already running',
    'invalid leverage: 250 (must be 1-200)',
    'failed to start engine: unknown coin: FOO',
  ])('shows "%s" unchanged and clears it on the next start', async (text) => {
    stubExchange()
    const { wrapper, bridge } = await mountControls({ start_bot: rejectWith(text) })
    await button(wrapper, /Start Engine/).trigger('click')
    await flushPromises()
    expect(notice(wrapper).text()).toBe(text)
    expect(bridge.callsOf('get_status')).toHaveLength(1)
    const second = deferred<null>()
    bridge.handlers.start_bot = () => second.promise
    await button(wrapper, /Start Engine/).trigger('click')
    expect(notice(wrapper).exists()).toBe(false)
  })
})

describe('running form', () => {
  async function mountRunning(signalOnly: boolean, handlers: Record<string, Handler> = {}) {
    stubExchange()
    return mountControls({ get_status: () => running(signalOnly), ...handlers })
  }

  it.each([
    [false, 'Signal Only: OFF', true],
    [true, 'Signal Only: ON', false],
  ])('signal-only %s shows "%s" and sends the opposite', async (current, label, sent) => {
    const { wrapper, bridge } = await mountRunning(current, { set_signal_only: () => null })
    expect(wrapper.find('[data-testid="market-button"]').exists()).toBe(false)
    await button(wrapper, new RegExp(label)).trigger('click')
    await flushPromises()
    expect(bridge.callsOf('set_signal_only')).toEqual([{ enabled: sent }])
    expect(bridge.calls.at(-1)!.name).toBe('get_status')
  })

  it('a toggle error stays under the panel after a later successful toggle', async () => {
    const { wrapper, bridge } = await mountRunning(false, { set_signal_only: rejectWith('engine channel closed') })
    await button(wrapper, /Signal Only/).trigger('click')
    await flushPromises()
    expect(notice(wrapper).text()).toBe('engine channel closed')
    bridge.handlers.set_signal_only = () => null
    await button(wrapper, /Signal Only/).trigger('click')
    await flushPromises()
    expect(notice(wrapper).text()).toBe('engine channel closed')
  })

  it('stop shows "Stopping..." while outstanding and the backend text on failure', async () => {
    const answer = deferred<null>()
    const { wrapper, bridge } = await mountRunning(false, { stop_bot: () => answer.promise })
    await button(wrapper, /Stop Engine/).trigger('click')
    expect(button(wrapper, /Stopping\.\.\./).attributes('disabled')).toBeDefined()
    answer.reject(new Error('engine is not running'))
    await flushPromises()
    expect(notice(wrapper).text()).toBe('engine is not running')
    expect(button(wrapper, /Stop Engine/).attributes('disabled')).toBeUndefined()
    expect(bridge.callsOf('get_status')).toHaveLength(1)
  })
})
