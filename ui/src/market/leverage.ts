import type { UniverseEntry } from './marketRows'

export const DEFAULT_MAX_LEVERAGE = 50
export const INITIAL_LEVERAGE = 40
export const INITIAL_COIN = 'BTC'

function oneDecimal(value: number): number {
  return Math.round(value * 10) / 10
}

// The engine derives its exits from the leverage: 10 % and 32 % of the margin.
export function exitDistances(leverage: number): { stopBps: number; takeProfitBps: number } {
  return { stopBps: oneDecimal(1000 / leverage), takeProfitBps: oneDecimal(3200 / leverage) }
}

export function maxLeverageFor(markets: readonly UniverseEntry[], coin: string): number {
  return markets.find((market) => market.name === coin)?.maxLeverage ?? DEFAULT_MAX_LEVERAGE
}

// Tradable main-universe markets, by name.
export function tradableMarkets(universe: readonly UniverseEntry[]): UniverseEntry[] {
  return universe
    .filter((entry) => !entry.isDelisted)
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))
}
