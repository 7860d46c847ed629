// The page's own queries of the exchange's "/info" endpoint on the saved network.
import { CURRENT_SETTINGS } from '@/network/settings'
import { buildMarketRows, type AssetContext, type MarketRow, type UniverseEntry } from './marketRows'

function infoUrl(): string {
  return CURRENT_SETTINGS.hlApiBase.replace(/\/$/, '') + '/info'
}

async function post(body: unknown): Promise<Response> {
  return fetch(infoUrl(), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  })
}

export async function fetchPerpUniverse(): Promise<UniverseEntry[]> {
  const response = await post({ type: 'meta' })
  if (!response.ok) throw new Error(`Hyperliquid meta request failed: ${response.status}`)
  const meta = (await response.json()) as { universe: UniverseEntry[] }
  return meta.universe
}

export async function postInfo<T>(body: Record<string, unknown>): Promise<T> {
  const response = await post(body)
  if (!response.ok) throw new Error(`Hyperliquid request failed: ${response.status}`)
  return (await response.json()) as T
}

type MetaAndContexts = [{ universe: UniverseEntry[] }, AssetContext[]]

// Main markets first, then each DEX's markets in the order the exchange lists the DEXes.
// Only the first two requests can fail the load; a failing DEX is left out.
export async function fetchMarketRows(): Promise<MarketRow[]> {
  const [dexes, main] = await Promise.all([
    postInfo<Array<{ name: string } | null>>({ type: 'perpDexs' }),
    postInfo<MetaAndContexts>({ type: 'metaAndAssetCtxs' }),
  ])
  const rows = buildMarketRows(main[0].universe, main[1])
  const names = dexes.filter((dex): dex is { name: string } => dex !== null).map((dex) => dex.name)
  const answers = await Promise.allSettled(
    names.map((dex) => postInfo<MetaAndContexts>({ type: 'metaAndAssetCtxs', dex })),
  )
  for (const answer of answers) {
    if (answer.status === 'fulfilled') rows.push(...buildMarketRows(answer.value[0].universe, answer.value[1]))
  }
  return rows
}

// "Error: message" as the notices show it.
export function describeError(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`
  return String(error)
}
