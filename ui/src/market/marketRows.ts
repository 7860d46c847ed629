// Rows of the market picker and the rules that read them: live values, search, sort, formats.
import type { PriceMap } from '@/backend/types'

export interface UniverseEntry {
  name: string
  maxLeverage: number
  szDecimals?: number
  isDelisted?: boolean
}

export interface AssetContext {
  midPx?: string | null
  prevDayPx?: string | null
  funding?: string | null
  dayNtlVlm?: string | null
  openInterest?: string | null
}

export interface MarketRow {
  name: string
  maxLeverage: number
  szDecimals: number
  midPx: number
  prevDayPx: number
  change24h: number
  funding: number
  volume24h: number
  openInterest: number
}

export type SortKey = 'name' | 'midPx' | 'change24h' | 'funding' | 'volume24h' | 'openInterest'
export type SortDirection = 'asc' | 'desc'

function parse(text: string | null | undefined): number {
  const value = Number.parseFloat(text ?? '')
  return Number.isFinite(value) ? value : 0
}

// DEX markets already carry "dex:" in their universe name.
export function buildMarketRows(universe: UniverseEntry[], contexts: AssetContext[]): MarketRow[] {
  const rows: MarketRow[] = []
  universe.forEach((entry, i) => {
    const context = contexts[i]
    if (entry.isDelisted || !context) return
    const midPx = parse(context.midPx)
    const prevDayPx = parse(context.prevDayPx)
    rows.push({
      name: entry.name,
      maxLeverage: entry.maxLeverage,
      szDecimals: entry.szDecimals ?? 0,
      midPx,
      prevDayPx,
      change24h: prevDayPx > 0 ? ((midPx - prevDayPx) / prevDayPx) * 100 : 0,
      funding: parse(context.funding),
      volume24h: parse(context.dayNtlVlm),
      openInterest: parse(context.openInterest),
    })
  })
  return rows
}

export function splitName(name: string): { dex: string | null; coin: string } {
  const colon = name.indexOf(':')
  return colon < 0 ? { dex: null, coin: name } : { dex: name.slice(0, colon), coin: name.slice(colon + 1) }
}

export interface LiveValues {
  price: number
  change: number
  openInterestValue: number
}

export function liveValues(row: MarketRow, prices: PriceMap): LiveValues {
  const live = prices[row.name]
  const hasLive = typeof live === 'number' && Number.isFinite(live) && live !== 0
  const price = hasLive ? live : row.midPx
  const change = hasLive && row.prevDayPx > 0 ? ((live - row.prevDayPx) / row.prevDayPx) * 100 : row.change24h
  return { price, change, openInterestValue: row.openInterest * price }
}

export function searchRows(rows: readonly MarketRow[], search: string): MarketRow[] {
  const needle = search.toLowerCase()
  return needle === '' ? [...rows] : rows.filter((row) => row.name.toLowerCase().includes(needle))
}

function sortValue(row: MarketRow, key: Exclude<SortKey, 'name'>): number {
  return key === 'openInterest' ? row.openInterest * row.midPx : row[key]
}

// Sorting uses the loaded values, so rows do not jump as live prices arrive.
export function sortRows(rows: MarketRow[], key: SortKey, direction: SortDirection): MarketRow[] {
  const sign = direction === 'asc' ? 1 : -1
  return [...rows].sort((a, b) =>
    key === 'name' ? sign * a.name.localeCompare(b.name) : sign * (sortValue(a, key) - sortValue(b, key)),
  )
}

export function nextSort(
  current: { key: SortKey; direction: SortDirection },
  clicked: SortKey,
): { key: SortKey; direction: SortDirection } {
  if (clicked === current.key) return { key: clicked, direction: current.direction === 'asc' ? 'desc' : 'asc' }
  return { key: clicked, direction: clicked === 'name' ? 'asc' : 'desc' }
}

export function formatPrice(value: number, locale?: string): string {
  if (value >= 10000) return value.toLocaleString(locale, { maximumFractionDigits: 0 })
  if (value >= 100) return value.toLocaleString(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 })
  if (value >= 1) return value.toFixed(2)
  if (value >= 0.01) return value.toFixed(4)
  if (value >= 0.0001) return value.toFixed(6)
  return value.toFixed(8)
}

export function formatMoney(value: number): string {
  if (value >= 1e9) return '$' + (value / 1e9).toFixed(2) + 'B'
  if (value >= 1e6) return '$' + (value / 1e6).toFixed(2) + 'M'
  if (value >= 1e3) return '$' + (value / 1e3).toFixed(1) + 'K'
  return '$' + value.toFixed(0)
}

export function formatChange(value: number): string {
  return (value >= 0 ? '+' : '') + value.toFixed(2) + '%'
}

// The exchange's hourly rate shown per eight hours.
export function formatFunding(rate: number): string {
  const percent = rate * 8 * 100
  return (percent >= 0 ? '+' : '') + percent.toFixed(4) + '%'
}
