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
