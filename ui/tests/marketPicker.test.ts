import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import type { ComponentOptions, ComponentPublicInstance } from 'vue'
import {
  buildMarketRows,
  formatChange,
  formatFunding,
  formatMoney,
  formatPrice,
  liveValues,
  nextSort,
  searchRows,
  sortRows,
  type MarketRow,
  type SortDirection,
  type SortKey,
} from '@/market/marketRows'
import { fakeBridge } from './fakeBridge'

function row(name: string, fields: Partial<MarketRow> = {}): MarketRow {
  return { name, maxLeverage: 10, szDecimals: 0, midPx: 1, prevDayPx: 1, change24h: 0, funding: 0, volume24h: 0, openInterest: 0, ...fields }
}

describe('market rows', () => {
  it('pairs universe entries with the context at the same position and parses the texts', () => {
    const rows = buildMarketRows(
      [
        { name: 'BTC', maxLeverage: 40, szDecimals: 5 },
        { name: 'GONE', maxLeverage: 3, isDelisted: true },
        { name: 'NEW', maxLeverage: 5 },
        { name: 'ORPHAN', maxLeverage: 5 },
      ],
      [
        { midPx: '110', prevDayPx: '100', funding: '0.0000125', dayNtlVlm: '2500.5', openInterest: '30' },
        { midPx: '1', prevDayPx: '1' },
        { midPx: '2.5', prevDayPx: '0', funding: 'bad', dayNtlVlm: null },
      ],
    )
    expect(rows).toEqual([
      { name: 'BTC', maxLeverage: 40, szDecimals: 5, midPx: 110, prevDayPx: 100, change24h: 10, funding: 0.0000125, volume24h: 2500.5, openInterest: 30 },
      { name: 'NEW', maxLeverage: 5, szDecimals: 0, midPx: 2.5, prevDayPx: 0, change24h: 0, funding: 0, volume24h: 0, openInterest: 0 },
    ])
  })

  it.each([
    ['live price replaces mid and change', row('BTC', { midPx: 110, prevDayPx: 100, change24h: 10, openInterest: 2 }), { BTC: 120 }, { price: 120, change: 20, openInterestValue: 240 }],
    ['no live price keeps loaded values', row('BTC', { midPx: 110, prevDayPx: 100, change24h: 10, openInterest: 2 }), { ETH: 5 }, { price: 110, change: 10, openInterestValue: 220 }],
    ['zero live price is ignored', row('BTC', { midPx: 110, prevDayPx: 100, change24h: 10, openInterest: 2 }), { BTC: 0 }, { price: 110, change: 10, openInterestValue: 220 }],
    ['prevDayPx 0 keeps the loaded change', row('NEW', { midPx: 2, prevDayPx: 0, change24h: 0, openInterest: 1 }), { NEW: 3 }, { price: 3, change: 0, openInterestValue: 3 }],
    ['DEX market is priced under its full name', row('xyz:TSLA', { midPx: 250 }), { TSLA: 1, 'xyz:TSLA': 251 }, { price: 251, change: 25000, openInterestValue: 0 }],
  ])('%s', (_, market, prices, expected) => {
    expect(liveValues(market, prices)).toEqual(expected)
  })

  it('searches full names without regard to case, so a DEX name keeps its markets', () => {
    const rows = [row('BTC'), row('xyz:TSLA'), row('xyz:NVDA'), row('XYZW'), row('ETH')]
    expect(searchRows(rows, 'XYZ').map((r) => r.name)).toEqual(['xyz:TSLA', 'xyz:NVDA', 'XYZW'])
    expect(searchRows(rows, '').map((r) => r.name)).toEqual(['BTC', 'xyz:TSLA', 'xyz:NVDA', 'XYZW', 'ETH'])
  })

  it.each<[SortKey, SortDirection, string[]]>([
    ['volume24h', 'desc', ['B', 'C', 'A']],
    ['name', 'asc', ['A', 'B', 'C']],
    ['openInterest', 'desc', ['C', 'A', 'B']],
    ['change24h', 'asc', ['C', 'B', 'A']],
  ])('sorts by %s %s on loaded values', (key, direction, expected) => {
    const rows = [
      row('A', { volume24h: 1, openInterest: 10, midPx: 5, change24h: 3 }),
      row('B', { volume24h: 3, openInterest: 100, midPx: 0.1, change24h: 1 }),
      row('C', { volume24h: 2, openInterest: 1, midPx: 1000, change24h: -2 }),
    ]
    expect(sortRows(rows, key, direction).map((r) => r.name)).toEqual(expected)
  })

  it('a heading click reverses its own key and starts another in its default direction', () => {
    let sort = { key: 'volume24h' as SortKey, direction: 'desc' as SortDirection }
    const seen = (['funding', 'name', 'name', 'funding'] as SortKey[]).map((key) => (sort = nextSort(sort, key)))
    expect(seen).toEqual([
      { key: 'funding', direction: 'desc' },
      { key: 'name', direction: 'asc' },
      { key: 'name', direction: 'desc' },
      { key: 'funding', direction: 'desc' },
    ])
  })

  it.each([
    [97000.5, '97,001'],
    [10000, '10,000'],
    [3412.25, '3,412.3'],
    [100, '100.0'],
    [99.999, '100.00'],
    [1, '1.00'],
    [0.5, '0.5000'],
    [0.01, '0.0100'],
    [0.001234, '0.001234'],
    [0.0001, '0.000100'],
    [0.00001234, '0.00001234'],
  ])('price %d reads %s', (value, expected) => {
    expect(formatPrice(value, 'en-US')).toBe(expected)
  })

  it.each([
    [2.5e9, '$2.50B'],
    [1e9, '$1.00B'],
    [9.5e8, '$950.00M'],
    [1e6, '$1.00M'],
    [1234.5, '$1.2K'],
    [999.4, '$999'],
    [0, '$0'],
  ])('money %d reads %s', (value, expected) => {
    expect(formatMoney(value)).toBe(expected)
  })

  it.each([
    [formatChange, 0, '+0.00%'],
    [formatChange, -1.234, '-1.23%'],
    [formatFunding, 0.0000125, '+0.0100%'],
    [formatFunding, -0.00002, '-0.0160%'],
    [formatFunding, 0, '+0.0000%'],
  ])('%o of %d reads %s', (format, value, expected) => {
    expect(format(value)).toBe(expected)
  })
})

