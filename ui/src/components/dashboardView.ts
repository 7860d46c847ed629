// What the dashboard derives from the shared state, kept out of the templates.
import type { EngineStatus, LiveSnapshot, PriceMap } from '@/backend/types'
import { isNumber } from '@/format'

export function chartCoin(status: EngineStatus | null): string {
  return status?.running && status.coin ? status.coin : 'BTC'
}

export type Pill = { text: 'Stopped' | 'Signal Only' | 'Live'; tone: 'muted' | 'warning' | 'success' }

export function statusPill(status: EngineStatus | null): Pill {
  if (!status?.running) return { text: 'Stopped', tone: 'muted' }
  return status.signal_only ? { text: 'Signal Only', tone: 'warning' } : { text: 'Live', tone: 'success' }
}

// The engine's last trade price when it has one, else the pushed mid price of the chart coin.
export function displayPrice(snapshot: LiveSnapshot | null, prices: PriceMap, coin: string): number | null {
  if (snapshot && isNumber(snapshot.last_price) && snapshot.last_price > 0) return snapshot.last_price
  const mid = prices[coin]
  return isNumber(mid) ? mid : null
}

export function directionTone(text: string | null | undefined): 'success' | 'destructive' | 'muted' {
  const lower = (text ?? '').toLowerCase()
  if (lower === 'long') return 'success'
  if (lower === 'short') return 'destructive'
  return 'muted'
}
