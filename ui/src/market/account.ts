// An account's value on the exchange: perpetuals account value plus spot USDC.
import { CURRENT_SETTINGS } from '@/network/settings'

export interface AccountState {
  marginSummary: { accountValue: string; [key: string]: unknown }
  [key: string]: unknown
}

interface SpotState {
  balances?: Array<{ coin: string; total?: string }>
}

function parse(text: unknown): number {
  const value = Number.parseFloat(String(text ?? ''))
  return Number.isFinite(value) ? value : 0
}

function post(body: unknown): Promise<Response> {
  return fetch(CURRENT_SETTINGS.hlApiBase.replace(/\/$/, '') + '/info', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  })
}

export async function fetchAccountState(user: string): Promise<AccountState> {
  const [perps, spot] = await Promise.all([
    post({ type: 'clearinghouseState', user }),
    post({ type: 'spotClearinghouseState', user }),
  ])
  if (!perps.ok) throw new Error(`Hyperliquid perps info request failed: ${perps.status}`)
  const state = (await perps.json()) as AccountState
  let spotUsdc = 0
  if (spot.ok) {
    const spotState = (await spot.json()) as SpotState
    spotUsdc = parse(spotState.balances?.find((balance) => balance.coin === 'USDC')?.total)
  }
  const total = parse(state.marginSummary?.accountValue) + spotUsdc
  return { ...state, marginSummary: { ...state.marginSummary, accountValue: String(total) } }
}

export function accountValue(state: AccountState): number {
  return parse(state.marginSummary.accountValue)
}
