import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import type { EngineStatus, LiveSnapshot, TradeRecord, TradeStats } from '@/backend/types'
import { fakeBridge } from './fakeBridge'
import { words } from './dom'

vi.mock('@/chart/CandleChart.vue', () => ({ __esModule: true, default: defineComponent({ render: () => h('div') }) }))

const SNAPSHOT: LiveSnapshot = {
  timestamp: 1,
  rsi14_1m: 61.23,
  rsi14_5m: 55.5,
  rsi14_15m: 48.04,
  rsi14_30m: 50,
  amro: 0.1,
  vpin: 0.4213,
  obi: -0.1234,
  cdm: 0.0567,
  wfi: 1.5,
  flow_imbalance: 0.25,
  smart_money: null,
  volatility_regime: 'Medium',
  trend_filter: 'StructuralUp',
  direction: 'Long',
  quality: 3,
  leading_pts: 3,
  position_state: 'open',
  position_direction: 'Long',
  entry_price: 96850.25,
  favorable_bps: 12.34,
  last_price: 96970.1,
  equity: 10234.567,
}
const ZERO_STATS: TradeStats = { win_rate: 0, avg_win: 0, avg_loss: 0, profit_factor: 0, total_pnl: 0, trade_count: 0 }
const STOPPED: EngineStatus = { running: false, signal_only: false, coin: '', uptime_secs: 0 }

interface Scene {
  status?: EngineStatus | null
  snapshot?: Partial<LiveSnapshot> | null
  stats?: TradeStats | null
  trades?: Partial<TradeRecord>[]
  prices?: Record<string, number>
}

async function mountDashboard(scene: Scene) {
  vi.resetModules()
  const client = await import('@/bridge/client')
  const fail = () => {
    throw new Error('query error: x')
  }
  const bridge = fakeBridge({
    get_status: () => (scene.status === null ? fail() : (scene.status ?? STOPPED)),
    get_live_snapshot: () => (scene.snapshot ? { ...SNAPSHOT, ...scene.snapshot } : null),
    get_trade_log: () => scene.trades ?? [],
    get_stats: () => (scene.stats === null ? fail() : (scene.stats ?? ZERO_STATS)),
    get_candle_history: () => [],
    get_indicator_history: () => [],
  })
  client.setBridgeTransport(bridge)
  const { default: Dashboard } = await import('@/components/Dashboard.vue')
  const wrapper = mount(Dashboard, { global: { stubs: { BotControls: true, WalletBadge: true } } })
  await flushPromises()
  if (scene.prices) bridge.emit('market-prices', scene.prices)
  await nextTick()
  return { wrapper, bridge }
}

const text = (wrapper: Awaited<ReturnType<typeof mountDashboard>>['wrapper'], testId: string) =>
  wrapper.get(`[data-testid="${testId}"]`).text().replace(/\s+/g, ' ').trim()

beforeEach(() => vi.useFakeTimers({ toFake: ['setInterval'] }))
afterEach(() => vi.useRealTimers())

describe('status pill and placement of the controls', () => {
  it.each([
    [null, 'Stopped', 'text-muted-foreground', false],
    [{ running: true, signal_only: true, coin: 'ETH', uptime_secs: 1 }, 'Signal Only', 'text-warning', true],
    [{ running: true, signal_only: false, coin: 'ETH', uptime_secs: 1 }, 'Live', 'text-success', true],
  ])('status %j shows %s', async (status, label, colour, running) => {
    const { wrapper, bridge } = await mountDashboard({ status })
    expect(text(wrapper, 'status-pill')).toBe(label)
    expect(wrapper.get('[data-testid="status-pill"]').classes()).toContain(colour)
    expect(wrapper.find('[data-testid="running-coin"]').exists()).toBe(running)
    expect(wrapper.find('[data-testid="chart-coin"]').text()).toBe(running ? 'ETH' : 'BTC')
    expect(bridge.callsOf('get_candle_history').at(-1)).toMatchObject({ coin: running ? 'ETH' : 'BTC' })
    // Idle controls sit on top, running ones under the indicators.
    const main = wrapper.get('main')
    const first = main.element.firstElementChild!
    expect(first.tagName.toLowerCase() === 'bot-controls-stub').toBe(!running)
    expect(main.findAll('bot-controls-stub')).toHaveLength(1)
  })
})