const META = { universe: [{ name: 'BTC', maxLeverage: 40 }, { name: 'ETH', maxLeverage: 25 }] }
const CONTEXTS = [
  { midPx: '97000', prevDayPx: '95000', funding: '0.00001', dayNtlVlm: '2000000', openInterest: '10' },
  { midPx: '3400', prevDayPx: '3500', funding: '-0.00001', dayNtlVlm: '9000000', openInterest: '100' },
]
const DEX = { universe: [{ name: 'xyz:TSLA', maxLeverage: 10 }] }
const DEX_CONTEXTS = [{ midPx: '250', prevDayPx: '250', funding: '0', dayNtlVlm: '100', openInterest: '5' }]

type InfoAnswer = { status: number; body?: unknown }

function exchange(answer: (body: Record<string, unknown>) => InfoAnswer) {
  const requests: Array<{ url: string; body: Record<string, unknown> }> = []
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    const body = JSON.parse(init.body as string)
    requests.push({ url, body })
    const { status, body: reply } = answer(body)
    return new Response(JSON.stringify(reply ?? null), { status })
  })
  vi.stubGlobal('fetch', fetch)
  return requests
}

const standardAnswers = (body: Record<string, unknown>): InfoAnswer => {
  if (body.type === 'perpDexs') return { status: 200, body: [null, { name: 'xyz' }, { name: 'down' }] }
  if (body.type === 'metaAndAssetCtxs' && body.dex === undefined) return { status: 200, body: [META, CONTEXTS] }
  if (body.dex === 'xyz') return { status: 200, body: [DEX, DEX_CONTEXTS] }
  return { status: 500 }
}

