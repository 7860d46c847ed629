import { afterEach, describe, expect, it, vi } from 'vitest'
import { errorText, invoke, listen, openChannel } from '@/bridge/client'

function fetchAnswering(status: number, body: string) {
  return vi.fn(async () => new Response(body, { status }))
}

afterEach(() => vi.unstubAllGlobals())

describe('bridge client over the shell transport', () => {
  it('posts the JSON arguments to the escaped command name and returns the JSON result', async () => {
    const fetch = fetchAnswering(200, '{"running":true,"coin":"xyz:TSLA"}')
    vi.stubGlobal('fetch', fetch)
    await expect(invoke('plugin:event|listen', { event: 'market-prices' })).resolves.toEqual({
      running: true,
      coin: 'xyz:TSLA',
    })
    expect(fetch).toHaveBeenCalledWith('ipc://localhost/plugin%3Aevent%7Clisten', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{"event":"market-prices"}',
      signal: expect.any(AbortSignal),
    })
  })

  it('answers null for a command without result', async () => {
    vi.stubGlobal('fetch', fetchAnswering(200, 'null'))
    await expect(invoke('stop_bot')).resolves.toBeNull()
  })

  it.each([
    [400, 'engine is already running'],
    [404, 'Command start_bot  not found'],
    [403, 'Command plugin:window|hide not allowed by ACL'],
    [500, 'failed to start engine: no such coin'],
  ])('rejects a %i answer with the backend text unchanged', async (status, text) => {
    vi.stubGlobal('fetch', fetchAnswering(status, text))
    const failure = await invoke('start_bot', { coin: 'BTC', maxLeverage: 3 }).catch((e) => e)
    expect(errorText(failure)).toBe(text)
  })

  it('subscribes through the event plugin, delivers DOM event details and unsubscribes', async () => {
    const fetch = fetchAnswering(200, '7')
    vi.stubGlobal('fetch', fetch)
    const received: unknown[] = []
    const unlisten = await listen('market-prices', (payload) => received.push(payload))
    expect(fetch.mock.calls[0]).toMatchObject(['ipc://localhost/plugin%3Aevent%7Clisten', { body: '{"event":"market-prices"}' }])

    window.dispatchEvent(new CustomEvent('tarnwell:market-prices', { detail: { BTC: 97000.5 } }))
    window.dispatchEvent(new CustomEvent('tarnwell:other', { detail: { BTC: 1 } }))
    unlisten()
    window.dispatchEvent(new CustomEvent('tarnwell:market-prices', { detail: { BTC: 1 } }))

    expect(received).toEqual([{ BTC: 97000.5 }])
    expect(fetch.mock.calls[1]).toMatchObject([
      'ipc://localhost/plugin%3Aevent%7Cunlisten',
      { body: '{"event":"market-prices","eventId":7}' },
    ])
  })

  // A lost answer must not leave its caller waiting for good: the call fails and its request
  // is dropped; an engine start and the updater may take longer than a read.
  it.each([
    ['get_status', {}, 10_000, 'no answer to get_status within 10 s'],
    ['get_candle_history', { coin: 'BTC' }, 10_000, 'no answer to get_candle_history within 10 s'],
    ['start_bot', { coin: 'BTC', maxLeverage: 3 }, 120_000, 'no answer to start_bot within 120 s'],
    ['plugin:event|listen', { event: 'market-prices' }, 10_000, 'no answer to plugin:event|listen within 10 s'],
  ])('%s that never answers fails after its limit and is aborted', async (name, args, limit, text) => {
    vi.useFakeTimers()
    try {
      const signals: AbortSignal[] = []
      vi.stubGlobal('fetch', vi.fn((_url: string, init: RequestInit) => (signals.push(init.signal!), new Promise(() => {}))))
      const outcome = (name === 'plugin:event|listen' ? listen('market-prices', () => {}) : invoke(name, args)).catch((e) => e)
      let settled = false
      void outcome.then(() => (settled = true))
      await vi.advanceTimersByTimeAsync(limit - 1)
      expect(settled).toBe(false)
      expect(signals[0]!.aborted).toBe(false)
      await vi.advanceTimersByTimeAsync(1)
      expect(errorText(await outcome)).toBe(text)
      expect(signals[0]!.aborted).toBe(true)
    } finally {
      vi.useRealTimers()
    }
  })

  it('opens a channel whose pushed messages arrive until it is closed', () => {
    const received: unknown[] = []
    const channel = openChannel((message) => received.push(message))
    const other = openChannel(() => {})
    expect(channel.name).not.toBe(other.name)
    window.dispatchEvent(new CustomEvent('tarnwell:' + channel.name, { detail: { event: 'Started', data: {} } }))
    channel.close()
    window.dispatchEvent(new CustomEvent('tarnwell:' + channel.name, { detail: { event: 'Finished' } }))
    expect(received).toEqual([{ event: 'Started', data: {} }])
  })
})