describe('position card', () => {
  it.each([
    ['no snapshot', null, 'Position No Position'],
    ['entering', { position_state: 'entering' }, 'Position No Position'],
    ['exiting', { position_state: 'exiting' }, 'Position No Position'],
    ['long', {}, 'Position LONG @ 96850.3 +12.3 bps'],
    ['short, losing', { position_direction: 'Short', favorable_bps: -4 }, 'Position SHORT @ 96850.3 -4.0 bps'],
    ['break-even', { favorable_bps: 0 }, 'Position LONG @ 96850.3 +0.0 bps'],
    ['no favourable move', { favorable_bps: null }, 'Position LONG @ 96850.3'],
    ['no entry price', { entry_price: null }, 'Position LONG @ +12.3 bps'],
  ])('%s', async (_, snapshot, expected) => {
    const { wrapper } = await mountDashboard({ snapshot })
    const position = wrapper.get('[data-testid="position-card"] > div')
    expect(words(position.element)).toBe(expected)
  })

  it.each([
    ['Long', 12.34, 'text-success', 'text-success'],
    ['Short', -4, 'text-destructive', 'text-destructive'],
    ['SHORT', 0, 'text-destructive', 'text-success'],
  ])('direction %s with %d bps is coloured by direction and sign', async (direction, bps, directionColour, bpsColour) => {
    const { wrapper } = await mountDashboard({ snapshot: { position_direction: direction, favorable_bps: bps } })
    expect(wrapper.get('[data-testid="position-direction"]').classes()).toContain(directionColour)
    expect(wrapper.get('[data-testid="favorable-bps"]').classes()).toContain(bpsColour)
  })
})

describe('total PnL and equity', () => {
  it.each([
    [null, '—', 'text-muted-foreground'],
    [ZERO_STATS, '+$0.00', 'text-success'],
    [{ ...ZERO_STATS, total_pnl: -5.25 }, '$-5.25', 'text-destructive'],
    [{ ...ZERO_STATS, total_pnl: 12.34 }, '+$12.34', 'text-success'],
    [{ ...ZERO_STATS, total_pnl: null }, '—', 'text-muted-foreground'],
  ])('stats %j show %s', async (stats, expected, colour) => {
    const { wrapper } = await mountDashboard({ stats })
    expect(text(wrapper, 'total-pnl')).toBe(expected)
    expect(wrapper.get('[data-testid="total-pnl"]').classes()).toContain(colour)
  })

  it.each([
    [null, '—'],
    [{ equity: 0 }, '—'],
    [{ equity: null }, '—'],
    [{ equity: 10234.567 }, '$10234.57'],
  ])('snapshot %j shows equity %s', async (snapshot, expected) => {
    const { wrapper } = await mountDashboard({ snapshot })
    expect(text(wrapper, 'equity')).toBe(expected)
  })
})

describe('market context', () => {
  const cells = (wrapper: Awaited<ReturnType<typeof mountDashboard>>['wrapper']) =>
    wrapper.findAll('[data-cell]').map((cell) => words(cell.element))

  it.each([
    ['no snapshot, no prices', null, undefined, ['Price —', 'Status Engine stopped']],
    ['no snapshot, pushed mid', null, { BTC: 97012.5 }, ['Price $97012.5', 'Status Engine stopped']],
    [
      'snapshot',
      {},
      undefined,
      ['Price $96970.1', 'Direction Long', 'Trend StructuralUp', 'Volatility Medium', 'Quality 3', 'Leading 3'],
    ],
    ['zero last price falls back to the mid', { last_price: 0 }, { BTC: 97012.5, ETH: 1 }, ['Price $97012.5']],
    ['zero last price, coin not pushed', { last_price: 0 }, { ETH: 1 }, ['Price —']],
    ['null last price', { last_price: null }, {}, ['Price —']],
  ])('%s', async (_, snapshot, prices, expected) => {
    const { wrapper } = await mountDashboard({ snapshot, prices })
    expect(cells(wrapper).slice(0, expected.length)).toEqual(expected)
  })

  it('keeps its price while a dialog covers the page, and shows the latest push once uncovered', async () => {
    const { wrapper, bridge } = await mountDashboard({ prices: { BTC: 97012.5 } })
    const { shutOutPage } = await import('@/components/modalDialog')
    const dialog = document.body.appendChild(document.createElement('div'))
    const page = shutOutPage(dialog)
    page.hide()
    bridge.emit('market-prices', { BTC: 98000.25 })
    await nextTick()
    expect(cells(wrapper)[0]).toBe('Price $97012.5')
    page.restore()
    await nextTick()
    expect(cells(wrapper)[0]).toBe('Price $98000.3')
    dialog.remove()
  })

  it.each([
    ['Long', 'text-success'],
    ['short', 'text-destructive'],
    ['Flat', 'text-muted-foreground'],
  ])('direction %s is %s', async (direction, colour) => {
    const { wrapper } = await mountDashboard({ snapshot: { direction } })
    expect(wrapper.get('[data-cell="Direction"] span:last-child').classes()).toContain(colour)
  })
})

