import { afterEach, describe, expect, it, vi } from 'vitest'
import { fetchAccountState } from '@/market/account'
import { formatEth, formatUsdc } from '@/wallet/useWalletBalances'

afterEach(() => vi.unstubAllGlobals())

function exchange(perps: { status: number; body?: unknown }, spot: { status: number; body?: unknown }) {
  const bodies: unknown[] = []
  vi.stubGlobal(
    'fetch',
    vi.fn(async (_: string, init: RequestInit) => {
      const body = JSON.parse(init.body as string)
      bodies.push(body)
      const answer = body.type === 'clearinghouseState' ? perps : spot
      return new Response(JSON.stringify(answer.body ?? null), { status: answer.status })
    }),
  )
  return bodies
}

describe('exchange account value', () => {
  it.each([
    ['perps plus spot USDC', { accountValue: '1500.25' }, { status: 200, body: { balances: [{ coin: 'HYPE', total: '9' }, { coin: 'USDC', total: '99.75' }] } }, '1600'],
    ['no spot USDC', { accountValue: '10' }, { status: 200, body: { balances: [] } }, '10'],
    ['spot request refused', { accountValue: '10' }, { status: 500 }, '10'],
    ['unparsable values', { accountValue: 'n/a' }, { status: 200, body: { balances: [{ coin: 'USDC', total: 'x' }] } }, '0'],
  ])('%s', async (_, margin, spot, expected) => {
    const bodies = exchange({ status: 200, body: { marginSummary: margin, assetPositions: [] } }, spot)
    const state = await fetchAccountState('0xabc')
    expect(state.marginSummary.accountValue).toBe(expected)
    expect(state.assetPositions).toEqual([])
    expect(bodies).toEqual([
      { type: 'clearinghouseState', user: '0xabc' },
      { type: 'spotClearinghouseState', user: '0xabc' },
    ])
  })

  it('fails when the perpetuals request is refused', async () => {
    exchange({ status: 429 }, { status: 200, body: { balances: [] } })
    await expect(fetchAccountState('0xabc')).rejects.toThrow('Hyperliquid perps info request failed: 429')
  })
})

describe('badge formats', () => {
  it.each([
    [null, '—'],
    [0, '0.00'],
    [1234.5, '1,234.50'],
    [0.005, '0.01'],
  ])('USDC %j reads %s', (value, expected) => {
    expect(formatUsdc(value)).toBe(expected)
  })

  it.each([
    ['—', '—'],
    ['0.00005', '<0.0001'],
    ['1.23456', '1.2346'],
    ['2', '2.0000'],
  ])('ETH %s reads %s', (value, expected) => {
    expect(formatEth(value)).toBe(expected)
  })
})
