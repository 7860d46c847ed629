import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { nextTick, ref } from 'vue'
import type { Candle, IndicatorRecord } from '@/backend/types'
import ChartToolbar from '@/chart/ChartToolbar.vue'
import { baseOption, CHART_COLORS, dataOption } from '@/chart/chartOptions'
import { deferred, fakeBridge, rejectWith, type Deferred, type Handler } from './fakeBridge'

const chartInstance = { setOption: vi.fn(), resize: vi.fn(), dispose: vi.fn() }
vi.mock('echarts/core', () => ({ use: vi.fn(), init: vi.fn(() => chartInstance) }))

function candle(time: number, open: number, close: number, volume: number): Candle {
  return { time, open, high: Math.max(open, close) + 1, low: Math.min(open, close) - 1, close, volume }
}

function indicatorRow(ts: number, value: number): IndicatorRecord {
  return {
    ts,
    rsi14_1m: 50,
    rsi14_5m: 50,
    rsi14_15m: 50,
    rsi14_30m: 50,
    amro_value: 0,
    cdm_normalized: 0,
    cdm_momentum: value,
    vpin_rolling: value + 1,
    obi_weighted_imbalance: value + 3,
    wfi_smart_flow: 0,
    flow_imb_1m: value + 2,
    spread_bps: 0,
    funding_zscore: null,
  }
}

async function chartData(handlers: Record<string, Handler>, coin = 'BTC', interval = '5m') {
  vi.resetModules()
  const client = await import('@/bridge/client')
  const bridge = fakeBridge(handlers)
  client.setBridgeTransport(bridge)
  const { useChartData } = await import('@/chart/useChartData')
  const coinRef = ref(coin)
  const intervalRef = ref(interval)
  const data = useChartData(coinRef, intervalRef)
  return { bridge, coin: coinRef, interval: intervalRef, data }
}

describe('chart data fetch rules', () => {
  it.each([
    ['1m', 4],
    ['5m', 24],
    ['15m', 48],
    ['30m', 96],
    ['1h', 168],
    ['4h', 672],
    ['8h', 1440],
    ['1d', 2160],
    ['3m', 48],
  ])('interval %s asks both commands for %i hours of the chart coin', async (interval, hours) => {
    const { bridge } = await chartData({ get_candle_history: () => [], get_indicator_history: () => [] }, 'ETH', interval)
    expect(bridge.callsOf('get_candle_history')).toEqual([{ coin: 'ETH', interval, lookbackHours: hours }])
    expect(bridge.callsOf('get_indicator_history')).toEqual([{ hours, coin: 'ETH' }])
  })

  it('fetches again on a coin or interval change and never for the same values or empty ones', async () => {
    const { bridge, coin, interval, data } = await chartData({
      get_candle_history: (args) => [candle(1, 1, 2, 3)].map((c) => ({ ...c, args })),
      get_indicator_history: () => [],
    })
    await flushPromises()
    expect(data.candles.value).toHaveLength(1)
    interval.value = '5m'
    await nextTick()
    coin.value = ''
    await nextTick()
    expect(bridge.callsOf('get_candle_history')).toHaveLength(1)
    coin.value = 'xyz:TSLA'
    await nextTick()
    interval.value = '1d'
    await nextTick()
    expect(bridge.callsOf('get_candle_history').slice(1)).toEqual([
      { coin: 'xyz:TSLA', interval: '5m', lookbackHours: 24 },
      { coin: 'xyz:TSLA', interval: '1d', lookbackHours: 2160 },
    ])
    // The indicator rows follow the coin too: another market's rows are never drawn.
    expect(bridge.callsOf('get_indicator_history')).toEqual([
      { hours: 24, coin: 'BTC' },
      { hours: 24, coin: 'xyz:TSLA' },
      { hours: 2160, coin: 'xyz:TSLA' },
    ])
  })

  it.each([
    ['candle', rejectWith('failed to fetch candles: timeout'), () => [indicatorRow(5, 1)], 'failed to fetch candles: timeout'],
    ['indicator', () => [candle(1, 1, 2, 3)], rejectWith('query error: locked'), 'query error: locked'],
  ])('a failed %s read leaves the chart empty and says why', async (_, candles, indicators, text) => {
    const { data } = await chartData({ get_candle_history: candles, get_indicator_history: indicators })
    await flushPromises()
    expect(data.candles.value).toEqual([])
    expect(data.indicators.value).toEqual([])
    expect(data.error.value).toBe(text)
    expect(data.loading.value).toBe(false)
  })

  it('a switch empties the chart at once and clears an earlier failure', async () => {
    const pending: Array<Deferred<Candle[]>> = []
    const { coin, interval, data } = await chartData({
      get_candle_history: () => {
        pending.push(deferred<Candle[]>())
        return pending.at(-1)!.promise
      },
      get_indicator_history: () => [indicatorRow(5, 1)],
    })
    pending[0]!.resolve([candle(1, 97000, 97001, 1)])
    await flushPromises()
    expect(data.candles.value).toHaveLength(1)
    coin.value = 'ETH'
    await nextTick()
    expect(data.candles.value).toEqual([])
    expect(data.indicators.value).toEqual([])
    pending[1]!.reject(new Error('no answer to get_candle_history within 10 s'))
    await flushPromises()
    expect(data.error.value).toBe('no answer to get_candle_history within 10 s')
    interval.value = '1h'
    await nextTick()
    expect(data.error.value).toBeNull()
    expect(data.loading.value).toBe(true)
  })

  it('drops the answers of a superseded fetch, whatever order they arrive in', async () => {
    const pending: Array<Deferred<Candle[]>> = []
    const { coin, data } = await chartData({
      get_candle_history: () => {
        const answer = deferred<Candle[]>()
        pending.push(answer)
        return answer.promise
      },
      get_indicator_history: () => [],
    })
    coin.value = 'ETH'
    await nextTick()
    const [btc, eth] = pending
    eth!.resolve([candle(2, 3000, 3001, 1)])
    await flushPromises()
    expect(data.loading.value).toBe(false)
    btc!.resolve([candle(1, 97000, 97001, 1)])
    await flushPromises()
    expect(data.candles.value.map((c) => c.open)).toEqual([3000])
  })
})