async function mountPicker(selected = 'BTC', mixins: ComponentOptions[] = []) {
  vi.resetModules()
  const client = await import('@/bridge/client')
  const bridge = fakeBridge()
  client.setBridgeTransport(bridge)
  const { default: MarketTable } = await import('@/components/MarketTable.vue')
  const wrapper = mount(MarketTable, { props: { selected }, attachTo: document.body, global: { mixins } })
  await flushPromises()
  return { wrapper, bridge }
}

describe('market picker', () => {
  afterEach(() => {
    vi.unstubAllGlobals()
    document.body.innerHTML = ''
  })

  it('lists main and DEX markets by volume, skipping a failing DEX, with the DEX badge', async () => {
    const requests = exchange(standardAnswers)
    const { wrapper } = await mountPicker('xyz:TSLA')
    expect(requests.map((r) => r.url)).toEqual(Array(4).fill('https://api.hyperliquid.xyz/info'))
    expect(requests.map((r) => r.body)).toEqual([
      { type: 'perpDexs' },
      { type: 'metaAndAssetCtxs' },
      { type: 'metaAndAssetCtxs', dex: 'xyz' },
      { type: 'metaAndAssetCtxs', dex: 'down' },
    ])
    const names = wrapper.findAll('[data-market]').map((r) => r.attributes('data-market'))
    expect(names).toEqual(['ETH', 'BTC', 'xyz:TSLA'])
    const tesla = wrapper.get('[data-market="xyz:TSLA"]')
    expect(tesla.findAll('td')[0]!.findAll('span').map((s) => s.text())).toEqual(['TSLA', '10x', 'XYZ'])
    expect(tesla.classes()).toContain('bg-primary/10')
    expect(wrapper.get('[data-testid="market-count"]').text()).toBe('3 markets')
  })

  it('follows live prices without reordering and emits the full name on a click', async () => {
    exchange(standardAnswers)
    const { wrapper, bridge } = await mountPicker()
    bridge.emit('market-prices', { BTC: 104500, 'xyz:TSLA': 255 })
    await flushPromises()
    const btc = wrapper.get('[data-market="BTC"]').findAll('td').map((cell) => cell.text())
    expect(btc.slice(1)).toEqual(['104,500', '+10.00%', '+0.0080%', '$2.00M', '$1.04M'])
    expect(wrapper.findAll('[data-market]').map((r) => r.attributes('data-market'))).toEqual(['ETH', 'BTC', 'xyz:TSLA'])
    await wrapper.get('[data-market="xyz:TSLA"]').trigger('click')
    expect(wrapper.emitted('select')).toEqual([['xyz:TSLA']])
  })

  it('a push rewrites in place only the texts it changes, and renders a row only when its tint flips', async () => {
    exchange(standardAnswers)
    const rendered: string[] = []
    const { wrapper, bridge } = await mountPicker('BTC', [
      {
        updated(this: ComponentPublicInstance) {
          const market = (this.$el as Element | null)?.getAttribute?.('data-market')
          rendered.push(market ?? this.$options.__name ?? 'unnamed')
        },
      },
    ])
    rendered.length = 0 // the load's own render
    const cells = (name: string) => wrapper.get(`[data-market="${name}"]`).findAll('td').map((cell) => cell.text())
    const ethBefore = cells('ETH')
    // Every change the page sees: a text's new characters under its market, or the kind of change.
    const records: MutationRecord[] = []
    const observer = new MutationObserver((delivered) => records.push(...delivered))
    observer.observe(wrapper.element, { subtree: true, childList: true, characterData: true, attributes: true })
    const changes = () =>
      records
        .splice(0)
        .concat(observer.takeRecords())
        .map((record) => {
          const market = (record.target.parentElement ?? (record.target as Element)).closest<HTMLElement>('[data-market]')?.dataset.market
          return record.type === 'characterData' ? `${market} ${(record.target as Text).data}` : `${market} ${record.type} ${record.attributeName ?? ''}`.trim()
        })
        .sort()

    bridge.emit('market-prices', { BTC: 104500, ETH: 3400 })
    await flushPromises()
    expect(cells('BTC').slice(1)).toEqual(['104,500', '+10.00%', '+0.0080%', '$2.00M', '$1.04M'])
    expect(cells('ETH')).toEqual(ethBefore) // its live price is its loaded one
    expect(changes()).toEqual(['BTC $1.04M', 'BTC +10.00%', 'BTC 104,500'])
    expect(rendered).toEqual([])

    bridge.emit('market-prices', { BTC: 104499.9, ETH: 3400 }) // shows the same texts
    await flushPromises()
    expect(changes()).toEqual([])

    bridge.emit('market-prices', { BTC: 90250, ETH: 3500 })
    await flushPromises()
    expect(cells('BTC').slice(1)).toEqual(['90,250', '-5.00%', '+0.0080%', '$2.00M', '$902.5K'])
    expect(cells('ETH').slice(1)).toEqual(['3,500.0', '+0.00%', '-0.0080%', '$9.00M', '$350.0K'])
    // Both changes flip sign: their cells' tints, and nothing else, take a render.
    expect(changes()).toEqual(['BTC $902.5K', 'BTC -5.00%', 'BTC 90,250', 'BTC attributes class', 'ETH $350.0K', 'ETH +0.00%', 'ETH 3,500.0', 'ETH attributes class'])
    expect(rendered.sort()).toEqual(['BTC', 'ETH'])
    observer.disconnect()
  })

  it('keeps only the rows in view in the page, and scrolling brings the others', async () => {
    const names = Array.from({ length: 230 }, (_, i) => `C${String(i).padStart(3, '0')}`)
    const universe = names.map((name) => ({ name, maxLeverage: 5 }))
    // Volume falls with the index, so the list keeps this order.
    const contexts = names.map((_, i) => ({ midPx: '1', prevDayPx: '1', dayNtlVlm: String(1000 - i) }))
    exchange((body) => (body.type === 'perpDexs' ? { status: 200, body: [null] } : { status: 200, body: [{ universe }, contexts] }))
    const { wrapper } = await mountPicker('C000')
    const present = () => wrapper.findAll('[data-market]').map((r) => r.attributes('data-market'))
    expect(wrapper.get('[data-testid="market-count"]').text()).toBe('230 markets')
    expect(present()[0]).toBe('C000')
    expect(present().length).toBeLessThan(60)

    const scroller = wrapper.get('table').element.parentElement!
    scroller.scrollTop = 200 * 36
    scroller.dispatchEvent(new Event('scroll'))
    await flushPromises()
    expect(present()).toContain('C200')
    expect(present()).not.toContain('C000')
  })

  it('searches and tells an empty search result from an empty list', async () => {
    exchange(standardAnswers)
    const { wrapper } = await mountPicker()
    await wrapper.get('input').setValue('tsla')
    expect(wrapper.findAll('[data-market]').map((r) => r.attributes('data-market'))).toEqual(['xyz:TSLA'])
    expect(wrapper.get('[data-testid="market-count"]').text()).toBe('1 market')
    await wrapper.get('input').setValue('nothing')
    expect(wrapper.get('tbody').text()).toBe('No markets match your search.')
    await wrapper.get('[aria-label="Clear search"]').trigger('click')
    expect(wrapper.findAll('[data-market]')).toHaveLength(3)
  })

  it.each([
    ['perpDexs', (body: Record<string, unknown>) => (body.type === 'perpDexs' ? { status: 429 } : standardAnswers(body))],
    ['the main markets', (body: Record<string, unknown>) => (body.type === 'metaAndAssetCtxs' && !body.dex ? { status: 502 } : standardAnswers(body))],
  ])('a failure of %s replaces the table with the error', async (_, answers) => {
    exchange(answers)
    const { wrapper } = await mountPicker()
    expect(wrapper.find('table').exists()).toBe(false)
    expect(wrapper.get('[data-testid="market-error"]').text()).toMatch(/^Error: Hyperliquid request failed: (429|502)$/)
  })

  it('closes on Escape and on the close button', async () => {
    exchange(() => ({ status: 200, body: [] }))
    const { wrapper } = await mountPicker()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await wrapper.get('[aria-label="Close market selector"]').trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(2)
  })
})