describe('statistics strip', () => {
  const tiles = (wrapper: Awaited<ReturnType<typeof mountDashboard>>['wrapper']) =>
    wrapper.get('[data-testid="stats-strip"]').findAll(':scope > div').map((tile) => words(tile.element))

  it.each([
    ['no trades', ZERO_STATS, ['Trades 0', 'Win Rate 0.0%', 'Profit Factor 0.00', 'Avg Win $0.00', 'Avg Loss $0.00']],
    [
      'two trades',
      { win_rate: 0.5, avg_win: 10, avg_loss: -5, profit_factor: 2, total_pnl: 5, trade_count: 2 },
      ['Trades 2', 'Win Rate 50.0%', 'Profit Factor 2.00', 'Avg Win $10.00', 'Avg Loss $-5.00'],
    ],
    [
      'no losing trade (infinite factor written as null)',
      { win_rate: 1, avg_win: 3.1, avg_loss: 0, profit_factor: null, total_pnl: 3.1, trade_count: 1 },
      ['Trades 1', 'Win Rate 100.0%', 'Profit Factor —', 'Avg Win $3.10', 'Avg Loss $0.00'],
    ],
    ['stats unavailable', null, ['— —', '— —', '— —', '— —', '— —']],
  ])('%s', async (_, stats, expected) => {
    const { wrapper } = await mountDashboard({ stats })
    expect(tiles(wrapper)).toEqual(expected)
  })
})

describe('indicator panel', () => {
  it('waits for data without a snapshot', async () => {
    const { wrapper } = await mountDashboard({ snapshot: null })
    expect(text(wrapper, 'indicator-panel')).toBe('Waiting for data...')
  })

  it('shows RSI with one decimal and flow values with three, null as a dash', async () => {
    const { wrapper } = await mountDashboard({ snapshot: {} })
    const tiles = wrapper.findAll('[data-tile]').map((tile) => words(tile.element))
    expect(tiles).toEqual([
      'RSI 1m 61.2',
      'RSI 5m 55.5',
      'RSI 15m 48.0',
      'RSI 30m 50.0',
      'VPIN 0.421',
      'OBI -0.123',
      'CDM 0.057',
      'Flow 0.250',
      'WFI 1.500',
      'SM —',
    ])
  })
})

describe('trade log', () => {
  const rows = (wrapper: Awaited<ReturnType<typeof mountDashboard>>['wrapper']) =>
    wrapper.get('[data-testid="trade-log"] tbody').findAll('tr').map((row) => row.findAll('td').map((cell) => cell.text()))

  it('shows one spanning row when empty', async () => {
    const { wrapper } = await mountDashboard({ trades: [] })
    expect(rows(wrapper)).toEqual([['No trades yet.']])
    expect(wrapper.get('[data-testid="trade-log"] td').attributes('colspan')).toBe('6')
  })

  it.each([
    [{ direction: 'long', entry_price: 96500, exit_price: 96720.55, pnl: 2.2, exit_reason: 'take_profit' }, ['LONG', '96500.0', '96720.6', '+2.20', 'take_profit'], 'text-success', 'text-success'],
    [{ direction: 'short', entry_price: 97100, exit_price: 97410, pnl: -3.1, exit_reason: 'stop_loss' }, ['SHORT', '97100.0', '97410.0', '-3.10', 'stop_loss'], 'text-destructive', 'text-destructive'],
    [{ direction: 'flat', entry_price: 1, exit_price: 1, pnl: 0, exit_reason: 'timeout' }, ['FLAT', '1.0', '1.0', '+0.00', 'timeout'], 'text-destructive', 'text-success'],
    [{ direction: 'long', entry_price: null, exit_price: 2, pnl: null, exit_reason: 'manual' }, ['LONG', '—', '2.0', '—', 'manual'], 'text-success', 'text-muted-foreground'],
  ])('row %j', async (trade, expected, directionColour, pnlColour) => {
    const entry_time = Date.UTC(2026, 11, 16, 11, 0, 0) * 1000
    const { wrapper } = await mountDashboard({ trades: [{ entry_time, ...trade }] })
    const [row] = rows(wrapper)
    expect(row!.slice(1)).toEqual(expected)
    expect(row![0]).toBe(new Date(entry_time / 1000).toLocaleTimeString())
    const cells = wrapper.get('[data-testid="trade-log"] tbody tr').findAll('td')
    expect(cells[1]!.classes()).toContain(directionColour)
    expect(cells[4]!.classes()).toContain(pnlColour)
  })
})