describe('chart series', () => {
  it('draws candles, volume bars coloured by direction (a flat candle as rising) and four lines', () => {
    const candles = [candle(Date.UTC(2026, 0, 1, 9, 5), 100, 101, 2), candle(Date.UTC(2026, 0, 1, 9, 10), 101, 100, 8), candle(Date.UTC(2026, 0, 1, 9, 15), 100, 100, 1)]
    const rows = [indicatorRow(1_700_000_000_123_999, 0.5), indicatorRow(1_700_000_001_000_001, -0.5)]
    const option = dataOption(candles, rows)
    const [price, volume, ...lines] = option.series as Array<Record<string, any>>
    expect(price!.data).toEqual([
      [100, 101, 99, 102],
      [101, 100, 99, 102],
      [100, 100, 99, 101],
    ])
    expect(volume!.data.map((bar: any) => bar.itemStyle.color)).toEqual([CHART_COLORS.volumeUp, CHART_COLORS.volumeDown, CHART_COLORS.volumeUp])
    expect(option.yAxis[1]).toEqual({ max: 32 })
    expect(lines.map((line) => line.name)).toEqual(['CDM', 'VPIN', 'Flow 1m', 'OBI'])
    expect(lines.map((line) => line.lineStyle)).toEqual([
      { width: 1, color: '#ffb84d' },
      { width: 1, color: '#00E5FF' },
      { width: 1, color: '#00FF9C' },
      { width: 1, color: '#04D5FF' },
    ])
    // Microseconds beyond the millisecond are dropped, not rounded.
    expect(lines[0]!.data).toEqual([
      [1_700_000_000_123, 0.5],
      [1_700_000_001_000, -0.5],
    ])
    expect(lines[2]!.data[0]).toEqual([1_700_000_000_123, 2.5])
    expect(option.xAxis[0]!.data).toEqual(candles.map((c) => new Date(c.time).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })))
  })

  it.each([
    ['all volumes zero', [candle(1, 1, 1, 0)], 0.004],
    ['no candles', [], 0.004],
  ])('%s keeps a volume axis of 0 to %d', (_, candles, max) => {
    expect(dataOption(candles, []).yAxis[1]).toEqual({ max })
  })

  it('without indicator rows only price and volume remain', () => {
    expect(dataOption([candle(1, 1, 2, 1)], []).series.map((s) => s.name)).toEqual(['Price', 'Volume'])
  })

  it('the base layout animates nothing and zooms both axes together, panning on the wheel', () => {
    const option = baseOption()
    expect(option.animation).toBe(false)
    expect(option.series).toEqual([])
    expect(option.dataZoom.map((zoom) => zoom.xAxisIndex)).toEqual([
      [0, 1],
      [0, 1],
    ])
    expect(option.dataZoom[0]).toMatchObject({ zoomOnMouseWheel: false, moveOnMouseWheel: true })
  })
})

describe('CandleChart', () => {
  beforeEach(() => {
    vi.stubGlobal('ResizeObserver', class { observe() {} disconnect() {} })
    for (const spy of Object.values(chartInstance)) spy.mockClear()
  })
  afterEach(() => vi.unstubAllGlobals())

  it('sets the layout once, replaces the series whole on each new list and releases the chart', async () => {
    const { default: CandleChart } = await import('@/chart/CandleChart.vue')
    const wrapper = mount(CandleChart, { props: { candles: [candle(1, 1, 2, 1)], indicators: [indicatorRow(1000, 1)] } })
    expect(chartInstance.setOption).toHaveBeenCalledTimes(2)
    expect(chartInstance.setOption.mock.calls[0]![0]).toEqual(baseOption())
    await wrapper.setProps({ indicators: [] })
    const [option, settings] = chartInstance.setOption.mock.calls[2]!
    expect(option.series.map((s: { name: string }) => s.name)).toEqual(['Price', 'Volume'])
    expect(settings).toEqual({ replaceMerge: ['series'] })
    wrapper.unmount()
    expect(chartInstance.dispose).toHaveBeenCalledOnce()
  })
})

describe('ChartToolbar', () => {
  it('shows the coin, eight interval buttons with the current one filled, and the candle count', () => {
    const wrapper = mount(ChartToolbar, { props: { coin: 'xyz:TSLA', interval: '4h', candleCount: 168 } })
    const buttons = wrapper.findAll('button')
    expect(buttons.map((b) => b.text())).toEqual(['1m', '5m', '15m', '30m', '1H', '4H', '8H', '1D'])
    expect(buttons.filter((b) => b.classes().includes('bg-primary')).map((b) => b.text())).toEqual(['4H'])
    expect(wrapper.get('[data-testid="chart-coin"]').text()).toBe('xyz:TSLA')
    expect(wrapper.get('[data-testid="candle-count"]').text()).toBe('168 candles')
  })

  it('emits the key of a clicked button and shows a dash with no candles', async () => {
    const wrapper = mount(ChartToolbar, { props: { coin: 'BTC', interval: '5m', candleCount: 0 } })
    await wrapper.findAll('button')[6]!.trigger('click')
    expect(wrapper.emitted('update:interval')).toEqual([['8h']])
    expect(wrapper.get('[data-testid="candle-count"]').text()).toBe('—')
  })
})

